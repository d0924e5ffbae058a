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

# Where each file goes depends on the prefix, known only when installing (the package installs
# to /usr, a source install to /usr/local): cmake/install_layout.cmake settles it then, writes
# the unit and notes the directories the install is about to make; the last rule of the whole
# install, cmake/install_record.cmake, keeps what was installed for `make uninstall`.
install(CODE "
  set(tiltvane_data \"${tiltvane_data}\")
  set(tiltvane_generated \"${tiltvane_generated}\")
  set(tiltvane_binary_dir \"${PROJECT_BINARY_DIR}\")
  set(tiltvane_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(tiltvane_mandir \"${CMAKE_INSTALL_MANDIR}\")
  set(tiltvane_docdir \"${CMAKE_INSTALL_DOCDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_layout.cmake)
function(tiltvane_record_install)
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_record.cmake)
endfunction()
# deferred to the end of the top directory, so that it comes after every other install rule
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tiltvane_record_install)

install(TARGETS tiltvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${tiltvane_generated}/tiltvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${tiltvane_bash} DESTINATION share/bash-completion/completions RENAME tiltvane)
install(FILES ${tiltvane_zsh} DESTINATION "\${tiltvane_zsh_dir}")
# an absolute directory under /usr/local (see install_layout.cmake), which DESTINATION cannot take
install(CODE "file(INSTALL DESTINATION \"\${tiltvane_fish_dir}\" TYPE FILE FILES \"${tiltvane_fish}\")")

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
# read by cpack when it packages: the archive's file times (SOURCE_DATE_EPOCH)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
include(CPack)
