# One generated header, build_paths.h, holds what the build made and where:
# every program that needs a path of the build takes it from there by linking
# zendrel_build_paths.
add_library(zendrel_build_paths INTERFACE)
target_include_directories(zendrel_build_paths INTERFACE "${PROJECT_BINARY_DIR}/generated/$<CONFIG>")

function(zendrel_generate_build_paths)
  add_dependencies(zendrel_build_paths driver_zendrel)
  set(extra "")
  if(TARGET zendrel-host)
    string(APPEND extra "inline constexpr char kHostPath[] = \"$<TARGET_FILE:zendrel-host>\";\n")
  endif()
  if(ZENDREL_READELF)
    string(APPEND extra "inline constexpr char kReadelf[] = \"${ZENDREL_READELF}\";\n")
  endif()
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/generated/$<CONFIG>/build_paths.h" CONTENT "#pragma once

// The module exactly as the build produced it; the host runs it by default.
inline constexpr char kModulePath[] = \"$<TARGET_FILE:driver_zendrel>\";
// Where the runtime looks for a module on this platform: bin/<folder>/driver_<name><suffix>.
inline constexpr char kPlatformFolder[] = \"${ZENDREL_PLATFORM_DIR}\";
inline constexpr char kModuleSuffix[] = \"${CMAKE_SHARED_MODULE_SUFFIX}\";
// Checked library calls only come with optimisation.
inline constexpr bool kOptimised = $<IF:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,true,false>;
${extra}")
endfunction()
