/*
 * Turns a RunOutcome into the words and the exit code shown to the user. DescribeEnd picks a
 * sentence by the kind of end and fills it from the fields that belong to that kind, with the
 * helpers above it naming signals, exception codes, sizes and the place in the run. EndName and
 * ExitCodeFor switch over the same enumeration, so a new RunEnd value needs a case in all three
 * functions. Nothing here keeps state.
 */
#include "host/supervisor/outcome.h"

#include <cstdio>

#include "host/common/numbers.h"
#include "host/common/text_escape.h"

namespace host {

namespace {

// The numbers are written out and follow Linux on x86 and Arm, where 7 is SIGBUS and 19 is
// SIGSTOP. One not listed is shown as its number, such as "signal 34".
std::string SignalName(int signal) {
    switch (signal) {
    case 1: return "SIGHUP";
    case 2: return "SIGINT";
    case 4: return "SIGILL";
    case 5: return "SIGTRAP";
    case 6: return "SIGABRT";
    case 7: return "SIGBUS";
    case 8: return "SIGFPE";
    case 9: return "SIGKILL";
    case 11: return "SIGSEGV";
    case 13: return "SIGPIPE";
    case 15: return "SIGTERM";
    case 19: return "SIGSTOP";
    case 24: return "SIGXCPU";
    case 25: return "SIGXFSZ";
    case 31: return "SIGSYS";
    default: return "signal " + std::to_string(signal);
    }
}

// The code is shown in hex in each case, with words added for the known ones: 0xC0000005 gives
// "0xC0000005, access violation". Ten characters and the terminator fit the 16-byte buffer.
std::string ExceptionCodeName(std::uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    switch (code) {
    case 0xC0000005u: return std::string(hex) + ", access violation";
    case 0xC00000FDu: return std::string(hex) + ", stack overflow";
    case 0xC0000094u: return std::string(hex) + ", integer division by zero";
    case 0xC000001Du: return std::string(hex) + ", illegal instruction";
    case 0xC0000409u: return std::string(hex) + ", stack buffer overrun";
    case 0x80000003u: return std::string(hex) + ", breakpoint";
    default: return hex;
    }
}

// Uses a unit only when the size is an exact multiple of it, trying the larger first, so nothing
// is rounded: 2147483648 gives "2 GiB", 1610612736 gives "1536 MiB" and 1000 gives "1000 bytes".
std::string Bytes(std::uint64_t bytes) {
    if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// " in RunFrame, frame 17" or " in Init".
std::string Where(const RunOutcome &outcome) {
    // Results start with a space or are empty, so callers append them without checking.
    if (!outcome.placeKnown) return "";
    // No call was running, so the phase is the closest place that can be given.
    if (outcome.call.empty()) return std::string(" during ") + PhaseName(outcome.phase);
    std::string where = " in " + outcome.call;
    if (outcome.phase == Phase::Frames && outcome.frame > 0) where += ", frame " + std::to_string(outcome.frame);
    return where;
}

}  // namespace

const char *EndName(RunEnd end) {
    switch (end) {
    case RunEnd::Completed: return "completed";
    case RunEnd::Interrupted: return "interrupted";
    case RunEnd::StoppedByForce: return "stopped_by_force";
    case RunEnd::Crashed: return "crashed";
    case RunEnd::TimedOut: return "timed_out";
    case RunEnd::ModuleExited: return "module_exited";
    case RunEnd::ExceptionEscaped: return "exception_escaped";
    case RunEnd::CannotRun: return "cannot_run";
    case RunEnd::KilledFromOutside: return "killed_from_outside";
    case RunEnd::MemoryLimit: return "memory_limit";
    case RunEnd::StreamForged: return "stream_forged";
    case RunEnd::StoppedFromOutside: return "stopped_from_outside";
    case RunEnd::WorkerFailed: return "worker_failed";
    }
    // The switch has no default, which lets a compiler warn about a missing enumerator; this line
    // serves values outside the enumeration.
    return "?";
}

std::string DescribeEnd(const RunOutcome &outcome) {
    switch (outcome.end) {
    case RunEnd::Completed: return "";
    case RunEnd::Interrupted:
        // Gives the last frame instead of Where, because the run wound down in order and was not
        // cut off inside a call.
        return "stopped by " + SignalName(outcome.signal) + " after frame " + std::to_string(outcome.frame) +
               "; cleanup and unload followed";
    case RunEnd::StoppedByForce: return "stopped by force after " + SignalName(outcome.signal) + Where(outcome);
    case RunEnd::Crashed:
        // A signal of 0 means that the system gave an exception code instead, so that one is
        // named.
        return "the module crashed (" +
               (outcome.signal != 0 ? SignalName(outcome.signal) : ExceptionCodeName(outcome.exceptionCode)) + ")" +
               Where(outcome);
    case RunEnd::TimedOut: return "a call did not return within " + ShowSixDigits(outcome.timeoutSeconds) + " s" + Where(outcome);
    case RunEnd::ModuleExited:
        return "the module ended the process (exit status " + std::to_string(outcome.exitStatus) + ")" + Where(outcome);
    case RunEnd::ExceptionEscaped: {
        // Both texts originate in the module, so they pass through Printable. Without a what()
        // text the parentheses hold just the type.
        std::string text = "an exception escaped the module (" + Printable(outcome.exceptionType);
        if (!outcome.exceptionWhat.empty()) text += ": " + Printable(outcome.exceptionWhat);
        return text + ")" + Where(outcome);
    }
    case RunEnd::CannotRun:
    // These two carry a ready message, and ExitCodeFor likewise returns the code stored beside it.
    case RunEnd::WorkerFailed: return outcome.failure.message;
    case RunEnd::KilledFromOutside:
        return "the worker was killed by " + SignalName(outcome.signal) +
               " from outside the module (for example the system when out of memory)" + Where(outcome);
    case RunEnd::MemoryLimit: return "the worker reached --memory-limit (" + Bytes(outcome.memoryLimit) + ")" + Where(outcome);
    case RunEnd::StreamForged:
        return "the module wrote into the host's record stream (" + outcome.detail + ")" + Where(outcome);
    case RunEnd::StoppedFromOutside:
        return "the worker was stopped from outside (SIGSTOP) for more than " + ShowSixDigits(outcome.timeoutSeconds) + " s" +
               Where(outcome);
    }
    return "";
}

ExitCode ExitCodeFor(const RunOutcome &outcome) {
    switch (outcome.end) {
    case RunEnd::Completed: return ExitCode::Ok;
    case RunEnd::Interrupted:
    case RunEnd::StoppedByForce:
        // SIGHUP (1) and SIGTERM (15) have exit codes of their own; SIGINT and anything else share
        // Interrupted.
        if (outcome.signal == 1) return ExitCode::Hangup;
        if (outcome.signal == 15) return ExitCode::Terminated;
        return ExitCode::Interrupted;
    case RunEnd::Crashed: return ExitCode::ModuleCrashed;
    case RunEnd::TimedOut: return ExitCode::CallTimedOut;
    case RunEnd::ModuleExited: return ExitCode::ModuleExited;
    case RunEnd::ExceptionEscaped: return ExitCode::ExceptionEscaped;
    case RunEnd::CannotRun:
    case RunEnd::WorkerFailed: return outcome.failure.code;
    case RunEnd::KilledFromOutside: return ExitCode::KilledFromOutside;
    case RunEnd::MemoryLimit: return ExitCode::MemoryLimit;
    case RunEnd::StreamForged: return ExitCode::StreamForged;
    case RunEnd::StoppedFromOutside: return ExitCode::StoppedFromOutside;
    }
    return ExitCode::Internal;
}

}  // namespace host
