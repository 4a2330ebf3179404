#include "host/worker/property_table.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/property_ids.h"

namespace host {

// The host's types are the runtime's, in the same order.
static_assert(static_cast<int>(PropertyType::String) == static_cast<int>(vr::EPropertyValueType::String));
static_assert(static_cast<int>(PropertyType::Matrix34) == static_cast<int>(vr::EPropertyValueType::Matrix34));
static_assert(static_cast<int>(PropertyType::Bool) == static_cast<int>(vr::EPropertyValueType::Bool));

namespace {

// Far above any sane property text; a module answering more gets no buffer.
constexpr std::uint32_t kMostStringBytes = 32768;

}  // namespace

const std::vector<PropertyQuery> &PropertyQueries() {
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

PropertyReading ReadProperty(vr::ITrackedDeviceServerDriver &device, const PropertyQuery &query) {
    PropertyReading reading{query.id, query.name, query.type, BoolByte{}, 0, kErrorNotWritten};
    const auto prop = static_cast<vr::ETrackedDeviceProperty>(query.id);
    auto error = static_cast<vr::ETrackedPropertyError>(kErrorNotWritten);
    switch (query.type) {
    case PropertyType::Bool: {
        // Read as the byte the module left, since it may be neither 0 nor 1.
        using Query = std::uint8_t (*)(void *, vr::ETrackedDeviceProperty, vr::ETrackedPropertyError *);
        void **table = *reinterpret_cast<void ***>(&device);
        reading.value = BoolByte{reinterpret_cast<Query>(table[6])(&device, prop, &error)};
        break;
    }
    case PropertyType::Float: reading.value = device.GetFloatTrackedDeviceProperty(prop, &error); break;
    case PropertyType::Int32: reading.value = device.GetInt32TrackedDeviceProperty(prop, &error); break;
    case PropertyType::Uint64: reading.value = device.GetUint64TrackedDeviceProperty(prop, &error); break;
    case PropertyType::Matrix34: reading.value = device.GetMatrix34TrackedDeviceProperty(prop, &error); break;
    case PropertyType::String: {
        reading.stringSize = device.GetStringTrackedDeviceProperty(prop, nullptr, 0, &error);
        reading.value = std::string();
        if (error != vr::TrackedProp_BufferTooSmall || reading.stringSize == 0 ||
            reading.stringSize > kMostStringBytes) {
            break;
        }
        // One byte past the size the module is given, always zero, so the
        // text ends inside the buffer even when the module's does not.
        std::vector<char> buffer(reading.stringSize + 1, '\0');
        const std::uint32_t size = reading.stringSize;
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
