/*
 * Renders a finished check report as a string in one of four forms, plain text, JSON, JUnit XML or
 * CI annotations, and lists the known rules and scenarios as text or JSON. The report is read and
 * not changed; a form that sorts or filters works on a copy or skips entries as it goes. Text,
 * JSON and JUnit share one filter for the rules they list, while annotations pick failures and
 * warnings by themselves. Evidence passes through the escaping of its form before it joins the
 * output.
 */
#include "host/render/check_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/common/text_escape.h"
#include "host/render/json_text.h"

namespace host {

namespace {

using check::Result;
using check::RuleResult;

// Without onlyFailed everything is shown; with it, warnings stay beside the failures, and passes
// and skips drop out.
bool Shown(const CheckShown &shown, const RuleResult &result) {
    return !shown.onlyFailed || result.verdict.result == Result::Fail || result.verdict.result == Result::Warn;
}

struct Counts {
    std::size_t pass = 0, fail = 0, warn = 0, skip = 0;
};

Counts Count(const std::vector<RuleResult> &results) {
    Counts counts;
    for (const RuleResult &result : results) {
        switch (result.verdict.result) {
        case Result::Pass: ++counts.pass; break;
        case Result::Fail: ++counts.fail; break;
        case Result::Warn: ++counts.warn; break;
        case Result::Skip: ++counts.skip; break;
        }
    }
    return counts;
}

// Gives "1 frame" but "0 frames" and "2 frames".
std::string Plural(std::size_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Micros(double value, int decimals = 1) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f us", decimals, value);
    return text;
}

// The decimals a budget was given with, at least one: a time compared with
// it is shown as finely, or 0.26 would read as 0.3 beside a budget of 0.25.
int DecimalsOf(double budget) {
    // Counts the characters after the point: "0.25" has 4 characters with the point at 1, so 4 - 1
    // - 1 = 2. A whole number such as "1000" gives 1, and so does exponent form, where the
    // exponent's characters would be counted as decimals.
    const std::string text = BudgetText(budget);
    const std::size_t point = text.find('.');
    return point == std::string::npos || text.find('e') != std::string::npos ? 1 : std::max(1, static_cast<int>(text.size() - point - 1));
}

// Sixteen bins of frame times on one line: how many frames took how long,
// the scale logarithmic so that a few slow frames still show.
std::string Histogram(const check::Timing &timing) {
    // Eight steps, indexed 0 to 7; the blank at 0 is kept for bins without frames.
    static const char ramp[] = " .:-=+*#";
    std::uint32_t most = 0;
    for (const std::uint32_t bin : timing.bins) most = std::max(most, bin);
    std::string line;
    for (const std::uint32_t bin : timing.bins) {
        const double share = most == 0 || bin == 0 ? 0.0 : std::log1p(bin) / std::log1p(most);
        // With 1000 frames in the fullest bin, a bin of 100 has a share of log 101 / log 1001,
        // about 0.67, which times 7 rounds to 5 and draws '+'. The lower bound of 1 keeps a lone
        // frame visible: beside a bin of 100000, its share rounds to 0 and would otherwise draw as
        // empty.
        line += bin == 0 ? ' ' : ramp[std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(share * 7.0)))];
    }
    // The bins split the span from 0 to the slowest frame evenly, so a slowest frame of 160 us in
    // 16 bins makes each 10 us wide.
    const double width = timing.bins.empty() ? 0 : timing.most / static_cast<double>(timing.bins.size());
    return "0 us [" + line + "] " + Micros(timing.most) + "   (" + std::to_string(timing.bins.size()) + " bins of " + Micros(width) +
           "; frames in each: ' ' none, '.' fewest to '#' most, log scale)";
}

// The four marks are four letters each, which CheckText relies on when it pads them to a column
// and cuts them back to colour them.
const char *Mark(Result result) {
    switch (result) {
    case Result::Pass: return "pass";
    case Result::Fail: return "FAIL";
    case Result::Warn: return "warn";
    case Result::Skip: return "skip";
    }
    return "?";
}

// Terminal sequences for green, bold red, yellow and faint. Each stays in force until a reset,
// which CheckText writes after the mark.
const char *Colour(Result result) {
    switch (result) {
    case Result::Pass: return "\x1b[32m";
    case Result::Fail: return "\x1b[1;31m";
    case Result::Warn: return "\x1b[33m";
    case Result::Skip: return "\x1b[2m";
    }
    return "";
}

// Escapes both kinds of quote as well, since the result goes into attribute values and not just
// between tags. One pass over the characters means the '&' of an entity just added is not escaped
// again.
std::string XmlEscaped(const std::string &raw) {
    std::string text;
    for (const char c : Printable(raw)) {
        switch (c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        case '\'': text += "&apos;"; break;
        default: text += c;
        }
    }
    return text;
}

