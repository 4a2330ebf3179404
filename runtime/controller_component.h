#pragma once

#include <cstdint>

#include "runtime/records.h"

namespace vr {

// Handed out by a device's GetComponent for "IVRControllerComponent_001".
class IVRControllerComponent {
public:
    // slot 0
    virtual VRControllerState_t GetControllerState() = 0;
    // slot 1: true when the device played the pulse.
    virtual bool TriggerHapticPulse(std::uint32_t unAxisId, std::uint16_t usPulseDurationMicroseconds) = 0;
};

}  // namespace vr
