// The options of zendrel-host's commands: `zendrel-host [run] [options]
// [MODULE]` and `zendrel-host check [options] [MODULE]`. Each command is one
// table of rows (options.cpp) over the kinds of value of option_table.h; an
// option both commands take is one row, with one range and one default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/common/names.h"

#include "host/cli/option_table.h"
#include "host/common/exit_codes.h"

namespace host::cli {

// --frames: the module counts its frames in a signed 32-bit number.
inline constexpr std::uint32_t kMostFrames = 2147483647;
inline constexpr std::uint32_t kRunDefaultFrames = 2100;
inline constexpr std::uint32_t kCheckDefaultFrames = 3000;
// --hz: from one frame a day to a million a second. Slower than a day per
// frame is no pacing anyone waits for, and a whole paced run must fit the
// clock's arithmetic (nanoseconds in 64 bits, some 292 years): a century is
// the most a run may be paced to take.
inline constexpr double kFastestHz = 1000000.0;
inline constexpr double kMostSecondsPerFrame = 86400.0;
inline constexpr double kMostPacedSeconds = 100 * 365.25 * 86400.0;
// --timeout: how long one call into the module may take before the host
// gives up on it, from a millisecond to a day.
inline constexpr double kDefaultTimeoutSeconds = 10.0;
inline constexpr double kLeastTimeoutSeconds = 0.001;
inline constexpr double kMostTimeoutSeconds = 86400.0;
inline constexpr std::uint64_t kDefaultTraceEvents = 1000000;
inline constexpr std::uint64_t kDefaultMemoryLimitBytes = 4ULL << 30;
// The check's.
inline constexpr std::uint32_t kMostRepeats = 1000;
inline constexpr double kDefaultFrameBudgetUs = 1000.0;
inline constexpr double kDefaultFrameMaxUs = 11111.0;
inline constexpr double kMostFrameUs = 1e9;
inline constexpr std::uint32_t kMostRequiredDevices = 1000;
inline constexpr std::uint32_t kMostExploreSteps = 100000;

enum class Color { Auto, Always, Never };

// --trace-limit: a count of events, or a size of the trace file.
struct TraceLimit {
    enum class Unit { Events, Bytes };
    Unit unit = Unit::Events;
    std::uint64_t amount = kDefaultTraceEvents;  // at least 1
};

// What both commands take, with the same meaning, range and default.
struct SharedOptions {
    std::optional<std::string> module;  // none: the module built beside the host
    double timeoutSeconds = kDefaultTimeoutSeconds;
    std::optional<std::string> script;  // "-": standard input
    std::optional<std::string> trace;
    TraceLimit traceLimit;
    std::optional<std::string> html;
    std::optional<std::uint64_t> memoryLimitBytes = kDefaultMemoryLimitBytes;  // none: no limit
    Color color = Color::Auto;
    bool version = false;
    bool help = false;
};

// --property ID[:TYPE].
struct PropertyAsked {
    std::int32_t id = 0;
    std::optional<PropertyType> type;  // none: every type
};

struct RunOptions : SharedOptions {
    std::uint32_t frames = kRunDefaultFrames;
    std::optional<double> hz;  // none: unpaced
    bool json = false;
    std::optional<std::string> poses;         // a CSV file
    std::vector<PropertyAsked> properties;    // in the order given
};

enum class CheckFormat { Text, Json, Github };

struct CheckOptions : SharedOptions {
    bool list = false;
    CheckFormat format = CheckFormat::Text;  // --json is --format json
    std::optional<std::string> junit;        // "-": standard output
    // A rule is selected when it matches any of only (or only is empty) and
    // none of skip; scenarios choose the same way.
    std::vector<std::string> only;
    std::vector<std::string> skip;
    std::vector<std::string> scenarios;
    bool onlyFailed = false;
    bool strict = false;
    std::uint32_t repeat = 1;
    std::uint32_t frames = kCheckDefaultFrames;
    double frameBudgetUs = kDefaultFrameBudgetUs;
    double frameMaxUs = kDefaultFrameMaxUs;
    bool inProcess = false;
    std::uint32_t requireDevices = 0;
    std::uint32_t explore = 0;          // 0: off
    std::optional<std::uint64_t> seed;  // none: chosen at random and printed
    std::optional<std::string> exploreOut;
};

// The words that refusals send the reader to: "zendrel-host" and
// "zendrel-host check".
inline constexpr char kRunCommandName[] = "zendrel-host";
inline constexpr char kCheckCommandName[] = "zendrel-host check";

// The tables, built over the options they fill.
OptionTable RunOptionTable(RunOptions &options);
OptionTable CheckOptionTable(CheckOptions &options);

// argv[0] is the command's word, its options and MODULE follow. A Failure
// carries ExitCode::Usage and names the option and its value.
std::variant<RunOptions, Failure> ParseRunOptions(int argc, char **argv);
std::variant<CheckOptions, Failure> ParseCheckOptions(int argc, char **argv);

// The patterns as one: none for none, "(?:a)|(?:b)" for several.
std::optional<std::string> JoinPatterns(const std::vector<std::string> &patterns);

}  // namespace host::cli
