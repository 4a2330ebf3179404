#include "host/check/explore.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "host/common/names.h"
#include "host/platform/process.h"
#include "host/run/script.h"
#include "runtime/interface_versions.h"

namespace host::check {

namespace {

using worker::Side;
using worker::Statement;
using worker::StatementOp;
using Clock = std::chrono::steady_clock;

// A sequence's length before its stop, at least and at most.
constexpr std::uint32_t kLeastSteps = 6;
constexpr std::uint32_t kMostSteps = 36;
// Scripts played to shrink one failure, at most: each costs a worker.
constexpr std::uint32_t kMostShrinkPlays = 600;

// splitmix64: the same numbers on every machine and library, which the
// standard's distributions do not promise.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // From 0 to below - 1, each as likely.
    std::uint32_t Below(std::uint32_t below) {
        if (below <= 1) return 0;
        const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % below);
        std::uint64_t value = Next();
        while (value >= limit) value = Next();
        return static_cast<std::uint32_t>(value % below);
    }
    bool Percent(std::uint32_t percent) { return Below(100) < percent; }
    template <typename T, std::size_t N>
    const T &Pick(const T (&choices)[N]) {
        return choices[Below(static_cast<std::uint32_t>(N))];
    }

private:
    std::uint64_t state;
};

// What the runtime has done by a statement, for telling which calls it may make next.
struct Model {
    bool loaded = false;
    bool given[2] = {false, false};  // server, client: the factory was asked since the load
    bool up[2] = {false, false};     // between Init and Cleanup
    bool standby = false;

    static int SideOf(const Statement &statement) { return statement.side == Side::Server ? 0 : 1; }

    bool Allows(const Statement &s) const {
        switch (s.op) {
        case StatementOp::Load: return !loaded;
        case StatementOp::Unload:
        case StatementOp::Reload: return loaded && !up[0] && !up[1];
        case StatementOp::Factory: return loaded;
        case StatementOp::Init: return given[SideOf(s)] && !up[SideOf(s)];
        case StatementOp::Cleanup: return up[SideOf(s)];
        case StatementOp::Client: return up[1];
        case StatementOp::OnAnnounce: return true;
        case StatementOp::Standby: return up[0] && s.enter != standby;
        case StatementOp::Frames:
        case StatementOp::Activate:
        case StatementOp::Deactivate:
        case StatementOp::PowerOff:
        case StatementOp::Property:
        case StatementOp::Component:
        case StatementOp::State:
        case StatementOp::Haptic:
        case StatementOp::DebugRequest:
        case StatementOp::Pose:
        case StatementOp::Versions:
        case StatementOp::Lookups:
        case StatementOp::BlockStandby: return up[0];
        default: return false;  // the check's own steps are no call the runtime makes
        }
    }

    void Apply(const Statement &s) {
        switch (s.op) {
        case StatementOp::Load:
        case StatementOp::Unload:
        case StatementOp::Reload:
            *this = Model{};
            loaded = s.op != StatementOp::Unload;
            break;
        case StatementOp::Factory:
            if (s.name == vr::IServerTrackedDeviceProvider_Version) given[0] = true;
            if (s.name == vr::IClientTrackedDeviceProvider_Version) given[1] = true;
            break;
        case StatementOp::Init: up[SideOf(s)] = true; break;
        case StatementOp::Cleanup:
            up[SideOf(s)] = false;
            if (s.side == Side::Server) standby = false;
            break;
        case StatementOp::Standby: standby = s.enter; break;
        default: break;
        }
    }
};

Statement Make(StatementOp op) {
    Statement statement;
    statement.op = op;
    return statement;
}

Statement OnSide(StatementOp op, Side side) {
    Statement statement = Make(op);
    statement.side = side;
    return statement;
}

Statement Factory(Side side) {
    Statement statement = Make(StatementOp::Factory);
    statement.name = side == Side::Server ? vr::IServerTrackedDeviceProvider_Version : vr::IClientTrackedDeviceProvider_Version;
    return statement;
}

