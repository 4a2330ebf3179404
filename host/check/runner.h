// The check as the user runs it: each rule group in a worker of its own (or
// all in this process), crashes and hangs turned into the failing rule's
// evidence, groups whose prerequisite failed skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "host/check/rules.h"
#include "host/common/exit_codes.h"
#include "host/module_file/module_locator.h"

namespace host::check {

struct CheckOptions {
    std::optional<std::string> module;
    bool json = false;
    std::optional<std::string> junit;
    bool list = false;
    std::optional<std::string> only, skip;
    bool onlyFailed = false;
    bool strict = false;
    std::uint32_t repeat = 1;
    std::uint32_t frames = 3000;
    double frameBudgetUs = 1000.0;
    double timeoutSeconds = 10.0;
    bool inProcess = false;
    bool help = false;
};

struct CheckReport {
    std::string modulePath;
    std::vector<RuleResult> results;  // in the rules' order, the selected ones only
    std::vector<Timing> timings;
    std::uint32_t runs = 1;
    double seconds = 0;
};

// Whether the rule is chosen by --only and --skip.
bool Selected(const CheckOptions &options, const std::string &rule);

// The module is checked as a file first: bad input is a Failure with its own code.
std::variant<CheckReport, Failure> RunCheck(const CheckOptions &options, const LocatedModule &module);

// The worker's entry, for argv as main() got it when IsCheckWorker.
bool IsCheckWorker(int argc, char **argv);
int RunCheckWorker(int argc, char **argv);

}  // namespace host::check
