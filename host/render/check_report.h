// The check's results for people and for CI: text (failures first, the frame
// times drawn), JSON, JUnit, and annotations in the form CI services read;
// and the list of rules and scenarios.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/check/runner.h"

namespace host {

struct CheckShown {
    bool onlyFailed = false;  // only failures and warnings
    bool strict = false;
    bool color = false;       // marks in colour, for a terminal
    std::string version;      // the host's
    std::string platform;     // "linux64", "win64"
    // The frame budgets the rules judged by, in microseconds; none: not shown.
    std::optional<double> frameBudgetUs;
    std::optional<double> frameMaxUs;
};

// A budget with the precision it was given: 1000 as "1000", 0.25 as "0.25".
std::string BudgetText(double micros);

std::string CheckText(const check::CheckReport &report, const CheckShown &shown);
std::string CheckJson(const check::CheckReport &report, const CheckShown &shown);
std::string CheckJunit(const check::CheckReport &report, const CheckShown &shown);
std::string CheckAnnotations(const check::CheckReport &report, const CheckShown &shown);

std::string ListText(std::uint32_t frames);
std::string ListJson(std::uint32_t frames, const std::string &version);

}  // namespace host
