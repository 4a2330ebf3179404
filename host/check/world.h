// What a scenario's events have built so far, as every judge reads it: the
// module's loads, its providers, the devices announced and their ids, the
// frames. Updated with each event before any judge sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/worker/job.h"
#include "host/worker/protocol.h"

namespace host::check {

struct DeviceState {
    std::string serial;          // the serial it was first found by
    bool announced = false;      // found by a serial announced since the load: a device of the module's own
    std::uint32_t objectId = 0;  // the id it is active under; 0: not active
    bool activated = false;      // activated with 0 at least once
};

// A serial as the world keeps it.
std::uint64_t SerialDigest(const std::string &serial);

// The most distinct serials a scenario's world tells apart.
inline constexpr std::size_t kMostSerials = 65536;

class World {
public:
    explicit World(std::string scenario) : scenario(std::move(scenario)) {}

    void Apply(const worker::Event &event);

    // "in scenario 'frames', RunFrame, frame 412": where an event happened, for evidence.
    std::string Where(const worker::Event &event) const;
    // "device 1 ("Zendrel", id 1)".
    std::string DeviceName(std::uint32_t index) const;
    // The frames since the load at an event, the frame it is inside counted.
    std::uint32_t FramesSinceLoad(const worker::Event &event) const {
        return framesSinceLoad + (event.within == worker::Op::RunFrame ? 1 : 0);
    }

    std::string scenario;
    std::uint32_t frame = 0;           // the frame being run or the frames run so far
    std::uint32_t framesSinceLoad = 0;
    std::uint32_t loads = 0;
    bool loaded = false;  // mapped now: loaded and not since unloaded
    bool stayedMapped = false;  // the last unload left the module mapped, its statics as they were
    std::uint32_t line = 0;            // the script's line running now
    std::string statement;
    worker::StatementOp statementOp{};  // what that statement does

    // Since the last load.
    bool serverInit = false, clientInit = false;  // between Init and Cleanup
    bool serverCleanedUp = false, clientCleanedUp = false;
    // The statement running now calls Init: from its start the provider's
    // host and sink are the module's again, for its own threads too, which
    // may call them before Init has returned.
    bool serverInitCalled = false, clientInitCalled = false;
    bool clientPresent = false;

    // Whether the provider's host and sink are the module's to call now.
    bool Given(bool server) const { return server ? !serverCleanedUp || serverInitCalled : !clientCleanedUp || clientInitCalled; }
    std::map<std::uint32_t, DeviceState> devices;  // by the device's number in the stream
    // The ids activated and not since deactivated, and the device each names.
    std::map<std::uint32_t, std::uint32_t> activeIds;
    // Ids no longer active, and the frame after which no pose may use them.
    std::map<std::uint32_t, std::uint32_t> retiredIds;
    // What ended each retired id: "its Deactivate", or the device's next Activate.
    std::map<std::uint32_t, std::string> retiredBy;
    // When the Activate that gave each id began: a pose from another thread
    // may come in the stream before the record of the Activate it follows.
    std::map<std::uint32_t, std::int64_t> givenAt;
    std::vector<std::string> versions;  // the version list, once read
    bool versionsRead = false, versionsEnded = false;
    std::optional<std::uint32_t> firstAnnouncement;  // frames since load at the first announcement
    std::optional<std::uint32_t> firstAnnouncementOfFirstLoad;
    // Whether each came from a thread of the module's, in a frame no runtime fixes.
    bool firstAnnouncementFromThread = false, firstAnnouncementOfFirstLoadFromThread = false;

    // Over the whole scenario.
    bool anyDevice = false;        // a device was announced and found
    bool anyActiveDevice = false;  // a device was activated with 0
    bool anyClient = false;
    // The serials announced, as 64-bit digests: a module may send any number
    // of serials of any length, and only their count is judged. At most
    // kMostSerials; past that, only that many are known.
    std::set<std::uint64_t> allSerials;
    std::set<std::uint64_t> serials;  // the same, since the last load
    bool AnnouncedSinceLoad(const std::string &serial) const { return serials.count(SerialDigest(serial)) != 0; }
    std::uint64_t poses = 0;
    std::uint64_t framesRun = 0;

private:
    void Retire(std::uint32_t objectId, std::string by);
};

// When a call began: a Whole record carries it, a Return its end and length.
inline std::int64_t BeganNs(const worker::Event &event) {
    return event.mark == worker::Mark::Return ? event.timeNs - event.durationNs : event.timeNs;
}

// Decoded record fields, for the judges that look into a record's bytes.
bool PrintableAscii(const std::string &text);
std::vector<std::string> NamesOf(const std::string &bytes);  // texts each ended by a zero byte

}  // namespace host::check
