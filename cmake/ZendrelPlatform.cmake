# The runtime's folder name for the platform being built for.
if(WIN32)
  set(ZENDREL_PLATFORM_DIR win64)
elseif(APPLE)
  set(ZENDREL_PLATFORM_DIR osx64)
else()
  set(ZENDREL_PLATFORM_DIR linux64)
endif()
