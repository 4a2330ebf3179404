// The runtime's side of the calls: the host's own log sink and server and
// client hosts, handed to the module's providers at Init. They live in the
// worker and pass on what the module did, stamped with where in the run it
// happened, to the supervisor; they keep nothing that grows.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "host/run/report_model.h"
#include "host/worker/calls.h"
#include "runtime/client_driver_host.h"
#include "runtime/driver_log.h"
#include "runtime/server_driver_host.h"
#include "runtime/server_tracked_device_provider.h"
#include "runtime/tracked_device_server_driver.h"

namespace host {

// Where the run is. Written by the worker's main thread, read by every
// callback; atomic because the module may call from threads of its own.
class RunClock {
public:
    void Enter(Phase next) { phase.store(next, std::memory_order_relaxed); }
    void SetFrame(std::uint32_t value) { frame.store(value, std::memory_order_relaxed); }
    Phase CurrentPhase() const { return phase.load(std::memory_order_relaxed); }
    std::uint32_t CurrentFrame() const { return frame.load(std::memory_order_relaxed); }

private:
    std::atomic<Phase> phase{Phase::Init};
    std::atomic<std::uint32_t> frame{0};
};

// Where what the module did goes. [thread-safe: called from any thread the
// module calls in on]
class HostEvents {
public:
    virtual void Log(const LogLine &line) = 0;
    virtual void Device(const DeviceRecord &device) = 0;
    virtual void Pose(std::uint32_t objectId, std::uint32_t frame, const vr::DriverPose_t &pose) = 0;
    virtual void Note(const std::string &text) = 0;

protected:
    ~HostEvents() = default;
};

// Must outlive the module's unload, whose last line may still arrive here.
class HostLog final : public vr::IDriverLog {
public:
    HostLog(const RunClock &clock, HostEvents &events) : clock(clock), events(events) {}
    void Log(const char *pchLogMessage) noexcept override;

private:
    const RunClock &clock;
    HostEvents &events;
};

class ServerHost final : public vr::IServerDriverHost {
public:
    ServerHost(const RunClock &clock, HostEvents &events, worker::Calls &calls)
        : clock(clock), events(events), calls(calls) {}

    // The provider the announcements are answered through.
    void Serve(vr::IServerTrackedDeviceProvider *server) { provider = server; }

    // As the runtime does: looks the device up by its serial, activates it
    // with the next free object id, reads its properties and its controller
    // component. Answers true; false for an announcement made from inside
    // another one, which the host refuses rather than recurse.
    bool TrackedDeviceAdded(const char *pchDeviceSerialNumber) noexcept override;
    void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) noexcept override;

private:
    void Announce(const char *serial);

    const RunClock &clock;
    HostEvents &events;
    worker::Calls &calls;
    // Calls from the module's own threads wait for each other here; the
    // announcement calls back into the module, which may call in again.
    std::recursive_mutex mutex;
    bool announcing = false;
    vr::IServerTrackedDeviceProvider *provider = nullptr;
    std::uint32_t nextObjectId = 1;
    std::map<vr::ITrackedDeviceServerDriver *, std::uint32_t> activated;
};

// The module keeps it and calls nothing on it.
class ClientHost final : public vr::IClientDriverHost {};

}  // namespace host
