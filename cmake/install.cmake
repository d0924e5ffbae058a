# What `cmake --install` puts in place, and the Debian package built from it (`make package`).
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

find_program(GZIP gzip REQUIRED)
set(tiltvane_data ${PROJECT_SOURCE_DIR}/data)
set(tiltvane_generated ${PROJECT_BINARY_DIR}/data)
set(tiltvane_completions ${PROJECT_BINARY_DIR}/completions)

# Build-time file from the standard output of a command run by capture.cmake.
function(tiltvane_capture output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMMAND;DEPENDS")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/capture.cmake
            -- ${arg_COMMAND}
    DEPENDS ${arg_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/capture.cmake
    VERBATIM)
endfunction()

# The completion scripts are what the built program prints, so they always match its commands.
file(MAKE_DIRECTORY ${tiltvane_completions} ${tiltvane_generated})
set(tiltvane_bash ${tiltvane_completions}/tiltvane.bash)
set(tiltvane_zsh ${tiltvane_completions}/_tiltvane)
set(tiltvane_fish ${tiltvane_completions}/tiltvane.fish)
foreach(shell bash zsh fish)
  tiltvane_capture(${tiltvane_${shell}}
    COMMAND $<TARGET_FILE:tiltvane> completion ${shell}
    DEPENDS tiltvane)
endforeach()

# Debian wants man pages and changelogs compressed, without name or time stamp (-n).
tiltvane_capture(${tiltvane_generated}/tiltvane.1.gz
  COMMAND ${GZIP} -9nc ${tiltvane_data}/tiltvane.1
  DEPENDS ${tiltvane_data}/tiltvane.1)
tiltvane_capture(${tiltvane_generated}/changelog.gz
  COMMAND ${GZIP} -9nc ${tiltvane_data}/changelog
  DEPENDS ${tiltvane_data}/changelog)

add_custom_target(tiltvane_install_files ALL DEPENDS
  ${tiltvane_bash} ${tiltvane_zsh} ${tiltvane_fish}
  ${tiltvane_generated}/tiltvane.1.gz ${tiltvane_generated}/changelog.gz)

# The machine-readable copyright file carries LICENSE, indented, empty lines as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE tiltvane_license_lines)
set(TILTVANE_LICENSE_TEXT "")
foreach(line IN LISTS tiltvane_license_lines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND TILTVANE_LICENSE_TEXT " ${line}\n")
endforeach()
string(STRIP "${TILTVANE_LICENSE_TEXT}" TILTVANE_LICENSE_TEXT)
set(TILTVANE_LICENSE_TEXT " ${TILTVANE_LICENSE_TEXT}")
configure_file(${tiltvane_data}/copyright.in ${tiltvane_generated}/copyright @ONLY)

install(TARGETS tiltvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${tiltvane_generated}/tiltvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The prefix is known only when installing (the package installs to /usr, a plain build to
# /usr/local), so the unit's ExecStart and the zsh directory are settled then. The unit is
# written apart for each prefix, so that two installs never hand each other their file, and
# as a plain file of the build's own data directory, which a later `make clean` can remove
# even after `sudo cmake --install`.
# Debian's zsh reads /usr/local/share/zsh/site-functions but, under /usr, only vendor-completions.
install(CODE "
  set(TILTVANE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  string(MD5 tiltvane_prefix_key \"\${TILTVANE_BINDIR}\")
  set(tiltvane_unit \"${tiltvane_generated}/tiltvane.service.\${tiltvane_prefix_key}\")
  configure_file(\"${tiltvane_data}/tiltvane.service.in\" \"\${tiltvane_unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
       RENAME tiltvane.service FILES \"\${tiltvane_unit}\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(tiltvane_zsh_dir share/zsh/vendor-completions)
  else()
    set(tiltvane_zsh_dir share/zsh/site-functions)
  endif()")

install(FILES ${tiltvane_bash} DESTINATION share/bash-completion/completions RENAME tiltvane)
install(FILES ${tiltvane_zsh} DESTINATION "\${tiltvane_zsh_dir}")
install(FILES ${tiltvane_fish} DESTINATION share/fish/vendor_completions.d)

# The autostart entry is an example for users to copy: enabling it for everyone is not ours to do.
install(FILES
  ${tiltvane_data}/tiltvane.desktop
  ${tiltvane_generated}/copyright
  ${tiltvane_generated}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tiltvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The tiltvane developers")
set(CPACK_PACKAGE_CONTACT "The tiltvane developers <tiltvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn screen and touch input of 2in1 laptops on X11")
set(CPACK_PACKAGE_DESCRIPTION
  "tiltvane turns the built-in screen of a convertible laptop or tablet,
and with it every pointing device (touch screen, stylus, touchpad, mouse),
to one of four orientations, so that touches and pen strokes keep landing
under the finger. It does so on command, or automatically from the
accelerometer, which it reads from the Linux industrial I/O interface once
a second. It works on X11 desktops through xrandr and xinput.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "x11-xserver-utils, xinput")
include(CPack)
