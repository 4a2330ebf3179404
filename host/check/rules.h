// The rules a driver module is checked against: the runtime's contract for
// any module of this interface generation. Each has a stable name, a group
// (the rules run together in one worker), and one sentence for --list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::check {

enum class Group : std::uint8_t {
    Module, Factory, Versions, Providers, Frames, Announcements, Properties, Poses, Components, Unload,
};
const char *GroupName(Group group);

enum class Result : std::uint8_t { Pass, Fail, Warn, Skip };
const char *ResultName(Result result);

struct Rule {
    const char *name;
    Group group;
    const char *what;
};

const std::vector<Rule> &Rules();
// Null for a name no rule has.
const Rule *FindRule(const std::string &name);

struct RuleResult {
    std::string name;
    Result result = Result::Skip;
    std::string evidence;
};

// Frame or query times in microseconds, summarised in the worker.
struct Timing {
    std::string name;  // the rule they belong to
    double p50 = 0, p99 = 0, most = 0;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> bins;  // equal widths from 0 to most
};

}  // namespace host::check
