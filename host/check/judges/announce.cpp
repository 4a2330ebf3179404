// Announcements: the serials, the lookups the runtime makes inside and after
// them, the count, and Activate.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/check/judging.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Mark;
using worker::ObjectKind;
using worker::ObjectRef;
using worker::Op;

// The longest serial that passes: 255 bytes is accepted, 256 is a fault. The terminating null is
// not part of the count.
constexpr std::size_t kMostSerialBytes = 255;
// Lookups that gave a device for a serial not announced, kept until their
// load ends; past this many, the rest go unjudged.
constexpr std::size_t kMostUnannounced = 256;
// The same for devices given past the count.
constexpr std::size_t kMostPast = 256;

// The result of a lookup is a packed reference in its low 32 bits, not a pointer, so it can be
// compared and looked up without touching the module's object.
ObjectRef Found(const Event &event) { return ObjectRef::FromPacked(static_cast<std::uint32_t>(event.result)); }

// An answer to a lookup the runtime may make past what was announced: null,
// or a device the module announced (as a module that gives its one device
// for any index or serial does); anything else is no device of its own.
bool OwnOrNull(const ObjectRef &found, const World &world) {
    // Null is a good answer here, though the rules treat it as a fault for a serial announced or
    // an index below the count.
    if (found.kind == ObjectKind::None) return true;
    const auto device = world.devices.find(found.index);
    // The kind is tested as well as the index, as an object of another kind could carry an index
    // that some announced device also has.
    return found.kind == ObjectKind::Device && device != world.devices.end() && device->second.announced;
}

// A fault held until its load shows whether it is one: the object a lookup
// gave may be a device a thread of the module's is announcing now.
struct Held {
    // Kept beside the words so the same question can be put to a later world, once more devices
    // have been announced.
    ObjectRef found;
    // Written when the lookup is seen, as the place and the names belong to that moment, and moved
    // into the faults only if the load does not clear it.
    std::string words;
};

// The two overloads let SettleHeld work on a vector of Held and on a map whose values are Held;
// the map's caller still gets the whole entry in noFault, as it needs the key too.
Held &HeldOf(Held &held) { return held; }
template <typename Key>
Held &HeldOf(std::pair<const Key, Held> &entry) {
    return entry.second;
}

