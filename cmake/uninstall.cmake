# `make uninstall`: cmake -DBUILD_DIR=... -DPREFIX=... -P cmake/uninstall.cmake, DESTDIR from the
# environment. Removes the files that the last install from that build into DESTDIR and PREFIX
# put there, then the directories that install made, where they are empty now.
include(${CMAKE_CURRENT_LIST_DIR}/install_where.cmake)
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
tiltvane_install_record(record "${BUILD_DIR}" "$ENV{DESTDIR}" "${PREFIX}")
if(NOT EXISTS "${record}")
  message(FATAL_ERROR "no install from ${BUILD_DIR} into '$ENV{DESTDIR}${PREFIX}' is on record: "
    "make uninstall takes the PREFIX and DESTDIR of the install")
endif()

file(STRINGS "${record}" paths REGEX "^/")
set(dirs "")
foreach(path IN LISTS paths)
  if(path MATCHES "^(.*[^/])/$")
    list(APPEND dirs "$ENV{DESTDIR}${CMAKE_MATCH_1}")
  elseif(EXISTS "$ENV{DESTDIR}${path}" OR IS_SYMLINK "$ENV{DESTDIR}${path}")
    message(STATUS "Removing: $ENV{DESTDIR}${path}")
    file(REMOVE "$ENV{DESTDIR}${path}")
  else()
    message(STATUS "Already gone: $ENV{DESTDIR}${path}")
  endif()
endforeach()
# a directory before the one it is in; rmdir leaves one that holds anything
list(SORT dirs ORDER DESCENDING)
foreach(dir IN LISTS dirs)
  if(IS_DIRECTORY "${dir}")
    execute_process(COMMAND rmdir "${dir}" RESULT_VARIABLE kept ERROR_QUIET)
    if(NOT kept)
      message(STATUS "Removing: ${dir}/")
    endif()
  endif()
endforeach()
file(REMOVE "${record}")
