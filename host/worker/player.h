// Plays a job's script: each statement as the runtime makes those calls, in
// order, on the runtime's thread, with a Statement record before it. A
// statement the module cannot go on from (the loader refuses it, no
// factory, no server provider, the server's Init fails) records a Failure
// and ends the script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/worker/calls.h"
#include "host/worker/job.h"
#include "host/worker/module_calls.h"
#include "host/worker/runtime_side.h"

namespace host::worker {

class Player {
public:
    Player(Calls &calls, const Job &job, Control &control);
    // Every statement, then Done.
    void Run();

private:
    bool Play(const Statement &statement);
    bool Load();
    void Frames(const Statement &statement);
    // The devices a statement names, found as the runtime finds them, with
    // the serials they were found by.
    template <typename Visit>
    void ForEachNamed(const Statement &statement, Visit visit);
    void Lookups();
    void ProbeFactory();
    void ProbeComponents(vr::ITrackedDeviceServerDriver *device);
    void Fail(int code, const std::string &message);
    bool Stopping() const;
    void SleepUntil(std::int64_t deadline);
    // The process's threads once no more than threadsOwn, or at deadline.
    std::vector<std::string> ThreadsOnceOwn(std::int64_t deadline);

    Calls &calls;
    const Job &job;
    Control &control;
    ModuleCalls module;
    HostLog serverLog;
    HostLog clientLog;
    ServerHost serverHost;
    ClientHost clientHost;
    std::uint32_t frame = 0;  // frames run since the worker began, across reloads
    std::size_t threadsOwn = 0;  // the threads before anything of the module's ran
};

}  // namespace host::worker
