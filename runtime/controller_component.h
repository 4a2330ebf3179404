#pragma once

#include <cstdint>

#include "runtime/record_returns.h"
#include "runtime/records.h"

namespace vr {

// Handed out by a device's GetComponent for "IVRControllerComponent_001",
// and owned by that device, as long as it lives. [runtime-thread]
class IVRControllerComponent {
public:
    // slot 0: the buttons, touches and axes now, by value.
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
    // slot 1: true when the device played the pulse; false when it has none.
    virtual bool TriggerHapticPulse(std::uint32_t unAxisId, std::uint16_t usPulseDurationMicroseconds) = 0;
};

}  // namespace vr
