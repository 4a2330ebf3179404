// A device's own operations beyond its properties and poses: PowerOff,
// Deactivate and DebugRequest.
#include "host/check/judging.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// Builds a judge that only counts the calls of one operation that returned. It has no fault to add
// itself; a call that did not return simply leaves the count as it was.
std::unique_ptr<Judge> Returns(Op op, const char *one, const char *many, const char *nothing) {
    struct State {
        Op op;
        // Kept as bare pointers and read again when the judge finishes, so callers must pass text
        // that outlives it, as the string literals in DeviceRules do.
        const char *one, *many, *nothing;
        // Grows by one or nothing per event, since the bool condition is added as a number.
        std::uint64_t count = 0;
    };
    return Judging(
        State{op, one, many, nothing, 0}, [](State &state, const Event &event, const World &) { state.count += event.op == state.op && Returned(event); },
        [](State &state, const World &) { return Faults{}.Give(false, state.count, Count(state.count, state.one, state.many), state.nothing); });
}

}  // namespace

std::vector<Rule> DeviceRules() {
    // The first two rules differ only in operation and wording and share Returns; DebugRequest has
    // output to check and so has a judge of its own.
    return {
        {"devices.power-off", Group::Devices, "PowerOff returns, active or not, as the runtime calls it when the user turns a device off.",
         kNeedsDevice, false, false, OwnsOps<Op::PowerOff>,
         [](const Settings &) { return Returns(Op::PowerOff, "PowerOff returned", "PowerOffs returned", "no PowerOff was made"); }},
        {"devices.deactivate", Group::Devices, "Deactivate returns, before activation too, as the runtime calls it whenever a device goes.",
         kNeedsDevice, false, false, OwnsOps<Op::Deactivate>,
         [](const Settings &) { return Returns(Op::Deactivate, "Deactivate returned", "Deactivates returned", "no Deactivate was made"); }},
        {"devices.debug-request", Group::Devices,
         "DebugRequest writes nothing past the size it is given, and an answer that ends within it, whatever the size.",
         kNeedsDevice, false, false, OwnsOps<Op::DebugRequest>,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (event.op != Op::DebugRequest || !Returned(event)) return;
                     ++state.second;
                     // Here event.a is the size of the buffer the module was given. The text is
                     // built up front because both faults below start with it.
                     const std::string call = "DebugRequest(" + Quoted(event.text) + ", size " + std::to_string(event.a) + ")";
                     // Tested before the terminator, so a request adds at most one fault: an
                     // overrun is not reported a second time as an answer without an end.
                     if (event.Has(worker::kGuardBroken)) {
                         state.first.Add(call + " wrote past its buffer, " + world.Where(event));
                     } else if (event.a > 0 && !event.Has(worker::kTerminated)) {
                         // Reached only for sizes above 0. A buffer of size 0 has no room even for
                         // the terminator, so there the guard alone decides, while at size 1 an
                         // empty answer, just the terminator, still fits.
                         state.first.Add(call + " left an answer with no end within the buffer, " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "request", "requests") + ", each ended within its buffer",
                                             "no debug request was made");
                 });
         }},
    };
}

}  // namespace host::check
