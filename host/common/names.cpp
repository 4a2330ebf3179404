/*
 * Turns the numbers a module answers with into the words a report prints, through switches that
 * keep no state. The lookups differ on a number they don't know: the two for errors keep it in the
 * text, the one for property types gives a question mark, and the rest give an empty string.
 * PropertyMeaning sits on top, choosing a lookup by property id and type, or spelling out a button
 * mask itself.
 */
#include "host/common/names.h"

#include <cstdio>

#include "runtime/codes.h"

namespace host {

// With no default case, a compiler can warn when a new PropertyType lacks a name; the return after
// the switch covers a value cast from a number outside the enumerators.
const char *PropertyTypeName(PropertyType type) {
    switch (type) {
    case PropertyType::Bool: return "bool";
    case PropertyType::Float: return "float";
    case PropertyType::Int32: return "int32";
    case PropertyType::Uint64: return "uint64";
    case PropertyType::Matrix34: return "matrix34";
    case PropertyType::String: return "string";
    }
    return "?";
}

std::string InitCodeName(std::int32_t code) {
    switch (code) {
    case vr::VRInitError_None: return "VRInitError_None";
    case vr::VRInitError_Init_InterfaceNotFound: return "VRInitError_Init_InterfaceNotFound";
    default: return "init error " + std::to_string(code);
    }
}

std::string PropertyErrorName(std::int32_t code) {
    switch (code) {
    case vr::TrackedProp_Success: return "TrackedProp_Success";
    case vr::TrackedProp_BufferTooSmall: return "TrackedProp_BufferTooSmall";
    case vr::TrackedProp_UnknownProperty: return "TrackedProp_UnknownProperty";
    case vr::TrackedProp_ValueNotProvidedByDevice: return "TrackedProp_ValueNotProvidedByDevice";
    // The host's own marker of -1; without this case it would read "error -1", as if the module
    // had answered it.
    case kErrorNotWritten: return "(not written)";
    default: return "error " + std::to_string(code);
    }
}

std::string DeviceClassName(std::int32_t value) {
    switch (value) {
    case vr::TrackedDeviceClass_Invalid: return "TrackedDeviceClass_Invalid";
    case vr::TrackedDeviceClass_HMD: return "TrackedDeviceClass_HMD";
    case vr::TrackedDeviceClass_Controller: return "TrackedDeviceClass_Controller";
    default: return "";
    }
}

std::string AxisTypeName(std::int32_t value) {
    switch (value) {
    case vr::k_eControllerAxis_None: return "k_eControllerAxis_None";
    case vr::k_eControllerAxis_TrackPad: return "k_eControllerAxis_TrackPad";
    case vr::k_eControllerAxis_Joystick: return "k_eControllerAxis_Joystick";
    case vr::k_eControllerAxis_Trigger: return "k_eControllerAxis_Trigger";
    default: return "";
    }
}

std::string TrackingResultName(std::int32_t value) {
    switch (value) {
    case vr::TrackingResult_Uninitialized: return "TrackingResult_Uninitialized";
    case vr::TrackingResult_Calibrating_InProgress: return "TrackingResult_Calibrating_InProgress";
    case vr::TrackingResult_Calibrating_OutOfRange: return "TrackingResult_Calibrating_OutOfRange";
    case vr::TrackingResult_Running_OK: return "TrackingResult_Running_OK";
    case vr::TrackingResult_Running_OutOfRange: return "TrackingResult_Running_OutOfRange";
    default: return "";
    }
}

std::string PropertyMeaning(std::int32_t id, PropertyType type, std::int32_t error, std::uint64_t value) {
    // A query that failed has no value to explain: a leftover 0 under the buttons property would
    // otherwise read "no buttons".
    if (error != vr::TrackedProp_Success) return "";
    if (type == PropertyType::Int32) {
        // Keeps the low 32 bits, so a negative int32 widened to 64 bits comes back negative.
        const auto number = static_cast<std::int32_t>(value);
        if (id == vr::Prop_DeviceClass_Int32) return DeviceClassName(number);
        // Takes the whole id range for axis types, which holds only while no other property's id
        // falls between these two.
        if (id >= vr::Prop_Axis0Type_Int32 && id <= vr::Prop_Axis4Type_Int32) return AxisTypeName(number);
    }
    if (type == PropertyType::Uint64 && id == vr::Prop_SupportedButtons_Uint64) {
        const std::uint64_t mask = value;
        std::string buttons = "buttons";
        // Bit n is button n, so a mask of 0x5 gives "buttons 0 2".
        for (unsigned button = 0; button < 64; ++button) {
            if ((mask >> button) & 1u) buttons += " " + std::to_string(button);
        }
        return mask == 0 ? "no buttons" : buttons;
    }
    return "";
}

}  // namespace host
