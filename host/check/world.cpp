/*
 * Keeps the state of one scenario as its events tell it: what is loaded, which providers run, and
 * which devices were announced and hold which ids. Apply is the one place that moves this state
 * on, and it must see every event in order, before the judges do. Part of the state belongs to the
 * current load and is cleared by the next one; the rest, such as the any flags and allSerials,
 * lasts for the scenario. DeviceName and Where turn the state into words for the evidence.
 */
#include "host/check/world.h"

#include "host/worker/job.h"
#include "runtime/interface_versions.h"

namespace host::check {

// FNV-1a: collisions between a module's serials are far rarer than any
// count the rules judge.
std::uint64_t SerialDigest(const std::string &serial) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // Through unsigned char, since a negative char would be widened with its high bits set and
    // give another hash.
    for (const char c : serial) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return hash;
}

namespace {


using worker::Event;
using worker::Mark;
using worker::ObjectKind;
using worker::ObjectRef;
using worker::Op;

// Any mark but Call counts, so a call reported at its start and its end changes the state once, at
// the end.
bool Returned(const Event &event) { return event.mark != Mark::Call; }

}  // namespace

bool PrintableAscii(const std::string &text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

// Splits a list of null-terminated names: "a\0b\0" gives a and b. A tail without its terminator is
// dropped, so "a\0b" gives only a, while an empty name between two terminators is kept.
std::vector<std::string> NamesOf(const std::string &bytes) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) break;
        names.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Takes an id out of use and notes the frame and what ended it. It reads frame, which Apply has
// already set from the event in hand.
void World::Retire(std::uint32_t objectId, std::string by) {
    activeIds.erase(objectId);
    // In flight until the frame counter moves on: a pose of this frame may still come.
    retiredIds[objectId] = frame;
    retiredBy[objectId] = std::move(by);
}

