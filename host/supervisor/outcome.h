// How a run ended, in one line for standard error and as the exit code.
#pragma once

#include <string>

#include "host/common/exit_codes.h"
#include "host/run/report_model.h"

namespace host {

// "the module crashed (SIGSEGV) in RunFrame, frame 17", or empty for a run
// that completed.
std::string DescribeEnd(const RunOutcome &outcome);

ExitCode ExitCodeFor(const RunOutcome &outcome);

// Whether the providers' Cleanup came: after a crash, a timeout or an exit it did not.
inline bool CleanupReached(const RunOutcome &outcome) {
    return outcome.end == RunEnd::Completed || outcome.end == RunEnd::Interrupted || outcome.phase == Phase::Cleanup ||
           outcome.phase == Phase::Unload;
}

}  // namespace host