Statement AllDevices(StatementOp op) {
    Statement statement = Make(op);
    statement.all = true;
    return statement;
}

// Short runs most often, and now and then long ones, for devices that come after thousands of frames.
Statement Frames(Random &random) {
    Statement statement = Make(StatementOp::Frames);
    const std::uint32_t kind = random.Below(10);
    if (kind < 4) {
        statement.count = 1 + random.Below(10);
    } else if (kind < 7) {
        statement.count = 10 + random.Below(190);
    } else if (kind < 9) {
        statement.count = 200 + random.Below(2300);
    }  // else: --frames
    return statement;
}

// Ids far apart, so that `all as ID` never gives one device's id to another.
Statement Activate(Random &random) {
    Statement statement = AllDevices(StatementOp::Activate);
    static const std::uint32_t kIds[] = {101, 201, 1001};
    if (random.Percent(50)) statement.id = random.Pick(kIds);
    return statement;
}

Statement Property(Random &random) {
    static const std::int32_t kIds[] = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1017, 1029, 2004, 3001, 3002, 3003, 0, -1, 12345};
    static const std::uint32_t kSizes[] = {0, 1, 4, 16, 64, 1024};
    Statement statement = AllDevices(StatementOp::Property);
    statement.property = random.Pick(kIds);
    statement.type = static_cast<std::uint8_t>(random.Below(kPropertyTypeCount));
    if (*statement.type == static_cast<std::uint8_t>(PropertyType::String) && random.Percent(50)) {
        statement.size = random.Pick(kSizes);
    }
    return statement;
}

Statement Component(Random &random) {
    static const char *const kNames[] = {vr::IVRControllerComponent_Version, vr::IVRDisplayComponent_Version,
                                         vr::IVRCameraComponent_Version, "IVRNoSuchComponent_001", ""};
    Statement statement = AllDevices(StatementOp::Component);
    statement.name = random.Pick(kNames);
    return statement;
}

Statement Haptic(Random &random) {
    static const std::uint32_t kMicroseconds[] = {0, 1, 1000, 65535};
    Statement statement = AllDevices(StatementOp::Haptic);
    statement.axis = random.Below(5);
    statement.microseconds = random.Pick(kMicroseconds);
    return statement;
}

Statement DebugRequest(Random &random) {
    static const char *const kTexts[] = {"", "status", "a request the module does not know"};
    static const std::uint32_t kSizes[] = {0, 1, 16, 4096};
    Statement statement = AllDevices(StatementOp::DebugRequest);
    statement.name = random.Pick(kTexts);
    statement.size = random.Pick(kSizes);
    return statement;
}

Statement Standby(bool enter) {
    Statement statement = Make(StatementOp::Standby);
    statement.enter = enter;
    return statement;
}

Statement OnAnnounce(bool activate) {
    Statement statement = Make(StatementOp::OnAnnounce);
    statement.enter = activate;
    return statement;
}

// One step the runtime may make where the model stands, chosen by weight.
Statement Step(Random &random, const Model &model) {
    struct Choice {
        std::uint32_t weight;
        Statement statement;
    };
    std::vector<Choice> choices;
    const auto offer = [&](std::uint32_t weight, Statement statement) {
        if (weight > 0 && model.Allows(statement)) choices.push_back(Choice{weight, std::move(statement)});
    };
    offer(200, Make(StatementOp::Load));
    offer(model.given[0] ? 1 : 60, Factory(Side::Server));
    offer(model.given[1] ? 1 : 40, Factory(Side::Client));
    offer(60, OnSide(StatementOp::Init, Side::Server));
    offer(30, OnSide(StatementOp::Init, Side::Client));
    offer(4, OnSide(StatementOp::Cleanup, Side::Server));
    offer(4, OnSide(StatementOp::Cleanup, Side::Client));
    offer(24, Frames(random));
    offer(6, Activate(random));
    offer(6, AllDevices(StatementOp::Deactivate));
    offer(3, AllDevices(StatementOp::PowerOff));
    offer(6, Property(random));
    offer(3, Component(random));
    offer(3, AllDevices(StatementOp::State));
    offer(3, Haptic(random));
    offer(3, DebugRequest(random));
    offer(4, AllDevices(StatementOp::Pose));
    offer(4, Standby(true));
    offer(8, Standby(false));
    offer(2, Make(StatementOp::BlockStandby));
    offer(2, Make(StatementOp::Versions));
    offer(4, Make(StatementOp::Lookups));
    offer(3, Make(StatementOp::Client));
    offer(3, OnAnnounce(random.Percent(50)));
    offer(2, Make(StatementOp::Reload));
    offer(1, Make(StatementOp::Unload));
    std::uint32_t total = 0;
    for (const Choice &choice : choices) total += choice.weight;
    std::uint32_t pick = random.Below(total);
    for (Choice &choice : choices) {
        if (pick < choice.weight) return std::move(choice.statement);
        pick -= choice.weight;
    }
    return choices.back().statement;  // not reached: on-announce is always offered
}

