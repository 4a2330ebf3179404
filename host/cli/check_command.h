// zendrel-host check [options] [MODULE]: its options, its output (one line a
// rule, JSON, JUnit) and its exit code.
#pragma once

#include <string>
#include <variant>

#include "host/check/runner.h"
#include "host/common/exit_codes.h"

namespace host::check {

// argv as main() got it, argv[1] being "check".
std::variant<CheckOptions, Failure> ParseCheckOptions(int argc, char **argv);

std::string CheckHelpText();
std::string ListText();
// terminal: failures first and the frame-time histogram.
std::string CheckText(const CheckReport &report, const CheckOptions &options, bool terminal);
std::string CheckJson(const CheckReport &report, const CheckOptions &options);
std::string CheckJunit(const CheckReport &report, const CheckOptions &options);

int RunCheckCommand(int argc, char **argv, const std::string &builtModule);

}  // namespace host::check
