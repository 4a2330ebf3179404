# Configures, builds and installs the embedding project, then runs its
# consumer: cmake -DZENDREL_SOURCE_DIR=... -DBINARY_DIR=... -DCXX=... -DGENERATOR=... -P check.cmake
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${BINARY_DIR}")
run("configuring the embedding project" "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${BINARY_DIR}"
  -G "${GENERATOR}" -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "-DZENDREL_SOURCE_DIR=${ZENDREL_SOURCE_DIR}")
run("building the embedding project" "${CMAKE_COMMAND}" --build "${BINARY_DIR}" -j 4)

# zendrel's own sources are compiled without -Werror: the embedding project
# did not ask for it.
file(READ "${BINARY_DIR}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(zendrel_files 0)
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  cmake_path(IS_PREFIX ZENDREL_SOURCE_DIR "${file}" NORMALIZE in_zendrel)
  if(in_zendrel AND NOT file MATCHES "/tests/embedding/")
    math(EXPR zendrel_files "${zendrel_files} + 1")
    if(command MATCHES "-Werror")
      message(FATAL_ERROR "embedded zendrel compiles ${file} with -Werror:\n${command}")
    endif()
  endif()
endforeach()
if(zendrel_files EQUAL 0)
  message(FATAL_ERROR "the embedding project compiled none of zendrel's sources")
endif()

# No install rules of zendrel's in the embedding project.
run("installing the embedding project" "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${BINARY_DIR}/prefix")
file(GLOB_RECURSE installed "${BINARY_DIR}/prefix/*")
if(installed)
  message(FATAL_ERROR "embedded zendrel installed files: ${installed}")
endif()

run("the embedding project's consumer" "${BINARY_DIR}/consumer")
message(STATUS "${output}")
