#pragma once

#include <cstdint>

#include "runtime/codes.h"
#include "runtime/driver_log.h"
#include "runtime/server_driver_host.h"
#include "runtime/tracked_device_server_driver.h"

namespace vr {

// The server side of a driver ("IServerTrackedDeviceProvider_003"), from the
// factory and owned by the module until unload. Every operation is
// [runtime-thread]: Init first, Cleanup last, the rest one at a time between
// them. Init MAY come again after Cleanup, with another log and host.
class IServerTrackedDeviceProvider {
public:
    // Either pointer may be null: no log, or no host to announce to. The two
    // folders are read only during the call. The log and the host stay valid
    // until Cleanup (see their declarations).
    virtual EVRInitError Init(IDriverLog *pDriverLog, IServerDriverHost *pDriverHost,
                              const char *pchUserDriverConfigDir, const char *pchDriverInstallDir) = 0;  // slot 0
    // Once it returns, the module MUST NOT call the log or the host of the
    // last Init. What the module handed out (the devices) stays valid.
    virtual void Cleanup() = 0;                                                            // slot 1
    // Null-terminated; stays valid and unchanged while the module is loaded.
    virtual const char *const *GetInterfaceVersions() = 0;                                 // slot 2
    // [within: IServerDriverHost::TrackedDeviceAdded]
    virtual std::uint32_t GetTrackedDeviceCount() = 0;                                     // slot 3
    // [within: IServerDriverHost::TrackedDeviceAdded] Any index may come; for
    // one that names no device, null or one of the module's own devices,
    // never another object. The module owns the device until unload.
    virtual ITrackedDeviceServerDriver *GetTrackedDeviceDriver(std::uint32_t unWhich) = 0;  // slot 4
    // [within: IServerDriverHost::TrackedDeviceAdded] By the serial announced;
    // for a serial no device has, null or one of the module's own devices,
    // never another object. The module owns the device until unload.
    virtual ITrackedDeviceServerDriver *FindTrackedDeviceDriver(const char *pchId) = 0;    // slot 5
    // Once per server frame. Calls the host from inside (announcements and
    // poses); [overlaps: ITrackedDeviceServerDriver::Activate, Deactivate].
    virtual void RunFrame() = 0;                                                           // slot 6
    virtual bool ShouldBlockStandbyMode() = 0;                                             // slot 7
    virtual void EnterStandby() = 0;                                                       // slot 8
    virtual void LeaveStandby() = 0;                                                       // slot 9
};

}  // namespace vr
