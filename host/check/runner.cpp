/*
 * Plays scripts against a driver module in supervised workers and turns what happened into
 * verdicts on the rules. Each script becomes a job, a supervisor starts a worker with it, and
 * every event that comes back goes through Played, which updates the scenario's world and then
 * shows the event to the judges. After Wait, Judged puts the worker's end and a judge's finding
 * together. RunCheck folds those verdicts over scenarios and repeats into one report, while
 * ScriptPlayer hands them back script by script. Both keep the same order within a batch: Start
 * for all, Go for all, then Wait and judge one by one.
 */
#include "host/check/runner.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include "host/check/world.h"
#include "host/module_file/libraries.h"
#include "host/module_file/module_file.h"
#include "host/platform/process.h"
#include "host/run/script.h"

namespace host::check {

namespace {

using Clock = std::chrono::steady_clock;

// One scenario as it runs: its world and a judge of every rule taken.
class Played final : public supervisor::Listener {
public:
    // One judge is made per rule, in the order of rules, so judges[i] belongs to rules[i];
    // RunCheck and Play find them by that index. The extra listener is not owned and has to
    // outlive the scenario.
    Played(std::string name, const std::vector<const Rule *> &rules, const Settings &settings, supervisor::Listener *also)
        : world(std::move(name)), also(also) {
        for (const Rule *rule : rules) judges.push_back(rule->make(settings));
    }
    void Event(const worker::Event &event) override {
        ++events;
        // The world takes the event first, so a judge sees the state as the event left it, not as
        // it was before.
        world.Apply(event);
        for (const std::unique_ptr<Judge> &judge : judges) judge->See(event, world);
        if (also != nullptr) also->Event(event);
    }
    // Output lines go to the extra listener alone: no judge sees them and they do not count as
    // events.
    void Output(bool standardError, const std::string &line, std::uint32_t frame, Phase phase) override {
        if (also != nullptr) also->Output(standardError, line, frame, phase);
    }

    World world;
    std::vector<std::unique_ptr<Judge>> judges;
    supervisor::Listener *also;
    std::uint64_t events = 0;
};

// Every need that is set must hold, so needs of 0 are met by any world. The flags read here last
// for the whole scenario and are not reset by a second load.
bool NeedsMet(unsigned needs, const World &world) {
    if ((needs & kNeedsDevice) != 0 && !world.anyDevice) return false;
    if ((needs & kNeedsActiveDevice) != 0 && !world.anyActiveDevice) return false;
    if ((needs & kNeedsClient) != 0 && !world.anyClient) return false;
    return true;
}

// The evidence of a skip, asked for by Judged once NeedsMet has said no.
std::string NeedsWords(unsigned needs) {
    if ((needs & kNeedsActiveDevice) != 0) return "no device was activated";
    if ((needs & kNeedsDevice) != 0) return "no device was announced";
    if ((needs & kNeedsClient) != 0) return "the module has no client provider";
    return "nothing to judge";
}

// An interruption comes from outside the module, so it is no more an early end than a completed
// run is.
bool Ended(const RunOutcome &outcome) { return outcome.end != RunEnd::Completed && outcome.end != RunEnd::Interrupted; }

// Whether a verdict from a later scenario is to replace the one kept.
bool Better(const Rule &rule, const Verdict &candidate, const Verdict &kept) {
    const int a = Rank(candidate.result);
    const int b = Rank(kept.result);
    if (rule.overTheWhole) {
        // Any pass wins; a fault only stands where nothing passed.
        if ((candidate.result == Result::Pass) != (kept.result == Result::Pass)) return candidate.result == Result::Pass;
        // Reached when both passed or neither did. Two passes rank alike, so the one kept first
        // stays.
        return a > b;
    }
    // At equal rank the kept verdict stays, and with it the name of the earlier scenario. Between
    // two passes the one that judged more wins: 40 judged replaces 12, but 12 does not replace
    // another 12.
    if (a != b) return a > b;
    return candidate.result == Result::Pass && candidate.judged > kept.judged;
}

// The cores this process may run on, not the machine's: more workers than
// that would preempt each other's frames and time the scheduler, not the module.
unsigned UsableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails where the kernel's mask is wider than cpu_set_t; the plain core count at the
    // end then serves instead.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#elif defined(_WIN32)
    DWORD_PTR mine = 0;
    DWORD_PTR system = 0;
    // A mask of 0 tells nothing about the cores, so it is passed over just as a failed call is.
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) != 0 && mine != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit, so the loop runs once per allowed core: 1011 goes
        // to 1010, 1000 and 0, which counts 3.
        for (; mine != 0; mine &= mine - 1) ++count;
        return count;
    }
