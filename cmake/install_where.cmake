# The file in which an install into DESTDIR and PREFIX from the build in BINARY_DIR keeps what it
# put there, for `make uninstall`. One for each destination: cmake's own install_manifest.txt
# holds only the last install, which may have been CPack's into its staging tree.
function(tiltvane_install_record out binary_dir destdir prefix)
  if(NOT destdir STREQUAL "")
    get_filename_component(destdir "${destdir}" ABSOLUTE)
    string(REGEX REPLACE "/+$" "" destdir "${destdir}")
  endif()
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")
  string(MD5 key "${destdir}|${prefix}")
  set(${out} "${binary_dir}/install_record.${key}.txt" PARENT_SCOPE)
endfunction()
