#pragma once

#include <cstdint>

#include "runtime/record_returns.h"
#include "runtime/records.h"

namespace vr {

// Handed out by a device's GetComponent for "IVRControllerComponent_001".
class IVRControllerComponent {
public:
    // slot 0
#if VR_EXPLICIT_RECORD_RETURNS
    virtual VRControllerState_t *GetControllerState(VRControllerState_t *pResult) = 0;
    VRControllerState_t GetControllerState() {
        VRControllerState_t state;
        GetControllerState(&state);
        return state;
    }
#else
    virtual VRControllerState_t GetControllerState() = 0;
#endif
    // slot 1: true when the device played the pulse.
    virtual bool TriggerHapticPulse(std::uint32_t unAxisId, std::uint16_t usPulseDurationMicroseconds) = 0;
};

}  // namespace vr