#endif
    // This may be 0 where the number cannot be found out; Parallel turns that into 2.
    return std::thread::hardware_concurrency();
}

// How many workers share a batch. In-process play takes one at a time; otherwise the cores are
// held between 2 and 8, so a single core still gives 2 and 32 cores give 8.
std::size_t Parallel(bool inProcess) {
    if (inProcess) return 1;
    const unsigned cores = UsableCores();
    return std::clamp<std::size_t>(cores == 0 ? 2 : cores, 2, 8);
}

// Gathers what the file itself tells, before any worker starts. Callers point their settings at
// the result, so it must stay in place for as long as judges use those settings.
ModuleFacts FactsOf(const ModuleFile &file) {
    ModuleFacts facts;
    facts.exports = file.Exports();
    facts.symbols = file.Symbols();
    const LibraryVerdict libraries = ClassifyLibraries(file);
    facts.needed = libraries.needed;
    for (const ForeignLibrary &foreign : libraries.foreign) facts.foreign.emplace_back(foreign.name, foreign.reason);
    return facts;
}

// The job for one worker. With asRun the allocation count, the lookups after frames and the frame
// times are all switched off together; RunCheck passes false, and Play leaves the choice to its
// caller.
worker::Job JobFor(const ModuleFile &file, const CheckRun &run, std::vector<worker::Statement> script, bool asRun) {
    worker::Job job;
    job.moduleFile = file.Path();
    job.identity = file.Identity();
    job.installFolder = run.module.installFolder;
    job.script = std::move(script);
    job.frames = run.frames;
    job.countAllocations = !asRun;
    job.lookupsAfterFrames = !asRun;
    job.measureFrames = !asRun;
    return job;
}

supervisor::Settings WatchFor(const CheckRun &run) {
    supervisor::Settings watch;
    watch.timeoutSeconds = run.timeoutSeconds;
    watch.keepModuleOutput = false;
    watch.memoryLimit = run.memoryLimit;
    watch.inProcess = run.inProcess;
    return watch;
}

// A rule's verdict in one scenario: its judge's, unless the worker ended in
// a call the rule owns, or ended before the rule could judge.
Verdict Judged(const Rule &rule, Judge &judge, const World &world, const RunOutcome &outcome) {
    // An end on no call while the module was gone is what it left running: the unload's.
    RunOutcome owned = outcome;
    // A callOp of 0 means no call was under way, and loads above 0 leaves out a worker that ended
    // before its first load succeeded. Only the copy changes, so the end is still described as it
    // came.
    if (owned.callOp == 0 && world.loads > 0 && !world.loaded) owned.phase = Phase::Unload;
    const Rule *owner = Ended(outcome) ? OwnerOf(owned) : nullptr;
    const std::string end = Ended(outcome) ? DescribeEnd(outcome) : "";
    Verdict verdict = judge.Finish(world);
    // The owner is compared by address, so rule must be the listed rule itself and not a copy. The
    // worker's end overrides whatever the judge found, even a pass.
    if (owner == &rule) return Verdict{Result::Fail, end + " (scenario '" + world.scenario + "')", 1};
    // Only the evidence changes here: the rule stays skipped but names the end as the cause. A
    // Fail or Warn the judge reached before the end is left as it is.
    if (!end.empty() && verdict.result == Result::Skip) {
        verdict.evidence = "not judged: " + end + " (scenario '" + world.scenario + "')";
    } else if (verdict.result == Result::Pass && !NeedsMet(rule.needs, world)) {
        // A pass without the device or client the rule needs would prove nothing, so it becomes a
        // skip with 0 judged. Fail and Warn are not held to the needs.
        verdict = Verdict{Result::Skip, NeedsWords(rule.needs), 0};
    }
    return verdict;
}

}  // namespace

