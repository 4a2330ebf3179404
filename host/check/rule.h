// A rule of the check: the runtime's contract for any module of this
// interface generation, one entry each. The entry holds everything the rule
// is: its name, its group, its sentence, what it needs of a scenario, which
// of the runtime's calls are its own (a crash or a hang inside one fails it),
// and its judge. Nothing else spells a rule's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/module_file/exported_symbol.h"
#include "host/supervisor/outcome.h"
#include "host/worker/protocol.h"

namespace host::check {

class World;

enum class Group : std::uint8_t {
    Module, Factory, Versions, Providers, Frames, Announce, Devices, Properties, Poses, Components, Log, Abi, Unload,
};
const char *GroupName(Group group);

enum class Result : std::uint8_t { Pass, Fail, Warn, Skip };
const char *ResultName(Result result);
// Fail above Warn above Pass above Skip: the worse of two results.
int Rank(Result result);

// What a scenario must have shown before a rule can be judged in it.
enum Need : unsigned {
    kNeedsNothing = 0,
    kNeedsDevice = 1u << 0,        // a device announced and found
    kNeedsActiveDevice = 1u << 1,  // a device activated with 0
    kNeedsClient = 1u << 2,        // a client provider
};

struct Verdict {
    Result result = Result::Skip;
    std::string evidence;
    std::uint64_t judged = 0;  // how many things it judged: the scenario with the most gives a pass's words
};

// What the module file showed before anything was loaded.
struct ModuleFacts {
    std::vector<std::string> exports;
    std::vector<ExportedSymbol> symbols;                      // the exports, with how the loader binds each
    std::vector<std::string> needed;                          // libraries, as the file names them
    std::vector<std::pair<std::string, std::string>> foreign;  // the ones a runtime's process may lack, and why
    std::string librariesUnread;                              // why the file's libraries could not be read
};

// The options a judge reads.
struct Settings {
    double frameBudgetUs = 1000.0;
    double frameMaxUs = 11111.0;
    std::uint32_t requireDevices = 0;
    bool strict = false;
    const ModuleFacts *facts = nullptr;
};

// Judges one scenario, event by event, all the way; then gives its verdict.
class Judge {
public:
    virtual ~Judge() = default;
    virtual void See(const worker::Event &event, const World &world) = 0;
    virtual Verdict Finish(const World &world) = 0;
};

// Frame and query times in microseconds, for the histogram a rule shows.
struct Timing {
    std::string rule;
    double p50 = 0, p99 = 0, most = 0;
    std::uint32_t mostFrame = 0;  // the frame of the longest, for a frame time
    std::uint64_t count = 0;
    std::vector<std::uint32_t> bins;  // equal widths from 0 to most
};

// A judge that also has times to show.
class TimedJudge : public Judge {
public:
    virtual Timing Times() const = 0;
};

struct Rule {
    const char *name;
    Group group;
    const char *sentence;
    unsigned needs;
    bool warning;  // a warning rule: its faults warn, and fail only with --strict
    // Judged over the whole check: it passes when any scenario passes it (a
    // device announced in any). Otherwise the worst scenario's verdict stands.
    bool overTheWhole;
    // Whether the call a worker ended in (its crash, hang, exit or exception) is this rule's.
    bool (*owns)(const RunOutcome &outcome);
    std::unique_ptr<Judge> (*make)(const Settings &settings);
};

// Every rule, by group, in the order they are listed.
const std::vector<Rule> &Rules();
const Rule *FindRule(std::string_view name);
// The rule a worker's end belongs to, or null when no rule owns its call.
const Rule *OwnerOf(const RunOutcome &outcome);

// Each group's rules, from its file of judges.
std::vector<Rule> ModuleRules();
std::vector<Rule> FactoryRules();
std::vector<Rule> VersionRules();
std::vector<Rule> ProviderRules();
std::vector<Rule> FrameRules();
std::vector<Rule> AnnounceRules();
std::vector<Rule> DeviceRules();
std::vector<Rule> PropertyRules();
std::vector<Rule> PoseRules();
std::vector<Rule> ComponentRules();
std::vector<Rule> LogRules();
std::vector<Rule> AbiRules();
std::vector<Rule> UnloadRules();

// Owning a call by its operation, the shape most rules' owns takes.
template <worker::Op... Ops>
bool OwnsOps(const RunOutcome &outcome) {
    return ((outcome.callOp == static_cast<std::uint8_t>(Ops)) || ...);
}

}  // namespace host::check
