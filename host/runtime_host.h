// The runtime's side of the calls: the host's own log sink and server and
// client hosts, handed to the module's providers at Init. Each records what
// the module did, stamped with where in the run it happened.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "host/report_model.h"
#include "runtime/client_driver_host.h"
#include "runtime/driver_log.h"
#include "runtime/server_driver_host.h"
#include "runtime/server_tracked_device_provider.h"
#include "runtime/tracked_device_server_driver.h"

namespace host {

// Where the run is. Written by the session, read by every callback; atomic
// because the module may log from threads of its own.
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

// Must outlive the module's unload, whose last line may still arrive here.
class HostLog final : public vr::IDriverLog {
public:
    explicit HostLog(const RunClock &clock) : clock(clock) {}
    void Log(const char *pchLogMessage) noexcept override;
    std::vector<LogLine> Lines() const;

private:
    const RunClock &clock;
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

class ServerHost final : public vr::IServerDriverHost {
public:
    explicit ServerHost(const RunClock &clock) : clock(clock) {}

    // The provider the announcements are answered through.
    void Serve(vr::IServerTrackedDeviceProvider *server) { provider = server; }

    // As the runtime does: looks the device up by its serial, activates it
    // with the next free object id, reads its properties and its controller
    // component. Answers true.
    bool TrackedDeviceAdded(const char *pchDeviceSerialNumber) noexcept override;
    void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) noexcept override;

    const std::vector<DeviceRecord> &Devices() const { return devices; }
    const std::map<std::uint32_t, PoseRecord> &Poses() const { return poses; }
    // The first device the host activated, or null while there is none.
    const DeviceRecord *FirstActive() const;

private:
    void Announce(const char *serial);

    const RunClock &clock;
    vr::IServerTrackedDeviceProvider *provider = nullptr;
    std::uint32_t nextObjectId = 1;
    std::vector<DeviceRecord> devices;
    std::map<vr::ITrackedDeviceServerDriver *, std::uint32_t> activated;
    std::map<std::uint32_t, PoseRecord> poses;
};

// The module keeps it and calls nothing on it.
class ClientHost final : public vr::IClientDriverHost {};

}  // namespace host
