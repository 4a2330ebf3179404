#include "host/cli/check_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "host/module_file/module_locator.h"
#include "host/platform/terminal.h"
#include "host/common/text_escape.h"

namespace host::check {

namespace {

std::size_t Width(const std::vector<RuleResult> &results) {
    std::size_t width = 0;
    for (const RuleResult &result : results) width = std::max(width, result.name.size());
    return width;
}

bool Shown(const CheckOptions &options, const RuleResult &result) {
    return !options.onlyFailed || result.result == Result::Fail;
}

std::string Histogram(const Timing &timing) {
    static const char ramp[] = " .:-=+*#";
    std::uint32_t most = 0;
    for (const std::uint32_t bin : timing.bins) most = std::max(most, bin);
    std::string line;
    for (const std::uint32_t bin : timing.bins) {
        const double share = most == 0 || bin == 0 ? 0.0 : std::log1p(bin) / std::log1p(most);
        line += bin == 0 ? ' ' : ramp[std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(share * 7.0)))];
    }
    return "[" + line + "]";
}

struct Counts {
    std::size_t pass = 0, fail = 0, warn = 0, skip = 0;
};

Counts Count(const CheckReport &report) {
    Counts counts;
    for (const RuleResult &result : report.results) {
        switch (result.result) {
        case Result::Pass: ++counts.pass; break;
        case Result::Fail: ++counts.fail; break;
        case Result::Warn: ++counts.warn; break;
        case Result::Skip: ++counts.skip; break;
        }
    }
    return counts;
}

}  // namespace

std::string ListText() {
    std::size_t width = 0;
    for (const Rule &rule : Rules()) width = std::max(width, std::strlen(rule.name));
    std::string text;
    for (const Rule &rule : Rules()) {
        text += rule.name + std::string(width + 2 - std::strlen(rule.name), ' ') + rule.what + "\n";
    }
    return text;
}

std::string CheckText(const CheckReport &report, const CheckOptions &options, bool terminal) {
    std::vector<RuleResult> results = report.results;
    if (terminal) {
        std::stable_sort(results.begin(), results.end(), [](const RuleResult &a, const RuleResult &b) {
            const auto order = [](Result r) { return r == Result::Fail ? 0 : r == Result::Warn ? 1 : 2; };
            return order(a.result) < order(b.result);
        });
    }
    const std::size_t width = Width(results);
    std::string text;
    for (const RuleResult &result : results) {
        if (!Shown(options, result)) continue;
        std::string mark = ResultName(result.result);
        if (result.result == Result::Fail) mark = "FAIL";
        mark.resize(6, ' ');
        text += mark + result.name + std::string(width + 2 - result.name.size(), ' ') + Printable(result.evidence) + "\n";
        if (terminal) {
            for (const Timing &timing : report.timings) {
                if (timing.name != result.name || timing.count == 0) continue;
                char line[160];
                std::snprintf(line, sizeof line, "      %*s  p50 %.1f us  p99 %.1f us  max %.1f us  0 %s %.0f us\n", static_cast<int>(width), "",
                              timing.p50, timing.p99, timing.most, Histogram(timing).c_str(), timing.most);
                text += line;
            }
        }
    }
    const Counts counts = Count(report);
    char summary[256];
    std::snprintf(summary, sizeof summary, "%llu rules: %llu passed, %llu failed, %llu warned, %llu skipped%s in %.2f s\n",
                  static_cast<unsigned long long>(report.results.size()), static_cast<unsigned long long>(counts.pass),
                  static_cast<unsigned long long>(counts.fail), static_cast<unsigned long long>(counts.warn),
                  static_cast<unsigned long long>(counts.skip),
                  report.runs > 1 ? (" over " + std::to_string(report.runs) + " runs").c_str() : "", report.seconds);
    text += "\n" + Printable(report.modulePath) + "\n" + summary;
    return text;
}

