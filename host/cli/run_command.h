// zendrel-host [run] [options] MODULE: the module run as the runtime runs it,
// the report on standard output, how it ended on standard error and in the
// exit code.
#pragma once

#include <string>

#include "host/cli/options.h"

namespace host::cli {

int RunCommand(const RunOptions &options, const std::string &builtModule);

}  // namespace host::cli
