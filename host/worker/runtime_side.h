// The runtime's objects as the module sees them: the log sink and the server
// and client hosts handed to the providers' Init. Each call the module makes
// on them is recorded once; an announcement is answered as the runtime
// answers it, with the lookups and the Activate it makes from inside.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/worker/calls.h"
#include "host/worker/job.h"
#include "host/worker/module_calls.h"
#include "runtime/client_driver_host.h"
#include "runtime/driver_log.h"
#include "runtime/server_driver_host.h"

namespace host::worker {

// Must outlive the module's unload, whose last line may still arrive here.
// One for each provider, as the runtime's server and client are processes of
// their own: a line after a provider's Cleanup is told by the sink it came to.
class HostLog final : public vr::IDriverLog {
public:
    HostLog(Calls &calls, std::uint32_t number) : calls(calls), number(number) {}
    void Log(const char *pchLogMessage) noexcept override;

private:
    Calls &calls;
    std::uint32_t number;
};

// What the host knows of the devices announced since the module was loaded.
struct Announced {
    std::vector<std::string> serials;  // in the order of first announcement
    // The object id each device was last activated under, by its pointer.
    std::map<const void *, std::uint32_t> active;
    bool activateOnAnnounce = true;

    // The serial's place in the order of first announcement, from 1; 0 for one never announced.
    std::uint32_t Place(const std::string &serial) const;
};

class ServerHost final : public vr::IServerDriverHost {
public:
    ServerHost(Calls &calls, ModuleCalls &module, const Job &job) : calls(calls), module(module), job(job) {}

    bool TrackedDeviceAdded(const char *pchDeviceSerialNumber) noexcept override;
    void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) noexcept override;

    // The host's own lock, taken by the runtime's statements that touch what
    // the announcements change. [any thread]
    std::recursive_mutex &Lock() { return mutex; }
    Announced &Devices() { return announced; }
    // What the runtime does once a device is active: its properties and its controller.
    void ReadDevice(vr::ITrackedDeviceServerDriver *device);

private:
    void Announce(const std::string &serial);

    Calls &calls;
    ModuleCalls &module;
    const Job &job;
    // Calls from the module's own threads wait for each other here; an
    // announcement calls back into the module, which may call in again.
    std::recursive_mutex mutex;
    bool announcing = false;
    Announced announced;
};

// The module keeps it and calls nothing on it.
class ClientHost final : public vr::IClientDriverHost {};

}  // namespace host::worker
