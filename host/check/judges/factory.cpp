// The factory: the one export, asked for providers by interface name.
#include <map>

#include "host/check/judging.h"
#include "runtime/interface_versions.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// Compared exactly, case included, so a near miss counts as an unknown name. Both names are known
// here whether or not the version list gives them.
bool IsProviderName(const std::string &name) {
    return name == vr::IServerTrackedDeviceProvider_Version || name == vr::IClientTrackedDeviceProvider_Version;
}

// Whole names and exact case, unlike ListedComponent: for the factory, a name in other letter case
// is another name.
bool Listed(const World &world, const std::string &name) {
    for (const std::string &listed : world.versions) {
        if (listed == name) return true;
    }
    return false;
}

std::string Pointer(std::int64_t value) {
    // Room to spare: 64 bits in hex take at most 16 digits, with "0x" and the terminator 19
    // characters.
    char text[32];
    // %llx takes an unsigned long long, so the signed value is cast; a pointer with its top bit
    // set prints as an address and not as a negative number.
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
    // The # flag puts no 0x before a zero, which would print as a plain "0", so null is spelled
    // out.
    return value == 0 ? std::string("null") : std::string(text);
}

// What each name gave in this load, with a return-code pointer.
struct Given {
    std::uint32_t load = 0;
    // Filled with emplace, so a later answer does not replace the first. Null answers are not
    // stored here.
    std::map<std::string, std::int64_t> objects;  // the first object
    // Filled by assignment, so it follows an answer that changes.
    std::map<std::string, std::int64_t> latest;   // the latest answer, null included
    // Must run before either map is read for an event, since pointers from one load cannot be
    // compared with those of another. It also ends the life of iterators into the maps, so look
    // names up after it.
    void Reset(const World &world) {
        if (load != world.loads) {
            objects.clear();
            latest.clear();
        }
        load = world.loads;
    }
};

}  // namespace

