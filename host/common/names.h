// The runtime's names for the numbers a module gives back, for the reports.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// A property's type, in the order of the runtime's own list (runtime/property_ids.h).
enum class PropertyType : std::uint8_t { Bool, Float, Int32, Uint64, Matrix34, String };
inline constexpr int kPropertyTypeCount = 6;

// A property query's error code when the module left the out-parameter as it
// was: reported as such rather than as a stale code.
inline constexpr std::int32_t kErrorNotWritten = -1;

const char *PropertyTypeName(PropertyType type);

std::string InitCodeName(std::int32_t code);
std::string PropertyErrorName(std::int32_t code);
std::string DeviceClassName(std::int32_t value);
std::string AxisTypeName(std::int32_t value);
std::string TrackingResultName(std::int32_t value);

// What a property's value stands for ("TrackedDeviceClass_Controller",
// "buttons 0 1 2"), or empty when there is nothing to add; value is the
// int32 or the uint64 the module answered.
std::string PropertyMeaning(std::int32_t id, PropertyType type, std::int32_t error, std::uint64_t value);

}  // namespace host
