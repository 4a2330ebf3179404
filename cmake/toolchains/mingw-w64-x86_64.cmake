# 64-bit Windows with Debian's MinGW-w64 cross compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ZENDREL_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: the win32 one of this gcc has no std::thread or
# std::mutex, which the tests use.
set(CMAKE_C_COMPILER ${ZENDREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENDREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZENDREL_MINGW_PREFIX}-windres)

# Everything links the C and C++ runtimes and winpthreads in, so the module
# and the test programs need nothing but the DLLs every Windows has.
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${ZENDREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