// The annotation's own escapes: a message may not break its line, a title
// not its fields.
std::string AnnotationEscaped(const std::string &raw, bool property) {
    std::string text;
    for (const char c : Printable(raw)) {
        switch (c) {
        // The escape sign itself has to be escaped, or evidence holding the characters "%0A" would
        // be read back as a line break. "50%" becomes "50%25".
        case '%': text += "%25"; break;
        case '\r': text += "%0D"; break;
        case '\n': text += "%0A"; break;
        // Colons and commas separate the fields before the message, so they are escaped in a title
        // and left readable in the message.
        case ':': text += property ? "%3A" : ":"; break;
        case ',': text += property ? "%2C" : ","; break;
        default: text += c;
        }
    }
    return text;
}

// Takes the first scenario of that name; a name not in the report, such as the empty one of a rule
// tied to no scenario, gives 0.
double SecondsOf(const check::CheckReport &report, const std::string &scenario) {
    for (const check::ScenarioResult &each : report.scenarios) {
        if (each.name == scenario) return each.seconds;
    }
    return 0;
}

// Splits at either kind of slash, whatever the platform, and returns a path without one whole.
std::string FileName(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string BudgetText(double micros) {
    // Sixteen digits read back as the decimal given, and print no more than it had.
    char text[48];
    std::snprintf(text, sizeof text, "%.16g", micros);
    // Some values need a seventeenth digit: the sum of 0.1 and 0.2 prints as 0.3 with sixteen,
    // which reads back as a different number, so it is printed again as 0.30000000000000004.
    if (std::strtod(text, nullptr) != micros) std::snprintf(text, sizeof text, "%.17g", micros);
    return text;
}

std::string CheckText(const check::CheckReport &report, const CheckShown &shown) {
    // A copy, so that sorting leaves the report in its own order for the other forms.
    std::vector<RuleResult> results = report.results;
    // Failures first, then warnings: what a reader came for.
    std::stable_sort(results.begin(), results.end(), [](const RuleResult &a, const RuleResult &b) {
        // Passes and skips share the last rank, and the stable sort keeps the report's order
        // within each rank.
        const auto order = [](Result r) { return r == Result::Fail ? 0 : r == Result::Warn ? 1 : 2; };
        return order(a.verdict.result) < order(b.verdict.result);
    });
    // Measured over every result, hidden ones too, so the columns stay in the same place with and
    // without the filter. It also keeps the padding below at two spaces or more.
    std::size_t width = 0;
    for (const RuleResult &result : results) width = std::max(width, std::strlen(result.rule->name));
    std::string text;
    for (const RuleResult &result : results) {
        if (!Shown(shown, result)) continue;
        std::string mark = Mark(result.verdict.result);
        mark.resize(6, ' ');
        // The colour codes take no columns on screen but do count in the string's length, so they
        // go around the four letters after the padding is settled. Both ways the mark fills six
        // columns.
        if (shown.color) mark = Colour(result.verdict.result) + mark.substr(0, 4) + "\x1b[0m  ";
        const std::string name = result.rule->name;
        text += mark + name + std::string(width + 2 - name.size(), ' ') + Printable(result.verdict.evidence) + "\n";
        for (const check::Timing &timing : report.timings) {
            // A timing belongs to the rule it names, so it is drawn under that rule's line and
            // hidden along with it. One with no frames has nothing to draw.
            if (timing.rule != name || timing.count == 0) continue;
            // Six columns of mark, the name column and its two spaces: the timing lines start
            // right under the evidence.
            const std::string indent(6 + width + 2, ' ');
            // With a budget of 0.25 the times get two decimals, so 0.26 shows as over it.
            const int decimals = shown.frameBudgetUs ? DecimalsOf(*shown.frameBudgetUs) : 1;
            std::string line = "RunFrame times: p50 " + Micros(timing.p50, decimals) + ", p99 " + Micros(timing.p99, decimals);
            if (shown.frameBudgetUs) line += " (budget " + BudgetText(*shown.frameBudgetUs) + " us)";
            line += ", max " + Micros(timing.most, decimals) + " in frame " + std::to_string(timing.mostFrame) + ", over " +
                    Plural(timing.count, "frame", "frames");
            text.append(indent).append(line).append("\n").append(indent).append(Histogram(timing)).append("\n");
        }
    }
    // Counted from the whole report, so the summary still tells how many rules passed when the
    // filter hides them.
    const Counts counts = Count(report.results);
    text += "\n" + Printable(report.modulePath) + "\n";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", report.seconds);
    text += Plural(report.results.size(), "rule", "rules") + ": " + std::to_string(counts.pass) + " passed, " + std::to_string(counts.fail) +
            " failed, " + std::to_string(counts.warn) + " warned, " + std::to_string(counts.skip) + " skipped in " + seconds + " over " +
            Plural(report.scenarios.size(), "scenario", "scenarios") + (report.runs > 1 ? " in " + Plural(report.runs, "run", "runs") : "") +
            "; " + (report.devices == 0 ? std::string("no device was announced") : Plural(report.devices, "device", "devices") + " announced") +
            "\n";
    if (report.interrupted) text += "interrupted: the rules no scenario finished are not judged\n";
    return text;
}

std::string CheckJson(const check::CheckReport &report, const CheckShown &shown) {
    Json document;
    document["format"] = "zendrel-host/check/1";
    document["version"] = shown.version;
    PutText(document, "module", report.modulePath);
    document["platform"] = shown.platform;
    document["strict"] = shown.strict;
    // A budget that was not set is written as null, so the key is there either way.
    document["frame_budget_us"] = shown.frameBudgetUs ? Number(*shown.frameBudgetUs) : Json(nullptr);
    document["frame_max_us"] = shown.frameMaxUs ? Number(*shown.frameMaxUs) : Json(nullptr);
    document["runs"] = report.runs;
    document["seconds"] = Number(report.seconds);
    document["interrupted"] = report.interrupted;
    document["devices"] = report.devices;
    Json scenarios = Json::array();
    for (const check::ScenarioResult &scenario : report.scenarios) {
        Json each{{"name", scenario.name}, {"seconds", Number(scenario.seconds)}, {"events", scenario.events}};
        PutText(each, "end", DescribeEnd(scenario.outcome));
        each["processes_ended"] = scenario.processesEnded;
        scenarios.push_back(std::move(each));
    }
    document["scenarios"] = scenarios;
    Json rules = Json::array();
    for (const RuleResult &result : report.results) {
        // The filter touches the list of rules alone; scenarios, timings and the summary below
        // still cover the whole check.
        if (!Shown(shown, result)) continue;
        Json rule{{"name", result.rule->name}, {"group", check::GroupName(result.rule->group)}, {"result", check::ResultName(result.verdict.result)}};
        PutText(rule, "evidence", result.verdict.evidence);
        // An empty scenario name means the result is tied to none, and null says so more plainly
        // than an empty string.
        rule["scenario"] = result.scenario.empty() ? Json(nullptr) : Json(result.scenario);
        rules.push_back(std::move(rule));
    }
    document["rules"] = rules;
    Json timings = Json::array();
    // Timings without frames are written too, with a count of 0, unlike in the text form.
    for (const check::Timing &timing : report.timings) {
        timings.push_back(Json{{"rule", timing.rule},
                               {"count", timing.count},
                               {"p50_us", Number(timing.p50)},
                               {"p99_us", Number(timing.p99)},
                               {"max_us", Number(timing.most)},
                               {"max_frame", timing.mostFrame},
                               {"bins", timing.bins}});
    }
    document["timings"] = timings;
    const Counts counts = Count(report.results);
    document["summary"] = {{"pass", counts.pass}, {"fail", counts.fail}, {"warn", counts.warn}, {"skip", counts.skip}};
    return Dumped(document);
}

std::string CheckJunit(const check::CheckReport &report, const CheckShown &shown) {
    // Filtered before counting, unlike in the other forms, because the totals in the suite's
    // header have to match the test cases written under it.
    std::vector<RuleResult> results;
    for (const RuleResult &result : report.results) {
        if (Shown(shown, result)) results.push_back(result);
    }
    const Counts counts = Count(results);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", report.seconds);
    const std::string suite = XmlEscaped(FileName(report.modulePath) + " (" + shown.platform + ")");
    // JUnit has no warning, so warnings are written as skipped cases and have to be counted as
    // such: 2 skips and 1 warning give skipped="3". The same totals serve both headers, as there
    // is a single suite.
    const std::string totals = "tests=\"" + std::to_string(results.size()) + "\" failures=\"" + std::to_string(counts.fail) +
                               "\" skipped=\"" + std::to_string(counts.skip + counts.warn) + "\" time=\"" + seconds + "\"";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"zendrel-host check\" " + totals + ">\n";
    text += "  <testsuite name=\"" + suite + "\" " + totals + ">\n";
    text += "    <properties>\n      <property name=\"zendrel-host\" value=\"" + XmlEscaped(shown.version) + "\"/>\n" +
            "      <property name=\"module\" value=\"" + XmlEscaped(report.modulePath) + "\"/>\n" +
            "      <property name=\"platform\" value=\"" + XmlEscaped(shown.platform) + "\"/>\n    </properties>\n";
    for (const RuleResult &result : results) {
        char time[32];
        // The time is that of the whole scenario, so rules judged in the same scenario repeat it,
        // and the cases may add up to more than the suite's own time.
        std::snprintf(time, sizeof time, "%.3f", SecondsOf(report, result.scenario));
        text += "    <testcase classname=\"" + suite + "." + check::GroupName(result.rule->group) + "\" name=\"" + XmlEscaped(result.rule->name) +
                "\" time=\"" + time + "\"";
        const std::string evidence = XmlEscaped(result.verdict.evidence);
        switch (result.verdict.result) {
        case Result::Pass: text += "><system-out>" + evidence + "</system-out></testcase>\n"; break;
        // The prefix is what tells a warning from a real skip, as both use the same element.
        case Result::Warn: text += "><skipped message=\"warning: " + evidence + "\"/></testcase>\n"; break;
        case Result::Fail: text += "><failure message=\"" + evidence + "\"/></testcase>\n"; break;
        case Result::Skip: text += "><skipped message=\"" + evidence + "\"/></testcase>\n"; break;
        }
    }
    return text + "  </testsuite>\n</testsuites>\n";
}

// The display options are left unnamed because none applies here: failures and warnings are
// annotated whatever the filter says, and passes and skips appear in the closing counts alone.
std::string CheckAnnotations(const check::CheckReport &report, const CheckShown &) {
    std::string text;
    for (const RuleResult &result : report.results) {
        if (result.verdict.result != Result::Fail && result.verdict.result != Result::Warn) continue;
        // A failure reads "::error title=rule (module file)::evidence". The title is escaped as a
        // field and the evidence as a message, which keeps each annotation on one line.
        text += std::string(result.verdict.result == Result::Fail ? "::error" : "::warning") + " title=" +
                AnnotationEscaped(std::string(result.rule->name) + " (" + FileName(report.modulePath) + ")", true) +
                "::" + AnnotationEscaped(result.verdict.evidence, false) + "\n";
    }
    const Counts counts = Count(report.results);
    text += Plural(report.results.size(), "rule", "rules") + ": " + std::to_string(counts.pass) + " passed, " + std::to_string(counts.fail) +
            " failed, " + std::to_string(counts.warn) + " warned, " + std::to_string(counts.skip) + " skipped\n";
    return text;
}

std::string ListText(std::uint32_t frames) {
    std::size_t width = 0;
    // Rules and scenarios are measured separately, so a long rule name does not push the scenario
    // sentences to the right.
    for (const check::Rule &rule : check::Rules()) width = std::max(width, std::strlen(rule.name));
    std::string text = "rules\n";
    for (const check::Rule &rule : check::Rules()) {
        text += "  " + std::string(rule.name) + std::string(width + 2 - std::strlen(rule.name), ' ') + rule.sentence + "\n";
    }
    text += "\nscenarios\n";
    const std::vector<check::Scenario> scenarios = check::Scenarios(frames);
    std::size_t named = 0;
    for (const check::Scenario &scenario : scenarios) named = std::max(named, scenario.name.size());
    for (const check::Scenario &scenario : scenarios) {
        text += "  " + scenario.name + std::string(named + 2 - scenario.name.size(), ' ') + scenario.sentence + "\n";
    }
    return text;
}

std::string ListJson(std::uint32_t frames, const std::string &version) {
    Json document;
    document["format"] = "zendrel-host/check-list/1";
    document["version"] = version;
    Json rules = Json::array();
    for (const check::Rule &rule : check::Rules()) {
        Json needs = Json::array();
        // The needs are bits that may be combined: a rule with the device and client bits lists
        // "device" and "client provider", and one with no bits gets an empty array.
        if ((rule.needs & check::kNeedsDevice) != 0) needs.push_back("device");
        if ((rule.needs & check::kNeedsActiveDevice) != 0) needs.push_back("active device");
        if ((rule.needs & check::kNeedsClient) != 0) needs.push_back("client provider");
        rules.push_back(Json{{"name", rule.name},
                             {"group", check::GroupName(rule.group)},
                             {"sentence", rule.sentence},
                             {"needs", needs},
                             {"warning", rule.warning}});
    }
    document["rules"] = rules;
    Json scenarios = Json::array();
    for (const check::Scenario &scenario : check::Scenarios(frames)) {
        // Carries each scenario's script as well, which the text list leaves out.
        scenarios.push_back(Json{{"name", scenario.name}, {"sentence", scenario.sentence}, {"script", scenario.script}});
    }
    document["scenarios"] = scenarios;
    return Dumped(document);
}

}  // namespace host
