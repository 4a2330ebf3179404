// RunFrame, on the runtime's own frame loop: it must not crash, stall or allocate.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <map>

#include "host/check/judging.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// Frame times kept, at most; past it, every other one is dropped, which keeps the shape.
constexpr std::size_t kMostTimes = 200000;
// Frames after an announcement, an activation or a restart that may still allocate.
constexpr std::uint32_t kSettleFrames = 10;
// With nothing announced, frames before this many since the load are warm-up.
constexpr std::uint32_t kWarmUpFrames = 1500;
// Fewer frames than this have no 99th percentile of their own: it would be their slowest.
constexpr std::uint64_t kFewestForPercentile = 100;

// RunFrame's own time: what the host did answering the module's calls to it
// from inside the frame (recording a pose, a full pipe, an announcement and
// what it called back) is not the module's.
class FrameTimes {
public:
    // The module's microseconds for a RunFrame record; none for another record.
    std::optional<double> See(const Event &event) {
        if (event.thread != 0 || event.op != Op::RunFrame) return std::nullopt;
        // The host's own time inside the frame (its answer to an announcement) is not the module's.
        std::int64_t own = event.durationNs - event.b;
        // The time the thread waited for a processor was the machine's, not
        // the module's; a sleep, a lock or a read stays the module's. Where
        // the system does not say (Windows outside wine), the whole frame is
        // the module's: a sleep and a preemption look alike by the processor
        // time alone.
        if (event.Has(worker::kMeasured) && event.c >= 0) own -= event.c;
        return static_cast<double>(std::max<std::int64_t>(0, own)) / 1000.0;
    }
};

class Budget final : public TimedJudge {
public:
    explicit Budget(const Settings &settings) : budget(settings.frameBudgetUs) {}
    void See(const Event &event, const World &) override {
        const std::optional<double> micros = frames.See(event);
        if (!micros) return;
        ++count;
        if (*micros > most) {
            most = *micros;
            mostFrame = event.frame;
        }
        if (times.size() >= kMostTimes) {
            for (std::size_t at = 0; at < times.size() / 2; ++at) times[at] = times[at * 2];
            times.resize(times.size() / 2);
        }
        times.push_back(*micros);
    }
    Verdict Finish(const World &world) override {
        const Timing timing = Times();
        if (timing.count == 0) return Verdict{Result::Skip, "no frames run", 0};
        if (timing.count < kFewestForPercentile) {
            return Verdict{Result::Skip, Count(timing.count, "frame", "frames") + ", too few for a 99th percentile", 0};
        }
        // As finely as the budget was given, so that a p99 within it never reads as above it.
        const int decimals = Decimals(budget);
        char text[240];
        std::snprintf(text, sizeof text, "RunFrame p50 %.*f us, p99 %.*f us, max %.*f us (frame %u) in scenario '%s'; budget %s us",
                      decimals, timing.p50, decimals, timing.p99, decimals, timing.most, timing.mostFrame, world.scenario.c_str(),
                      Budgeted(budget).c_str());
        return Verdict{timing.p99 > budget ? Result::Fail : Result::Pass, text, timing.count};
    }
    Timing Times() const override {
        Timing timing;
        timing.count = count;
        timing.most = most;
        timing.mostFrame = mostFrame;
        if (times.empty()) return timing;
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double share) {
            return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(share * static_cast<double>(sorted.size())))];
        };
        timing.p50 = at(0.5);
        timing.p99 = at(0.99);
        timing.bins.assign(16, 0);
        for (const double value : sorted) {
            ++timing.bins[most > 0 ? std::min<std::size_t>(15, static_cast<std::size_t>(value / most * 16)) : 0];
        }
        return timing;
    }
    // A budget with the precision it was given.
    static std::string Budgeted(double micros) {
        char text[48];
        std::snprintf(text, sizeof text, "%.16g", micros);
        if (std::strtod(text, nullptr) != micros) std::snprintf(text, sizeof text, "%.17g", micros);
        return text;
    }
    // The decimals of a budget as given, at least one.
    static int Decimals(double micros) {
        const std::string text = Budgeted(micros);
        const std::size_t point = text.find('.');
        if (point == std::string::npos || text.find('e') != std::string::npos) return 1;
        return std::max(1, static_cast<int>(text.size() - point - 1));
    }

