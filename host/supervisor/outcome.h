// How a worker ended, as one type for the run and the check: what the system
// said of the process (which always wins over what the records say), the
// call that was running, and the words and exit code that go with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/common/exit_codes.h"
#include "host/worker/job.h"

namespace host {

using worker::Phase;
using worker::PhaseName;

enum class RunEnd {
    Completed,           // the script ran to its end and the worker exited
    Interrupted,         // a signal asked the run to stop; it stopped after the current frame
    StoppedByForce,      // a second signal, or the worker did not stop within a second
    Crashed,             // a signal (POSIX) or an exception code (Windows) the module raised ended the worker
    TimedOut,            // a call did not return within the timeout
    ModuleExited,        // the module ended the process itself
    ExceptionEscaped,    // an exception came out of a call into the module
    CannotRun,           // the module cannot be run at all: failure holds the code and the line
    KilledFromOutside,   // SIGKILL the module did not raise (the system out of memory, say)
    MemoryLimit,         // the worker reached --memory-limit
    StreamForged,        // something in the worker wrote into the host's record stream
    StoppedFromOutside,  // the worker was stopped (SIGSTOP) from outside for longer than the timeout
    WorkerFailed,        // the worker itself failed (it could not start, it ran out of memory)
};

struct RunOutcome {
    RunEnd end = RunEnd::Completed;
    std::string call;            // the module call running when the run ended, with its arguments
    std::uint8_t callOp = 0;     // that call as worker::Op; 0: none
    std::int64_t callA = 0, callB = 0;  // its first arguments, as its record carries them
    Phase phase = Phase::Init;   // where in the run that call was
    std::uint32_t frame = 0;     // its frame; 0 outside the frame loop
    std::uint32_t line = 0;      // the script's line being run; 0 for none
    int signal = 0;              // Crashed (POSIX), Interrupted, StoppedByForce, KilledFromOutside: the signal
    std::uint32_t exceptionCode = 0;  // Crashed on Windows: the exception code
    int exitStatus = 0;          // ModuleExited: the process's exit status
    std::string exceptionType;   // ExceptionEscaped: the type's name
    std::string exceptionWhat;   // ExceptionEscaped: what(), for a standard exception
    double timeoutSeconds = 0.0; // TimedOut, StoppedFromOutside
    std::uint64_t memoryLimit = 0;   // MemoryLimit
    Failure failure{ExitCode::Ok, ""};  // CannotRun, WorkerFailed
    std::string detail;          // StreamForged: what was wrong with the record
    bool placeKnown = true;      // false: the module wrote over what said where the run was
};

// "completed", "crashed", "stream_forged": the end's name in the JSON
// report and the trace.
const char *EndName(RunEnd end);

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
