// The interface version list the server provider reports.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/check/judging.h"
#include "runtime/interface_versions.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// Builds the rules for the list of interface names that GetInterfaceVersions reports. A list
// arrives as one event: its address in event.c, its names packed into event.bytes and split by
// NamesOf, and flags telling whether its end was found. One rule judges the null or endless list,
// and the rules on the names' text and on the providers pass such a list over, so it is faulted
// once. The stability rule and the provider rule remember what they saw by load number, because a
// new load may rightly give other addresses and names.
bool IsVersions(const Event &event) { return event.op == Op::GetInterfaceVersions && Returned(event); }

// This runtime's interfaces, each in the version of its generation.
constexpr const char *kGeneration[] = {
    vr::IVRSettings_Version,         vr::ITrackedDeviceServerDriver_Version, vr::IVRDisplayComponent_Version,
    vr::IVRControllerComponent_Version, vr::IVRCameraComponent_Version,  vr::IServerTrackedDeviceProvider_Version,
    vr::IClientTrackedDeviceProvider_Version,
};

// "IFoo" of "IFoo_003".
std::string InterfaceOf(const std::string &name) {
    // The last underscore is the one that counts, so a name with others in it loses just its
    // version: "IFoo_Bar_003" gives "IFoo_Bar".
    const std::size_t underscore = name.rfind('_');
    // A name without an underscore is compared whole.
    return underscore == std::string::npos ? name : name.substr(0, underscore);
}

// A listed interface of this generation in another version, where the
// generation's own is not listed: the module was built against other
// declarations of it, whose table the runtime would misread.
std::string OtherVersion(const std::vector<std::string> &listed) {
    // Stops at the first mismatch in list order, so one list gives at most one such message.
    for (const std::string &name : listed) {
        for (const char *own : kGeneration) {
            // Passes over the exact version and unrelated interfaces, so a listed name that this
            // runtime has no interface for is never reported.
            if (name == own || InterfaceOf(name) != InterfaceOf(own)) continue;
            // Another version beside the right one is fine, as a module may support several. With
            // "IFoo_003" as the runtime's own, a list of "IFoo_002" and "IFoo_003" passes, and
            // "IFoo_002" alone is reported.
            if (std::find(listed.begin(), listed.end(), own) == listed.end()) {
                return "the list names " + name + ", where this runtime's interface is " + own;
            }
        }
    }
    // An empty text means nothing to report; the caller tests for it before adding a fault.
    return "";
}

}  // namespace

