// The property queries the host makes of every device it activates inside an
// announcement, as the runtime reads a new device.
#pragma once

#include <cstdint>
#include <vector>

#include "host/common/names.h"

namespace host {

struct PropertyQuery {
    std::int32_t id;
    const char *name;  // empty for an id the runtime declarations here do not name
    PropertyType type;
};

// Every property id the runtime's declarations name, at its type, then a few
// that none names, one per kind of query.
const std::vector<PropertyQuery> &PropertyQueries();

// The runtime's name for an id at a type, or "" for one it does not name.
const char *PropertyName(std::int32_t id, PropertyType type);

}  // namespace host
