#pragma once

#include <cstdint>

#include "runtime/codes.h"
#include "runtime/driver_log.h"
#include "runtime/server_driver_host.h"
#include "runtime/tracked_device_server_driver.h"

namespace vr {

// The server side of a driver ("IServerTrackedDeviceProvider_003"). The runtime
// calls Init first, then the rest from one thread at a time, Cleanup last.
class IServerTrackedDeviceProvider {
public:
    virtual EVRInitError Init(IDriverLog *pDriverLog, IServerDriverHost *pDriverHost,
                              const char *pchUserDriverConfigDir, const char *pchDriverInstallDir) = 0;  // slot 0
    virtual void Cleanup() = 0;                                                            // slot 1
    // Null-terminated; stays valid and unchanged while the module is loaded.
    virtual const char *const *GetInterfaceVersions() = 0;                                 // slot 2
    virtual std::uint32_t GetTrackedDeviceCount() = 0;                                     // slot 3
    virtual ITrackedDeviceServerDriver *GetTrackedDeviceDriver(std::uint32_t unWhich) = 0;  // slot 4
    virtual ITrackedDeviceServerDriver *FindTrackedDeviceDriver(const char *pchId) = 0;    // slot 5
    virtual void RunFrame() = 0;                                                           // slot 6
    virtual bool ShouldBlockStandbyMode() = 0;                                             // slot 7
    virtual void EnterStandby() = 0;                                                       // slot 8
    virtual void LeaveStandby() = 0;                                                       // slot 9
};

}  // namespace vr
