// The property queries the host makes of every device it activates.
#pragma once

#include <cstdint>
#include <vector>

#include "host/run/report_model.h"
#include "runtime/tracked_device_server_driver.h"

namespace host {

struct PropertyQuery {
    std::int32_t id;
    const char *name;  // empty for an id the runtime declarations here do not name
    PropertyType type;
};

// Every property id the runtime's declarations name, then a few that none
// names, one per kind of query.
const std::vector<PropertyQuery> &PropertyQueries();

// Reads one property as the runtime does; strings by the two-step size
// rule: ask for the size with no buffer, then read into a buffer of that size.
PropertyReading ReadProperty(vr::ITrackedDeviceServerDriver &device, const PropertyQuery &query);

}  // namespace host
