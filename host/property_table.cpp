/*
 * Keeps one fixed list of property queries and puts a single query to a device through the driver
 * interface's getter for the query's type. The answer is gathered in a reading: the query's own
 * id, name and type, the value, the string size and the error. Strings take two calls, one for the
 * size and one for the text, while the other types take one.
 */
#include "host/property_table.h"

#include <cstring>
#include <string>
#include <vector>

namespace host {

namespace {

// Far above any sane property text; a module answering more gets no buffer.
constexpr std::uint32_t kMostStringBytes = 32768;

}  // namespace

// Built on the first call and then shared by reference. The id 1000 is asked under five types, so
// an id alone does not identify a query; id and type together do.
const std::vector<PropertyQuery> &PropertyQueries() {
    static const std::vector<PropertyQuery> queries = {
        {vr::Prop_ModelNumber_String, "Prop_ModelNumber_String", PropertyType::String},
        {vr::Prop_SerialNumber_String, "Prop_SerialNumber_String", PropertyType::String},
        {vr::Prop_RenderModelName_String, "Prop_RenderModelName_String", PropertyType::String},
        {vr::Prop_WillDriftInYaw_Bool, "Prop_WillDriftInYaw_Bool", PropertyType::Bool},
        {vr::Prop_ManufacturerName_String, "Prop_ManufacturerName_String", PropertyType::String},
        {vr::Prop_TrackingFirmwareVersion_String, "Prop_TrackingFirmwareVersion_String", PropertyType::String},
        {vr::Prop_HardwareRevision_String, "Prop_HardwareRevision_String", PropertyType::String},
        {vr::Prop_HardwareRevision_Uint64, "Prop_HardwareRevision_Uint64", PropertyType::Uint64},
        {vr::Prop_FirmwareVersion_Uint64, "Prop_FirmwareVersion_Uint64", PropertyType::Uint64},
        {vr::Prop_DeviceClass_Int32, "Prop_DeviceClass_Int32", PropertyType::Int32},
        {vr::Prop_CurrentUniverseId_Uint64, "Prop_CurrentUniverseId_Uint64", PropertyType::Uint64},
        {vr::Prop_PreviousUniverseId_Uint64, "Prop_PreviousUniverseId_Uint64", PropertyType::Uint64},
        {vr::Prop_SupportedButtons_Uint64, "Prop_SupportedButtons_Uint64", PropertyType::Uint64},
        {vr::Prop_Axis0Type_Int32, "Prop_Axis0Type_Int32", PropertyType::Int32},
        {vr::Prop_Axis1Type_Int32, "Prop_Axis1Type_Int32", PropertyType::Int32},
        {vr::Prop_Axis2Type_Int32, "Prop_Axis2Type_Int32", PropertyType::Int32},
        {vr::Prop_Axis3Type_Int32, "Prop_Axis3Type_Int32", PropertyType::Int32},
        {vr::Prop_Axis4Type_Int32, "Prop_Axis4Type_Int32", PropertyType::Int32},
        {1000, "", PropertyType::String},
        {1008, "", PropertyType::String},
        {1000, "", PropertyType::Int32},
        {1000, "", PropertyType::Uint64},
        {1000, "", PropertyType::Float},
        {1000, "", PropertyType::Matrix34},
    };
    return queries;
}

PropertyReading ReadProperty(vr::ITrackedDeviceServerDriver &device, const PropertyQuery &query) {
    PropertyReading reading{query.id, query.name, query.type, BoolByte{}, 0, kErrorNotWritten};
    const auto prop = static_cast<vr::ETrackedDeviceProperty>(query.id);
    // Starts as a mark of its own, so a getter that returns without touching the error can be told
    // from one that reported success.
    auto error = static_cast<vr::ETrackedPropertyError>(kErrorNotWritten);
    switch (query.type) {
    case PropertyType::Bool: {
        // Read as the byte the module left, since it may be neither 0 nor 1.
        using Query = std::uint8_t (*)(void *, vr::ETrackedDeviceProperty, vr::ETrackedPropertyError *);
        // Calls the seventh entry of the object's virtual table directly, with the device as the
        // explicit first argument. This rests on the table pointer lying at the start of the
        // object and on the bool getter staying in slot 6; a virtual method added before it in the
        // interface would shift the slot.
        void **table = *reinterpret_cast<void ***>(&device);
        reading.value = BoolByte{reinterpret_cast<Query>(table[6])(&device, prop, &error)};
        break;
    }
    case PropertyType::Float: reading.value = device.GetFloatTrackedDeviceProperty(prop, &error); break;
    case PropertyType::Int32: reading.value = device.GetInt32TrackedDeviceProperty(prop, &error); break;
    case PropertyType::Uint64: reading.value = device.GetUint64TrackedDeviceProperty(prop, &error); break;
    case PropertyType::Matrix34: reading.value = device.GetMatrix34TrackedDeviceProperty(prop, &error); break;
    case PropertyType::String: {
        // Asked with no buffer, a module that has text should answer BufferTooSmall and the size
        // it needs.
        reading.stringSize = device.GetStringTrackedDeviceProperty(prop, nullptr, 0, &error);
        reading.value = std::string();
        // Any other error, success included, or a size of 0 or above the limit ends the query
        // here, with empty text and the first call's size and error in the reading.
        if (error != vr::TrackedProp_BufferTooSmall || reading.stringSize == 0 ||
            reading.stringSize > kMostStringBytes) {
            break;
        }
        // One byte past the size the module is given, always zero, so the
        // text ends inside the buffer even when the module's does not.
        std::vector<char> buffer(reading.stringSize + 1, '\0');
        // Kept apart because the second call overwrites stringSize with an answer that may be
        // larger than the buffer. For a first answer of 6, the buffer has 7 bytes, the module is
        // told 6, and the search for the end of the text stops at 6.
        const std::uint32_t size = reading.stringSize;
        // Reset, or the BufferTooSmall of the first call would pass for the answer of the second.
        error = static_cast<vr::ETrackedPropertyError>(kErrorNotWritten);
        reading.stringSize = device.GetStringTrackedDeviceProperty(prop, buffer.data(), size, &error);
        reading.value = std::string(buffer.data(), strnlen(buffer.data(), size));
        break;
    }
    }
    reading.error = static_cast<std::int32_t>(error);
    return reading;
}

}  // namespace host
