#pragma once

#include <cstdint>

#include "runtime/records.h"

namespace vr {

// The runtime's server host, handed to the server provider's Init; may be
// null. Owned by the runtime, valid from that Init until the provider's
// Cleanup or the next Init: the module MUST NOT call it after either. Its table
// goes on past these two slots with operations this module never calls, so
// only these are declared.
class IServerDriverHost {
public:
    // slot 0 [runtime-thread] Announces a new device by its serial, never
    // null. The module calls it from inside the server provider's RunFrame,
    // and MUST have made the device findable first: [within: this] the runtime
    // MAY call GetTrackedDeviceCount, GetTrackedDeviceDriver,
    // FindTrackedDeviceDriver and the device's Activate before it returns.
    // The module need not look at the answer.
    virtual bool TrackedDeviceAdded(const char *pchDeviceSerialNumber) = 0;
    // slot 1 [runtime-thread] The device's pose for this frame, under the id
    // of its latest Activate, from inside the server provider's RunFrame. The
    // record is the caller's and valid only during the call: the runtime
    // copies what it keeps.
    virtual void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const DriverPose_t &newPose) = 0;
};

}  // namespace vr
