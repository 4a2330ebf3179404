// The few shapes the judges share: the first fault kept with a count of the
// rest, and a judge made of a state and two functions.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "host/check/rule.h"
#include "host/check/world.h"
#include "host/common/text_escape.h"

namespace host::check {

// The first fault's words, and how many came in all.
struct Faults {
    std::uint64_t count = 0;
    std::string first;
    // Faults of a cause that only warns, in a rule whose faults fail: a
    // harmless cause the module file shows, with its fix in the words.
    std::uint64_t warnings = 0;
    std::string firstWarning;

    void Add(std::string evidence) {
        if (count++ == 0) first = std::move(evidence);
    }
    void Warn(std::string evidence) {
        if (warnings++ == 0) firstWarning = std::move(evidence);
    }
    bool Any() const { return count > 0; }
    std::string Evidence() const { return Counted(first, count); }
    // A fault fails (warns, for a warning rule); with none, a warning warns;
    // with neither, it passes with passed's words, or skips with nothing's
    // when nothing was judged. --strict makes every warning a failure.
    Verdict Give(bool warning, std::uint64_t judged, std::string passed, std::string nothing = "nothing to judge") const {
        if (Any()) return Verdict{warning ? Result::Warn : Result::Fail, Evidence(), judged};
        if (warnings > 0) return Verdict{Result::Warn, Counted(firstWarning, warnings), judged};
        if (judged == 0) return Verdict{Result::Skip, std::move(nothing), 0};
        return Verdict{Result::Pass, std::move(passed), judged};
    }

private:
    static std::string Counted(const std::string &words, std::uint64_t count) {
        return count <= 1 ? words : words + " (and " + std::to_string(count - 1) + " more)";
    }
};

template <typename State, typename SeeFn, typename FinishFn>
class Lambda final : public Judge {
public:
    Lambda(State state, SeeFn see, FinishFn finish) : state(std::move(state)), see(see), finish(finish) {}
    void See(const worker::Event &event, const World &world) override { see(state, event, world); }
    Verdict Finish(const World &world) override { return finish(state, world); }

private:
    State state;
    SeeFn see;
    FinishFn finish;
};

// A judge of a State, seen event by event by see(state, event, world) and
// judged at the end by finish(state, world).
template <typename State, typename SeeFn, typename FinishFn>
std::unique_ptr<Judge> Judging(State state, SeeFn see, FinishFn finish) {
    return std::make_unique<Lambda<State, SeeFn, FinishFn>>(std::move(state), see, finish);
}

// The words for a count: "1 pose", "3 poses".
inline std::string Count(std::uint64_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The module's text as it gave it, in quotes: every renderer escapes
// evidence its own way (JSON keeps the bytes beside it in hex), so escaping
// here would lose which bytes were the module's.
inline std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

inline bool Returned(const worker::Event &event) { return event.mark != worker::Mark::Call; }

// A worker the module ended with no call of its own running (a crash on a
// thread of its own, an exit from one, the memory limit): no operation owns
// it, so the rule of what was going on does, the frames or the unload.
inline bool EndedOutsideAnyCall(const RunOutcome &outcome) {
    if (outcome.callOp != 0) return false;
    switch (outcome.end) {
    case RunEnd::Crashed:
    case RunEnd::ModuleExited:
    case RunEnd::MemoryLimit:
    case RunEnd::StreamForged: return true;
    default: return false;
    }
}

}  // namespace host::check
