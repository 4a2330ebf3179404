// Every property id this generation's declarations name, with its name and
// the type its name gives it: one list for whatever must ask a device for
// each of them.
#pragma once

#include "runtime/codes.h"
#include "runtime/module_local.h"

namespace vr {

// Bool, Float, Int32, Uint64, Matrix34 and String follow the order of the device's typed property
// queries, slots 6 to 11. No row below is a Float or a Matrix34, yet both kinds have a query of
// their own.
enum class EPropertyValueType { Bool, Float, Int32, Uint64, Matrix34, String };

// The type belongs to the id and not to the stem of the name: Prop_HardwareRevision_String and
// Prop_HardwareRevision_Uint64 are two ids, each with its own row.
struct TrackedDevicePropertyName {
    ETrackedDeviceProperty id;
    const char *name;
    // Written by hand, so it must agree with the suffix of the name in the same row.
    EPropertyValueType type;
};

// The rows set the array's length, so a range-for takes in a new row by itself. An id declared
// without a row here is skipped by whatever walks the list, such as the allocation test, which
// queries each id and its two neighbours.
inline constexpr TrackedDevicePropertyName VR_MODULE_LOCAL k_TrackedDevicePropertyNames[] = {
    {Prop_ModelNumber_String, "Prop_ModelNumber_String", EPropertyValueType::String},
    {Prop_SerialNumber_String, "Prop_SerialNumber_String", EPropertyValueType::String},
    {Prop_RenderModelName_String, "Prop_RenderModelName_String", EPropertyValueType::String},
    {Prop_WillDriftInYaw_Bool, "Prop_WillDriftInYaw_Bool", EPropertyValueType::Bool},
    {Prop_ManufacturerName_String, "Prop_ManufacturerName_String", EPropertyValueType::String},
    {Prop_TrackingFirmwareVersion_String, "Prop_TrackingFirmwareVersion_String", EPropertyValueType::String},
    {Prop_HardwareRevision_String, "Prop_HardwareRevision_String", EPropertyValueType::String},
    {Prop_HardwareRevision_Uint64, "Prop_HardwareRevision_Uint64", EPropertyValueType::Uint64},
    {Prop_FirmwareVersion_Uint64, "Prop_FirmwareVersion_Uint64", EPropertyValueType::Uint64},
    {Prop_DeviceClass_Int32, "Prop_DeviceClass_Int32", EPropertyValueType::Int32},
    {Prop_CurrentUniverseId_Uint64, "Prop_CurrentUniverseId_Uint64", EPropertyValueType::Uint64},
    {Prop_PreviousUniverseId_Uint64, "Prop_PreviousUniverseId_Uint64", EPropertyValueType::Uint64},
    {Prop_SupportedButtons_Uint64, "Prop_SupportedButtons_Uint64", EPropertyValueType::Uint64},
    {Prop_Axis0Type_Int32, "Prop_Axis0Type_Int32", EPropertyValueType::Int32},
    {Prop_Axis1Type_Int32, "Prop_Axis1Type_Int32", EPropertyValueType::Int32},
    {Prop_Axis2Type_Int32, "Prop_Axis2Type_Int32", EPropertyValueType::Int32},
    {Prop_Axis3Type_Int32, "Prop_Axis3Type_Int32", EPropertyValueType::Int32},
    {Prop_Axis4Type_Int32, "Prop_Axis4Type_Int32", EPropertyValueType::Int32},
};

}  // namespace vr
