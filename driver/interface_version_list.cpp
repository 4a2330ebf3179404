/*
 * Defines the constant table that the server provider hands out unchanged from
 * GetInterfaceVersions.
 */
#include "driver/interface_version_list.h"

#include "runtime/interface_versions.h"

// The null in slot 7 ends the list for a reader given no count.
const char *const kInterfaceVersions[8] = {
    vr::IVRSettings_Version,
    vr::ITrackedDeviceServerDriver_Version,
    vr::IVRDisplayComponent_Version,
    vr::IVRControllerComponent_Version,
    vr::IVRCameraComponent_Version,
    vr::IServerTrackedDeviceProvider_Version,
    vr::IClientTrackedDeviceProvider_Version,
    nullptr,
};
