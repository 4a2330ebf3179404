// zendrel-host check [options] [MODULE]: its output (one line a rule, JSON,
// JUnit) and its exit code. Its options are read in options.h.
#pragma once

#include <string>

#include "host/check/runner.h"
#include "host/common/exit_codes.h"

namespace host::check {

std::string ListText();
// terminal: failures first and the frame-time histogram.
std::string CheckText(const CheckReport &report, const CheckOptions &options, bool terminal);
std::string CheckJson(const CheckReport &report, const CheckOptions &options);
std::string CheckJunit(const CheckReport &report, const CheckOptions &options);

// Runs the check (or lists the rules) and writes its results; the exit code.
int RunCheckCommand(const CheckOptions &options, const std::string &builtModule);

}  // namespace host::check
