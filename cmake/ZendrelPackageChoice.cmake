# Read by cpack for each generator it runs: which package ZENDREL_PACKAGE
# (cpack -D ZENDREL_PACKAGE=driver|host, as the package presets give it)
# makes, from which install components, under which name.
if(ZENDREL_PACKAGE STREQUAL "driver")
  set(CPACK_PACKAGE_NAME zendrel-driver)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ZENDREL_BINARY_DIR};zendrel;driver_folder;/")
  # The archive's root is the driver folder itself.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME "zendrel-driver-${CPACK_PACKAGE_VERSION}-${CPACK_ZENDREL_PLATFORM_DIR}")
elseif(ZENDREL_PACKAGE STREQUAL "host")
  set(CPACK_PACKAGE_NAME zendrel-host)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ZENDREL_BINARY_DIR};zendrel;host;/")
  # A Debian package's copyright and changelog too.
  if(CPACK_GENERATOR STREQUAL "DEB")
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ZENDREL_BINARY_DIR};zendrel;host_debian;/")
  else()
    set(CPACK_PACKAGE_FILE_NAME "zendrel-host-${CPACK_PACKAGE_VERSION}-${CPACK_ZENDREL_SYSTEM}")
  endif()
else()
  message(FATAL_ERROR "Name the package to make: cpack -D ZENDREL_PACKAGE=driver (the driver folder) "
    "or -D ZENDREL_PACKAGE=host (zendrel-host), or cpack --preset package-driver, package-host or package-windows")
endif()
