// GetComponent and the components it hands out.
#include <algorithm>
#include <map>

#include "host/check/judging.h"
#include "runtime/interface_versions.h"
#include "runtime/records.h"

namespace host::check {

namespace {

using worker::Event;
using worker::ObjectKind;
using worker::ObjectRef;
using worker::Op;

// Sizes are compared first because std::equal is given no end for b: it reads b for as long as a
// lasts, so a shorter b would be read past its end.
bool SameIgnoringCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds A to Z alone and leaves digits and underscores as they are, so the answer
               // does not depend on the locale.
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A name the module may implement, in any letter case: one the version list
// gives as a component, or one of the runtime's own components, which a list
// need not name.
bool ListedComponent(const World &world, const std::string &name) {
    // Checked ahead of the list, so a module that hands out one of these three is not faulted
    // because its list leaves the name out.
    for (const char *runtimes : {vr::IVRControllerComponent_Version, vr::IVRDisplayComponent_Version, vr::IVRCameraComponent_Version}) {
        if (SameIgnoringCase(runtimes, name)) return true;
    }
    // The marker "Component_" is looked for in the listed name in exactly this case, while the
    // name asked for may differ in case. A listed "IVRFooComponent_001" therefore admits
    // "ivrfoocomponent_001", but a listed name without the marker admits nothing, even when it is
    // asked for letter by letter.
    return std::any_of(world.versions.begin(), world.versions.end(), [&](const std::string &listed) {
        return listed.find("Component_") != std::string::npos && SameIgnoringCase(listed, name);
    });
}

// Shared filter of the rules on GetComponent. A call that did not return has no answer to compare,
// so it stays out of their counts too.
bool IsComponent(const Event &event) { return event.op == Op::GetComponent && Returned(event); }
bool HandedOut(const Event &event) { return ObjectRef::FromPacked(static_cast<std::uint32_t>(event.result)).kind == ObjectKind::Component; }

}  // namespace

std::vector<Rule> ComponentRules() {
    // Each judge's state is created inside its factory lambda, so a newly built judge starts with
    // no faults, a count of zero and nothing remembered from another one.
    return {
        {"components.unknown-names", Group::Components,
         "GetComponent gives null for a null name and for a name it does not implement: neither one of the runtime's "
         "components nor one the version list gives as a component.",
         kNeedsActiveDevice, false, false, OwnsOps<Op::GetComponent>,
         [](const Settings &) {
             // The pair holds the faults and the number of names judged; the count is what tells a
             // run with nothing to judge from one where every answer was right.
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // Only a list that ends says what the module lacks.
                     if (!IsComponent(event)) return;
                     // A null name names nothing, whatever the list says.
                     const bool null = event.Has(worker::kNullText);
                     // A null name is judged at once. Another name waits for the list to have
                     // ended, since until then a missing entry proves nothing, and is dropped if
                     // the module may implement it.
                     if (!null && (!world.versionsEnded || ListedComponent(world, event.text))) return;
                     // Counted before the answer is looked at, so the total covers wrong answers
                     // as well as right ones.
                     ++state.second;
                     if (HandedOut(event)) {
                         // The null name is written bare, without Quoted, which keeps it apart
                         // from a component that was really asked for as "null".
                         state.first.Add("GetComponent(" + (null ? std::string("null") : Quoted(event.text)) + ") gave an object, " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "name", "names") + " not implemented: null",
                                             "no unknown name was asked for");
                 });
         }},
        {"components.records", Group::Components,
         "Each component handed out answers its operations with what its interface promises: the controller's state "
         "written within its record, a haptic pulse answered as 0 or 1.",
         kNeedsActiveDevice, false, false, OwnsOps<Op::GetControllerState, Op::TriggerHapticPulse>,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (!Returned(event)) return;
                     if (event.op == Op::GetControllerState) {
                         ++state.second;
                         // Only the guard is judged. The values the module put into the record are
                         // not looked at, so odd but well-placed contents pass.
                         if (event.Has(worker::kGuardBroken)) {
                             // The size comes from the header this is built with, so the message
                             // follows the record if its declaration changes.
                             state.first.Add("GetControllerState wrote outside its " + std::to_string(sizeof(vr::VRControllerState_t)) +
                                             "-byte record, " + world.Where(event));
                         }
                     } else if (event.op == Op::TriggerHapticPulse) {
                         ++state.second;
                         // Compared as a number, not as a bool, because a bool would hide the
                         // difference: 0 and 1 pass, while 2 is reported as the byte 2.
                         if (event.result > 1) state.first.Add("TriggerHapticPulse answered the byte " + std::to_string(event.result) + ", " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "component call", "component calls"),
                                             "no component was called");
                 });
         }},
        {"components.stable", Group::Components, "GetComponent gives the same pointer on every call for the same name.",
         kNeedsActiveDevice, false, false, nullptr,
         [](const Settings &) {
             struct State {
                 // The load that the remembered pointers belong to.
                 std::uint32_t load = 0;
                 // Keyed by the index of the object called and the name as it was spelled, so two
                 // devices may give different pointers for one name, and two spellings of a name
                 // are followed separately.
                 std::map<std::pair<std::uint32_t, std::string>, std::int64_t> first;
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // Done ahead of the filter below, on whatever event comes first after a new
                     // load. Pointers from an earlier load say nothing about this one, and keeping
                     // them would fault a module merely for being loaded again.
                     if (state.load != world.loads) {
                         state.load = world.loads;
                         state.first.clear();
                     }
                     if (!IsComponent(event) || !HandedOut(event)) return;
                     ++state.judged;
                     // emplace does not overwrite an entry that is there, so this one call either
                     // records the first pointer or finds it. Answers 0x10, 0x20, 0x20 give two
                     // faults, since both later ones are compared with 0x10.
                     const auto known = state.first.emplace(std::make_pair(event.object.index, event.text), event.c);
                     // known.second is true when the entry was just made, in which case there is
                     // no earlier answer to compare with.
                     if (!known.second && known.first->second != event.c) {
                         state.faults.Add("GetComponent(" + Quoted(event.text) + ") gave another pointer than before, " + world.Where(event));
                     }
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, Count(state.judged, "lookup", "lookups") + ", the same pointer each time",
                                              "no component was handed out");
                 });
         }},
        {"components.distinct", Group::Components,
         "A component is an object of its own interface, never the device itself or a provider, whose tables are other ones.",
         kNeedsActiveDevice, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // Tests the pointer and not HandedOut: an answer that is the device or a
                     // provider may be packed as another kind, and HandedOut would drop the very
                     // answers this rule looks for.
                     if (!IsComponent(event) || event.c == 0) return;
                     ++state.second;
                     // The two flags are tested independently, so an answer carrying both adds two
                     // faults though it was counted once.
                     if (event.Has(worker::kIsDevice)) state.first.Add("GetComponent(" + Quoted(event.text) + ") gave the device itself, " + world.Where(event));
                     if (event.Has(worker::kIsProvider)) state.first.Add("GetComponent(" + Quoted(event.text) + ") gave a provider, " + world.Where(event));
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "component", "components") + ", each an object of its own",
                                             "no component was handed out");
                 });
         }},
    };
}

}  // namespace host::check
