// The unload, and a second load: the module gone, its threads with it, and
// nothing written to a sink while the loader tears it down.
#include <algorithm>
#include <deque>

#include "host/check/judging.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// Lines from the module's own threads kept, to tell which came while it unloaded.
constexpr std::size_t kMostRecentLines = 64;

// Unique names shown in unload.gone's words; the rest are counted.
constexpr std::size_t kUniqueNamesShown = 3;

std::string ThreadList(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + Quoted(name);
    return text;
}

// Why a module stays mapped whatever it does, when its file says so: GCC
// gives an inline function's static (std::make_shared has one) unique
// binding, and the loader never unmaps a module that defines such a symbol.
// Empty when the file defines none.
std::string KeptMappedBy(const ModuleFacts *facts) {
    if (facts == nullptr) return "";
    std::vector<std::string> unique;
    for (const ExportedSymbol &symbol : facts->symbols) {
        if (symbol.binding == Binding::Unique) unique.push_back(symbol.name);
    }
    if (unique.empty()) return "";
    std::string names;
    for (std::size_t at = 0; at < unique.size() && at < kUniqueNamesShown; ++at) names += (at == 0 ? "" : ", ") + Printable(unique[at]);
    if (unique.size() > kUniqueNamesShown) names += " and " + std::to_string(unique.size() - kUniqueNamesShown) + " more";
    return "the module defines symbols of unique binding (" + names + "), which the loader never unmaps; build with -fno-gnu-unique";
}

}  // namespace

