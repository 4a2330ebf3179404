#include "host/worker/runtime_side.h"

#include <algorithm>
#include <cstring>

#include "host/worker/property_table.h"
#include "runtime/interface_versions.h"

namespace host::worker {

namespace {

// The pulse the host asks a controller for, to show the answer.
constexpr std::uint32_t kHapticAxis = 0;
constexpr std::uint16_t kHapticMicroseconds = 1000;
// Serials kept for the order of first announcement; later ones get no place.
constexpr std::size_t kMostSerials = 65536;

// A text the module passed, read no further than a record holds, so that
// one without an end costs nothing and reads nothing past the bound.
CallRecord TextOf(const char *text) {
    CallRecord record;
    if (text == nullptr) {
        record.flags |= kNullText;
        return record;
    }
    const std::size_t length = strnlen(text, kMostTextBytes + 1);
    record.a = static_cast<std::int64_t>(length);
    record.text = std::string_view(text, std::min(length, kMostTextBytes));
    return record;
}

}  // namespace

std::uint32_t Announced::Place(const std::string &serial) const {
    const auto known = std::find(serials.begin(), serials.end(), serial);
    return known == serials.end() ? 0 : static_cast<std::uint32_t>(known - serials.begin() + 1);
}

void HostLog::Log(const char *pchLogMessage) noexcept {
    const Calls::HostTime host;
    // Nothing may be thrown back into the module.
    try {
        calls.Whole(Op::Log, ObjectRef{ObjectKind::LogSink, number}, TextOf(pchLogMessage));
    } catch (...) {
    }
}

bool ServerHost::TrackedDeviceAdded(const char *pchDeviceSerialNumber) noexcept {
    const Calls::HostTime host;
    try {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        CallRecord record = TextOf(pchDeviceSerialNumber);
        const ObjectRef self{ObjectKind::ServerHost, 1};
        if (announcing) {
            // Only this thread can be here while the flag is up: the others wait on the lock.
            record.flags |= kRefused;
            calls.Whole(Op::TrackedDeviceAdded, self, record);
            return false;
        }
        calls.Begin(Op::TrackedDeviceAdded, self, record);
        announcing = true;
        struct Lower {
            bool &flag;
            ~Lower() { flag = false; }
        } lower{announcing};
        if (pchDeviceSerialNumber != nullptr) Announce(std::string(record.text));
        record.result = 1;
        calls.End(Op::TrackedDeviceAdded, self, record);
    } catch (...) {
    }
    return true;
}

void ServerHost::Announce(const std::string &serial) {
    if (announced.Place(serial) == 0 && announced.serials.size() < kMostSerials) announced.serials.push_back(serial);
    if (!announced.activateOnAnnounce || module.server == nullptr) return;
    vr::ITrackedDeviceServerDriver *device = module.Find(serial);
    // Announced again: the runtime keeps the id it gave and activates nothing.
    if (device == nullptr || announced.active.count(device) != 0) return;
    const std::uint32_t id = announced.Place(serial);
    announced.active[device] = id;
    module.Activate(device, id);
    ReadDevice(device);
}

void ServerHost::ReadDevice(vr::ITrackedDeviceServerDriver *device) {
    for (const PropertyQuery &query : PropertyQueries()) module.Property(device, query.id, query.type, std::nullopt);
    for (const ExtraProperty &extra : job.extraProperties) {
        for (int type = 0; type < kPropertyTypeCount; ++type) {
            if (!extra.type || *extra.type == type) module.Property(device, extra.id, static_cast<PropertyType>(type), std::nullopt);
        }
    }
    void *controller = module.Component(device, vr::IVRControllerComponent_Version);
    if (controller != nullptr) {
        module.ControllerState(controller);
        module.Haptic(controller, kHapticAxis, kHapticMicroseconds);
    }
}

void ServerHost::TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) noexcept {
    const Calls::HostTime host;
    try {
        CallRecord record;
        record.a = unWhichDevice;
        record.bytes = std::string_view(reinterpret_cast<const char *>(&newPose), sizeof newPose);
        calls.Whole(Op::TrackedDevicePoseUpdated, ObjectRef{ObjectKind::ServerHost, 1}, record);
    } catch (...) {
    }
}

}  // namespace host::worker