// The statements, each dropped that the runtime could not make where it now
// stands: what is left when one is taken out.
std::vector<Statement> Repaired(const std::vector<Statement> &statements) {
    std::vector<Statement> kept;
    Model model;
    for (const Statement &statement : statements) {
        if (!model.Allows(statement)) continue;
        model.Apply(statement);
        kept.push_back(statement);
    }
    return kept;
}

// What a failure is, to tell whether a smaller script fails the same way:
// the rule that fails and, for a crash, a hang or an exit, how and in which call.
struct Signature {
    const Rule *rule = nullptr;
    bool endedEarly = false;
    RunEnd end = RunEnd::Completed;
    std::uint8_t callOp = 0;
};

bool Fails(const Verdict &verdict, bool strict) {
    return verdict.result == Result::Fail || (strict && verdict.result == Result::Warn);
}

bool StoppedBySignal(const RunOutcome &outcome) { return outcome.end == RunEnd::Interrupted || outcome.end == RunEnd::StoppedByForce; }

std::optional<Signature> FailureOf(const PlayedScript &played, bool strict) {
    Signature signature;
    const RunOutcome &outcome = played.scenario.outcome;
    if (EndedEarly(outcome)) {
        signature.endedEarly = true;
        signature.end = outcome.end;
        signature.callOp = outcome.callOp;
        const Rule *owner = OwnerOf(outcome);
        for (const RuleResult &result : played.results) {
            if (result.rule == owner) signature.rule = owner;
        }
        if (signature.rule == nullptr) {
            for (const RuleResult &result : played.results) {
                if (!result.rule->overTheWhole && Fails(result.verdict, strict)) {
                    signature.rule = result.rule;
                    break;
                }
            }
        }
        return signature;
    }
    // A rule over the whole check passes when any scenario does: no one sequence fails it.
    for (const RuleResult &result : played.results) {
        if (!result.rule->overTheWhole && Fails(result.verdict, strict)) {
            signature.rule = result.rule;
            return signature;
        }
    }
    return std::nullopt;
}

const RuleResult *ResultOf(const PlayedScript &played, const Rule *rule) {
    for (const RuleResult &result : played.results) {
        if (result.rule == rule) return &result;
    }
    return nullptr;
}

bool SameFailure(const Signature &signature, const PlayedScript &played, bool strict) {
    const RunOutcome &outcome = played.scenario.outcome;
    if (signature.endedEarly != EndedEarly(outcome)) return false;
    if (signature.endedEarly && (outcome.end != signature.end || outcome.callOp != signature.callOp)) return false;
    if (signature.rule == nullptr) return true;
    const RuleResult *result = ResultOf(played, signature.rule);
    return result != nullptr && Fails(result->verdict, strict);
}

// The statements as the parser reads them, lines and texts set: what a
// candidate is played as is what check --script of its text plays.
std::vector<Statement> AsParsed(const std::vector<Statement> &statements) {
    auto parsed = run::ParseScript(ScriptText(statements), "explored");
    if (auto *script = std::get_if<std::vector<Statement>>(&parsed)) return std::move(*script);
    return statements;  // not reached: every statement the model allows parses
}

