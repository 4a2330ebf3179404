/*
 * Turns the words after `run` or `check` into a filled RunOptions or CheckOptions, or into a
 * Failure ready to print. A parse starts from a fresh options object and builds a table of rows
 * over it; ParseArguments then walks argv and each row's kind of value checks its text and stores
 * it straight into the field. What depends on several words together, such as the number of
 * modules, frames against rate or patterns joined, is tested only after that walk, so the order of
 * the options does not matter. The rows hold references into the options object, which must
 * therefore outlive its table.
 */
#include "host/cli/options.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <utility>

namespace host::cli {

namespace {

// --hz: a rate, bounded by the time one frame may take rather than by the
// rate itself, so that the least is exactly one frame a day.
struct Rate {
    using Type = double;
    std::string Describe() const {
        char least[32];
        // Rounded up at the tenth decimal, so that the rate shown is one Read accepts. With a day
        // of 86400 seconds, 1e10 / 86400 is 115740.74, which becomes 115741 and shows as
        // 0.0000115741; rounded down, 0.0000115740 would mean a frame slightly longer than a day
        // and be refused.
        std::snprintf(least, sizeof least, "%.10f", std::ceil(1e10 / kMostSecondsPerFrame) / 1e10);
        return "a plain decimal rate from " + std::string(least) + " (one frame a day) to " + ShowDecimal(kFastestHz) +
               " frames per second";
    }
    std::optional<std::string> Read(const char *text, double &out) const {
        const auto value = ParsePlainDecimal(text);
        // The lower bound is tested on the frame's duration, 1 / rate, not on the rounded figure
        // in the help. Zero is refused first, so the division sees only a rate above it.
        if (!value || *value <= 0.0 || *value > kFastestHz || 1.0 / *value > kMostSecondsPerFrame) {
            return Wants(Describe(), text);
        }
        out = *value;
        return std::nullopt;
    }
    std::string Show(double value) const { return ShowDecimal(value); }
};

// --memory-limit.
struct MemoryLimit {
    using Type = std::optional<std::uint64_t>;
    std::string Describe() const {
        return std::string("a size such as 512MiB or 4GiB, in ") + kSizeSuffixes + ", or 0 or none for no limit";
    }
    // Type is itself an optional, so "no limit" is a value like the others: a later
    // `--memory-limit none` undoes an earlier `--memory-limit 4GiB`.
    std::optional<std::string> Read(const char *text, Type &out) const {
        const std::string word = text;
        if (word == "0" || word == "none") {
            out = std::nullopt;
            return std::nullopt;
        }
        const auto bytes = ParseByteSize(word);
        // Only the exact words "0" and "none" lift the limit. A zero with a unit, such as 0MiB,
        // ends here as a refusal.
        if (!bytes || *bytes == 0) return Wants(Describe(), word);
        out = *bytes;
        return std::nullopt;
    }
    std::string Show(const Type &value) const { return value ? ShowByteSize(*value) : "none"; }
};

// --trace-limit: a bare number counts events, a size with its unit bytes.
struct TraceLimitKind {
    using Type = TraceLimit;
    std::string Describe() const {
        return std::string("a whole number of events from 1, or a size of the trace file such as 64MiB, in ") +
               kSizeSuffixes;
    }
    std::optional<std::string> Read(const char *text, TraceLimit &out) const {
        // The bare number is tried first, so 500 means 500 events, while 64MiB falls through to
        // the size below and becomes 67108864 bytes. A zero passes neither test, so a limit that
        // would stop the trace at once is refused.
        if (const auto events = ParseWholeNumber(text); events && *events > 0) {
            out = {TraceLimit::Unit::Events, *events};
            return std::nullopt;
        }
        if (const auto bytes = ParseByteSize(text); bytes && *bytes > 0) {
            out = {TraceLimit::Unit::Bytes, *bytes};
            return std::nullopt;
        }
        return Wants(Describe(), text);
    }
    std::string Show(const TraceLimit &value) const {
        return value.unit == TraceLimit::Unit::Events ? std::to_string(value.amount) + " events"
                                                      : ShowByteSize(value.amount);
    }
};

// Property uses this list both to describe and to read a type, so a name added here is accepted
// and appears in the help together. Names match exactly, case included.
const Choice<PropertyType> kPropertyTypes{{{"bool", PropertyType::Bool},
                                           {"float", PropertyType::Float},
                                           {"int32", PropertyType::Int32},
                                           {"uint64", PropertyType::Uint64},
                                           {"matrix34", PropertyType::Matrix34},
                                           {"string", PropertyType::String}}};

// --property ID[:TYPE]: property ids are signed, so here alone a number may
// carry a minus sign.
struct Property {
    using Type = PropertyAsked;
    // This kind has no Show: it serves a repeatable option, whose row shows no default.
    std::string Describe() const {
        std::string types = kPropertyTypes.Describe();
        return "ID or ID:TYPE, ID a whole number from " + std::to_string(std::numeric_limits<std::int32_t>::min()) +
               " to " + std::to_string(std::numeric_limits<std::int32_t>::max()) + " and TYPE " + types;
    }
    std::optional<std::string> Read(const char *text, PropertyAsked &out) const {
        const std::string word = text;
        const std::size_t colon = word.find(':');
        // Without a colon, find gives npos and substr takes the whole word. So "1000" is id 1000
        // with no type set, and "-7:float" is id -7 as Float.
        const auto id = ParseSignedInt32(std::string_view(word).substr(0, colon));
        if (!id) return Wants(Describe(), word);
        PropertyAsked query;
        query.id = *id;
        if (colon != std::string::npos) {
            PropertyType type{};
            // Choice's own refusal would quote just the part after the colon, so it serves only as
            // a yes or no and the user sees the whole word again. "1000:" hands it an empty name,
            // which matches no type and is refused.
            if (kPropertyTypes.Read(word.c_str() + colon + 1, type)) return Wants(Describe(), word);
            query.type = type;
        }
        out = query;
        return std::nullopt;
    }
};

// Each kind with its range, written once for every command that takes it.
const WholeNumber<std::uint32_t> kFrameCount{0, kMostFrames};
const Decimal kTimeout{kLeastTimeoutSeconds, false, kMostTimeoutSeconds, "seconds"};
// The flag excludes the lower end, so a budget of 0 is refused; kTimeout leaves it unset and
// accepts its least value.
const Decimal kFrameMicroseconds{0.0, true, kMostFrameUs, "microseconds"};
// The choices hold vectors filled during start-up, so no option table may be built from a static
// initialiser in another source file.
const Choice<Color> kColors{{{"auto", Color::Auto}, {"always", Color::Always}, {"never", Color::Never}}};
const Choice<CheckFormat> kFormats{{{"text", CheckFormat::Text}, {"json", CheckFormat::Json}, {"github", CheckFormat::Github}}};

// The rows both commands have.
OptionRow TimeoutRow(SharedOptions &o) {
    return Option("timeout", "S", kTimeout, o.timeoutSeconds, "give up on a call into the module after S seconds");
}
OptionRow ScriptRow(SharedOptions &o) {
    return Option("script", "FILE", FileName{}, o.script, "follow the script in FILE (- for standard input)");
}
OptionRow TraceRow(SharedOptions &o) {
    return Option("trace", "FILE", FileName{}, o.trace,
                  "write every call between the host and the module to FILE as it happens");
}
OptionRow TraceLimitRow(SharedOptions &o) {
    return Option("trace-limit", "N", TraceLimitKind{}, o.traceLimit, "stop the trace after N events or at a size");
}
OptionRow HtmlRow(SharedOptions &o) {
    return Option("html", "FILE", FileName{}, o.html, "also write the report as an HTML page to FILE");
}
OptionRow MemoryLimitRow(SharedOptions &o) {
    return Option("memory-limit", "SIZE", MemoryLimit{}, o.memoryLimitBytes,
                  "the most memory the process that runs the module may take");
}
OptionRow ColorRow(SharedOptions &o) {
    return Option("color", "WHEN", kColors, o.color, "colour the text: auto (on a terminal), always or never");
}
// Help and version only set a field, and parsing carries on: `--help --bogus` is still refused for
// the unknown option.
OptionRow VersionRow(SharedOptions &o) { return Flag("version", o.version, "show the version of zendrel-host"); }
OptionRow HelpRow(SharedOptions &o) {
    OptionRow row = Flag("help", o.help, "show this text");
    // Flag leaves the short name unset, so it is added here; -h is the one short option in either
    // table.
    row.shortName = 'h';
    return row;
}

// Gives the words for a refusal, which the caller completes with its own command name. No operand
// at all is fine and leaves the module field at its initial value.
std::optional<std::string> MoreThanOneModule(const std::vector<std::string> &operands) {
    if (operands.size() <= 1) return std::nullopt;
    return "one MODULE at most, but " + std::to_string(operands.size()) + " were given";
}

}  // namespace

// Row order is the order of the help. ParseArguments numbers the rows afresh by position on each
// call, so moving or inserting one needs no other change. For help that shows the defaults, pass
// options that nothing has been read into, since each row's text is fixed when it is built.
OptionTable RunOptionTable(RunOptions &o) {
    return {
        Option("frames", "N", kFrameCount, o.frames, "run N server frames"),
        Option("hz", "R", Rate{}, o.hz,
               "pace the frames at R a second, by default as fast as it can; on a terminal, standard error then "
               "shows the progress"),
        TimeoutRow(o),
        Flag("json", o.json, "write the report as one JSON document"),
        HtmlRow(o),
        Option("poses", "FILE.csv", FileName{}, o.poses, "also write every pose the module reports to FILE.csv"),
        Option("property", "ID[:TYPE]", Property{}, o.properties,
               "also query property ID of each device, as TYPE or, without one, as every type"),
        ScriptRow(o),
        TraceRow(o),
        TraceLimitRow(o),
        MemoryLimitRow(o),
        ColorRow(o),
        VersionRow(o),
        HelpRow(o),
    };
}

// --json and --format write the same field, so the last one given wins: `--json --format text`
// ends as text. --only, --skip and --scenario instead collect every pattern they are given.
OptionTable CheckOptionTable(CheckOptions &o) {
    return {
        Flag("list", o.list, "list the rules and what each checks"),
        Option("only", "REGEX", Pattern{}, o.only, "check only the rules whose names match REGEX"),
        Option("skip", "REGEX", Pattern{}, o.skip, "leave out the rules whose names match REGEX"),
        Option("scenario", "REGEX", Pattern{}, o.scenarios, "play only the scenarios whose names match REGEX"),
        Flag("only-failed", o.onlyFailed, "show only the rules that failed"),
        Flag("strict", o.strict, "count warnings as failures"),
        Option("format", "FORMAT", kFormats, o.format, "write the results as text, JSON or GitHub annotations"),
        Flag("json", [&o] { o.format = CheckFormat::Json; }, "write the results as one JSON document: --format json"),
        Option("junit", "FILE", FileName{}, o.junit, "also write the results as JUnit XML to FILE (- for standard output)"),
        HtmlRow(o),
        Option("repeat", "N", WholeNumber<std::uint32_t>{1, kMostRepeats}, o.repeat,
               "run the whole check N times; a rule shows its worst result"),
        Option("frames", "N", kFrameCount, o.frames, "run N server frames in the frame rules"),
        Option("frame-budget-us", "US", kFrameMicroseconds, o.frameBudgetUs,
               "the most RunFrame's 99th percentile may take, in microseconds"),
        Option("frame-max-us", "US", kFrameMicroseconds, o.frameMaxUs,
               "the most any one RunFrame may take, in microseconds"),
        TimeoutRow(o),
        Option("require-devices", "N", WholeNumber<std::uint32_t>{0, kMostRequiredDevices}, o.requireDevices,
               "fail unless the module announces at least N devices"),
        Flag("in-process", o.inProcess, "run every rule in this process, for a debugger"),
        ScriptRow(o),
        Option("explore", "N", WholeNumber<std::uint32_t>{0, kMostExploreSteps}, o.explore,
               "in place of the scenarios, play N random sequences of the runtime's legal calls and shrink the first that fails (0: off)"),
        Option("seed", "S", WholeNumber<std::uint64_t>{0, std::numeric_limits<std::uint64_t>::max()}, o.seed,
               "the seed of --explore's sequences; by default one chosen at random and printed"),
        Option("explore-out", "FILE", FileName{}, o.exploreOut, "write the shrunk script of --explore's failing sequence to FILE"),
        TraceRow(o),
        TraceLimitRow(o),
        MemoryLimitRow(o),
        ColorRow(o),
        VersionRow(o),
        HelpRow(o),
    };
}

std::variant<RunOptions, Failure> ParseRunOptions(int argc, char **argv) {
    RunOptions options;
    // The table is a temporary that is gone after this statement. By then the values are in
    // options and the operands are strings of their own, so nothing below refers to it.
    auto operands = ParseArguments(RunOptionTable(options), argc, argv, kRunCommandName);
    if (auto *failure = std::get_if<Failure>(&operands)) return std::move(*failure);
    const auto &words = std::get<std::vector<std::string>>(operands);
    if (auto refusal = MoreThanOneModule(words)) return Refusal(*refusal, kRunCommandName);
    if (!words.empty()) options.module = words.front();
    // Frames and rate can each be in range and still ask for too long a run: 40000 frames at one a
    // day take about 110 years. The quotient is in seconds and is a double, so slow rates lose
    // nothing, and Rate has already refused a zero divisor. Without --hz there is no pace to
    // bound.
    if (options.hz && options.frames / *options.hz > kMostPacedSeconds) {
        return Refusal("--frames " + std::to_string(options.frames) + " at --hz " + ShowDecimal(*options.hz) +
                           " would take more than 100 years; ask for fewer frames or a higher rate",
                       kRunCommandName);
    }
    return options;
}

std::variant<CheckOptions, Failure> ParseCheckOptions(int argc, char **argv) {
    CheckOptions options;
    auto operands = ParseArguments(CheckOptionTable(options), argc, argv, kCheckCommandName);
    if (auto *failure = std::get_if<Failure>(&operands)) return std::move(*failure);
    const auto &words = std::get<std::vector<std::string>>(operands);
    if (auto refusal = MoreThanOneModule(words)) return Refusal(*refusal, kCheckCommandName);
    if (!words.empty()) options.module = words.front();
    // Each pattern compiled alone; together they could still pass what the
    // engine takes in one expression.
    for (const auto &[name, patterns] : {std::pair{"--only", &options.only}, std::pair{"--skip", &options.skip},
                                         std::pair{"--scenario", &options.scenarios}}) {
        // A single pattern joins to itself and was already compiled when its option was read. From
        // two on, JoinPatterns surely returns a value, so it can be dereferenced without a test.
        if (patterns->size() < 2) continue;
        try {
            const std::regex joined(*JoinPatterns(*patterns));
        } catch (const std::regex_error &error) {
            return Refusal(std::string(name) + " was given " + std::to_string(patterns->size()) +
                               " patterns that together are more than one regular expression may hold (" +
                               error.what() + ")",
                           kCheckCommandName);
        }
    }
    return options;
}

// Gives one expression that matches where at least one of the patterns does. An empty list gives
// none rather than an empty expression, which a search would find in every name; the caller must
// treat none as "no filter".
std::optional<std::string> JoinPatterns(const std::vector<std::string> &patterns) {
    if (patterns.empty()) return std::nullopt;
    if (patterns.size() == 1) return patterns.front();
    std::string joined;
    // "a|b" and "^c" become "(?:a|b)|(?:^c)"; these groups capture nothing. The wrapping also
    // keeps joined from staying empty after an empty first pattern, so the test for the separator
    // holds: "" and "x" give "(?:)|(?:x)".
    for (const std::string &pattern : patterns) joined += (joined.empty() ? "(?:" : "|(?:") + pattern + ")";
    return joined;
}

}  // namespace host::cli
