# Run by `cmake --install` after every file is in place: keeps the files and the directories
# this install made, with what an earlier install into the same place made and left there, in
# the build's record for this destination (a plain file of the build directory, which a later
# `make clean` can remove even after `sudo cmake --install`).
# CPack's staging tree is packed and thrown away, never uninstalled from
if("$ENV{DESTDIR}" MATCHES "/_CPack_Packages/")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/install_where.cmake)
tiltvane_install_record(tiltvane_record "${tiltvane_binary_dir}" "$ENV{DESTDIR}" "${CMAKE_INSTALL_PREFIX}")

set(tiltvane_files ${CMAKE_INSTALL_MANIFEST_FILES})
set(tiltvane_dirs ${tiltvane_made_dirs})
if(EXISTS "${tiltvane_record}")
  file(STRINGS "${tiltvane_record}" tiltvane_earlier REGEX "^/")
  foreach(path IN LISTS tiltvane_earlier)
    if(path MATCHES "^(.*[^/])/$")
      if(IS_DIRECTORY "$ENV{DESTDIR}${CMAKE_MATCH_1}")
        list(APPEND tiltvane_dirs "${CMAKE_MATCH_1}")
      endif()
    elseif(EXISTS "$ENV{DESTDIR}${path}" OR IS_SYMLINK "$ENV{DESTDIR}${path}")
      list(APPEND tiltvane_files "${path}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES tiltvane_files)
list(REMOVE_DUPLICATES tiltvane_dirs)

set(tiltvane_text "# installed into DESTDIR='$ENV{DESTDIR}' under ${CMAKE_INSTALL_PREFIX}; directories end in /\n")
foreach(path IN LISTS tiltvane_files)
  string(APPEND tiltvane_text "${path}\n")
endforeach()
foreach(path IN LISTS tiltvane_dirs)
  string(APPEND tiltvane_text "${path}/\n")
endforeach()
file(WRITE "${tiltvane_record}" "${tiltvane_text}")
