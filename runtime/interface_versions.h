// Interface version names: one definition each, shared by the version list,
// the factory and the component lookup, so the three can never disagree.
#pragma once

namespace vr {

inline constexpr char IVRSettings_Version[] = "IVRSettings_001";
inline constexpr char ITrackedDeviceServerDriver_Version[] = "ITrackedDeviceServerDriver_004";
inline constexpr char IVRDisplayComponent_Version[] = "IVRDisplayComponent_001";
inline constexpr char IVRControllerComponent_Version[] = "IVRControllerComponent_001";
inline constexpr char IVRCameraComponent_Version[] = "IVRCameraComponent_001";
inline constexpr char IServerTrackedDeviceProvider_Version[] = "IServerTrackedDeviceProvider_003";
inline constexpr char IClientTrackedDeviceProvider_Version[] = "IClientTrackedDeviceProvider_003";

}  // namespace vr
