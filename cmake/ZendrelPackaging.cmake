# The packages, made by CPack one kind at a time: ZENDREL_PACKAGE, given to
# cpack by the package presets (cpack -D ZENDREL_PACKAGE=...), chooses which.
#   driver  the driver folder as the runtime loads it, zendrel/bin/<platform>/,
#           to unpack into the runtime's drivers/: a tar.gz for Linux, a zip
#           for Windows
#   host    zendrel-host, its man page, its bash completion and the docs: a
#           tar.gz, and a .deb that installs under /usr
# Each is made from install components of its own, so that a package holds
# nothing of another; ZendrelPackageChoice.cmake picks them when cpack runs.

set(zendrel_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/zendrel-host")

# The driver folder again, at the root of its archive; a plain install keeps
# it under drivers/ (driver/CMakeLists.txt).
install(TARGETS driver_zendrel
  LIBRARY DESTINATION "zendrel/bin/${ZENDREL_PLATFORM_DIR}" COMPONENT driver_folder EXCLUDE_FROM_ALL
  RUNTIME DESTINATION "zendrel/bin/${ZENDREL_PLATFORM_DIR}" COMPONENT driver_folder EXCLUDE_FROM_ALL)

if(TARGET zendrel-host-installed)
  # README.md links docs/*.md, so both keep their places.
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${zendrel_doc_dir}" COMPONENT host)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${zendrel_doc_dir}/docs" COMPONENT host
    FILES_MATCHING PATTERN "*.md")

  # What Debian asks of a package beyond that, in the .deb alone: a
  # copyright file and a changelog compressed without a time stamp.
  if(ZENDREL_GZIP AND NOT CMAKE_CROSSCOMPILING)
    set(zendrel_debian "${PROJECT_BINARY_DIR}/debian")
    # The date of the sources' last commit, so that the same sources give the
    # same package; the time of the configure where they are no checkout.
    find_package(Git QUIET)
    if(GIT_EXECUTABLE)
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%cD
        OUTPUT_VARIABLE zendrel_package_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT zendrel_package_date)
      string(TIMESTAMP zendrel_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    endif()
    string(REGEX MATCH "[0-9][0-9][0-9][0-9]" zendrel_package_year "${zendrel_package_date}")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" "${zendrel_debian}/changelog" @ONLY)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in" "${zendrel_debian}/copyright" @ONLY)
    add_custom_command(OUTPUT "${zendrel_debian}/changelog.gz"
      COMMAND "${ZENDREL_GZIP}" -9nkf "${zendrel_debian}/changelog"
      DEPENDS "${zendrel_debian}/changelog"
      VERBATIM)
    add_custom_target(zendrel_debian_files ALL DEPENDS "${zendrel_debian}/changelog.gz")
    install(FILES "${zendrel_debian}/copyright" "${zendrel_debian}/changelog.gz"
      DESTINATION "${zendrel_doc_dir}" COMPONENT host_debian EXCLUDE_FROM_ALL)
  endif()
endif()

set(CPACK_PACKAGE_VENDOR "the zendrel developers")
set(CPACK_PACKAGE_CONTACT "${ZENDREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs VR runtime driver modules as the runtime does, and checks them")
set(CPACK_PACKAGE_DESCRIPTION "zendrel-host loads a driver module of the VR runtime's driver interface the way
the runtime does, in a worker process of its own, plays the runtime's side of
every call and reports what the module did. zendrel-host check judges a module
against the runtime's contract rule by rule, with its results as text, JSON,
JUnit XML or GitHub annotations and an exit code for a driver's CI.")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
# What ships carries no debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Read by ZendrelPackageChoice.cmake when cpack runs.
set(CPACK_ZENDREL_BINARY_DIR "${PROJECT_BINARY_DIR}")
set(CPACK_ZENDREL_PLATFORM_DIR "${ZENDREL_PLATFORM_DIR}")
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_ZENDREL_SYSTEM)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/ZendrelPackageChoice.cmake")
include(CPack)
