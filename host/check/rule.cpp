/*
 * Joins the rule lists of the separate groups into one table and answers lookups on it, by a
 * rule's name or by the way a worker ended. It also turns groups and results into text and puts
 * results in order of severity. Both lookups hand out pointers into the table, which is built once
 * and then left unchanged.
 */
#include "host/check/rule.h"

namespace host::check {

const char *GroupName(Group group) {
    switch (group) {
    case Group::Module: return "module";
    case Group::Factory: return "factory";
    case Group::Versions: return "versions";
    case Group::Providers: return "providers";
    case Group::Frames: return "frames";
    case Group::Announce: return "announce";
    case Group::Devices: return "devices";
    case Group::Properties: return "properties";
    case Group::Poses: return "poses";
    case Group::Components: return "components";
    case Group::Log: return "log";
    case Group::Abi: return "abi";
    case Group::Unload: return "unload";
    }
    return "?";
}

const char *ResultName(Result result) {
    switch (result) {
    case Result::Pass: return "pass";
    case Result::Fail: return "fail";
    case Result::Warn: return "warn";
    case Result::Skip: return "skip";
    }
    return "?";
}

// Only the order of the numbers counts: a Warn (2) outranks a Pass (1), and a Skip (0) outranks
// nothing.
int Rank(Result result) {
    switch (result) {
    case Result::Fail: return 3;
    case Result::Warn: return 2;
    case Result::Pass: return 1;
    case Result::Skip: return 0;
    }
    return 0;
}

const std::vector<Rule> &Rules() {
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> all;
        // This is the order of the finished table and also the order in which OwnerOf asks, so
        // moving a group can change which rule gets an end that two of them claim.
        for (std::vector<Rule> (*group)() : {ModuleRules, FactoryRules, VersionRules, ProviderRules, FrameRules, AnnounceRules,
                                              DeviceRules, PropertyRules, PoseRules, ComponentRules, LogRules, AbiRules, UnloadRules}) {
            std::vector<Rule> some = group();
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }();
    return rules;
}

const Rule *FindRule(std::string_view name) {
    for (const Rule &rule : Rules()) {
        if (name == rule.name) return &rule;
    }
    return nullptr;
}

const Rule *OwnerOf(const RunOutcome &outcome) {
    // An end outside any call may still be a rule's (frames.no-crash takes the module's own threads').
    for (const Rule &rule : Rules()) {
        // A null owns means the rule claims no ends; the first rule to claim one gets it.
        if (rule.owns != nullptr && rule.owns(outcome)) return &rule;
    }
    return nullptr;
}

}  // namespace host::check