// Drops each held fault the load has since shown to be none, and adds the
// rest once it has ended.
template <typename Container, typename NoFault>
void SettleHeld(Container &held, Faults &faults, bool ended, NoFault noFault) {
    // The step forward is made only when an entry stays, as erase already gives the next one.
    // After a call with ended set the container is empty, so a second such call adds nothing.
    for (auto it = held.begin(); it != held.end();) {
        // Asked before ended, so an announcement that came at the very last still clears the
        // fault.
        if (noFault(*it)) {
            it = held.erase(it);
        } else if (ended) {
            faults.Add(std::move(HeldOf(*it).words));
            it = held.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// Each rule's function starts a new judging with its own state, so rules share nothing but the
// events and the world they are shown.
std::vector<Rule> AnnounceRules() {
    return {
        {"announce.serial", Group::Announce,
         "Every serial announced is non-null, printable ASCII and at most 255 bytes, as the runtime keys devices by it, "
         "and no announcement comes from inside another (from the device's Activate, say), which the runtime refuses.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // The return is skipped so that an announcement is counted and judged once,
                     // by what it was called with.
                     if (event.op != Op::TrackedDeviceAdded || event.mark == Mark::Return) return;
                     ++state.second;
                     const std::string where = world.Where(event);
                     // A refused announcement is judged for the refusal alone. Every branch here
                     // returns, so one announcement adds at most one fault.
                     if (event.Has(worker::kRefused)) {
                         const std::string serial = event.Has(worker::kNullText) ? "null" : Quoted(event.text);
                         return state.first.Add("TrackedDeviceAdded(" + serial + ") was called from inside " + worker::OpName(event.within) +
                                                " during another announcement, which it may not overlap: the host refused it, " + where);
                     }
                     if (event.Has(worker::kNullText)) return state.first.Add("TrackedDeviceAdded(null), " + where);
                     if (event.text.empty()) return state.first.Add("an empty serial, " + where);
                     // The length comes from a, not from the text, since the text may have been
                     // cut to fit its record; when it was, the words say "or more".
                     if (static_cast<std::size_t>(event.a) > kMostSerialBytes) {
                         return state.first.Add("a serial of " + std::to_string(event.a) + (event.Has(worker::kTextCut) ? " or more" : "") +
                                                " bytes, " + where);
                     }
                     // Stops at the first bad byte, so a serial full of them gives one fault,
                     // naming that byte and its offset from 0.
                     for (std::size_t at = 0; at < event.text.size(); ++at) {
                         // Without the cast a byte above 0x7F could be negative where char is
                         // signed, and 0xC3 would print as 0xFFFFFFC3.
                         const auto byte = static_cast<unsigned char>(event.text[at]);
                         if (byte < 0x20 || byte > 0x7E) {
                             // The longest text fits: 24 fixed characters and hex digits, up to 20
                             // digits of a 64-bit offset and the null make 45 bytes.
                             char text[48];
                             std::snprintf(text, sizeof text, " has the byte 0x%02X at %zu, ", byte, at);
                             return state.first.Add("the serial " + Quoted(event.text) + text + where);
                         }
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &world) {
                     // The words are built even when nothing was announced, so the missing first
                     // frame needs the fallback of 0.
                     return state.first.Give(false, state.second,
                                             Count(state.second, "announcement", "announcements") + ", first in frame " +
                                                 std::to_string(world.firstAnnouncement.value_or(0)),
                                             "no device announced");
                 });
         }},
        {"announce.find", Group::Announce,
         "FindTrackedDeviceDriver(serial) finds the device from inside TrackedDeviceAdded and, as the same device, "
         "after it, as the runtime looks it up at once and again later; for a serial no device was announced with "
         "(one a character short or long) it gives null or a device it announced, never another object.",
         kNeedsNothing, false, false, OwnsOps<Op::FindTrackedDeviceDriver>,
         [](const Settings &) {
             struct State {
                 std::uint32_t load = 0;
                 // Holds the first answer for each serial, inside its announcement or after it,
                 // which later answers in the same load must match.
                 std::map<std::uint64_t, std::uint32_t> found;  // serial's digest: the device it first found
                 // By serial's digest: serials not announced that gave an object not announced either.
                 std::map<std::uint64_t, Held> unannounced;
                 Faults faults;
                 std::uint64_t judged = 0;
                 // A held lookup is cleared in two ways: its serial has been announced since, or
                 // the object it gave has become an announced device.
                 void Settle(const World &world, bool ended) {
                     SettleHeld(unannounced, faults, ended, [&](const auto &entry) {
                         return world.serials.count(entry.first) != 0 || OwnOrNull(entry.second.found, world);
                     });
                 }
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // A new load may give another device for the same serial, so the answers of
                     // the last one must not be compared with it.
                     if (state.load != world.loads) {
                         state.load = world.loads;
                         state.found.clear();
                     }
                     // With the unload returned, no announcement can still explain a held lookup,
                     // so what is left becomes a fault.
                     if (event.op == Op::Unload && Returned(event)) state.Settle(world, true);
                     // Only an announcement can clear a held lookup, so the others need no pass
                     // over the map.
                     if (event.op == Op::TrackedDeviceAdded && !state.unannounced.empty()) state.Settle(world, false);
                     if (event.op != Op::FindTrackedDeviceDriver || !Returned(event)) return;
                     // A serial not announced in this load: null, unless its announcement is on its way.
                     if (!world.AnnouncedSinceLoad(event.text)) {
                         // Cut to a record's size, the serial asked is not known whole.
                         if (event.Has(worker::kTextCut) || event.text.size() >= worker::kMostTextBytes) return;
                         // Counted before the limit below is tested, so lookups dropped because
                         // the map is full still show in the total.
                         ++state.judged;
                         const ObjectRef device = Found(event);
                         if (OwnOrNull(device, world) || state.unannounced.size() >= kMostUnannounced) return;
                         // emplace keeps the first entry for a digest, so a serial asked again and
                         // again before the load ends gives one fault, not many.
                         state.unannounced.emplace(SerialDigest(event.text),
                                                   Held{device, "FindTrackedDeviceDriver(" + Quoted(event.text) + ") gave " +
                                                                    world.DeviceName(device.index) +
                                                                    ", which is no device it announced, for a serial no device was "
                                                                    "announced as, " + world.Where(event)});
                         return;
                     }
                     ++state.judged;
                     const ObjectRef device = Found(event);
                     // Changes only the wording: an announced serial must give a device both
                     // inside the announcement and after it.
                     const bool inside = event.within == Op::TrackedDeviceAdded;
                     if (device.kind != ObjectKind::Device) {
                         state.faults.Add("FindTrackedDeviceDriver(" + Quoted(event.text) + ") gave null " +
                                          (inside ? "inside its announcement, " : "after its announcement, ") + world.Where(event));
                         return;
                     }
                     // If a serial gave device 1 first and then device 2, emplace leaves 1 in
                     // place and the second lookup is the fault. A later answer of 1 is good
                     // again, and another 2 is another fault.
                     const auto known = state.found.emplace(SerialDigest(event.text), device.index);
                     if (!known.second && known.first->second != device.index) {
                         state.faults.Add("FindTrackedDeviceDriver(" + Quoted(event.text) + ") gave " + world.DeviceName(device.index) +
                                          ", before " + world.DeviceName(known.first->second) + ", " + world.Where(event));
                     }
                 },
                 [](State &state, const World &world) {
                     // Settles a load that was still open when the scenario ended, which no Unload
                     // has done.
                     state.Settle(world, true);
                     return state.faults.Give(false, state.judged,
                                              Count(state.judged, "lookup", "lookups") + " by serial, each the device announced, or for others null or a device announced",
                                              "no device announced");
                 });
         }},
        {"announce.count", Group::Announce,
         "GetTrackedDeviceCount agrees with the serials announced, and GetTrackedDeviceDriver gives a device for each "
         "index below it and, for any other, null or a device it announced (never another object), as the runtime may "
         "ask any index.",
         kNeedsNothing, false, false, OwnsOps<Op::GetTrackedDeviceCount, Op::GetTrackedDeviceDriver>,
         [](const Settings &) {
             struct State {
                 std::uint32_t load = 0;
                 // -1 means no count has been asked for in this load. No index from 0 up is below
                 // it, and the check for indexes past the count tests for it, so neither judges
                 // until a count is given.
                 std::int64_t count = -1;  // the last count given
                 // A count above the serials announced so far: a device findable
                 // before its announcement, which a thread of the module's may be
                 // making now. Its announcement must come before the load ends.
                 std::optional<std::pair<std::int64_t, std::string>> ahead;
                 // Objects not announced given at an index at or past the last count.
                 std::vector<Held> past;
                 // Announcements of each serial since the load, and the first serial announced twice.
                 std::map<std::uint64_t, std::uint32_t> announcements;
                 // Keeps the text beside the digest, as the digest alone could not be shown in the
                 // words.
                 std::optional<std::pair<std::uint64_t, std::string>> repeated;
                 Faults faults;
                 std::uint64_t judged = 0;
                 std::uint64_t pastJudged = 0;
                 // Two devices under one serial: the runtime finds only one by it.
                 std::string Repeated() const {
                     // Safe to look up with at, since repeated is set only from an entry already
                     // in announcements and the two are cleared together.
                     if (!repeated) return "";
                     return " (serial " + Quoted(repeated->second) + " was announced " + std::to_string(announcements.at(repeated->first)) +
                            " times: each device needs a serial of its own)";
                 }
                 // For a count of 3 with 2 serials announced, a third serial makes the sizes equal
                 // and ahead is dropped without a fault. If the load ends with 2, the fault is
                 // added, with the repeated serial as its likely cause. The same serial announced
                 // twice adds one to serials, so a count of 2 stays ahead.
                 void Settle(const World &world, bool ended) {
                     SettleHeld(past, faults, ended, [&](const Held &entry) { return OwnOrNull(entry.found, world); });
                     if (!ahead || (!ended && world.serials.size() < static_cast<std::uint64_t>(ahead->first))) return;
                     if (world.serials.size() < static_cast<std::uint64_t>(ahead->first)) faults.Add(ahead->second + Repeated());
                     ahead.reset();
                 }
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // ahead and past are not cleared here: they hold faults not yet decided, and
                     // Settle alone drops them or adds them.
                     if (state.load != world.loads) {
                         state.load = world.loads;
                         state.count = -1;
                         state.announcements.clear();
                         state.repeated.reset();
                     }
                     // The world is the next load's already: what the last one announced is gone with it.
                     if (event.op == Op::Unload && Returned(event)) state.Settle(world, true);
                     // Run at every event, so a count that was ahead is let go as soon as the
                     // serials reach it, before this event's own answer is judged.
                     state.Settle(world, false);
                     // Only the call is counted; counting its return as well would make every
                     // serial look announced twice.
                     if (event.op == Op::TrackedDeviceAdded && event.mark == Mark::Call && !event.Has(worker::kNullText)) {
                         const std::uint64_t digest = SerialDigest(event.text);
                         const auto known = state.announcements.find(digest);
                         if (known != state.announcements.end()) {
                             // Only the first serial to reach two is kept, but its number goes on
                             // rising, so a third announcement makes the words say 3 times.
                             if (++known->second == 2 && !state.repeated) state.repeated.emplace(digest, event.text);
                         } else if (state.announcements.size() < kMostSerials) {
                             state.announcements.emplace(digest, 1);
                         }
                     }
                     if (!Returned(event)) return;
                     if (event.op == Op::GetTrackedDeviceCount) {
                         ++state.judged;
                         // Kept even when the count is itself a fault, as the indexes asked next
                         // are judged by what the module said.
                         state.count = event.result;
                         const std::uint64_t serials = world.serials.size();
                         const std::string words = "GetTrackedDeviceCount gave " + std::to_string(event.result) + " for " +
                                                   Count(serials, "serial", "serials") + " announced, " + world.Where(event);
                         // Too few is a fault at once, as later announcements only raise the
                         // number of serials. Too many is held, since they may still catch up:
                         // with 2 announced, 1 fails now and 3 waits. While one count is held,
                         // another is not taken up.
                         if (static_cast<std::uint64_t>(event.result) < serials) {
                             state.faults.Add(words);
                         } else if (static_cast<std::uint64_t>(event.result) > serials && !state.ahead) {
                             state.ahead.emplace(event.result, words + ", and no more came");
                         }
                     }
                     // Any device passes below the count, announced yet or not. judged rises here
                     // only with a fault, so in the words of a pass it is the number of counts
                     // alone.
                     if (event.op == Op::GetTrackedDeviceDriver && event.a < state.count && Found(event).kind != ObjectKind::Device) {
                         ++state.judged;
                         state.faults.Add("GetTrackedDeviceDriver(" + std::to_string(event.a) + ") gave null below a count of " +
                                          std::to_string(state.count) + ", " + world.Where(event));
                     }
                     // Judged by the count the module gave last, as the runtime asks by it.
                     if (event.op == Op::GetTrackedDeviceDriver && state.count >= 0 && event.a >= state.count) {
                         ++state.pastJudged;
                         const ObjectRef found = Found(event);
                         // Past the limit the answer is still in pastJudged but its fault is not
                         // kept.
                         if (OwnOrNull(found, world) || state.past.size() >= kMostPast) return;
                         state.past.push_back(Held{found, "GetTrackedDeviceDriver(" + std::to_string(event.a) +
                                                              ") gave an object that is no device it announced, though GetTrackedDeviceCount gave " +
                                                              std::to_string(state.count) + ", " + world.Where(event)});
                     }
                 },
                 [](State &state, const World &world) {
                     // Comes before the words are made, as a count or object still held becomes a
                     // fault here if nothing has cleared it.
                     state.Settle(world, true);
                     std::string passed = Count(state.judged, "count", "counts") + ", each the serials announced";
                     // Added only when such an index was asked, so a pass does not claim a check
                     // that was not made.
                     if (state.pastJudged > 0) passed += ", and " + Count(state.pastJudged, "index", "indexes") + " past the count, each null or a device announced";
                     return state.faults.Give(false, state.judged, passed, "the count was never asked for");
                 });
         }},
        {"announce.activate", Group::Announce,
         "Activate returns 0 for every device announced, within the timeout; otherwise the runtime shows no device.",
         kNeedsNothing, false, false, OwnsOps<Op::Activate>,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // Judged on the return, which carries the result; an Activate that has not
                     // returned is not counted here.
                     if (event.op != Op::Activate || !Returned(event)) return;
                     ++state.second;
                     if (event.result != 0) {
                         // The device index and the value returned both go into the words, as any
                         // value but 0 fails in the same way.
                         state.first.Add("Activate(" + std::to_string(event.a) + ") returned " + std::to_string(event.result) + ", " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "Activate", "Activates") + ", each 0", "no device activated");
                 });
         }},
        {"announce.required", Group::Announce,
         "At least --require-devices devices are announced in the check: a driver whose devices never come is no "
         "driver a runtime can use, though one with none yet (a device not plugged in) is a correct driver.",
         kNeedsNothing, false, true, nullptr,
         [](const Settings &settings) {
             // Copied out of the settings to become the judging's state, so the end step has the
             // number without holding a reference to them.
             const std::uint32_t wanted = settings.requireDevices;
             // No event is judged one by one: the verdict comes from the world as it stands at the
             // end.
             return Judging(
                 wanted, [](std::uint32_t &, const Event &, const World &) {},
                 [](std::uint32_t &wanted, const World &world) {
                     // Uses allSerials, not the serials of the current load, so a device announced
                     // before an unload is not forgotten.
                     const std::size_t seen = world.allSerials.size();
                     const std::string words = Count(seen, "device", "devices") + " announced in scenario '" + world.scenario + "'";
                     // Tested before the number, so a scenario that ran no frames neither passes
                     // nor fails for its devices.
                     if (world.framesRun == 0) return Verdict{Result::Skip, "no frames run", 0};
                     // The 1 added keeps the last number above zero even when no device is
                     // required and none was seen. With 2 required, 2 seen gives a pass with 3,
                     // and 1 seen goes on to the failure below.
                     if (seen >= wanted) return Verdict{Result::Pass, words, seen + 1};
                     return Verdict{Result::Fail, words + ", " + std::to_string(wanted) + " required", 1};
                 });
         }},
    };
}

}  // namespace host::check
