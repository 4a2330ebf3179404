# zendrel_add_module(<name> [SOURCES <file>...] [OBJECTS <object library>...])
#
# A module as the runtime loads it: a MODULE library with no "lib" prefix,
# exporting only what the export map names, with no symbol left for the
# loader to find. The compile settings also go on the object libraries it
# links, since that is where their code is compiled.
set(ZENDREL_EXPORT_MAP "${CMAKE_CURRENT_LIST_DIR}/../driver/entry/driver_zendrel.map")
cmake_path(NORMAL_PATH ZENDREL_EXPORT_MAP)

# zendrel_compile_as_module(<target>): code compiled as a module's is:
# position-independent, hidden unless exported.
function(zendrel_compile_as_module target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A unique symbol would make the loader refuse to ever unload the module.
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()

function(zendrel_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;OBJECTS")
  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE zendrel_runtime zendrel_warnings ${arg_OBJECTS})
  set_target_properties(${name} PROPERTIES PREFIX "")

  foreach(each IN ITEMS ${name} ${arg_OBJECTS})
    zendrel_compile_as_module(${each})
  endforeach()

  if(NOT WIN32 AND NOT APPLE)
    target_link_options(${name} PRIVATE "LINKER:--version-script=${ZENDREL_EXPORT_MAP}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${ZENDREL_EXPORT_MAP}")
    # A sanitized module takes its sanitizer runtime from the loading program.
    if(NOT ZENDREL_SANITIZE)
      target_link_options(${name} PRIVATE "LINKER:-z,defs")
    endif()
  endif()
endfunction()