std::string CheckJson(const CheckReport &report, const CheckOptions &options) {
    nlohmann::json document;
    document["module"] = report.modulePath;
    document["runs"] = report.runs;
    document["strict"] = options.strict;
    document["seconds"] = report.seconds;
    nlohmann::json rules = nlohmann::json::array();
    for (const RuleResult &result : report.results) {
        if (!Shown(options, result)) continue;
        const Rule *rule = FindRule(result.name);
        rules.push_back({{"name", result.name},
                         {"group", rule != nullptr ? GroupName(rule->group) : ""},
                         {"result", ResultName(result.result)},
                         {"evidence", result.evidence}});
    }
    document["rules"] = rules;
    nlohmann::json timings = nlohmann::json::array();
    for (const Timing &timing : report.timings) {
        timings.push_back({{"rule", timing.name}, {"count", timing.count}, {"p50_us", timing.p50}, {"p99_us", timing.p99},
                           {"max_us", timing.most}, {"bins", timing.bins}});
    }
    document["timings"] = timings;
    const Counts counts = Count(report);
    document["summary"] = {{"pass", counts.pass}, {"fail", counts.fail}, {"warn", counts.warn}, {"skip", counts.skip}};
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string CheckJunit(const CheckReport &report, const CheckOptions &options) {
    const auto escape = [](const std::string &raw) {
        std::string text;
        for (const char c : Printable(raw)) {
            switch (c) {
            case '&': text += "&amp;"; break;
            case '<': text += "&lt;"; break;
            case '>': text += "&gt;"; break;
            case '"': text += "&quot;"; break;
            default: text += c;
            }
        }
        return text;
    };
    // The suite counts the test cases it holds, which --only-failed thins.
    CheckReport shown = report;
    shown.results.clear();
    for (const RuleResult &result : report.results) {
        if (Shown(options, result)) shown.results.push_back(result);
    }
    const Counts counts = Count(shown);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    char head[256];
    std::snprintf(head, sizeof head,
                  "  <testsuite name=\"zendrel-host check\" tests=\"%llu\" failures=\"%llu\" skipped=\"%llu\" time=\"%.3f\">\n",
                  static_cast<unsigned long long>(shown.results.size()), static_cast<unsigned long long>(counts.fail),
                  static_cast<unsigned long long>(counts.skip), report.seconds);
    text += head;
    for (const RuleResult &result : report.results) {
        if (!Shown(options, result)) continue;
        const Rule *rule = FindRule(result.name);
        text += "    <testcase classname=\"" + std::string(rule != nullptr ? GroupName(rule->group) : "") + "\" name=\"" + escape(result.name) + "\"";
        const std::string evidence = escape(result.evidence);
        switch (result.result) {
        case Result::Pass: text += "><system-out>" + evidence + "</system-out></testcase>\n"; break;
        case Result::Warn: text += "><system-out>warning: " + evidence + "</system-out></testcase>\n"; break;
        case Result::Fail: text += "><failure message=\"" + evidence + "\"/></testcase>\n"; break;
        case Result::Skip: text += "><skipped message=\"" + evidence + "\"/></testcase>\n"; break;
        }
    }
    return text + "  </testsuite>\n</testsuites>\n";
}

int RunCheckCommand(const CheckOptions &options, const std::string &builtModule) {
    const auto fail = [](const Failure &failure) {
        std::fprintf(stderr, "zendrel-host: %s\n", Printable(failure.message).c_str());
        return static_cast<int>(failure.code);
    };
    if (options.list) {
        const std::string text = ListText();
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return static_cast<int>(ExitCode::Internal);
        return 0;
    }
    auto located = LocateModule(options.module.value_or(builtModule));
    if (const auto *failure = std::get_if<Failure>(&located)) return fail(*failure);
    auto outcome = RunCheck(options, std::get<LocatedModule>(located));
    if (const auto *failure = std::get_if<Failure>(&outcome)) return fail(*failure);
    const CheckReport &report = std::get<CheckReport>(outcome);
    if (options.junit) {
        std::FILE *file = std::fopen(options.junit->c_str(), "wb");
        const std::string xml = CheckJunit(report, options);
        if (file == nullptr || std::fputs(xml.c_str(), file) < 0 || std::fclose(file) != 0) {
            return fail(Failure{ExitCode::Internal, *options.junit + ": could not write the JUnit file"});
        }
    }
    const std::string text = options.json ? CheckJson(report, options) : CheckText(report, options, TakesEscapes(stdout));
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return static_cast<int>(ExitCode::Internal);
    const bool anyFailed = std::any_of(report.results.begin(), report.results.end(), [](const RuleResult &r) { return r.result == Result::Fail; });
    return static_cast<int>(anyFailed ? ExitCode::RulesFailed : ExitCode::Ok);
}

}  // namespace host::check