class Shrinker {
public:
    Shrinker(const ScriptPlayer &player, const Signature &signature, std::uint32_t frames, bool strict)
        : player(player), signature(signature), frames(frames), strict(strict) {}

    // The smallest script found that fails the same way.
    std::vector<Statement> Shrink(std::vector<Statement> statements) {
        failing = std::move(statements);
        tried.insert(ScriptText(failing));
        ShortestPrefix();
        for (bool changed = true; changed && plays < kMostShrinkPlays;) {
            changed = DropStatements();
            changed = ShortenFrames() || changed;
            changed = SimplifyArguments() || changed;
        }
        return failing;
    }

    std::uint32_t Plays() const { return plays; }
    // A stop signal ended the shrinking: the outcome that said so.
    const std::optional<RunOutcome> &Stopped() const { return stopped; }

private:
    // Plays the candidates in order, eight at a time, and keeps the first
    // that fails the same way: the same one however many workers run at once.
    bool TakeFirstFailing(std::vector<std::vector<Statement>> candidates) {
        std::vector<std::vector<Statement>> fresh;
        for (std::vector<Statement> &candidate : candidates) {
            if (candidate.empty() || !RuntimeMakes(candidate)) continue;
            if (!tried.insert(ScriptText(candidate)).second) continue;
            fresh.push_back(std::move(candidate));
        }
        const std::size_t batch = 8;
        for (std::size_t first = 0; first < fresh.size() && plays < kMostShrinkPlays; first += batch) {
            const std::size_t last = std::min(fresh.size(), first + batch);
            std::vector<NamedScript> scripts;
            for (std::size_t at = first; at < last; ++at) scripts.push_back(NamedScript{"shrinking", AsParsed(fresh[at])});
            const std::vector<PlayedScript> played = player.Play(scripts);
            plays += static_cast<std::uint32_t>(played.size());
            for (std::size_t at = 0; at < played.size(); ++at) {
                if (StoppedBySignal(played[at].scenario.outcome)) {
                    stopped = played[at].scenario.outcome;
                    plays = kMostShrinkPlays;
                    return false;
                }
                if (SameFailure(signature, played[at], strict)) {
                    failing = std::move(fresh[first + at]);
                    return true;
                }
            }
        }
        return false;
    }

    // Most failures stand at one place: what follows it is cut first, by halves.
    void ShortestPrefix() {
        std::size_t failingLength = failing.size();
        std::size_t passingLength = 0;
        while (failingLength - passingLength > 1 && plays < kMostShrinkPlays) {
            const std::size_t middle = passingLength + (failingLength - passingLength) / 2;
            if (TakeFirstFailing({std::vector<Statement>(failing.begin(), failing.begin() + static_cast<std::ptrdiff_t>(middle))})) {
                failingLength = failing.size();
            } else {
                passingLength = middle;
            }
        }
    }

    // Chunks of statements taken out, the largest first, with whatever
    // depended on them; one that still fails is kept and the chunk tried again.
    bool DropStatements() {
        bool changed = false;
        for (std::size_t chunk = std::max<std::size_t>(1, failing.size() / 2); chunk >= 1 && plays < kMostShrinkPlays;) {
            std::vector<std::vector<Statement>> candidates;
            for (std::size_t start = 0; start < failing.size(); start += chunk) {
                std::vector<Statement> without(failing.begin(), failing.begin() + static_cast<std::ptrdiff_t>(start));
                without.insert(without.end(), failing.begin() + static_cast<std::ptrdiff_t>(std::min(failing.size(), start + chunk)), failing.end());
                candidates.push_back(Repaired(without));
            }
            if (TakeFirstFailing(std::move(candidates))) {
                changed = true;
                chunk = std::min(chunk, std::max<std::size_t>(1, failing.size() / 2));
                continue;
            }
            if (chunk == 1) break;
            chunk /= 2;
        }
        return changed;
    }

