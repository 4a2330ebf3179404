// The two providers: Init, Cleanup, Init again, and the client's queries.
#include <cmath>

#include "host/check/judging.h"

namespace host::check {

namespace {

using worker::Event;
using worker::ObjectKind;
using worker::Op;

// Builds the rules that judge how a driver module's two providers behave, working from events
// rather than from the providers themselves. Each rule carries a function that makes its judge out
// of three parts: a starting state, a step run on an event together with the World, and a closing
// step that turns the state into a verdict. The steps first drop events that are not theirs, then
// count, then add faults, so the count covers good and bad calls alike. Inits are divided between
// two rules by whether that provider's Cleanup came before, and the client's queries share one
// filter.
const char *Side(const Event &event) { return event.object.kind == ObjectKind::ServerProvider ? "server" : "client"; }

// Used in two places by providers.client-answers: to pick the events it judges, and to claim a
// run's outcome by the operation it ended on. An operation added here enters both at once; its
// answer still needs its own check in that rule's step.
bool IsClientQuery(Op op) {
    return op == Op::BIsHmdPresent || op == Op::SetDisplayId || op == Op::GetHiddenAreaMesh || op == Op::GetMCImage;
}

}  // namespace

// A rule with nullptr in the place of the outcome function claims no run's outcome for itself. An
// Init after a Cleanup is therefore judged by providers.reinit for its result, while OwnsOps for
// Init stands with providers.init alone.
std::vector<Rule> ProviderRules() {
    return {
        {"providers.init", Group::Providers,
         "Init returns 0 on the server (and client) provider with a valid host and log sink; anything else and the "
         "runtime drops the module.",
         kNeedsNothing, false, false, OwnsOps<Op::Init>,
         [](const Settings &) {
             // The state is built inside the function, so each judge made from the rule starts
             // with no faults and a count of zero.
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // An Init that did not return has no result to compare with 0, so it is
                     // neither counted nor faulted here.
                     if (event.op != Op::Init || !Returned(event)) return;
                     // An Init after the provider's Cleanup is providers.reinit's.
                     if (event.object.kind == ObjectKind::ServerProvider ? world.serverCleanedUp : world.clientCleanedUp) return;
                     // Counted before the result is looked at: two Inits returning 0 and 1 give a
                     // count of 2 and one fault.
                     ++state.second;
                     if (event.result != 0) {
                         state.first.Add(std::string("Init of the ") + Side(event) + " provider returned " + std::to_string(event.result) +
                                         ", " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "Init", "Inits") + ", each 0",
                                             "no provider was started");
                 });
         }},
        {"providers.cleanup", Group::Providers,
         "Cleanup returns within the timeout, since the runtime calls it on its own thread at shutdown.",
         kNeedsNothing, false, false, OwnsOps<Op::Cleanup>,
         [](const Settings &) {
             // The state is a bare count, as this step finds no faults of its own. The comparison
             // adds 1 for a Cleanup that returned and 0 for any other event.
             return Judging(
                 std::uint64_t{0}, [](std::uint64_t &count, const Event &event, const World &) { count += event.op == Op::Cleanup && Returned(event); },
                 [](std::uint64_t &count, const World &) {
                     return Faults{}.Give(false, count, Count(count, "Cleanup returned", "Cleanups returned"), "no provider was stopped");
                 });
         }},
        {"providers.reinit", Group::Providers,
         "Init after Cleanup works again, and the devices go on, as the runtime may restart a driver without unloading it.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             struct State {
                 // Kept per provider, so that a Cleanup of the server does not turn the client's
                 // first Init into a second one.
                 bool cleaned[2] = {false, false};  // server, client: since the last Init, in this load
                 // The load that the two flags belong to, compared with the World's count to
                 // notice a new load.
                 std::uint32_t load = 0;
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // A new load clears the flags but carries the faults and the count over.
                     // Without this, a Cleanup in load 1 would make the first Init of load 2 look
                     // like an Init after Cleanup, though the module has been loaded anew. It
                     // stands before the filters so that whichever event comes first in the load
                     // does the reset.
                     if (state.load != world.loads) state = State{{false, false}, world.loads, state.faults, state.judged};
                     if (!Returned(event)) return;
                     const int side = event.object.kind == ObjectKind::ServerProvider ? 0 : 1;
                     // The flag is set only once the Cleanup has returned, as the line above drops
                     // calls that did not.
                     if (event.op == Op::Cleanup) state.cleaned[side] = true;
                     if (event.op != Op::Init || !state.cleaned[side]) return;
                     // One Cleanup accounts for one Init. After Init, Cleanup, Init, Init the
                     // count is 1: the first Init finds no flag, the second uses it up, and the
                     // third finds it cleared. A failed Init uses it up as well.
                     state.cleaned[side] = false;
                     ++state.judged;
                     if (event.result != 0) {
                         state.faults.Add(std::string("Init of the ") + Side(event) + " provider after its Cleanup returned " +
                                          std::to_string(event.result) + ", " + world.Where(event));
                     }
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, Count(state.judged, "Init after Cleanup", "Inits after Cleanup") + ", each 0",
                                              "no Init came after a Cleanup");
                 });
         }},
        {"providers.quiet-after-cleanup", Group::Providers,
         "Nothing reaches a provider's log sink or host after its Cleanup has returned, since the runtime frees them then.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // Stands ahead of the early return on Mark::Return below, so that filter
                     // cannot drop a Cleanup before it is counted.
                     if (event.op == Op::Cleanup && Returned(event)) ++state.second;
                     // Added devices and pose updates go to the server's host, so they count
                     // against the server whatever the object's index. A log line is told apart by
                     // its sink's index, 1 for the server and 2 for the client; with another index
                     // it matches neither and is not judged.
                     const bool toServer = event.op == Op::TrackedDeviceAdded || event.op == Op::TrackedDevicePoseUpdated ||
                                           (event.op == Op::Log && event.object.index == 1);
                     const bool toClient = event.op == Op::Log && event.object.index == 2;
                     // The Return mark of a call is passed over, so a call seen both at its start
                     // and at its return adds one fault, not two.
                     if (event.mark == worker::Mark::Return) return;
                     // From inside the next Init: that Init gave the sink and the host it calls.
                     if (event.within == Op::Init) return;
                     // Each side is held only against its own provider: after the server's
                     // Cleanup, a line to the client's sink is still fine while that sink is
                     // given.
                     if ((toServer && !world.Given(true)) || (toClient && !world.Given(false))) {
                         std::string what = std::string(worker::OpName(event.op));
                         // Only the first 60 bytes of the line are quoted, to keep a long log text
                         // from swamping the fault.
                         if (event.op == Op::Log) what += "(" + Quoted(event.text.substr(0, 60)) + ")";
                         state.first.Add(what + " after the " + (toServer ? "server" : "client") + " provider's Cleanup, " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     // The count here is of Cleanups, not of the events checked, because without a
                     // Cleanup there was no time in which anything had to be quiet.
                     return state.first.Give(false, state.second, "nothing after " + Count(state.second, "Cleanup", "Cleanups"),
                                             "no provider was stopped");
                 });
         }},
        {"providers.client-answers", Group::Providers,
         "The client provider's operations are safe with the arguments the runtime passes, write nothing past the "
         "records and buffers given, answer bools as 0 or 1, and give a hidden-area mesh whose triangles' vertices "
         "(three a triangle) can be read.",
         kNeedsClient, false, false,
         [](const RunOutcome &outcome) { return IsClientQuery(static_cast<Op>(outcome.callOp)); },
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (!IsClientQuery(event.op) || !Returned(event)) return;
                     ++state.second;
                     // Worked out once, since the checks below are independent and one call can
                     // add several faults.
                     const std::string where = world.Where(event);
                     if (event.Has(worker::kGuardBroken)) state.first.Add(std::string(worker::OpName(event.op)) + " wrote outside what it was given, " + where);
                     // The answer is read as a number rather than a bool, so a byte such as 2 is
                     // still visible here; converted to bool it would pass as true.
                     if (event.op == Op::BIsHmdPresent && event.result > 1) {
                         state.first.Add("BIsHmdPresent answered the byte " + std::to_string(event.result) + ", not 0 or 1, " + where);
                     }
                     // A result of 0 triangles needs no vertices, so a zero in event.c is a fault
                     // only beside a nonzero result.
                     if (event.op == Op::GetHiddenAreaMesh && event.result != 0 && event.c == 0) {
                         state.first.Add("GetHiddenAreaMesh(" + std::to_string(event.a) + ") gave " + std::to_string(event.result) +
                                         " triangles and no vertices, " + where);
                     }
                     // Filling the buffer exactly is allowed: with room for 100 bytes, a claim of
                     // 100 passes and 101 does not. Both sides are cast to the same unsigned type,
                     // so a negative claim would become a huge one and fail against an ordinary
                     // size.
                     if (event.op == Op::GetMCImage && static_cast<std::uint64_t>(event.result) > static_cast<std::uint64_t>(event.a)) {
                         state.first.Add("GetMCImage claims " + std::to_string(event.result) + " bytes written into " + std::to_string(event.a) + ", " + where);
                     }
                     // A result of 0 means no image, and then the sizes must be left alone. This
                     // is checked apart from the buffer, so a call that wrote both gets two
                     // faults.
                     if (event.op == Op::GetMCImage && event.result == 0 && event.Has(worker::kSizesWritten)) {
                         state.first.Add("GetMCImage gave no image and wrote its sizes all the same, " + where);
                     }
                     // The flag works the other way round from kSizesWritten: it is its absence
                     // that shows a write.
                     if (event.op == Op::GetMCImage && event.result == 0 && !event.Has(worker::kUntouched)) {
                         state.first.Add("GetMCImage gave no image and wrote into its buffer all the same, " + where);
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "client query", "client queries"),
                                             "the client provider was never asked");
                 });
         }},
        {"providers.standby", Group::Providers,
         "EnterStandby, LeaveStandby and ShouldBlockStandbyMode return, the last with a bool of 0 or 1, and frames go on in standby.",
         kNeedsNothing, false, false, OwnsOps<Op::EnterStandby, Op::LeaveStandby, Op::ShouldBlockStandbyMode>,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (event.op != Op::EnterStandby && event.op != Op::LeaveStandby && event.op != Op::ShouldBlockStandbyMode) return;
                     ++state.second;
                     // Of the three operations only this one has an answer to judge; the other two
                     // add to the count and nothing more.
                     if (event.op == Op::ShouldBlockStandbyMode && event.result > 1) {
                         state.first.Add("ShouldBlockStandbyMode answered the byte " + std::to_string(event.result) + ", " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "standby call", "standby calls"), "no standby call was made");
                 });
         }},
    };
}

}  // namespace host::check
