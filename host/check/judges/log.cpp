// The log sink: one finished line a call, never null, within the runtime's line.
#include "host/check/judging.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// The runtime's line: 1023 characters and its end.
constexpr std::int64_t kMostLineBytes = 1023;

}  // namespace

// The two rules share one shape: a pair of the faults found and a count of lines judged, fed event
// by event and turned into a verdict by Give. A null line belongs to the first rule alone.
std::vector<Rule> LogRules() {
    return {
        {"log.null-line", Group::Log, "Log is never given null: the runtime reads the line it is given.", kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (event.op != Op::Log) return;
                     // Counted before the null test, so a null line is a judged line too, and a
                     // count of zero means that no Log call came.
                     ++state.second;
                     if (event.Has(worker::kNullText)) state.first.Add("Log(null), " + world.Where(event));
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "line", "lines"), "nothing was logged");
                 });
         }},
        {"log.line-length", Group::Log,
         "Every line fits the runtime's line of 1023 characters (a warning): a longer one is cut.", kNeedsNothing, true, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // A null line has no length to measure, so it is left out of the count that
                     // the verdict calls "within 1023 characters".
                     if (event.op != Op::Log || event.Has(worker::kNullText)) return;
                     ++state.second;
                     // The end is not part of the length: 1023 passes and 1024 is the first fault.
                     if (event.a > kMostLineBytes) {
                         // With kTextCut set, event.a is only a lower bound, hence "or more".
                         state.first.Add("a line of " + std::to_string(event.a) + (event.Has(worker::kTextCut) ? " or more" : "") +
                                         " characters, " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(true, state.second, Count(state.second, "line", "lines") + ", each within 1023 characters",
                                             "nothing was logged");
                 });
         }},
    };
}

}  // namespace host::check