    // Each frames statement given the fewest frames that still fail, found
    // by narrowing the range a batch of counts at a time.
    bool ShortenFrames() {
        bool changed = false;
        for (std::size_t at = 0; at < failing.size() && plays < kMostShrinkPlays; ++at) {
            if (failing[at].op != StatementOp::Frames) continue;
            if (failing[at].hz) {
                std::vector<Statement> unpaced = failing;
                unpaced[at].hz.reset();
                changed = TakeFirstFailing({unpaced}) || changed;
            }
            // The count a bare frames runs, written out: the same script, and one a run plays the same.
            if (!failing[at].count) {
                failing[at].count = frames;
                tried.insert(ScriptText(failing));
                changed = true;
            }
            std::uint32_t failsAt = *failing[at].count;
            std::uint32_t passesAt = 0;
            while (failsAt - passesAt > 1 && plays < kMostShrinkPlays) {
                std::vector<std::vector<Statement>> candidates;
                std::vector<std::uint32_t> counts;
                const std::uint32_t span = failsAt - passesAt;
                const std::uint32_t probes = std::min<std::uint32_t>(7, span - 1);
                for (std::uint32_t probe = 1; probe <= probes; ++probe) {
                    const auto count = static_cast<std::uint32_t>(passesAt + static_cast<std::uint64_t>(span) * probe / (probes + 1));
                    if (count <= passesAt || count >= failsAt || (!counts.empty() && counts.back() == count)) continue;
                    counts.push_back(count);
                    candidates.push_back(failing);
                    candidates.back()[at].count = count;
                }
                if (candidates.empty()) break;
                if (TakeFirstFailing(candidates)) {
                    const std::uint32_t count = *failing[at].count;
                    // Every count probed below the one that failed passed.
                    for (const std::uint32_t probed : counts) {
                        if (probed < count) passesAt = std::max(passesAt, probed);
                    }
                    failsAt = count;
                    changed = true;
                } else {
                    passesAt = counts.back();
                }
            }
        }
        return changed;
    }

    // Simpler arguments for each statement: no id of its own, the runtime's
    // own two-step read for a buffer size, the least request and pulse.
    bool SimplifyArguments() {
        bool changed = false;
        for (std::size_t at = 0; at < failing.size() && plays < kMostShrinkPlays; ++at) {
            const Statement &statement = failing[at];
            std::vector<std::vector<Statement>> candidates;
            const auto offer = [&](const auto &change) {
                std::vector<Statement> candidate = failing;
                change(candidate[at]);
                candidates.push_back(std::move(candidate));
            };
            switch (statement.op) {
            case StatementOp::Activate:
                if (statement.id) {
                    offer([](Statement &s) { s.id.reset(); });
                    if (*statement.id != 2) offer([](Statement &s) { s.id = 2; });
                }
                break;
            case StatementOp::Property:
                if (statement.size) offer([](Statement &s) { s.size.reset(); });
                break;
            case StatementOp::DebugRequest:
                if (!statement.name.empty()) offer([](Statement &s) { s.name.clear(); });
                if (statement.size.value_or(0) > 1) offer([](Statement &s) { s.size = 1; });
                break;
            case StatementOp::Haptic:
                if (statement.axis != 0 || statement.microseconds != 0) {
                    offer([](Statement &s) {
                        s.axis = 0;
                        s.microseconds = 0;
                    });
                }
                break;
            default: break;
            }
            changed = TakeFirstFailing(std::move(candidates)) || changed;
        }
        return changed;
    }

    const ScriptPlayer &player;
    Signature signature;
    std::uint32_t frames;
    bool strict;
    std::vector<Statement> failing;
    std::set<std::string> tried;
    std::uint32_t plays = 0;
    std::optional<RunOutcome> stopped;
};

std::uint64_t SequenceSeed(std::uint64_t seed, std::uint32_t index) {
    Random mix(seed ^ (std::uint64_t{index} * 0xD1B54A32D192ED03ULL));
    return mix.Next();
}

