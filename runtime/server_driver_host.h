#pragma once

#include <cstdint>

#include "runtime/records.h"

namespace vr {

// The runtime's server host. Its table goes on past these two slots with
// operations this module never calls, so only these are declared.
class IServerDriverHost {
public:
    // slot 0: announces a new device by serial; the answer is not looked at.
    virtual bool TrackedDeviceAdded(const char *pchDeviceSerialNumber) = 0;
    // slot 1: the device's pose for this frame, under the id given at activation.
    virtual void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const DriverPose_t &newPose) = 0;
};

}  // namespace vr