// Patterns are searched for anywhere in the name, so "pose" also takes a rule that merely contains
// it. An empty only takes every rule, and a match in skip wins over one in only.
bool Filters::Takes(const std::string &rule) const {
    const auto matches = [&](const std::regex &pattern) { return std::regex_search(rule, pattern); };
    if (!only.empty() && std::none_of(only.begin(), only.end(), matches)) return false;
    return std::none_of(skip.begin(), skip.end(), matches);
}

bool Filters::TakesScenario(const std::string &scenario) const {
    return scenarios.empty() ||
           std::any_of(scenarios.begin(), scenarios.end(), [&](const std::regex &pattern) { return std::regex_search(scenario, pattern); });
}

// Reads the file, settles scenarios and rules, then plays them batch by batch and round by round.
// Within a round each rule keeps one verdict by Better; between rounds the higher rank is kept. An
// interruption still gives a report, with the unjudged rules skipped.
std::variant<CheckReport, Failure> RunCheck(const CheckRun &run) {
    const auto started = Clock::now();
    const ModuleFile file(run.module.file);
    if (std::optional<Failure> failure = file.AsFailure()) return *std::move(failure);
    const ModuleFacts facts = FactsOf(file);
    Settings settings = run.settings;
    // The settings point at the local facts, which therefore have to live until the last judge is
    // gone.
    settings.facts = &facts;

    // The scenarios as statements, each checked before anything runs.
    std::vector<std::pair<std::string, std::vector<worker::Statement>>> chosen;
    // A user's script stands alone, and the scenario filters are not applied to it; the rule
    // filters still are.
    if (run.script) {
        chosen.emplace_back(run.scriptName, *run.script);
    } else {
        for (const check::Scenario &scenario : Scenarios(run.frames)) {
            if (!run.filters.TakesScenario(scenario.name)) continue;
            auto parsed = run::ParseScript(scenario.script, "scenario " + scenario.name, true);
            if (const auto *failure = std::get_if<Failure>(&parsed)) return *failure;
            chosen.emplace_back(scenario.name, std::get<std::vector<worker::Statement>>(std::move(parsed)));
        }
    }
    std::vector<const Rule *> rules;
    for (const Rule &rule : Rules()) {
        // The address is kept, not a copy: Judged compares it with the owner, and the report
        // carries it to the caller.
        if (run.filters.Takes(rule.name)) rules.push_back(&rule);
    }

    CheckReport report;
    report.modulePath = file.Path();
    report.runs = run.repeat;
    std::vector<RuleResult> worst(rules.size());
    for (std::size_t index = 0; index < rules.size(); ++index) worst[index].rule = rules[index];
    std::vector<RuleResult> kept(rules.size());
    std::vector<Timing> keptTimes(rules.size());
    // Gathered over every scenario and round, so a device announced in all of them is counted
    // once.
    std::set<std::uint64_t> serials;

    const process::StopSignalScope stopSignals;
    const std::size_t parallel = Parallel(run.inProcess);
    // The scenarios that mostly wait (paced frames, a sleep) join the first
    // batch beside its share of the cores, as they take little of them;
    // they come last in it, as its outcomes are read in order.
    std::vector<std::vector<std::size_t>> batches;
    std::vector<std::size_t> waiting;
    for (std::size_t at = 0; at < chosen.size(); ++at) {
        const bool waits = std::any_of(chosen[at].second.begin(), chosen[at].second.end(), [](const worker::Statement &statement) {
            return statement.op == worker::StatementOp::Sleep || statement.op == worker::StatementOp::Settle ||
                   (statement.op == worker::StatementOp::Frames && statement.hz);
        });
        if (waits && !run.inProcess) {
            waiting.push_back(at);
            continue;
        }
        if (batches.empty() || batches.back().size() >= parallel) batches.emplace_back();
        batches.back().push_back(at);
    }
    // With nothing chosen, or only waiting scenarios, no batch exists yet, and front() below needs
    // one.
    if (batches.empty()) batches.emplace_back();
    batches.front().insert(batches.front().end(), waiting.begin(), waiting.end());
    for (std::uint32_t round = 1; round <= run.repeat && !report.interrupted; ++round) {
        // Every round starts empty. No scenario and no evidence together mark a rule that has no
        // verdict so far.
        for (std::size_t index = 0; index < rules.size(); ++index) kept[index] = RuleResult{rules[index], Verdict{}, "", round};
        for (std::size_t batch = 0; batch < batches.size() && !report.interrupted; ++batch) {
            // Declared before the supervisors so that it is destroyed after them: each supervisor
            // holds a reference to its Played as listener.
            std::vector<std::unique_ptr<Played>> scenarios;
            std::vector<std::unique_ptr<supervisor::Supervisor>> supervisors;
            const supervisor::Settings watch = WatchFor(run);
            // Every worker of the batch is forked before the supervisor has threads of its own.
            for (const std::size_t at : batches[batch]) {
                // Numbers run on through the rounds: with 18 scenarios chosen, index 3 has number
                // 3 in round 1 and 21 in round 2. The ended callback uses the same sum.
                supervisor::Listener *also =
                    run.listenerFor ? run.listenerFor(at + (round - 1) * chosen.size(), chosen[at].first) : nullptr;
                scenarios.push_back(std::make_unique<Played>(chosen[at].first, rules, settings, also));
                supervisors.push_back(std::make_unique<supervisor::Supervisor>(watch, *scenarios.back()));
                supervisors.back()->Start(JobFor(file, run, chosen[at].second, false));
            }
            const auto began = Clock::now();
            for (const auto &supervisor : supervisors) supervisor->Go();
            for (std::size_t at = 0; at < supervisors.size(); ++at) {
                // From here at is a place in the batch, no longer an index into chosen;
                // batches[batch][at] leads back to that.
                const RunOutcome outcome = supervisors[at]->Wait();
                if (run.ended) run.ended(batches[batch][at] + (round - 1) * chosen.size(), outcome);
                Played &scenario = *scenarios[at];
                report.scenarios.push_back(ScenarioResult{scenario.world.scenario, outcome, scenario.events, supervisors[at]->ProcessesEnded(),
                                                          std::chrono::duration<double>(Clock::now() - began).count()});
                // An interrupted scenario stays in the report but is not judged. The loop goes on
                // so that the other workers of the batch are waited for too; the loops around it
                // then stop.
                if (outcome.end == RunEnd::Interrupted || outcome.end == RunEnd::StoppedByForce) {
                    report.interrupted = true;
                    report.stopSignal = outcome.signal;
                    continue;
                }
                serials.insert(scenario.world.allSerials.begin(), scenario.world.allSerials.end());
                for (std::size_t index = 0; index < rules.size(); ++index) {
                    const Rule &rule = *rules[index];
                    Verdict verdict = Judged(rule, *scenario.judges[index], scenario.world, outcome);
                    RuleResult &into = kept[index];
                    // The first verdict is taken whatever it is, as the empty one has nothing to
                    // be compared with.
                    if (into.scenario.empty() && into.verdict.evidence.empty() ? true : Better(rule, verdict, into.verdict)) {
                        into.verdict = std::move(verdict);
                        into.scenario = scenario.world.scenario;
                        // The times shown are those of the scenario the verdict came from.
                        if (const auto *timed = dynamic_cast<const TimedJudge *>(scenario.judges[index].get()); timed != nullptr && round == 1) {
                            keptTimes[index] = timed->Times();
                            keptTimes[index].rule = rule.name;
                        }
                    }
                }
            }
        }
        for (std::size_t index = 0; index < rules.size(); ++index) {
            RuleResult &result = kept[index];
            if (result.scenario.empty() && result.verdict.evidence.empty()) {
                result.verdict = Verdict{Result::Skip, report.interrupted ? "not judged: interrupted" : "no scenario judged it", 0};
            }
            // Done after the scenarios are merged, so Better still saw a Warn, but before the
            // rounds are compared, where it weighs as a Fail.
            if (settings.strict && result.verdict.result == Result::Warn) {
                result.verdict.result = Result::Fail;
                result.verdict.evidence += " (a failure with --strict)";
            }
            // A tie keeps the earlier round, so the run named in the evidence is the first that
            // came out this badly.
            if (round == 1 || Rank(result.verdict.result) > Rank(worst[index].verdict.result)) worst[index] = result;
        }
    }
    for (RuleResult &result : worst) {
        if (run.repeat > 1 && (result.verdict.result == Result::Fail || result.verdict.result == Result::Warn)) {
            result.verdict.evidence += " (run " + std::to_string(result.run) + " of " + std::to_string(run.repeat) + ")";
        }
    }
    for (const Timing &timing : keptTimes) {
        // A count of 0 means no times were kept for the rule, as when its judge takes none.
        if (timing.count > 0) report.timings.push_back(timing);
    }
    report.results = std::move(worst);
    report.devices = serials.size();
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return report;
}

}  // namespace host::check