// One line of a script, for evidence that must stay one line: the script
// language takes ';' between statements.
std::string OneLine(const std::vector<Statement> &statements) {
    std::string line;
    for (const Statement &statement : statements) line += (line.empty() ? "" : "; ") + run::StatementText(statement);
    return line;
}

std::string Plural(std::size_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Each rule's worst verdict over the scripts played, as RunCheck keeps it.
void Keep(std::vector<RuleResult> &kept, const PlayedScript &played) {
    for (std::size_t index = 0; index < kept.size() && index < played.results.size(); ++index) {
        const RuleResult &candidate = played.results[index];
        RuleResult &into = kept[index];
        if ((into.scenario.empty() && into.verdict.evidence.empty()) || VerdictReplaces(*into.rule, candidate.verdict, into.verdict)) {
            into = candidate;
        }
    }
}

}  // namespace

std::vector<Statement> ExploreSequence(std::uint64_t seed, std::uint32_t index) {
    Random random(SequenceSeed(seed, index));
    std::vector<Statement> sequence;
    Model model;
    const std::uint32_t steps = kLeastSteps + random.Below(kMostSteps - kLeastSteps + 1);
    // Devices left waiting from the start, now and then: the runtime's calls before any Activate.
    if (random.Percent(20)) sequence.push_back(OnAnnounce(false));
    for (std::uint32_t step = 0; step < steps; ++step) {
        Statement statement = Step(random, model);
        model.Apply(statement);
        sequence.push_back(std::move(statement));
    }
    // Most sequences stop as the runtime stops; the others end where they are.
    if (random.Percent(70)) {
        for (const Side side : {Side::Server, Side::Client}) {
            if (model.up[side == Side::Server ? 0 : 1]) sequence.push_back(OnSide(StatementOp::Cleanup, side));
        }
        if (model.loaded) sequence.push_back(Make(StatementOp::Unload));
    }
    return AsParsed(sequence);
}

bool RuntimeMakes(const std::vector<Statement> &statements) {
    Model model;
    for (const Statement &statement : statements) {
        if (!model.Allows(statement)) return false;
        model.Apply(statement);
    }
    return true;
}

std::string ScriptText(const std::vector<Statement> &statements) {
    std::string text;
    for (const Statement &statement : statements) text += run::StatementText(statement) + "\n";
    return text;
}

