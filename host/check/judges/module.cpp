// The module file and its load: what the runtime's loader sees before any call.
#include <algorithm>

#include "host/check/judging.h"
#include "runtime/driver_factory.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// The separator goes before each name but the first, so {"a", "b"} gives "a, b". No names at all
// read as "none", which keeps a message such as "(none)" readable.
std::string Joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + Printable(name);
    return text.empty() ? "none" : text;
}

// The file's own facts decide; events add what only a load shows.
template <typename Decide>
std::unique_ptr<Judge> FromFacts(const Settings &settings, Decide decide) {
    // Holds a pointer and not a copy, so the facts behind settings must outlive the judge.
    struct State {
        const ModuleFacts *facts;
    };
    // The event handler does nothing: the verdict is made once, at the end. The decide function is
    // captured by copy because the judge outlives this call. Without facts it is not called, and a
    // default Verdict is given.
    return Judging(
        State{settings.facts}, [](State &, const Event &, const World &) {},
        [decide](State &state, const World &) { return state.facts != nullptr ? decide(*state.facts) : Verdict{}; });
}

}  // namespace

// The first three rules go through FromFacts and need no event; the last two count events and
// would tell nothing from the file alone. All but module.other-exports can fail the module; that
// one only warns.
std::vector<Rule> ModuleRules() {
    return {
        {"module.factory-export", Group::Module,
         "The module exports HmdDriverFactory, the one symbol the runtime looks up; without it the module is never used.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &settings) {
             return FromFacts(settings, [](const ModuleFacts &facts) {
                 // The name must match whole and in case: a decorated or differently cased export
                 // does not count.
                 const bool has = std::find(facts.exports.begin(), facts.exports.end(), vr::HmdDriverFactory_SymbolName) !=
                                  facts.exports.end();
                 return has ? Verdict{Result::Pass, "exports HmdDriverFactory", 1}
                            : Verdict{Result::Fail, "HmdDriverFactory is not among its exports (" + Joined(facts.exports) + ")", 1};
             });
         }},
        {"module.other-exports", Group::Module,
         "The module exports nothing else (a warning): other exports can clash with the runtime's own symbols. Weak and "
         "unique ones (C++ template instances and their like) are left out: the loader merges them with any other copy.",
         kNeedsNothing, true, false, nullptr,
         [](const Settings &settings) {
             return FromFacts(settings, [](const ModuleFacts &facts) {
                 std::vector<std::string> others;
                 for (const ExportedSymbol &symbol : facts.symbols) {
                     // Reads symbols, not exports, because the binding is needed here. With
                     // HmdDriverFactory and "foo" global and "bar" weak, only "foo" is listed.
                     if (symbol.binding == Binding::Global && symbol.name != vr::HmdDriverFactory_SymbolName) others.push_back(symbol.name);
                 }
                 return others.empty() ? Verdict{Result::Pass, "no other export", 1}
                                       : Verdict{Result::Warn, "also exports " + Joined(others), 1};
             });
         }},
        {"module.libraries", Group::Module,
         "The module needs only libraries every runtime process has (Linux) or every supported Windows has, or that it "
         "ships beside itself where the loader looks, else the runtime's loader refuses it on a user's machine.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &settings) {
             return FromFacts(settings, [](const ModuleFacts &facts) {
                 // Must come first: libraries that could not be read may leave the foreign list
                 // empty, and the next line would then pass a module nobody has looked at. The
                 // count is 0, as nothing was judged.
                 if (!facts.librariesUnread.empty()) return Verdict{Result::Skip, "its libraries could not be read: " + facts.librariesUnread, 0};
                 if (facts.foreign.empty()) return Verdict{Result::Pass, "needs " + Joined(facts.needed), 1};
                 std::string text;
                 // Each foreign library is given with its reason, as in "needs a: reason; b:
                 // reason", so one verdict names them all and not just the first.
                 for (const auto &[name, why] : facts.foreign) text += (text.empty() ? "" : "; ") + Printable(name) + ": " + why;
                 return Verdict{Result::Fail, "needs " + text, 1};
             });
         }},
        {"module.load", Group::Module,
         "The loader maps the module and its static initialisation and load notification return, as the runtime's "
         "process needs before any call.",
         kNeedsNothing, false, false, OwnsOps<Op::Load>,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // A load that did not return is not counted, so if none returns the verdict
                     // reads "not loaded".
                     if (event.op != Op::Load || !Returned(event)) return;
                     ++state.second;
                     // A result of 0 is the loader's refusal, and event.bytes then holds its
                     // message. A load marked kReplaced is counted but its 0 is not held against
                     // the module.
                     if (event.result == 0 && !event.Has(worker::kReplaced)) {
                         state.first.Add("the loader refused it: " + Printable(event.bytes) + " (scenario '" + world.scenario + "')");
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "load", "loads"), "not loaded");
                 });
         }},
        {"module.thread-attach", Group::Module,
         "A thread started while the module is loaded starts and ends within the timeout: the loader runs the module's "
         "thread notifications on it, and one that hangs there (a DllMain waiting on a lock) stalls the runtime's threads.",
         kNeedsNothing, false, false, OwnsOps<Op::ThreadAttach>,
         [](const Settings &) {
             return Judging(
                 std::uint64_t{0},
                 [](std::uint64_t &threads, const Event &event, const World &) {
                     // This handler adds no fault; it only counts the threads that came back.
                     if (event.op == Op::ThreadAttach && Returned(event)) ++threads;
                 },
                 [](std::uint64_t &threads, const World &) {
                     // The Faults are empty, so the verdict rests on the count alone: zero threads
                     // gives the "no thread started" text.
                     return Faults{}.Give(false, threads, Count(threads, "thread started and ended", "threads started and ended"),
                                          "no thread started while loaded");
                 });
         }},
    };
}

}  // namespace host::check