namespace host::check {

bool VerdictReplaces(const Rule &rule, const Verdict &candidate, const Verdict &kept) { return Better(rule, candidate, kept); }

bool EndedEarly(const RunOutcome &outcome) { return Ended(outcome); }

// Everything Play needs between calls. The settings point at facts in the same object, so a Held
// must not be copied or moved once set up; the player keeps it behind a pointer.
struct ScriptPlayer::Held {
    explicit Held(const CheckRun &run) : run(run), file(run.module.file) {}
    CheckRun run;
    ModuleFile file;
    std::optional<Failure> problem;
    ModuleFacts facts;
    Settings settings;
    std::vector<const Rule *> rules;
};

// With a bad file the constructor stops early and leaves the rules empty; Problem then tells why,
// and Play returns nothing.
ScriptPlayer::ScriptPlayer(const CheckRun &run) : held(std::make_unique<Held>(run)) {
    held->problem = held->file.AsFailure();
    if (held->problem) return;
    held->facts = FactsOf(held->file);
    held->settings = run.settings;
    held->settings.facts = &held->facts;
    for (const Rule &rule : Rules()) {
        if (run.filters.Takes(rule.name)) held->rules.push_back(&rule);
    }
}

ScriptPlayer::~ScriptPlayer() = default;

const std::optional<Failure> &ScriptPlayer::Problem() const { return held->problem; }
const std::vector<const Rule *> &ScriptPlayer::Taken() const { return held->rules; }
const std::string &ScriptPlayer::ModulePath() const { return held->file.Path(); }

// Batches are filled in the scripts' order, waiting ones included: 10 scripts at 4 in parallel go
// as 4, 4 and 2. Verdicts are not merged, and Play itself turns no Warn into a Fail.
std::vector<PlayedScript> ScriptPlayer::Play(const std::vector<NamedScript> &scripts, bool asRun) const {
    std::vector<PlayedScript> played;
    if (held->problem) return played;
    const std::size_t parallel = Parallel(held->run.inProcess);
    const supervisor::Settings watch = WatchFor(held->run);
    for (std::size_t first = 0; first < scripts.size(); first += parallel) {
        const std::size_t last = std::min(scripts.size(), first + parallel);
        // As in RunCheck, the supervisors below refer to these and have to be destroyed first.
        std::vector<std::unique_ptr<Played>> scenarios;
        std::vector<std::unique_ptr<supervisor::Supervisor>> supervisors;
        for (std::size_t at = first; at < last; ++at) {
            scenarios.push_back(std::make_unique<Played>(scripts[at].name, held->rules, held->settings, nullptr));
            supervisors.push_back(std::make_unique<supervisor::Supervisor>(watch, *scenarios.back()));
            supervisors.back()->Start(JobFor(held->file, held->run, scripts[at].statements, asRun));
        }
        const auto began = Clock::now();
        for (const auto &supervisor : supervisors) supervisor->Go();
        for (std::size_t at = 0; at < supervisors.size(); ++at) {
            const RunOutcome outcome = supervisors[at]->Wait();
            Played &scenario = *scenarios[at];
            PlayedScript result;
            result.scenario = ScenarioResult{scenario.world.scenario, outcome, scenario.events, supervisors[at]->ProcessesEnded(),
                                             std::chrono::duration<double>(Clock::now() - began).count()};
            result.serials = scenario.world.allSerials;
            for (std::size_t index = 0; index < held->rules.size(); ++index) {
                const Rule &rule = *held->rules[index];
                result.results.push_back(RuleResult{&rule, Judged(rule, *scenario.judges[index], scenario.world, outcome),
                                                    scenario.world.scenario, 1});
            }
            played.push_back(std::move(result));
        }
    }
    return played;
}

}  // namespace host::check
