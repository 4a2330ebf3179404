// Interface version names: one definition each, shared by the version list,
// the factory and the component lookup, so the three can never disagree.
#pragma once

#include "runtime/module_local.h"

namespace vr {

inline constexpr char VR_MODULE_LOCAL IVRSettings_Version[] = "IVRSettings_001";
inline constexpr char VR_MODULE_LOCAL ITrackedDeviceServerDriver_Version[] = "ITrackedDeviceServerDriver_004";
inline constexpr char VR_MODULE_LOCAL IVRDisplayComponent_Version[] = "IVRDisplayComponent_001";
inline constexpr char VR_MODULE_LOCAL IVRControllerComponent_Version[] = "IVRControllerComponent_001";
inline constexpr char VR_MODULE_LOCAL IVRCameraComponent_Version[] = "IVRCameraComponent_001";
inline constexpr char VR_MODULE_LOCAL IServerTrackedDeviceProvider_Version[] = "IServerTrackedDeviceProvider_003";
inline constexpr char VR_MODULE_LOCAL IClientTrackedDeviceProvider_Version[] = "IClientTrackedDeviceProvider_003";

}  // namespace vr
