# What every test program of the project needs, wherever it lives: GoogleTest
# and zendrel_add_test_program(). Included from the top level, so that each
# folder of tests finds both whatever the order of add_subdirectory.

if(CMAKE_CROSSCOMPILING AND WIN32)
  # No GoogleTest is installed for the target: build it from the sources the
  # build machine has, with the same compiler and static runtimes.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory("${ZENDREL_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib IN ITEMS gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# zendrel_add_test_program(<name> <source>...)
#
# One GoogleTest program and one CTest entry for it: each start is cheap here,
# costly under an emulator. It links the shared test code (tests/support) by
# name, so headers are named "runtime/...", "driver/..." and "tests/support/...".
#
# The test code itself is built without optimisation: it is most of what the
# project compiles, and at -O2 it took twice as long for nothing the tests
# check. What it tests (the module, the host, the fixtures) keeps its flags.
function(zendrel_add_test_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zendrel_test_support zendrel_warnings GTest::gtest GTest::gtest_main)
  if(NOT MSVC)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  add_test(NAME ${name} COMMAND ${name})
endfunction()
