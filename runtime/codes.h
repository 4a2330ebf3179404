// Codes that cross the boundary. Every enumeration is 32-bit, with the
// runtime's published numbers; only the values this module uses are named.
#pragma once

#include <cstdint>

namespace vr {

// With the underlying type fixed, any 32-bit value is valid in these enumerations, so a code
// without a name here can still be held and passed on.
enum EVRInitError : std::int32_t {
    VRInitError_None = 0,
    VRInitError_Init_InterfaceNotFound = 105,
};

enum ETrackedPropertyError : std::int32_t {
    TrackedProp_Success = 0,
    TrackedProp_BufferTooSmall = 3,
    TrackedProp_UnknownProperty = 4,
    TrackedProp_ValueNotProvidedByDevice = 7,
};

// No result is named 0, so a zero-filled pose matches none of these.
enum ETrackingResult : std::int32_t {
    TrackingResult_Uninitialized = 1,
    TrackingResult_Calibrating_InProgress = 100,
    TrackingResult_Calibrating_OutOfRange = 101,
    TrackingResult_Running_OK = 200,
    TrackingResult_Running_OutOfRange = 201,
};

enum EVREye : std::int32_t {
    Eye_Left = 0,
    Eye_Right = 1,
};

// The value read for Prop_DeviceClass_Int32.
enum ETrackedDeviceClass : std::int32_t {
    TrackedDeviceClass_Invalid = 0,
    TrackedDeviceClass_HMD = 1,
    TrackedDeviceClass_Controller = 2,
};

enum EVRControllerAxisType : std::int32_t {
    k_eControllerAxis_None = 0,
    k_eControllerAxis_TrackPad = 1,
    k_eControllerAxis_Joystick = 2,
    k_eControllerAxis_Trigger = 3,
};

// Any 32-bit number may arrive here; the named ones are those the device answers.
enum ETrackedDeviceProperty : std::int32_t {
    Prop_ModelNumber_String = 1001,
    Prop_SerialNumber_String = 1002,
    Prop_RenderModelName_String = 1003,
    Prop_WillDriftInYaw_Bool = 1004,
    Prop_ManufacturerName_String = 1005,
    Prop_TrackingFirmwareVersion_String = 1006,
    // The hardware revision has two ids, 1007 as text and 1018's neighbour 1017 as a 64-bit
    // number; the suffix of a name tells the type to ask for.
    Prop_HardwareRevision_String = 1007,
    Prop_HardwareRevision_Uint64 = 1017,
    Prop_FirmwareVersion_Uint64 = 1018,
    Prop_DeviceClass_Int32 = 1029,
    Prop_CurrentUniverseId_Uint64 = 2004,
    Prop_PreviousUniverseId_Uint64 = 2005,
    Prop_SupportedButtons_Uint64 = 3001,
    // Axis n has id 3002 + n, so axis 3 is 3005; the value is an EVRControllerAxisType.
    Prop_Axis0Type_Int32 = 3002,
    Prop_Axis1Type_Int32 = 3003,
    Prop_Axis2Type_Int32 = 3004,
    Prop_Axis3Type_Int32 = 3005,
    Prop_Axis4Type_Int32 = 3006,
};

// These stop the build if an enumeration loses its fixed type and changes size, which would shift
// record fields and arguments across the boundary.
static_assert(sizeof(EVRInitError) == 4);
static_assert(sizeof(ETrackedPropertyError) == 4);
static_assert(sizeof(ETrackingResult) == 4);
static_assert(sizeof(EVREye) == 4);
static_assert(sizeof(ETrackedDeviceClass) == 4);
static_assert(sizeof(EVRControllerAxisType) == 4);
static_assert(sizeof(ETrackedDeviceProperty) == 4);

}  // namespace vr
