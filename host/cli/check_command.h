// zendrel-host check [options] MODULE: the module run through every scenario
// of the runtime's calls, every rule judging every event; the results as
// text, JSON, JUnit or annotations, and the exit code.
#pragma once

#include <string>

#include "host/cli/options.h"

namespace host::cli {

int CheckCommand(const CheckOptions &options, const std::string &builtModule);

}  // namespace host::cli
