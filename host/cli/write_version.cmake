# Writes zendrel_version.h: the project's version, and where the sources are
# a git checkout, what `git describe --always --dirty` says of them after a
# "+". Run at every build of zendrel-host; the header is rewritten only when
# its text changes, so an unchanged tree rebuilds nothing.
# cmake -DVERSION=<x.y.z> -DGIT=<git or empty> -DSOURCE=<folder> -DOUTPUT=<header> -P write_version.cmake
set(version "${VERSION}")
if(GIT)
  # Only the project's own checkout: sources copied into another project's
  # repository are no commit of this one.
  execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  file(REAL_PATH "${SOURCE}" source)
  if(NOT failed AND top)
    file(REAL_PATH "${top}" top)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND "${GIT}" -C "${SOURCE}" describe --always --dirty
      OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND described)
      string(APPEND version "+${described}")
    endif()
  endif()
endif()
set(text "#pragma once

// Written by the build (host/cli/write_version.cmake).
inline constexpr char kZendrelVersion[] = \"${version}\";
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
