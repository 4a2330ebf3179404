// The check as the user runs it: every chosen scenario in a worker of its
// own (several at once), every rule judging every event of each, a crash or
// a hang the failure of the rule whose call it was, and each rule's worst
// verdict over all of them, named with its scenario.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/check/rule.h"
#include "host/check/scenarios.h"
#include "host/module_file/module_locator.h"
#include "host/supervisor/supervisor.h"

namespace host::check {

// Which rules and scenarios a check takes.
struct Filters {
    std::vector<std::regex> only, skip, scenarios;
    bool Takes(const std::string &rule) const;
    bool TakesScenario(const std::string &scenario) const;
};

struct CheckRun {
    LocatedModule module;
    Settings settings;
    Filters filters;
    std::uint32_t frames = 3000;
    std::uint32_t repeat = 1;
    double timeoutSeconds = 10.0;
    std::uint64_t memoryLimit = 0;
    bool inProcess = false;
    // A user's script in place of the scenarios: its statements and its name.
    std::optional<std::vector<worker::Statement>> script;
    std::string scriptName;
    // Also told every event of each scenario, with the scenario's number and
    // name (a trace); null for none. [called from the scenario's reader]
    std::function<supervisor::Listener *(std::size_t, const std::string &)> listenerFor;
    // Told how each scenario's worker ended, by the same number.
    std::function<void(std::size_t, const RunOutcome &)> ended;
};

struct RuleResult {
    const Rule *rule = nullptr;
    Verdict verdict;
    std::string scenario;  // where the verdict came from; empty for none
    std::uint32_t run = 1;  // with --repeat: the run it came in
};

struct ScenarioResult {
    std::string name;
    RunOutcome outcome;
    std::uint64_t events = 0;
    std::size_t processesEnded = 0;
    double seconds = 0;
};

struct CheckReport {
    std::string modulePath;
    std::vector<RuleResult> results;  // the rules taken, in their order
    std::vector<ScenarioResult> scenarios;
    std::vector<Timing> timings;
    std::uint32_t runs = 1;
    double seconds = 0;
    bool interrupted = false;
    int stopSignal = 0;
    std::size_t devices = 0;  // serials announced, over every scenario
};

// Bad input (the file, a script that cannot run) is a Failure before anything runs.
std::variant<CheckReport, Failure> RunCheck(const CheckRun &run);

// Whether a verdict from a later scenario replaces the one kept for a rule,
// as RunCheck keeps each rule's worst (a rule over the whole: its best).
bool VerdictReplaces(const Rule &rule, const Verdict &candidate, const Verdict &kept);

// Whether a worker's end is one no rule can judge past: a crash, a hang, an exit.
bool EndedEarly(const RunOutcome &outcome);

// A script as a scenario: its name and its statements.
struct NamedScript {
    std::string name;
    std::vector<worker::Statement> statements;
};

// One script played as a scenario of its own: how its worker ended, and
// each rule's verdict in it alone, as RunCheck judges a scenario.
struct PlayedScript {
    ScenarioResult scenario;
    std::vector<RuleResult> results;  // the rules taken, in their order
    std::set<std::uint64_t> serials;  // announced in it, as digests
};

// Plays scripts as RunCheck plays its scenarios (several at once, the rules
// the run's filters take judging every event), for a caller that decides
// from one script's verdicts what to play next. The module file is read
// once, when it is made, and held for its life.
class ScriptPlayer {
public:
    explicit ScriptPlayer(const CheckRun &run);
    ~ScriptPlayer();
    ScriptPlayer(const ScriptPlayer &) = delete;
    ScriptPlayer &operator=(const ScriptPlayer &) = delete;

    // Why the module cannot be played (the file's own fault), or none.
    const std::optional<Failure> &Problem() const;
    const std::vector<const Rule *> &Taken() const;
    const std::string &ModulePath() const;
    // Each script in a worker of its own, the results in the scripts' order.
    // asRun: as a run plays a script (no lookups after each frames, no
    // allocations counted), to see whether a crash comes there the same way.
    std::vector<PlayedScript> Play(const std::vector<NamedScript> &scripts, bool asRun = false) const;

    struct Held;

private:
    std::unique_ptr<Held> held;
};

}  // namespace host::check
