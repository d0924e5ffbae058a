# Run by `cmake --install` before the files are copied: where this prefix's files go, the unit
# written for it, and the directories the install is about to make (`make uninstall` removes
# them again if they are empty then).

# Debian's zsh reads /usr/local/share/zsh/site-functions but, under /usr, only vendor-completions.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(tiltvane_zsh_dir share/zsh/vendor-completions)
else()
  set(tiltvane_zsh_dir share/zsh/site-functions)
endif()
# fish reads the vendor directories only of $XDG_DATA_DIRS, which a console or ssh login and
# startx leave unset, and then only /usr's; under /usr/local the completion goes to fish's own
# directory for the system's administrator, which every fish reads.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(tiltvane_fish_dir /etc/fish/completions)
else()
  set(tiltvane_fish_dir ${CMAKE_INSTALL_PREFIX}/share/fish/vendor_completions.d)
endif()

set(tiltvane_made_dirs "")
foreach(dir ${tiltvane_bindir} ${tiltvane_mandir}/man1 lib/systemd/user
    share/bash-completion/completions ${tiltvane_zsh_dir} ${tiltvane_fish_dir} ${tiltvane_docdir})
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  while(NOT EXISTS "$ENV{DESTDIR}${dir}" AND NOT dir STREQUAL "/")
    list(APPEND tiltvane_made_dirs "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES tiltvane_made_dirs)

# The unit is written apart for each prefix, so that two installs never hand each other their
# file, and as a plain file of the build's own data directory, which a later `make clean` can
# remove even after `sudo cmake --install`.
set(TILTVANE_BINDIR "${CMAKE_INSTALL_PREFIX}/${tiltvane_bindir}")
string(MD5 tiltvane_prefix_key "${TILTVANE_BINDIR}")
set(tiltvane_unit "${tiltvane_generated}/tiltvane.service.${tiltvane_prefix_key}")
configure_file("${tiltvane_data}/tiltvane.service.in" "${tiltvane_unit}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE
     RENAME tiltvane.service FILES "${tiltvane_unit}")
