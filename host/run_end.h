// How a run ended, in one line for standard error and as the exit code.
#pragma once

#include <string>

#include "host/exit_codes.h"
#include "host/report_model.h"

namespace host {

// "the module crashed (SIGSEGV) in RunFrame, frame 17", or empty for a run
// that completed.
std::string DescribeEnd(const RunOutcome &outcome);

ExitCode ExitCodeFor(const RunOutcome &outcome);

}  // namespace host