private:
    double budget;
    FrameTimes frames;
    std::vector<double> times;
    std::uint64_t count = 0;
    double most = 0;
    std::uint32_t mostFrame = 0;
};

}  // namespace

std::vector<Rule> FrameRules() {
    return {
        {"frames.no-crash", Group::Frames,
         "The module runs its server frames without crashing, hanging or exiting, in RunFrame or on a thread of its own.",
         kNeedsNothing, false, false, [](const RunOutcome &outcome) {
             return OwnsOps<Op::RunFrame>(outcome) || (EndedOutsideAnyCall(outcome) && outcome.phase != Phase::Unload);
         },
         [](const Settings &) {
             return Judging(
                 std::uint64_t{0}, [](std::uint64_t &frames, const Event &event, const World &) { frames += event.op == Op::RunFrame; },
                 [](std::uint64_t &frames, const World &) { return Faults{}.Give(false, frames, Count(frames, "frame", "frames"), "no frames run"); });
         }},
        {"frames.budget", Group::Frames,
         "The 99th percentile of RunFrame is within --frame-budget-us, since RunFrame runs on the runtime's own frame loop.",
         kNeedsNothing, false, false, nullptr, [](const Settings &settings) -> std::unique_ptr<Judge> { return std::make_unique<Budget>(settings); }},
        {"frames.max", Group::Frames,
         "No single RunFrame takes longer than --frame-max-us (one frame at 90 Hz by default): one such frame is a "
         "dropped frame in the headset.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &settings) {
             struct State {
                 double most;
                 FrameTimes frames;
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{settings.frameMaxUs, {}, {}, 0},
                 [](State &state, const Event &event, const World &world) {
                     const std::optional<double> micros = state.frames.See(event);
                     if (!micros) return;
                     ++state.judged;
                     if (*micros > state.most) {
                         char text[160];
                         std::snprintf(text, sizeof text, "RunFrame took %.*f us, above --frame-max-us %s, ", Budget::Decimals(state.most),
                                       *micros, Budget::Budgeted(state.most).c_str());
                         state.faults.Add(text + world.Where(event));
                     }
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, "every frame within " + Budget::Budgeted(state.most) + " us", "no frames run");
                 });
         }},
        {"frames.allocations", Group::Frames,
         "RunFrame allocates nothing once every announcement has settled (a warning; a failure with --strict), as "
         "allocation on the frame loop causes stalls.",
         kNeedsNothing, true, false, nullptr,
         [](const Settings &) {
             struct State {
                 std::uint32_t load = 0;
                 std::uint32_t changedAt = 0;  // frames since load at the last announcement, activation or restart
                 bool announced = false;
                 Faults faults;
                 std::uint64_t judged = 0;
                 bool counted = false;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     if (state.load != world.loads) {
                         state.load = world.loads;
                         state.changedAt = 0;
                         state.announced = false;
                     }
                     switch (event.op) {
                     case Op::TrackedDeviceAdded:
                         state.announced = true;
                         state.changedAt = world.FramesSinceLoad(event);
                         return;
                     case Op::Activate:
                     case Op::Deactivate:
                     case Op::PowerOff:
                     case Op::Init:
                     case Op::Cleanup:
                     case Op::EnterStandby:
                     case Op::LeaveStandby: state.changedAt = world.FramesSinceLoad(event); return;
                     case Op::RunFrame: break;
                     default: return;
                     }
                     if (!event.Has(worker::kCounting)) return;
                     state.counted = true;
                     const bool settled = state.announced ? world.framesSinceLoad > state.changedAt + kSettleFrames
                                                          : world.framesSinceLoad > std::max(kWarmUpFrames, state.changedAt + kSettleFrames);
                     if (!settled) return;
                     ++state.judged;
                     if (event.a > 0) state.faults.Add(Count(static_cast<std::uint64_t>(event.a), "allocation", "allocations") + " in RunFrame, " + world.Where(event));
                 },
                 [](State &state, const World &) {
                     if (!state.counted) {
                         return Verdict{Result::Skip, "allocations cannot be counted here: not a Linux build, a sanitizer build, or under a tool with its own allocator", 0};
                     }
                     return state.faults.Give(true, state.judged, "no allocation in " + Count(state.judged, "settled frame", "settled frames"),
                                              "too few frames to reach a steady state");
                 });
         }},
    };
}

}  // namespace host::check
