// The host's exit codes: one for each kind of bad input, so that scripts can
// tell them apart. Listed in --help and the README; keep the three in step.
#pragma once

#include <string>

namespace host {

enum class ExitCode : int {
    Ok = 0,
    Internal = 1,
    Usage = 2,
    ModuleUnreadable = 3,
    NotSharedLibrary = 4,
    WrongArchitecture = 5,
    LoaderRefused = 6,
    NoFactory = 7,
    NoServerProvider = 8,
    NoModuleInFolder = 9,
    ServerInitFailed = 10,
    ModuleCrashed = 11,
    CallTimedOut = 12,
    ModuleExited = 13,
    ExceptionEscaped = 14,
    RulesFailed = 15,
    StreamForged = 16,
    MemoryLimit = 17,
    KilledFromOutside = 18,
    StoppedFromOutside = 19,
    // A signal asked the run to stop: 128 + the signal, as shells report it.
    Hangup = 129,
    Interrupted = 130,
    Terminated = 143,
};

struct ExitCodeInfo {
    ExitCode code;
    const char *meaning;
};

inline constexpr ExitCodeInfo kExitCodes[] = {
    {ExitCode::Ok, "the module ran; the report is on standard output"},
    {ExitCode::Internal, "the host itself failed (out of memory or the like)"},
    {ExitCode::Usage, "bad option or argument"},
    {ExitCode::ModuleUnreadable, "MODULE does not exist or cannot be read"},
    {ExitCode::NotSharedLibrary, "MODULE is not a shared library"},
    {ExitCode::WrongArchitecture, "MODULE is a library for another architecture"},
    {ExitCode::LoaderRefused, "the loader refused MODULE (its message is shown)"},
    {ExitCode::NoFactory, "MODULE does not export HmdDriverFactory"},
    {ExitCode::NoServerProvider, "the factory gave no server provider"},
    {ExitCode::NoModuleInFolder, "the driver folder holds no module"},
    {ExitCode::ServerInitFailed, "the server provider's Init failed"},
    {ExitCode::ModuleCrashed, "the module crashed; the report covers what came before"},
    {ExitCode::CallTimedOut, "a call into the module did not return within --timeout"},
    {ExitCode::ModuleExited, "the module ended the process itself"},
    {ExitCode::ExceptionEscaped, "an exception escaped a call into the module"},
    {ExitCode::RulesFailed, "zendrel-host check: a rule failed"},
    {ExitCode::StreamForged, "something in the worker wrote into the host's record stream"},
    {ExitCode::MemoryLimit, "the worker reached --memory-limit"},
    {ExitCode::KilledFromOutside, "the worker was killed from outside the module (out of memory, say)"},
    {ExitCode::StoppedFromOutside, "the worker was stopped from outside for longer than --timeout"},
    {ExitCode::Hangup, "stopped by SIGHUP; the report covers the frames run"},
    {ExitCode::Interrupted, "interrupted (Ctrl-C); the report covers the frames run"},
    {ExitCode::Terminated, "stopped by SIGTERM; the report covers the frames run"},
};

// A run that cannot go on: the exit code and one line for standard error,
// naming the path and what was wrong with it.
struct Failure {
    ExitCode code;
    std::string message;
};

}  // namespace host
