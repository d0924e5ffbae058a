# What `cmake --install` puts in place.
include(GNUInstallDirs)
install(TARGETS tiltvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
