// The runtime's names for the numbers a module gives back, for the reports.
#pragma once

#include <cstdint>
#include <string>

#include "host/run/report_model.h"

namespace host {

const char *PhaseName(Phase phase);
const char *PropertyTypeName(PropertyType type);

std::string InitCodeName(std::int32_t code);
std::string PropertyErrorName(std::int32_t code);
std::string DeviceClassName(std::int32_t value);
std::string AxisTypeName(std::int32_t value);
std::string TrackingResultName(std::int32_t value);

// What a property's value stands for ("TrackedDeviceClass_Controller",
// "buttons 0 1 2"), or empty when there is nothing to add.
std::string PropertyMeaning(const PropertyReading &reading);

}  // namespace host