std::vector<Rule> FactoryRules() {
    return {
        {"factory.providers", Group::Factory,
         "The factory gives a server provider, and each provider interface it implements comes back as the same "
         "object on every call (never null once given, never the other provider's), with the return code left "
         "untouched, since the runtime asks more than once and reads the code only on failure.",
         kNeedsNothing, false, false,
         [](const RunOutcome &outcome) { return outcome.callOp == static_cast<std::uint8_t>(Op::Factory) && outcome.callA != 0; },
         [](const Settings &) {
             struct State {
                 Given given;
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // event.a is 0 when the call passed no return-code pointer; those calls
                     // belong to factory.null-return-code.
                     if (event.op != Op::Factory || !Returned(event) || event.a == 0) return;
                     state.given.Reset(world);
                     const auto known = state.given.objects.find(event.text);
                     if (event.c == 0) {
                         // A first null is a fault only for the server provider. For other names,
                         // the client provider included, it means not implemented and is not even
                         // counted.
                         if (known == state.given.objects.end()) {
                             // The server provider is the driver: a module without one is none the runtime can use.
                             if (event.text != vr::IServerTrackedDeviceProvider_Version) return;
                             ++state.judged;
                             // The return code is named only if one was written; otherwise event.b
                             // holds nothing the module gave.
                             state.faults.Add(Quoted(event.text) + " gave null" +
                                              (event.Has(worker::kReturnCodeWritten) ? " with return code " + std::to_string(event.b) : "") +
                                              ": the module has no server provider, " + world.Where(event));
                             return;
                         }
                         // Null for a name that gave an object before is not the same object.
                         ++state.judged;
                         // The stored pointer stays after this fault. Answers 0x10, null, 0x10
                         // therefore give one fault, as the third is again compared with 0x10.
                         state.faults.Add(Quoted(event.text) + " gave " + Pointer(known->second) + ", then null, " + world.Where(event));
                         return;
                     }
                     ++state.judged;
                     // The checks from here on do not exclude one another: one answer may write a
                     // code, differ from the first object and repeat the other provider's, adding
                     // a fault for each.
                     if (event.Has(worker::kReturnCodeWritten)) {
                         state.faults.Add(Quoted(event.text) + " gave an object and wrote return code " + std::to_string(event.b) + ", " +
                                          world.Where(event));
                     }
                     if (known != state.given.objects.end() && known->second != event.c) {
                         state.faults.Add(Quoted(event.text) + " gave " + Pointer(known->second) + ", then " + Pointer(event.c) + ", " +
                                          world.Where(event));
                     }
                     // The two providers are two interfaces: one object for both answers one of them wrongly.
                     for (const auto &[name, object] : state.given.objects) {
                         // The entry of the name itself is passed over, as it rightly holds the
                         // same pointer. Both names must be providers, so another interface may
                         // share an object. If the server provider gave 0x10 and the client
                         // provider then gives 0x10, the fault falls on the client's call.
                         if (name != event.text && object == event.c && IsProviderName(name) && IsProviderName(event.text)) {
                             state.faults.Add(Quoted(event.text) + " gave the object " + Quoted(name) + " gave, " + world.Where(event));
                         }
                     }
                     // Done after the comparisons and without overwriting, so the first object
                     // remains the measure for later calls.
                     state.given.objects.emplace(event.text, event.c);
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, Count(state.judged, "object asked for", "objects asked for") +
                                                                       ": the same object each time, the code untouched",
                                              "the factory gave no object");
                 });
         }},
        {"factory.unknown-names", Group::Factory,
         "A name the module does not implement (a near miss in case, suffix or version) gives null and 105, so the "
         "runtime never uses an object of the wrong interface.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (event.op != Op::Factory || !Returned(event) || event.a == 0) return;
                     // Matters only when an object came back. A null answer is held to the return
                     // code below even if the name is a known one.
                     const bool known = IsProviderName(event.text) || Listed(world, event.text);
                     if (event.c != 0) {
                         if (!known) state.first.Add(Quoted(event.text) + " gave an object, " + world.Where(event));
                         // Objects stay out of the count, which is of names answered with null.
                         return;
                     }
                     ++state.second;
                     // event.b is read only once the flag says the module wrote it; without the
                     // flag, its value says nothing about the module.
                     if (!event.Has(worker::kReturnCodeWritten)) {
                         state.first.Add(Quoted(event.text) + " gave null but wrote no return code, " + world.Where(event));
                     } else if (event.b != 105) {
                         state.first.Add(Quoted(event.text) + " gave null with return code " + std::to_string(event.b) + ", not 105, " +
                                         world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "name not implemented", "names not implemented") +
                                                                      ": null and 105",
                                             "no name the module lacks was asked for");
                 });
         }},
        {"factory.null-return-code", Group::Factory,
         "The factory is safe with a null return-code pointer, which the runtime may pass: the same object for its own "
         "names, null for others.",
         kNeedsNothing, false, false,
         [](const RunOutcome &outcome) { return outcome.callOp == static_cast<std::uint8_t>(Op::Factory) && outcome.callA == 0; },
         [](const Settings &) {
             struct State {
                 Given given;
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // Unlike the other two factory rules, this one takes calls with and without a
                     // pointer: the former set what is expected, the latter are judged against it.
                     if (event.op != Op::Factory || !Returned(event)) return;
                     state.given.Reset(world);
                     if (event.a != 0) {
                         // Null overwrites too. After 0x10 and then null with a pointer, a call
                         // without one is expected to give null.
                         state.given.latest[event.text] = event.c;
                         return;
                     }
                     ++state.judged;
                     // Compared with the latest answer with a pointer: an answer that changes from call to call is factory.providers'.
                     const auto known = state.given.latest.find(event.text);
                     // Works in both directions: an object where null was given before is a fault,
                     // and so is null where an object was given.
                     if (known != state.given.latest.end() && known->second != event.c) {
                         state.faults.Add(Quoted(event.text) + " gave " + Pointer(event.c) + " with a null pointer, " +
                                          Pointer(known->second) + " with one, " + world.Where(event));
                     } else if (known == state.given.latest.end() && event.c != 0 && !IsProviderName(event.text) &&
                                !Listed(world, event.text)) {
                         // With no earlier answer to go by, only an object for an unknown name can
                         // be called wrong. Null, or an object for a provider or listed name,
                         // passes.
                         state.faults.Add(Quoted(event.text) + " gave an object with a null pointer, " + world.Where(event));
                     }
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, Count(state.judged, "call", "calls") + " with a null pointer",
                                              "never called with a null pointer");
                 });
         }},
    };
}

}  // namespace host::check