namespace {

// A failure shrunk, written out and played once more as the user will play it.
struct Shrunk {
    ExploreFound found;
    std::optional<PlayedScript> replay;  // the written script, played as check --script plays it
    bool reproduced = false;
    std::optional<RunOutcome> stopped;  // a stop signal ended it
};

Shrunk ShrinkFailure(const ScriptPlayer &player, const ExploreRun &run, const Signature &signature, std::uint32_t index,
                     const std::vector<Statement> &sequence) {
    const bool strict = run.check.settings.strict;
    Shrinker shrinker(player, signature, run.check.frames, strict);
    std::vector<Statement> shrunk = shrinker.Shrink(sequence);
    // A bare frames runs the check's --frames and a run's own: written out, it runs the same in both.
    for (Statement &statement : shrunk) {
        if (statement.op == StatementOp::Frames && !statement.count) statement.count = run.check.frames;
    }
    Shrunk result;
    ExploreFound &found = result.found;
    found.sequence = index;
    found.rule = signature.rule;
    found.original = ScriptText(sequence);
    found.originalStatements = sequence.size();
    found.endsEarly = signature.endedEarly;
    const std::string name = "explore " + std::to_string(index) + ", shrunk";
    const std::string header = "# zendrel-host check --explore: sequence " + std::to_string(index) + " of --seed " + std::to_string(run.seed) +
                               (signature.rule != nullptr ? " fails " + std::string(signature.rule->name) : "") +
                               "\n# replay: zendrel-host check --script FILE MODULE" +
                               (signature.endedEarly ? " (and zendrel-host --script FILE MODULE)" : "") + "\n";
    // Played as check --script plays the file: the same lines, so the same evidence.
    const auto written = [&](const std::vector<Statement> &statements) {
        auto parsed = run::ParseScript(header + ScriptText(statements), name);
        return std::get_if<std::vector<Statement>>(&parsed) != nullptr ? std::get<std::vector<Statement>>(std::move(parsed)) : statements;
    };
    const auto playOne = [&](const std::vector<Statement> &statements, bool asRun) -> std::optional<PlayedScript> {
        std::vector<PlayedScript> played = player.Play({NamedScript{name, written(statements)}}, asRun);
        if (played.empty()) return std::nullopt;
        if (StoppedBySignal(played.front().scenario.outcome)) result.stopped = played.front().scenario.outcome;
        return std::move(played.front());
    };
    result.stopped = shrinker.Stopped();
    if (!result.stopped) result.replay = playOne(shrunk, false);
    result.reproduced = result.replay && SameFailure(signature, *result.replay, strict);
    const Signature ends{nullptr, true, signature.end, signature.callOp};
    if (result.reproduced && signature.endedEarly) {
        const std::optional<PlayedScript> asRun = playOne(shrunk, true);
        found.runReproduces = asRun && SameFailure(ends, *asRun, strict);
        if (!found.runReproduces && !result.stopped) {
            // A run makes no lookups after its frames: where the crash is in one, the script makes them.
            std::vector<Statement> looked;
            for (const Statement &statement : shrunk) {
                looked.push_back(statement);
                if (statement.op == StatementOp::Frames) looked.push_back(Make(StatementOp::Lookups));
            }
            std::optional<PlayedScript> again = playOne(looked, false);
            const std::optional<PlayedScript> againAsRun = playOne(looked, true);
            if (again && againAsRun && SameFailure(signature, *again, strict) && SameFailure(ends, *againAsRun, strict)) {
                shrunk = looked;
                result.replay = std::move(again);
                found.runReproduces = true;
            } else if (asRun) {
                found.runEnd = EndedEarly(asRun->scenario.outcome) ? DescribeEnd(asRun->scenario.outcome) : "it runs to its end";
            }
        }
    }
    found.plays = shrinker.Plays();
    found.script = header + ScriptText(shrunk);
    found.statements = shrunk.size();
    if (result.replay) {
        found.outcome = result.replay->scenario.outcome;
        if (const RuleResult *rule = ResultOf(*result.replay, signature.rule)) found.verdict = rule->verdict;
    }
    if (signature.rule == nullptr) found.verdict = Verdict{Result::Fail, DescribeEnd(found.outcome), 1};
    found.evidence = found.verdict.evidence;
    found.verdict.evidence += " (found by sequence " + std::to_string(index) + " of --seed " + std::to_string(run.seed) + ", shrunk from " +
                              Plural(found.originalStatements, "statement", "statements") + " to " + std::to_string(found.statements) + ": " +
                              OneLine(shrunk) + ")";
    return result;
}

// The verdicts of a failure that did not come again, without it.
PlayedScript WithoutFailures(PlayedScript played, bool strict) {
    for (RuleResult &result : played.results) {
        if (Fails(result.verdict, strict)) result.verdict = Verdict{Result::Skip, "not judged: its failure did not come again", 0};
    }
    return played;
}

}  // namespace

