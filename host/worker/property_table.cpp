/*
 * Builds the list of property queries from the runtime's table of declared properties, with a few
 * unnamed ids at its end, and finds a property's name by id and type. Both functions cast the
 * table's type numbers straight to the host's enum, which holds only while the two enums agree, so
 * the assertions check them at compile time.
 */
#include "host/worker/property_table.h"

#include "runtime/property_ids.h"

namespace host {

// The host's types are the runtime's, in the same order.
static_assert(static_cast<int>(PropertyType::String) == static_cast<int>(vr::EPropertyValueType::String));
static_assert(static_cast<int>(PropertyType::Matrix34) == static_cast<int>(vr::EPropertyValueType::Matrix34));
static_assert(static_cast<int>(PropertyType::Bool) == static_cast<int>(vr::EPropertyValueType::Bool));

const std::vector<PropertyQuery> &PropertyQueries() {
    // Filled on the first call and then kept, so the reference handed out stays valid for later
    // callers.
    static const std::vector<PropertyQuery> queries = [] {
        std::vector<PropertyQuery> all;
        for (const vr::TrackedDevicePropertyName &known : vr::k_TrackedDevicePropertyNames) {
            all.push_back({known.id, known.name, static_cast<PropertyType>(known.type)});
        }
        // Ids no declaration names, one per kind of query.
        for (const PropertyQuery &unknown : {PropertyQuery{1000, "", PropertyType::String},
                                             PropertyQuery{1008, "", PropertyType::String},
                                             PropertyQuery{1000, "", PropertyType::Int32},
                                             PropertyQuery{1000, "", PropertyType::Uint64},
                                             PropertyQuery{1000, "", PropertyType::Float},
                                             PropertyQuery{1000, "", PropertyType::Matrix34}}) {
            all.push_back(unknown);
        }
        return all;
    }();
    return queries;
}

// Id and type must both match: an id declared at another type gives the empty string.
const char *PropertyName(std::int32_t id, PropertyType type) {
    for (const vr::TrackedDevicePropertyName &known : vr::k_TrackedDevicePropertyNames) {
        if (known.id == id && static_cast<PropertyType>(known.type) == type) return known.name;
    }
    return "";
}

}  // namespace host