// The rules come in the order a reader of the list meets trouble: whether it can be read to its
// end, whether it stays put, whether its names are plain text, and whether they are the right
// ones.
std::vector<Rule> VersionRules() {
    return {
        {"versions.terminated", Group::Versions,
         "GetInterfaceVersions gives a non-null list that ends with null within 64 entries; the runtime reads it to its end.",
         kNeedsNothing, false, false, OwnsOps<Op::GetInterfaceVersions>,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (!IsVersions(event)) return;
                     ++state.second;
                     // Null is tested first and the missing end only otherwise, so a null list
                     // gets one fault that names the real cause.
                     if (event.c == 0) {
                         state.first.Add("GetInterfaceVersions gave null, " + world.Where(event));
                     } else if (!event.Has(worker::kListEnded)) {
                         state.first.Add("no null entry within 64 entries, " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &world) {
                     // The number of names comes from the World's record of the list, while the
                     // count of calls judged is this rule's own.
                     return state.first.Give(false, state.second,
                                             Count(world.versions.size(), "name", "names") + ", then null",
                                             "the list was never asked for");
                 });
         }},
        {"versions.stable", Group::Versions,
         "The version list is at the same address with the same names on every call, since the runtime keeps the "
         "pointer while the module is loaded.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             struct First {
                 // Kept as a number for comparing and printing; nothing here reads through it, so
                 // it does no harm that the module may since be unloaded.
                 std::int64_t address;
                 std::string names;  // each ended by a zero byte
             };
             struct State {
                 // The first list of each load is the reference for that load alone, so a module
                 // mapped elsewhere the second time is not faulted for it.
                 std::map<std::uint32_t, First> first;  // by load
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     if (!IsVersions(event)) return;
                     // The first call of a load is counted too, though it has nothing to be
                     // compared with, so a single call passes with a count of 1.
                     ++state.judged;
                     // emplace leaves an entry that is already there untouched, so the reference
                     // stays the first list of the load. Calls giving A, B, B add two faults,
                     // since each is held against A and not against the call before.
                     const auto known = state.first.emplace(world.loads, First{event.c, event.bytes});
                     if (known.second) return;
                     const First &first = known.first->second;
                     // A moved list is reported for its address alone; its names are compared only
                     // when the address is the same.
                     if (first.address != event.c) {
                         // Room enough for the longest text: two 64-bit addresses take at most 18
                         // characters each with their "0x", and the words around them 24, which
                         // makes 60 and the closing zero.
                         char text[96];
                         std::snprintf(text, sizeof text, "the list at %#llx, then at %#llx, ", static_cast<unsigned long long>(first.address),
                                       static_cast<unsigned long long>(event.c));
                         state.faults.Add(text + world.Where(event));
                     } else if (first.names != event.bytes) {
                         const std::vector<std::string> before = NamesOf(first.names);
                         const std::vector<std::string> now = NamesOf(event.bytes);
                         // Becomes the index of the first entry that differs, or the length of the
                         // shorter list when one is the start of the other.
                         std::size_t at = 0;
                         while (at < before.size() && at < now.size() && before[at] == now[at]) ++at;
                         // The index may lie just past the end of one list. If the names were A, B
                         // and are now A, the loop stops at 1, and the fault says that entry 1 was
                         // B, then the end.
                         const auto entry = [](const std::vector<std::string> &names, std::size_t index) {
                             return index < names.size() ? Quoted(names[index]) : std::string("the end");
                         };
                         state.faults.Add("entry " + std::to_string(at) + " was " + entry(before, at) + ", then " + entry(now, at) + ", " +
                                          world.Where(event));
                     }
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, "the same address and names on " + Count(state.judged, "call", "calls"),
                                              "the list was never asked for");
                 });
         }},
        {"versions.printable", Group::Versions,
         "Every name in the version list is printable ASCII, at most 256 bytes, as the runtime compares and logs them as plain text.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // A list whose end was not found is left to versions.terminated.
                     if (!IsVersions(event) || !event.Has(worker::kListEnded)) return;
                     ++state.second;
                     const std::vector<std::string> names = NamesOf(event.bytes);
                     // The flag belongs to the whole list, so this adds one fault however many
                     // entries were cut, and cannot say which.
                     if (event.Has(worker::kTextCut)) state.first.Add("an entry longer than 256 bytes, " + world.Where(event));
                     // Goes through all the names without stopping at a bad one, so every faulty
                     // entry is reported with its index.
                     for (std::size_t index = 0; index < names.size(); ++index) {
                         if (names[index].empty()) state.first.Add("entry " + std::to_string(index) + " is empty, " + world.Where(event));
                         if (!PrintableAscii(names[index])) {
                             state.first.Add("entry " + std::to_string(index) + " (" + Quoted(names[index]) + ") has unprintable bytes, " +
                                             world.Where(event));
                         }
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &world) {
                     std::string names;
                     for (const std::string &name : world.versions) names += (names.empty() ? "" : ", ") + Printable(name);
                     // A list holding nothing but its closing null has no entry to fault, and is
                     // put into words here so that the verdict's text is not blank.
                     return state.first.Give(false, state.second, names.empty() ? "an empty list" : names, "no list that ends was read");
                 });
         }},
        {"versions.providers", Group::Versions,
         "The version list names every provider interface the factory hands out, and names this runtime's interfaces in "
         "their own versions (not one in another version alone), since the runtime matches the list with what it calls.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             struct State {
                 // Filled from the Factory events and read when a list arrives, so a list is held
                 // against the names given before it in the same load.
                 std::map<std::uint32_t, std::vector<std::string>> given;  // provider names the factory gave, by load
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // Only a request that was answered with something other than null counts, and
                     // only for the two provider interfaces; the factory's other answers have no
                     // bearing on this rule.
                     if (event.op == Op::Factory && Returned(event) && event.c != 0 &&
                         (event.text == vr::IServerTrackedDeviceProvider_Version || event.text == vr::IClientTrackedDeviceProvider_Version)) {
                         std::vector<std::string> &names = state.given[world.loads];
                         // A name asked for twice is kept once, or a list that leaves it out would
                         // get the same fault twice.
                         if (std::find(names.begin(), names.end(), event.text) == names.end()) names.push_back(event.text);
                     }
                     if (!IsVersions(event) || !event.Has(worker::kListEnded)) return;
                     ++state.judged;
                     const std::vector<std::string> listed = NamesOf(event.bytes);
                     // If the factory gave no provider in this load, the lookup makes an empty
                     // entry and the loop does nothing.
                     for (const std::string &name : state.given[world.loads]) {
                         if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
                             state.faults.Add("the factory gives " + name + ", the list leaves it out, " + world.Where(event));
                         }
                     }
                     // Checked whatever the factory gave, so one list can be faulted both for a
                     // provider left out and for an interface in another version.
                     if (const std::string other = OtherVersion(listed); !other.empty()) state.faults.Add(other + ", " + world.Where(event));
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, "every provider the factory gives is listed",
                                              "no list that ends was read");
                 });
         }},
    };
}

}  // namespace host::check