std::variant<ExploreReport, Failure> Explore(const ExploreRun &run) {
    const auto started = Clock::now();
    const ScriptPlayer player(run.check);
    if (player.Problem()) return *player.Problem();
    const bool strict = run.check.settings.strict;
    const process::StopSignalScope stopSignals;
    // Shrinking a failure that then does not come again is given up after this many.
    constexpr int kMostShrinks = 3;

    ExploreReport report;
    report.seed = run.seed;
    report.sequences = run.sequences;
    CheckReport &check = report.check;
    check.modulePath = player.ModulePath();
    std::vector<RuleResult> kept;
    for (const Rule *rule : player.Taken()) kept.push_back(RuleResult{rule, Verdict{}, "", 1});
    std::set<std::uint64_t> serials;
    const auto stop = [&](int signal) {
        check.interrupted = true;
        check.stopSignal = signal;
    };
    const auto unconfirmed = [&](std::uint32_t index, const Signature &signature, const PlayedScript &played, const char *how) {
        report.unconfirmed.push_back("sequence " + std::to_string(index) + " failed " +
                                     (signature.rule != nullptr ? std::string(signature.rule->name) : DescribeEnd(played.scenario.outcome)) + " " + how);
    };

    // A batch at a time, in the order of the sequences: the first that fails is the same whatever the batch.
    constexpr std::uint32_t kBatch = 16;
    int shrinks = 0;
    for (std::uint32_t first = 1; first <= run.sequences && !report.found && !check.interrupted && shrinks < kMostShrinks; first += kBatch) {
        const std::uint32_t last = std::min(run.sequences, first + kBatch - 1);
        std::vector<NamedScript> scripts;
        for (std::uint32_t index = first; index <= last; ++index) {
            scripts.push_back(NamedScript{"explore " + std::to_string(index), ExploreSequence(run.seed, index)});
        }
        const std::vector<PlayedScript> played = player.Play(scripts);
        for (std::size_t at = 0; at < played.size() && !report.found && !check.interrupted && shrinks < kMostShrinks; ++at) {
            const PlayedScript &each = played[at];
            const auto index = first + static_cast<std::uint32_t>(at);
            if (StoppedBySignal(each.scenario.outcome)) {
                stop(each.scenario.outcome.signal);
                break;
            }
            ++report.played;
            check.scenarios.push_back(each.scenario);
            serials.insert(each.serials.begin(), each.serials.end());
            const std::optional<Signature> signature = FailureOf(each, strict);
            if (!signature) {
                Keep(kept, each);
                continue;
            }
            // Played again on its own: a failure that does not come again (a frame slowed by the
            // workers beside it) is no fault the sequence shows.
            const std::vector<PlayedScript> again = player.Play({scripts[at]});
            if (!again.empty() && StoppedBySignal(again.front().scenario.outcome)) {
                stop(again.front().scenario.outcome.signal);
                break;
            }
            if (again.empty() || !SameFailure(*signature, again.front(), strict)) {
                unconfirmed(index, *signature, each, "once and passed when played again on its own");
                Keep(kept, WithoutFailures(again.empty() ? each : again.front(), strict));
                continue;
            }
            ++shrinks;
            Shrunk shrunk = ShrinkFailure(player, run, *signature, index, scripts[at].statements);
            if (shrunk.stopped) {
                stop(shrunk.stopped->signal);
                Keep(kept, WithoutFailures(each, strict));
                break;
            }
            if (!shrunk.reproduced) {
                unconfirmed(index, *signature, each, "twice, but its shrunk script did not fail again");
                Keep(kept, WithoutFailures(each, strict));
                continue;
            }
            Keep(kept, each);
            check.scenarios.push_back(shrunk.replay->scenario);
            for (RuleResult &result : kept) {
                if (result.rule != signature->rule) continue;
                result.verdict = shrunk.found.verdict;
                result.verdict.result = Result::Fail;
                result.scenario = shrunk.replay->scenario.name;
            }
            report.found = std::move(shrunk.found);
        }
    }

    if (!report.found && shrinks >= kMostShrinks) {
        report.unconfirmed.push_back("stopped after " + std::to_string(shrinks) + " failures that did not come again once shrunk");
    }
    for (RuleResult &result : kept) {
        if (result.scenario.empty() && result.verdict.evidence.empty()) {
            result.verdict = Verdict{Result::Skip, check.interrupted ? "not judged: interrupted" : "no sequence judged it", 0};
        }
        if (strict && result.verdict.result == Result::Warn) {
            result.verdict.result = Result::Fail;
            result.verdict.evidence += " (a failure with --strict)";
        }
    }
    check.results = std::move(kept);
    check.devices = serials.size();
    check.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return report;
}

}  // namespace host::check