void World::Apply(const Event &event) {
    frame = event.frame;
    switch (event.op) {
    case Op::Statement: {
        line = static_cast<std::uint32_t>(event.a);
        statement = event.text;
        statementOp = static_cast<worker::StatementOp>(event.b);
        const bool init = statementOp == worker::StatementOp::Init;
        const bool client = static_cast<worker::Side>(event.c) == worker::Side::Client;
        // Set from the statement, before the provider is called, so it holds even when Init never
        // returns; serverInit and clientInit wait for a result of 0. The next statement clears it.
        serverInitCalled = init && !client;
        clientInitCalled = init && client;
        break;
    }
    case Op::Load:
        // A failed load leaves everything as it was. After a good one, what belonged to the load
        // before is dropped, so old ids and serials cannot be held against the new one.
        if (Returned(event) && event.result != 0) {
            ++loads;
            loaded = true;
            framesSinceLoad = 0;
            serverInit = clientInit = serverCleanedUp = clientCleanedUp = clientPresent = false;
            serials.clear();
            devices.clear();
            activeIds.clear();
            retiredIds.clear();
            retiredBy.clear();
            givenAt.clear();
            versions.clear();
            versionsRead = versionsEnded = false;
            firstAnnouncement.reset();
            firstAnnouncementFromThread = false;
        }
        break;
    case Op::Unload:
        if (Returned(event)) {
            // The devices and ids stay until the next load, so an event after the unload can still
            // be named.
            loaded = false;
            stayedMapped = event.Has(worker::kStillMapped);
        }
        break;
    case Op::Factory:
        if (Returned(event) && event.text == vr::IClientTrackedDeviceProvider_Version && event.c != 0) {
            clientPresent = anyClient = true;
        }
        break;
    case Op::Init:
        if (Returned(event) && event.result == 0) {
            (event.object.kind == ObjectKind::ServerProvider ? serverInit : clientInit) = true;
            (event.object.kind == ObjectKind::ServerProvider ? serverCleanedUp : clientCleanedUp) = false;
        }
        break;
    case Op::Cleanup:
        // Unlike Init, any return counts, whatever the result.
        if (Returned(event)) {
            (event.object.kind == ObjectKind::ServerProvider ? serverInit : clientInit) = false;
            (event.object.kind == ObjectKind::ServerProvider ? serverCleanedUp : clientCleanedUp) = true;
        }
        break;
    case Op::GetInterfaceVersions:
        // Only the first list after a load is kept; later ones do not replace it.
        if (Returned(event) && !versionsRead) {
            versionsRead = true;
            versionsEnded = event.Has(worker::kListEnded);
            versions = NamesOf(event.bytes);
        }
        break;
    case Op::RunFrame:
        ++framesSinceLoad;
        ++framesRun;
        break;
    case Op::TrackedDeviceAdded:
        // Taken at the call, not the return, so an announcement counts even if nothing after it
        // comes back.
        if (event.mark == Mark::Call && !event.Has(worker::kNullText)) {
            // Inside a frame, that frame counts: its own record comes once it returns.
            const std::uint32_t at = FramesSinceLoad(event);
            if (!firstAnnouncement) {
                firstAnnouncement = at;
                firstAnnouncementFromThread = event.thread != 0;
            }
            // Kept apart because a second load resets firstAnnouncement but must not touch this
            // one.
            if (loads == 1 && !firstAnnouncementOfFirstLoad) {
                firstAnnouncementOfFirstLoad = at;
                firstAnnouncementOfFirstLoadFromThread = event.thread != 0;
            }
            const std::uint64_t digest = SerialDigest(event.text);
            // Both sets stop growing at kMostSerials, so a module that announces without end
            // cannot fill the memory.
            if (allSerials.size() < kMostSerials) allSerials.insert(digest);
            if (serials.size() < kMostSerials) serials.insert(digest);
        }
        break;
    case Op::FindTrackedDeviceDriver:
        if (Returned(event)) {
            const ObjectRef found = ObjectRef::FromPacked(static_cast<std::uint32_t>(event.result));
            if (found.kind == ObjectKind::Device) {
                DeviceState &device = devices[found.index];
                // The first serial that found the device stays its name; later lookups do not
                // change it.
                if (device.serial.empty()) device.serial = event.text;
                if (event.within == Op::TrackedDeviceAdded) anyDevice = true;
                if (event.within == Op::TrackedDeviceAdded || AnnouncedSinceLoad(event.text)) device.announced = true;
            }
        }
        break;
    case Op::Activate:
        if (Returned(event) && event.object.kind == ObjectKind::Device) {
            DeviceState &device = devices[event.object.index];
            const auto id = static_cast<std::uint32_t>(event.a);
            // The old id goes even if this Activate failed. A device active as 1000 and activated
            // as 2000 has 1000 retired by "the device's Activate(2000)", and then 2000 becomes
            // active.
            if (device.objectId != 0) Retire(device.objectId, "the device's Activate(" + std::to_string(id) + ")");
            if (event.result == 0 && id != 0xFFFFFFFFu) {
                device.objectId = id;
                device.activated = true;
                anyActiveDevice = true;
                activeIds[id] = event.object.index;
                // An id given out again is in use, no longer retired; without this, a device
                // reactivated under its old id would have it in both maps.
                retiredIds.erase(id);
                givenAt[id] = BeganNs(event);
            } else {
                device.objectId = 0;
            }
        }
        break;
    case Op::Deactivate:
        if (Returned(event) && event.object.kind == ObjectKind::Device) {
            DeviceState &device = devices[event.object.index];
            // A second Deactivate finds objectId 0 and retires nothing, so the frame noted by the
            // first one stands.
            if (device.objectId != 0) Retire(device.objectId, "its Deactivate");
            device.objectId = 0;
        }
        break;
    case Op::TrackedDevicePoseUpdated: ++poses; break;
    default: break;
    }
}

// Gives as much as is known: device 2 ("ABC", id 5), device 2 (id 5), or just device 2. It looks
// up with find, so asking for an unknown index adds no device.
std::string World::DeviceName(std::uint32_t index) const {
    std::string name = "device " + std::to_string(index);
    const auto known = devices.find(index);
    if (known == devices.end()) return name;
    std::string detail;
    if (!known->second.serial.empty()) detail = "\"" + known->second.serial + "\"";
    if (known->second.objectId != 0) detail += (detail.empty() ? "" : ", ") + std::string("id ") + std::to_string(known->second.objectId);
    return detail.empty() ? name : name + " (" + detail + ")";
}

std::string World::Where(const Event &event) const {
    std::string where = "in scenario '" + scenario + "', " + worker::OpName(event.op);
    if (event.object.kind == ObjectKind::Device) where += " of " + DeviceName(event.object.index);
    if (event.within != Op{} && event.within != event.op) where += " inside " + std::string(worker::OpName(event.within));
    if (event.frame > 0) where += ", frame " + std::to_string(event.frame);
    if (line > 0) where += " (script line " + std::to_string(line) + ")";
    return where;
}

}  // namespace host::check