std::vector<Rule> UnloadRules() {
    return {
        {"unload.gone", Group::Unload,
         "After unloading, the module is no longer mapped in the process: one that stays keeps its statics and threads "
         "into the next load. One kept by its symbols of unique binding (GCC's, unless built with -fno-gnu-unique) warns "
         "instead, a failure with --strict.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &settings) {
             struct State {
                 std::string keptBy;  // the file's own reason to stay mapped, or ""
                 Faults faults;
                 std::uint64_t unloads = 0;
             };
             return Judging(
                 State{KeptMappedBy(settings.facts), {}, 0},
                 [](State &state, const Event &event, const World &world) {
                     if (event.op != Op::Unload || !Returned(event)) return;
                     ++state.unloads;
                     if (!event.Has(worker::kStillMapped)) return;
                     if (state.keptBy.empty()) {
                         state.faults.Add("still mapped after the unload, " + world.Where(event));
                     } else {
                         state.faults.Warn("still mapped after the unload: " + state.keptBy + ", " + world.Where(event));
                     }
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.unloads, "no longer mapped after " + Count(state.unloads, "unload", "unloads"),
                                              "the module was never unloaded");
                 });
         }},
        {"unload.threads", Group::Unload,
         "No thread the module started still runs after unload; it would run code that is gone.", kNeedsNothing, false, false,
         // A crash on no call of the runtime's once the module is unloading: its thread, or its teardown.
         [](const RunOutcome &outcome) { return OwnsOps<Op::Unload>(outcome) || (EndedOutsideAnyCall(outcome) && outcome.phase == Phase::Unload); },
         [](const Settings &) {
             struct State {
                 std::optional<std::vector<std::string>> before;  // the threads before the first load
                 bool unloaded = false;
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     if (event.op == Op::Load) state.unloaded = false;
                     if (event.op == Op::Unload && Returned(event)) state.unloaded = true;
                     if (event.op != Op::Threads) return;
                     std::vector<std::string> names = NamesOf(event.bytes);
                     if (world.loads == 0) {
                         state.before = std::move(names);
                         return;
                     }
                     if (!state.unloaded || !state.before) return;
                     ++state.judged;
                     // The threads now that were not there before, by name.
                     std::vector<std::string> left = names;
                     for (const std::string &name : *state.before) {
                         const auto same = std::find(left.begin(), left.end(), name);
                         if (same != left.end()) left.erase(same);
                     }
                     if (!left.empty()) {
                         state.faults.Add(Count(left.size(), "thread", "threads") + " of the module's still running after the unload (" +
                                          ThreadList(left) + "), " + world.Where(event));
                     }
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, "as many threads after the unload as before the load",
                                              "the threads were not counted around an unload");
                 });
         }},
        {"unload.reload", Group::Unload, "A second load of the module starts afresh: Init works and the devices come again.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::uint32_t{0}, [](std::uint32_t &, const Event &, const World &) {},
                 [](std::uint32_t &, const World &world) {
                     if (world.loads < 2) return Verdict{Result::Skip, "the module was not loaded twice", 0};
                     const auto first = world.firstAnnouncementOfFirstLoad;
                     const auto again = world.firstAnnouncement;
                     // A thread of the module's announces when it gets to it, in no frame the runtime fixes.
                     if (world.firstAnnouncementOfFirstLoadFromThread || (again && world.firstAnnouncementFromThread)) {
                         if (!again) {
                             return Verdict{Result::Skip, "the first load's devices came from a thread of the module's, and the second load's "
                                                          "frames ended before any came (scenario '" + world.scenario + "')", 0};
                         }
                         return Verdict{Result::Pass, "the devices came again, from a thread of the module's", 1};
                     }
                     // A second load not started, or run for fewer frames than the first needed, shows nothing yet.
                     const bool started = world.serverInit || world.serverCleanedUp;
                     if (first && !again && (!started || world.framesSinceLoad < *first)) {
                         return Verdict{Result::Skip, started ? "the second load ran " + std::to_string(world.framesSinceLoad) +
                                                                    " frames, fewer than the first announced in"
                                                              : "the second load's server provider was not started",
                                        0};
                     }
                     // Only a module left mapped keeps its statics into its second load: it is why, where one is.
                     const std::string why = world.stayedMapped ? ": the module stayed mapped over its unload, its statics as they were" : "";
                     if (first && !again) {
                         return Verdict{Result::Fail, "the first load announced in frame " + std::to_string(*first) + ", the second none in " +
                                                          std::to_string(world.framesSinceLoad) + " frames (scenario '" + world.scenario + "')" + why,
                                        1};
                     }
                     // A fresh load's devices may come at another frame (they come when the hardware answers).
                     if (first && again && *first != *again && world.stayedMapped) {
                         return Verdict{Result::Fail, "the first load announced in frame " + std::to_string(*first) + ", the second in frame " +
                                                          std::to_string(*again) + " (scenario '" + world.scenario + "')" + why,
                                        1};
                     }
                     return Verdict{Result::Pass, first ? "the first announcement in frame " + std::to_string(*first) + " again" : "Init 0 again", 1};
                 });
         }},
        {"unload.quiet", Group::Unload,
         "The module writes to no sink while it unloads (a warning): with no Cleanup before, the sink is the runtime's "
         "until the unload and may be gone as it runs; after a Cleanup, any line is providers.quiet-after-cleanup's failure.",
         kNeedsNothing, true, false, nullptr,
         [](const Settings &) {
             struct State {
                 std::deque<Event> recent;  // lines from the module's own threads to a sink still given
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // A sink whose provider has been stopped is not given: a line to it is another rule's.
                     const bool given = event.op == Op::Log && world.Given(event.object.index == 1);
                     if (given && event.thread == 0 && event.within == Op::Unload) {
                         state.faults.Add("Log(" + Quoted(event.text.substr(0, 60)) + ") during the unload, " + world.Where(event));
                     } else if (given && event.thread != 0) {
                         if (state.recent.size() == kMostRecentLines) state.recent.pop_front();
                         state.recent.push_back(event);
                     }
                     if (event.op != Op::Unload || !Returned(event)) return;
                     ++state.judged;
                     for (const Event &line : state.recent) {
                         if (line.timeNs >= event.timeNs && line.timeNs <= event.timeNs + event.durationNs) {
                             state.faults.Add("Log(" + Quoted(line.text.substr(0, 60)) + ") from a thread of the module's during the unload, " +
                                              world.Where(line));
                         }
                     }
                     state.recent.clear();
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(true, state.judged, "no sink written during " + Count(state.judged, "unload", "unloads"),
                                              "the module was never unloaded");
                 });
         }},
    };
}

}  // namespace host::check
