// The command line as the host reads it: what each option takes and what it
// refuses, past what a number parser would let through, the same for every
// command that has the option; the help made from the same tables; and the
// first word that chooses the command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/options.h"

namespace {

namespace fs = std::filesystem;
using host::cli::CheckOptions;
using host::cli::RunOptions;

// argv for a parser: the command's own word, then args.
class Argv {
public:
    // Takes args by value so that the caller's list can be moved in, or a temporary used, without
    // touching the caller's copy. The object must stay where it was built: pointers_ points into
    // this object's own strings, so a copy would hold pointers into the strings of the one it was
    // copied from.
    Argv(const std::string &first, std::vector<std::string> args) : words_(std::move(args)) {
        words_.insert(words_.begin(), first);
        // Pointers are taken only after the insert above, since inserting at the front shifts the
        // strings and may reallocate them, and a short string keeps its characters inside the
        // object that moves. The loop variable is a non-const reference: data() must give a
        // writable char * into the stored word, not into a copy.
        for (std::string &word : words_) pointers_.push_back(word.data());
        // The null after the last word keeps the convention of main, where argv[argc] is null, for
        // a parser that stops there and not at the count.
        pointers_.push_back(nullptr);
    }
    // Counts the words alone. pointers_ is one longer because of its closing null, so its size
    // would be the wrong count.
    int argc() const { return static_cast<int>(words_.size()); }
    char **argv() { return pointers_.data(); }

private:
    // Owns the characters that pointers_ refers to; nothing may be added or changed here once the
    // constructor has filled pointers_.
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

// A double as a row writes it: "10", "2.5", "1.15741e-05".
std::string Number(double value) {
    std::ostringstream text;
    // Fifteen significant digits are enough to give back the decimals the rows use, and few enough
    // to hide binary rounding: 17 would print 0.1 as 0.10000000000000001. The default of 6 would
    // turn 1000000 into 1e+06. The default notation drops trailing zeros, so 10.0 becomes "10",
    // and goes to an exponent below 0.0001, which is why 0.0000115741 is expected as 1.15741e-05.
    text.precision(15);
    text << value;
    return text.str();
}

// Keeps an option that was not given, "(none)", apart from one set to an empty string, which
// prints nothing. The placeholder has no space in it because ExpectFields splits on spaces.
std::string Text(const std::optional<std::string> &value) { return value ? *value : "(none)"; }

// The brackets make an empty list visible as "[]". The comma depends on whether any text has been
// written yet, not on the position, so a list that holds just one empty pattern prints "[]" as
// well, and that is what the row for an empty --only expects.
std::string List(const std::vector<std::string> &values) {
    std::string text;
    for (const std::string &value : values) text += (text.empty() ? "" : ",") + value;
    return "[" + text + "]";
}

// Gives back the word a user types for the option, so that a row can expect color=always for
// --color always.
const char *Name(host::cli::Color color) {
    switch (color) {
    case host::cli::Color::Auto: return "auto";
    case host::cli::Color::Always: return "always";
    case host::cli::Color::Never: return "never";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler that checks switches can point out an enumerator added later and not named here.
    return "?";
}

// The same six words that kPropertyWants lists as TYPE. A type added to the parser needs its case
// here, or its rows would show "?".
const char *Name(host::PropertyType type) {
    switch (type) {
    case host::PropertyType::Bool: return "bool";
    case host::PropertyType::Float: return "float";
    case host::PropertyType::Int32: return "int32";
    case host::PropertyType::Uint64: return "uint64";
    case host::PropertyType::Matrix34: return "matrix34";
    case host::PropertyType::String: return "string";
    }
    return "?";
}

// The words --format takes. The check's --json shows up here too, as format=json, since its
// description has no json field of its own.
const char *Name(host::cli::CheckFormat format) {
    switch (format) {
    case host::cli::CheckFormat::Text: return "text";
    case host::cli::CheckFormat::Json: return "json";
    case host::cli::CheckFormat::Github: return "github";
    }
    return "?";
}

// Every field as "option=value", so that a row names what it expects by the
// option's own name, and a field the parser set by mistake shows.
std::string Describe(const host::cli::SharedOptions &o) {
    // Fields are parted by one space, which ExpectFields relies on to match whole words. Flags
    // print as 1 or 0, the stream's default for bool. The trace limit carries its unit, so 64MiB
    // reads bytes:67108864 and cannot be mistaken for a count of events. An empty memory limit
    // means no limit and prints "none", without the parentheses that mark an option not given.
    std::ostringstream out;
    out << "module=" << Text(o.module) << " timeout=" << Number(o.timeoutSeconds) << " script=" << Text(o.script)
        << " trace=" << Text(o.trace) << " trace-limit="
        << (o.traceLimit.unit == host::cli::TraceLimit::Unit::Events ? "events:" : "bytes:") << o.traceLimit.amount
        << " html=" << Text(o.html) << " memory-limit="
        << (o.memoryLimitBytes ? std::to_string(*o.memoryLimitBytes) : "none") << " color=" << Name(o.color)
        << " version=" << o.version << " help=" << o.help;
    return out.str();
}

std::string Describe(const RunOptions &o) {
    std::ostringstream out;
    // The cast picks the overload for the shared part. Without it the call would choose this very
    // function, the better match for a RunOptions, and recurse without end.
    out << Describe(static_cast<const host::cli::SharedOptions &>(o)) << " frames=" << o.frames
        << " hz=" << (o.hz ? Number(*o.hz) : "(none)") << " json=" << o.json << " poses=" << Text(o.poses)
        << " property=[";
    for (std::size_t i = 0; i < o.properties.size(); ++i) {
        // An id given without a type prints "*", so --property 1001 reads [1001:*] while
        // --property 0:matrix34 reads [0:matrix34]. The order is that of the vector, which lets a
        // row check that repeated options are kept in the order given.
        out << (i == 0 ? "" : ",") << o.properties[i].id << ":" << (o.properties[i].type ? Name(*o.properties[i].type) : "*");
    }
    out << "]";
    return out.str();
}

std::string Describe(const CheckOptions &o) {
    std::ostringstream out;
    // Cast for the same reason as in the run's overload. Every field that this adds must be
    // spelled like its option, for the rows look for "option=value"; the three pattern lists stay
    // separate, so a pattern that landed in the wrong one is seen.
    out << Describe(static_cast<const host::cli::SharedOptions &>(o)) << " list=" << o.list
        << " format=" << Name(o.format) << " junit=" << Text(o.junit) << " only=" << List(o.only)
        << " skip=" << List(o.skip) << " scenario=" << List(o.scenarios) << " only-failed=" << o.onlyFailed
        << " strict=" << o.strict << " repeat=" << o.repeat << " frames=" << o.frames
        << " frame-budget-us=" << Number(o.frameBudgetUs) << " frame-max-us=" << Number(o.frameMaxUs)
        << " in-process=" << o.inProcess << " require-devices=" << o.requireDevices << " explore=" << o.explore
        << " seed=" << (o.seed ? std::to_string(*o.seed) : "(none)") << " explore-out=" << Text(o.exploreOut);
    return out.str();
}

// Bits, so that a row can name one command or both in one number: kBoth is 3, and the loop over
// the rows tests it with &. The enum is unscoped because its values are stored and compared as
// plain int.
enum Commands { kRun = 1, kCheck = 2, kBoth = kRun | kCheck };

// What one command made of the words: its fields described, or its refusal.
struct Answer {
    // Empty when the parser refused. A refusal is recognised by the optional below and not by this
    // being empty.
    std::string fields;
    std::optional<std::string> refusal;  // without "(see ... --help)"
};

// Options has to be named by the caller, since it cannot be deduced from the parser; Parse is
// deduced. The parser's result is a variant of the options and a Failure. For a failure this also
// checks what every refusal must share, the Usage exit code and the closing pointer to the help,
// so that the rows need to spell out only the part that differs.
template <typename Options, typename Parse>
Answer AnswerOf(Parse parse, const char *first, const std::string &see, const std::vector<std::string> &args) {
    // A named object, because the parser gets raw pointers into it and it has to live through the
    // call.
    Argv argv(first, args);
    const auto parsed = parse(argv.argc(), argv.argv());
    if (const auto *options = std::get_if<Options>(&parsed)) return {Describe(*options), std::nullopt};
    const auto &failure = std::get<host::Failure>(parsed);
    EXPECT_EQ(failure.code, host::ExitCode::Usage);
    const std::string tail = " (see " + see + " --help)";
    // Where the tail should begin. For "--frames wants a value (see zendrel-host --help)" the
    // message has 48 characters and the tail 26, so at is 22. A message shorter than the tail
    // gives 0: the unsigned subtraction would wrap to a huge number and substr would throw.
    const std::size_t at = failure.message.size() >= tail.size() ? failure.message.size() - tail.size() : 0;
    // EXPECT and not ASSERT, so a message without its tail is reported and the function still
    // returns an answer, as a function with a return value must.
    EXPECT_EQ(failure.message.substr(at), tail) << failure.message;
    return {"", failure.message.substr(0, at)};
}

// Runs one parser on the words. The first word handed over is what the command would see as its
// own, "zendrel-host" for the run and "check" for the check, while the help pointer always begins
// with the program's name. Command must be a single bit: whatever is not exactly kRun, kBoth
// included, goes to the check.
Answer Ask(int command, const std::vector<std::string> &args) {
    if (command == kRun) return AnswerOf<RunOptions>(host::cli::ParseRunOptions, "zendrel-host", "zendrel-host", args);
    return AnswerOf<CheckOptions>(host::cli::ParseCheckOptions, "check", "zendrel-host check", args);
}

// Each "option=value" of expected is among the fields.
void ExpectFields(const std::string &fields, const std::string &expected) {
    std::istringstream words(expected);
    // Splits at whitespace, so an expected value cannot hold a space, and an empty expectation
    // checks nothing. Fields that the row does not name are not looked at.
    for (std::string word; words >> word;) {
        // Both sides are padded with a space so that only whole words match, at the ends of the
        // text too. Searching for a bare "frames=2" would be satisfied by "frames=2100", and
        // "frame-max-us=1" by "frame-max-us=11111".
        EXPECT_NE((" " + fields + " ").find(" " + word + " "), std::string::npos) << word << " in " << fields;
    }
}

// Like the constants after it, this ends with the opening quote. A row adds the value and the
// closing quote, and so states that the message repeats the value as it was typed, spaces and
// signs included: kFramesWants + " 5'".
const std::string kFramesWants = "--frames wants a whole number from 0 to 2147483647, not '";
// The lower bound is written as a plain decimal since the option itself refuses exponents; a
// message that said 1.15741e-05 would suggest a form it does not take.
const std::string kHzWants =
    "--hz wants a plain decimal rate from 0.0000115741 (one frame a day) to 1000000 frames per second, not '";
const std::string kTimeoutWants = "--timeout wants plain decimal seconds from 0.001 to 86400, not '";
const std::string kMemoryWants =
    "--memory-limit wants a size such as 512MiB or 4GiB, in KiB, MiB, GiB, kB, MB or GB, or 0 or none for no limit, "
    "not '";
const std::string kTraceLimitWants =
    "--trace-limit wants a whole number of events from 1, or a size of the trace file such as 64MiB, in KiB, MiB, "
    "GiB, kB, MB or GB, not '";
// The ids are the full range of a signed 32-bit integer. The rows take both ends, 2147483647 and
// -2147483648, and refuse the number just past each.
const std::string kPropertyWants =
    "--property wants ID or ID:TYPE, ID a whole number from -2147483648 to 2147483647 and TYPE one of bool, float, "
    "int32, uint64, matrix34, string, not '";
// For --frame-budget-us alone. --frame-max-us has the same range, but its message starts with its
// own name and is written out in the one row that needs it.
const std::string kBudgetWants = "--frame-budget-us wants plain decimal microseconds above 0 up to 1000000000, not '";

// Gives 2 * depth + 1 bytes: Nested(2) is "((a))", Nested(33) is 67 bytes and Nested(50000) is
// 100001. The depth limit of 32 can thus be tried well within the length limit of 1000 bytes, and
// the length limit with a pattern that is also far too deep.
std::string Nested(std::size_t depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); }

// Joins the piece to itself with nothing between, so Times("[(]", 40) is one pattern of 120 bytes
// that has 40 parentheses and no group.
std::string Times(const std::string &piece, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += piece;
    return all;
}

// Repeats a list of words, not a text: {"--only", "a{9000}"} taken 12 times is 24 words, the
// option given 12 times over.
std::vector<std::string> Repeated(const std::vector<std::string> &words, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), words.begin(), words.end());
    return all;
}

// One input and its one expected outcome. An empty refusal means that the words must be accepted,
// so a refused row leaves fields as "" and states its message. The last two members have defaults,
// which lets an accepted row stop after fields.
struct Row {
    // Always __LINE__, put into the trace of a failure, since a loop over a table would otherwise
    // report the same line of code for every row.
    int line;
    int commands;  // the commands the row holds for; each other command is asked too where it has the option
    std::vector<std::string> args;
    std::string fields;        // accepted: these "option=value" among the fields
    std::string refusal = {};  // refused: the message before "(see ... --help)"
    bool refusalStartsOnly = false;  // the rest is the regular expression library's own words
};

TEST(Options, EachInputGetsTheSameAnswerFromEveryCommandThatTakesIt) {
    // Kept out of the table for its size, 100001 bytes. Its row expects the refusal for length,
    // not for depth, and only the first 60 bytes quoted, so a huge argument does not flood the
    // message.
    const std::string deep = Nested(50000);
    // Many rows come in pairs about a limit. 17179869183GiB is 2^64 - 2^30 bytes and fits; one GiB
    // more is 2^64 and does not. 0.0001kB is a tenth of a byte and is refused, while 0.5KiB is 512
    // and taken. At 0.0000115741 Hz a frame lasts just under a day, so 36500 frames stay just
    // under 100 years of 365 days, and 2147483647 frames come to millions. When --format and
    // --json are both given, the later one decides.
    const Row rows[] = {
        // --frames: whole numbers only, leading zeros fine.
        {__LINE__, kBoth, {"--frames", "0"}, "frames=0"},
        {__LINE__, kBoth, {"--frames", "2147483647"}, "frames=2147483647"},
        {__LINE__, kBoth, {"--frames", "00000000001"}, "frames=1"},
        {__LINE__, kBoth, {"--frames=12"}, "frames=12"},
        {__LINE__, kBoth, {"--frames", "000000000000000000000000000012"}, "frames=12"},
        {__LINE__, kBoth, {"--frames", "2147483648"}, "", kFramesWants + "2147483648'"},
        {__LINE__, kBoth, {"--frames", "99999999999999999999999"}, "", kFramesWants + "99999999999999999999999'"},
        {__LINE__, kBoth, {"--frames", "many"}, "", kFramesWants + "many'"},
        {__LINE__, kBoth, {"--frames=-1"}, "", kFramesWants + "-1'"},
        {__LINE__, kBoth, {"--frames", "12x"}, "", kFramesWants + "12x'"},
        {__LINE__, kBoth, {"--frames", "12."}, "", kFramesWants + "12.'"},
        {__LINE__, kBoth, {"--frames", "+5"}, "", kFramesWants + "+5'"},
        {__LINE__, kBoth, {"--frames", " 5"}, "", kFramesWants + " 5'"},
        {__LINE__, kBoth, {"--frames", "0x10"}, "", kFramesWants + "0x10'"},
        {__LINE__, kBoth, {"--frames", "1e3"}, "", kFramesWants + "1e3'"},
        {__LINE__, kBoth, {"--frames="}, "", kFramesWants + "'"},
        {__LINE__, kBoth, {"--frames"}, "", "--frames wants a value"},
        // --hz, the run's alone.
        {__LINE__, kRun, {"--hz", "5"}, "hz=5 timeout=10"},
        {__LINE__, kRun, {"--hz", "0.5"}, "hz=0.5"},
        {__LINE__, kRun, {"--hz", "12."}, "hz=12"},
        {__LINE__, kRun, {"--hz=060"}, "hz=60"},
        {__LINE__, kRun, {"--hz", "1000000"}, "hz=1000000"},
        {__LINE__, kRun, {"--hz", "0.0000115741"}, "hz=1.15741e-05"},  // one frame a day
        {__LINE__, kRun, {"--hz", "0.0000115740"}, "", kHzWants + "0.0000115740'"},  // a little slower
        {__LINE__, kRun, {"--hz", " 5"}, "", kHzWants + " 5'"},
        {__LINE__, kRun, {"--hz", "5 "}, "", kHzWants + "5 '"},
        {__LINE__, kRun, {"--hz", "+5"}, "", kHzWants + "+5'"},
        {__LINE__, kRun, {"--hz", "-5"}, "", kHzWants + "-5'"},
        {__LINE__, kRun, {"--hz", "0x1p3"}, "", kHzWants + "0x1p3'"},
        {__LINE__, kRun, {"--hz", "1e-300"}, "", kHzWants + "1e-300'"},
        {__LINE__, kRun, {"--hz", "1e-5"}, "", kHzWants + "1e-5'"},
        {__LINE__, kRun, {"--hz", "1e3"}, "", kHzWants + "1e3'"},
        {__LINE__, kRun, {"--hz", ".5"}, "", kHzWants + ".5'"},
        {__LINE__, kRun, {"--hz", "0"}, "", kHzWants + "0'"},
        {__LINE__, kRun, {"--hz", "0.0"}, "", kHzWants + "0.0'"},
        {__LINE__, kRun, {"--hz", "1000000.1"}, "", kHzWants + "1000000.1'"},
        {__LINE__, kRun, {"--hz", "1000000.5"}, "", kHzWants + "1000000.5'"},
        {__LINE__, kRun, {"--hz", "infinity"}, "", kHzWants + "infinity'"},
        {__LINE__, kRun, {"--hz", "inf"}, "", kHzWants + "inf'"},
        {__LINE__, kRun, {"--hz", "nan"}, "", kHzWants + "nan'"},
        {__LINE__, kRun, {"--hz", "5Hz"}, "", kHzWants + "5Hz'"},
        {__LINE__, kRun, {"--hz", ""}, "", kHzWants + "'"},
        {__LINE__, kCheck, {"--hz", "5"}, "", "unknown option --hz"},
        // In range each, but paced to outlast the clock's arithmetic.
        {__LINE__, kRun, {"--hz", "0.0000115741", "--frames", "2147483647"}, "",
         "--frames 2147483647 at --hz 0.0000115741 would take more than 100 years; ask for fewer frames or a higher "
         "rate"},
        {__LINE__, kRun, {"--hz", "0.0000115741", "--frames", "36500"}, "hz=1.15741e-05 frames=36500"},
        // --timeout.
        {__LINE__, kBoth, {"--timeout", "0.001"}, "timeout=0.001"},
        {__LINE__, kBoth, {"--timeout", "86400"}, "timeout=86400"},
        {__LINE__, kBoth, {"--timeout", "12."}, "timeout=12"},
        {__LINE__, kBoth, {"--timeout=2"}, "timeout=2"},
        {__LINE__, kBoth, {"--timeout", "0002.5"}, "timeout=2.5"},
        {__LINE__, kRun, {"--timeout", "2.5", "--hz", "60"}, "timeout=2.5 hz=60"},
        {__LINE__, kBoth, {"--timeout=2", "--frames", "00000000001"}, "timeout=2 frames=1"},
        {__LINE__, kBoth, {"--timeout", "0"}, "", kTimeoutWants + "0'"},
        {__LINE__, kBoth, {"--timeout", "0.0009"}, "", kTimeoutWants + "0.0009'"},
        {__LINE__, kBoth, {"--timeout", "86400.001"}, "", kTimeoutWants + "86400.001'"},
        {__LINE__, kBoth, {"--timeout", "86400.5"}, "", kTimeoutWants + "86400.5'"},
        {__LINE__, kBoth, {"--timeout", " 1"}, "", kTimeoutWants + " 1'"},
        {__LINE__, kBoth, {"--timeout", "+1"}, "", kTimeoutWants + "+1'"},
        {__LINE__, kBoth, {"--timeout", "-1"}, "", kTimeoutWants + "-1'"},
        {__LINE__, kBoth, {"--timeout", "1e1"}, "", kTimeoutWants + "1e1'"},
        {__LINE__, kBoth, {"--timeout", "0x10"}, "", kTimeoutWants + "0x10'"},
        {__LINE__, kBoth, {"--timeout", "nan"}, "", kTimeoutWants + "nan'"},
        {__LINE__, kBoth, {"--timeout", "inf"}, "", kTimeoutWants + "inf'"},
        {__LINE__, kBoth, {"--timeout", "1,5"}, "", kTimeoutWants + "1,5'"},
        // --json: the run's report, the check's --format json.
        {__LINE__, kRun, {"--json"}, "json=1"},
        {__LINE__, kCheck, {"--json"}, "format=json"},
        {__LINE__, kBoth, {"--json=yes"}, "", "--json takes no value, not 'yes'"},
        {__LINE__, kCheck, {"--format", "github"}, "format=github"},
        {__LINE__, kCheck, {"--format=text", "--json"}, "format=json"},
        {__LINE__, kCheck, {"--json", "--format", "text"}, "format=text"},
        {__LINE__, kCheck, {"--format", "xml"}, "", "--format wants one of text, json, github, not 'xml'"},
        {__LINE__, kCheck, {"--format", "JSON"}, "", "--format wants one of text, json, github, not 'JSON'"},
        {__LINE__, kRun, {"--format", "json"}, "", "unknown option --format"},
        // --color.
        {__LINE__, kBoth, {}, "color=auto"},
        {__LINE__, kBoth, {"--color", "always"}, "color=always"},
        {__LINE__, kBoth, {"--color=never"}, "color=never"},
        {__LINE__, kBoth, {"--color", "Always"}, "", "--color wants one of auto, always, never, not 'Always'"},
        {__LINE__, kBoth, {"--color", "yes"}, "", "--color wants one of auto, always, never, not 'yes'"},
        {__LINE__, kBoth, {"--color="}, "", "--color wants one of auto, always, never, not ''"},
        // --memory-limit: a size with its unit, or no limit.
        {__LINE__, kBoth, {}, "memory-limit=4294967296"},
        {__LINE__, kBoth, {"--memory-limit", "512MiB"}, "memory-limit=536870912"},
        {__LINE__, kBoth, {"--memory-limit=1.5GiB"}, "memory-limit=1610612736"},
        {__LINE__, kBoth, {"--memory-limit", "0.5KiB"}, "memory-limit=512"},
        {__LINE__, kBoth, {"--memory-limit", "1kB"}, "memory-limit=1000"},
        {__LINE__, kBoth, {"--memory-limit", "2.000GB"}, "memory-limit=2000000000"},
        {__LINE__, kBoth, {"--memory-limit", "00016MB"}, "memory-limit=16000000"},
        {__LINE__, kBoth, {"--memory-limit", "17179869183GiB"}, "memory-limit=18446744072635809792"},
        {__LINE__, kBoth, {"--memory-limit", "0"}, "memory-limit=none"},
        {__LINE__, kBoth, {"--memory-limit", "none"}, "memory-limit=none"},
        {__LINE__, kBoth, {"--memory-limit", "4096"}, "", kMemoryWants + "4096'"},
        {__LINE__, kBoth, {"--memory-limit", "4 GiB"}, "", kMemoryWants + "4 GiB'"},
        {__LINE__, kBoth, {"--memory-limit", "4gib"}, "", kMemoryWants + "4gib'"},
        {__LINE__, kBoth, {"--memory-limit", "4KB"}, "", kMemoryWants + "4KB'"},
        {__LINE__, kBoth, {"--memory-limit", "0GiB"}, "", kMemoryWants + "0GiB'"},
        {__LINE__, kBoth, {"--memory-limit", "-1GiB"}, "", kMemoryWants + "-1GiB'"},
        {__LINE__, kBoth, {"--memory-limit", "1e3MB"}, "", kMemoryWants + "1e3MB'"},
        {__LINE__, kBoth, {"--memory-limit", "0.0001kB"}, "", kMemoryWants + "0.0001kB'"},  // no whole byte
        {__LINE__, kBoth, {"--memory-limit", "17179869184GiB"}, "", kMemoryWants + "17179869184GiB'"},  // 2^64
        {__LINE__, kBoth, {"--memory-limit", "GiB"}, "", kMemoryWants + "GiB'"},
        {__LINE__, kBoth, {"--memory-limit", "NONE"}, "", kMemoryWants + "NONE'"},
        // --trace-limit: a bare number counts events, a unit makes it bytes.
        {__LINE__, kBoth, {}, "trace-limit=events:1000000"},
        {__LINE__, kBoth, {"--trace-limit", "1"}, "trace-limit=events:1"},
        {__LINE__, kBoth, {"--trace-limit=000123"}, "trace-limit=events:123"},
        {__LINE__, kBoth, {"--trace-limit", "18446744073709551615"}, "trace-limit=events:18446744073709551615"},
        {__LINE__, kBoth, {"--trace-limit", "64MiB"}, "trace-limit=bytes:67108864"},
        {__LINE__, kBoth, {"--trace-limit", "0"}, "", kTraceLimitWants + "0'"},
        {__LINE__, kBoth, {"--trace-limit", "0MiB"}, "", kTraceLimitWants + "0MiB'"},
        {__LINE__, kBoth, {"--trace-limit", "1.5"}, "", kTraceLimitWants + "1.5'"},
        {__LINE__, kBoth, {"--trace-limit", "-5"}, "", kTraceLimitWants + "-5'"},
        {__LINE__, kBoth, {"--trace-limit", "18446744073709551616"}, "", kTraceLimitWants + "18446744073709551616'"},
        // Files: any name but the empty one; "-" is for the option to read.
        {__LINE__, kBoth, {"--trace", "t.json", "--html=r.html"}, "trace=t.json html=r.html"},
        {__LINE__, kBoth, {"--script", "-"}, "script=-"},
        {__LINE__, kBoth, {"--script", "--json"}, "script=--json"},  // a value may look like an option
        {__LINE__, kBoth, {"--html="}, "", "--html wants a file name, not ''"},
        {__LINE__, kBoth, {"--script"}, "", "--script wants a value"},
        {__LINE__, kRun, {"--poses", "p.csv"}, "poses=p.csv"},
        {__LINE__, kCheck, {"--junit", "-", "--explore-out", "e.txt"}, "junit=- explore-out=e.txt"},
        // --property: signed ids, accumulated in order.
        {__LINE__, kRun, {"--property", "1001"}, "property=[1001:*]"},
        {__LINE__, kRun, {"--property", "-5:int32", "--property=0:matrix34"}, "property=[-5:int32,0:matrix34]"},
        {__LINE__, kRun, {"--property", "2147483647:string", "--property", "-2147483648:bool"},
         "property=[2147483647:string,-2147483648:bool]"},
        {__LINE__, kRun, {"--property", "-0:float", "--property", "007:uint64"}, "property=[0:float,7:uint64]"},
        {__LINE__, kRun, {"--property", "2147483648"}, "", kPropertyWants + "2147483648'"},
        {__LINE__, kRun, {"--property", "-2147483649"}, "", kPropertyWants + "-2147483649'"},
        {__LINE__, kRun, {"--property", "+5"}, "", kPropertyWants + "+5'"},
        {__LINE__, kRun, {"--property", "--5"}, "", kPropertyWants + "--5'"},
        {__LINE__, kRun, {"--property", "5:"}, "", kPropertyWants + "5:'"},
        {__LINE__, kRun, {"--property", "5:String"}, "", kPropertyWants + "5:String'"},
        {__LINE__, kRun, {"--property", "5:bool:x"}, "", kPropertyWants + "5:bool:x'"},
        {__LINE__, kRun, {"--property", ":bool"}, "", kPropertyWants + ":bool'"},
        {__LINE__, kRun, {"--property", "0x10"}, "", kPropertyWants + "0x10'"},
        {__LINE__, kRun, {"--property", ""}, "", kPropertyWants + "'"},
        {__LINE__, kCheck, {"--property", "1"}, "", "unknown option --property"},
        // The check's own numbers.
        {__LINE__, kCheck, {"--repeat", "1000"}, "repeat=1000"},
        {__LINE__, kCheck, {"--repeat=0007"}, "repeat=7"},
        {__LINE__, kCheck, {"--repeat", "0"}, "", "--repeat wants a whole number from 1 to 1000, not '0'"},
        {__LINE__, kCheck, {"--repeat", "1001"}, "", "--repeat wants a whole number from 1 to 1000, not '1001'"},
        {__LINE__, kCheck, {"--frame-budget-us", "0.5", "--frame-max-us", "1000000000"},
         "frame-budget-us=0.5 frame-max-us=1000000000"},
        {__LINE__, kCheck, {"--frame-budget-us=250."}, "frame-budget-us=250 frame-max-us=11111"},
        {__LINE__, kCheck, {"--frame-budget-us", "0"}, "", kBudgetWants + "0'"},
        {__LINE__, kCheck, {"--frame-budget-us", "1000000000.5"}, "", kBudgetWants + "1000000000.5'"},
        {__LINE__, kCheck, {"--frame-budget-us", "1e3"}, "", kBudgetWants + "1e3'"},
        {__LINE__, kCheck, {"--frame-max-us", "-1"}, "",
         "--frame-max-us wants plain decimal microseconds above 0 up to 1000000000, not '-1'"},
        {__LINE__, kCheck, {"--require-devices", "1000", "--explore", "100000"}, "require-devices=1000 explore=100000"},
        {__LINE__, kCheck, {"--require-devices", "1001"}, "",
         "--require-devices wants a whole number from 0 to 1000, not '1001'"},
        {__LINE__, kCheck, {"--explore", "100001"}, "", "--explore wants a whole number from 0 to 100000, not '100001'"},
        {__LINE__, kCheck, {}, "seed=(none) explore=0 repeat=1 frames=3000 frame-budget-us=1000 require-devices=0"},
        {__LINE__, kRun, {}, "frames=2100 hz=(none) timeout=10 json=0 property=[]"},
        {__LINE__, kCheck, {"--seed", "0"}, "seed=0"},
        {__LINE__, kCheck, {"--seed=18446744073709551615"}, "seed=18446744073709551615"},
        {__LINE__, kCheck, {"--seed", "18446744073709551616"}, "",
         "--seed wants a whole number from 0 to 18446744073709551615, not '18446744073709551616'"},
        {__LINE__, kCheck, {"--seed", "-1"}, "", "--seed wants a whole number from 0 to 18446744073709551615, not '-1'"},
        // The check's flags.
        {__LINE__, kCheck, {"--list", "--only-failed", "--strict", "--in-process"},
         "list=1 only-failed=1 strict=1 in-process=1"},
        {__LINE__, kCheck, {"--strict=1"}, "", "--strict takes no value, not '1'"},
        // Patterns add up, each option its own list.
        {__LINE__, kCheck, {"--only", "^factory\\.", "--only=null", "--skip", "x", "--scenario", "s", "--scenario=t"},
         "only=[^factory\\.,null] skip=[x] scenario=[s,t]"},
        {__LINE__, kCheck, {"--only", ""}, "only=[]"},  // matches every name
        {__LINE__, kRun, {"--only", "a"}, "", "unknown option --only"},
        {__LINE__, kCheck, {"--only", "("}, "", "--only wants a regular expression, not '(': ", true},
        {__LINE__, kCheck, {"--skip", "a{2,1}"}, "", "--skip wants a regular expression, not 'a{2,1}': ", true},
        // Bounded, so that std::regex cannot recurse the host to death.
        {__LINE__, kCheck, {"--only", Nested(32)}, "only=[" + Nested(32) + "]"},
        {__LINE__, kCheck, {"--only", Nested(33)}, "",
         "--only wants a regular expression of groups nested at most 32 deep, not 33 ('" + Nested(33).substr(0, 60) +
             "...')"},
        {__LINE__, kCheck, {"--scenario", Nested(40)}, "",
         "--scenario wants a regular expression of groups nested at most 32 deep, not 40 ('" + Nested(40).substr(0, 60) +
             "...')"},
        {__LINE__, kCheck, {"--skip", deep}, "",
         "--skip wants a regular expression of at most 1000 bytes, not one of 100001 ('" + std::string(60, '(') +
             "...')"},
        {__LINE__, kCheck, {"--only", std::string(1000, 'a')}, "only=[" + std::string(1000, 'a') + "]"},
        {__LINE__, kCheck, {"--only", std::string(1001, 'a')}, "",
         "--only wants a regular expression of at most 1000 bytes, not one of 1001 ('" + std::string(60, 'a') + "...')"},
        // Escaped parentheses and those in a bracket open no group.
        {__LINE__, kCheck, {"--only", Times("\\(", 40)}, "only=[" + Times("\\(", 40) + "]"},
        {__LINE__, kCheck, {"--only", Times("[(]", 40)}, "only=[" + Times("[(]", 40) + "]"},
        {__LINE__, kCheck, {"--only", Times("[^(]", 40)}, "only=[" + Times("[^(]", 40) + "]"},
        {__LINE__, kCheck, {"--only", "[[:alpha:](]" + Nested(32)}, "only=[[[:alpha:](]" + Nested(32) + "]"},
        {__LINE__, kCheck, {"--only", "[]" + Nested(33)}, "",
         "--only wants a regular expression of groups nested at most 32 deep, not 33 ('" +
             ("[]" + Nested(33)).substr(0, 60) + "...')"},
        // Each alone fits; together they pass what one expression may hold.
        {__LINE__, kCheck, Repeated({"--only", "a{9000}"}, 12), "",
         "--only was given 12 patterns that together are more than one regular expression may hold (", true},
        // Names are taken whole: a prefix one command would take could name another option in the other.
        {__LINE__, kBoth, {"--time", "5"}, "", "unknown option --time"},
        {__LINE__, kBoth, {"--fram", "5"}, "", "unknown option --fram"},
        {__LINE__, kBoth, {"--fast"}, "", "unknown option --fast"},
        {__LINE__, kBoth, {"--fast=3"}, "", "unknown option --fast"},
        {__LINE__, kBoth, {"-x"}, "", "unknown option -x"},
        {__LINE__, kBoth, {"-frames", "5"}, "", "unknown option -frames"},
        {__LINE__, kBoth, {"-h"}, "help=1"},
        {__LINE__, kBoth, {"--help", "--version"}, "help=1 version=1"},
        // MODULE: one at most, wherever it stands; "--" ends the options.
        {__LINE__, kBoth, {"m.so"}, "module=m.so"},
        {__LINE__, kRun, {"m.so", "--json"}, "module=m.so json=1"},
        {__LINE__, kCheck, {"m.so", "--json"}, "module=m.so format=json"},
        {__LINE__, kBoth, {"--", "--frames"}, "module=--frames"},
        {__LINE__, kBoth, {"-"}, "module=-"},
        {__LINE__, kBoth, {"a.so", "b.so"}, "", "one MODULE at most, but 2 were given"},
        {__LINE__, kBoth, {"a.so", "--", "b.so"}, "", "one MODULE at most, but 2 were given"},
    };
    for (const Row &row : rows) {
        // Asks each command separately, never kBoth, because Ask chooses one parser from a single
        // bit.
        for (const int command : {kRun, kCheck}) {
            // A row is put only to the commands in its mask. Where the two differ, as for --json,
            // each has its own row; where one lacks the option, a separate row may expect "unknown
            // option" from it.
            if ((row.commands & command) == 0) continue;
            // Names the row and the command in each failure below, including those raised inside
            // AnswerOf and ExpectFields.
            SCOPED_TRACE(testing::Message() << "row at line " << row.line << ", " << (command == kRun ? "run" : "check"));
            const Answer answer = Ask(command, row.args);
            if (row.refusal.empty()) {
                // The optional is dereferenced only if the check fails, because Google Test
                // evaluates the streamed part on failure alone, and it fails just when there is a
                // refusal to print.
                EXPECT_FALSE(answer.refusal) << *answer.refusal;
                ExpectFields(answer.fields, row.fields);
            } else if (!answer.refusal) {
                // Accepted where a refusal was due: the fields show what the parser made of the
                // words. This branch also guards the two after it, which may dereference the
                // refusal.
                ADD_FAILURE() << "accepted: " << answer.fields;
            } else if (row.refusalStartsOnly) {
                // Only the start is compared, for what follows is worded differently by each
                // standard library. A refusal shorter than the expected start is no trouble, since
                // substr stops at the end and the comparison then fails.
                EXPECT_EQ(answer.refusal->substr(0, row.refusal.size()), row.refusal) << *answer.refusal;
            } else {
                EXPECT_EQ(*answer.refusal, row.refusal);
            }
        }
    }
}

// The option both commands have with the same words gets the same answer,
// refusal or value, from each: the tables share the row.
TEST(Options, BothCommandsAnswerTheirSharedOptionsAlike) {
    // The tables are built over these objects only so that their rows can be listed for name and
    // value name. The answers compared below come from Ask, which parses into options of its own.
    RunOptions run;
    CheckOptions check;
    const host::cli::OptionTable runTable = host::cli::RunOptionTable(run);
    const host::cli::OptionTable checkTable = host::cli::CheckOptionTable(check);
    // A mix in which each option finds something to take and something to refuse, or nearly so:
    // 0.001 suits --timeout and not --frames, 4GiB suits a size, auto suits --color, and "-" and
    // "x" will do as file names. The empty value is there because it is refused by numbers and
    // file names alike.
    const std::vector<std::string> values = {"", "0", "1", "12.", "0.001", "00000000001", "2147483648", "-1", "4GiB",
                                             "none", "auto", "x", "-", "1e3"};
    // Counts the pairs compared, so that the test cannot pass because no names matched.
    std::size_t shared = 0;
    for (const host::cli::OptionRow &row : runTable) {
        for (const host::cli::OptionRow &other : checkTable) {
            // The run's --json sets a flag of its own and the check's sets the format, so this one
            // pair is left out; every other name found in both tables is held to the same
            // behaviour.
            if (row.name != other.name || row.name == "json") continue;  // --json differs on purpose
            ++shared;
            SCOPED_TRACE("--" + row.name);
            EXPECT_EQ(row.valueName, other.valueName);
            // A flag has no value to try; for it, an equal, empty value name is all that is
            // compared.
            if (row.valueName.empty()) continue;
            for (const std::string &value : values) {
                // The run gets the value joined by "=" and the check gets it as a separate word,
                // so the two spellings are held to the same answer as well. Values such as "-1"
                // and "-" show that a separate word is taken as the value even though it begins
                // like an option.
                const Answer a = Ask(kRun, {"--" + row.name + "=" + value});
                const Answer b = Ask(kCheck, {"--" + row.name, value});
                // Compares refusals only. Two acceptances are equal here because both optionals
                // are empty; what an accepted value becomes is checked by the table of rows above.
                EXPECT_EQ(a.refusal, b.refusal) << "'" << value << "'";
            }
        }
    }
    // The options taken by both commands, --json aside, are frames, timeout, script, trace,
    // trace-limit, html, memory-limit, color, version and help: ten. An option dropped from one
    // table brings the count below that.
    EXPECT_GE(shared, 10u);
}

// The words of a text with one space between each, so that wrapping does not matter.
std::string Flat(const std::string &text) {
    std::istringstream words(text);
    std::string flat;
    // Reading by >> skips any run of spaces and newlines, so "run N\n      server" becomes "run N
    // server". The separator goes before each word but the first, which leaves no space at either
    // end.
    for (std::string word; words >> word;) flat += (flat.empty() ? "" : " ") + word;
    return flat;
}

// Every line but the one naming the built module fits 79 columns.
void ExpectNarrow(const std::string &help) {
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // A path can be of any length and cannot be wrapped, so its line is exempt. The marker
        // matches the made-up folder of the module path that the help test passes in.
        if (line.find("/built/") != std::string::npos) continue;
        // Counts bytes, so a character that takes several in UTF-8 would count as several columns.
        EXPECT_LE(line.size(), 79u) << line;
    }
}

TEST(Options, HelpIsMadeFromTheTables) {
    // A made-up path, which the help texts only print. It has to contain "/built/" for
    // ExpectNarrow to spare its line.
    const std::string built = "/built/driver_zendrel.so";
    const std::string runHelp = host::cli::RunHelpText(built);
    const std::string checkHelp = host::cli::CheckHelpText(built);
    RunOptions runDefaults;
    CheckOptions checkDefaults;
    // Each help goes with the table of its own command, so an option added to a table is looked
    // for in the help without a change here.
    for (const auto &[help, table] : {std::pair{runHelp, host::cli::RunOptionTable(runDefaults)},
                                      std::pair{checkHelp, host::cli::CheckOptionTable(checkDefaults)}}) {
        for (const host::cli::OptionRow &row : table) {
            // The name, the value name if there is one, and then a space. The space makes the name
            // end there: a flag missing from the help is not excused by a longer option that
            // begins with the same letters.
            const std::string left = "--" + row.name + (row.valueName.empty() ? "" : " " + row.valueName) + " ";
            EXPECT_NE(help.find(left), std::string::npos) << left << "in\n" << help;
        }
        ExpectNarrow(help);
    }
    // Only the run has a default module; the check always names its own.
    EXPECT_NE(runHelp.find(built), std::string::npos) << "names the default module";
    // The check is given the same path and must not print it, since it has no default to offer;
    // the next line asks for the sentence that tells the user so.
    EXPECT_EQ(checkHelp.find(built), std::string::npos) << checkHelp;
    EXPECT_NE(checkHelp.find("MODULE must be given"), std::string::npos) << checkHelp;
    ExpectNarrow(host::cli::HelpHelpText());
    // Each default, and the range it shares with the other command, however the lines wrap.
    const std::string run = Flat(runHelp);
    const std::string check = Flat(checkHelp);
    // The option, its description and its range are searched for as one sentence, which works on
    // the flattened text only. The two defaults differ, 2100 here and 3000 for the check, and
    // match the rows for an empty command line.
    EXPECT_NE(run.find("--frames N run N server frames (a whole number from 0 to 2147483647; default 2100)"),
              std::string::npos)
        << run;
    EXPECT_NE(check.find("--frames N run N server frames in the frame rules (a whole number from 0 to 2147483647; "
                         "default 3000)"),
              std::string::npos)
        << check;
    // The closing parenthesis comes straight after the range: --hz has no default to name, as the
    // empty command line leaves it unset.
    EXPECT_NE(run.find("(a plain decimal rate from 0.0000115741 (one frame a day) to 1000000 frames per second)"),
              std::string::npos)
        << run;
    // What both commands must say in the same words. The 4GiB here is the 4294967296 bytes that
    // the rows expect when --memory-limit is not given, and 1000000 events is likewise the default
    // of --trace-limit.
    for (const std::string &help : {run, check}) {
        EXPECT_NE(help.find("(plain decimal seconds from 0.001 to 86400; default 10)"), std::string::npos) << help;
        EXPECT_NE(help.find("; default 4GiB)"), std::string::npos) << help;
        EXPECT_NE(help.find("; default 1000000 events)"), std::string::npos) << help;
        EXPECT_NE(help.find("--color WHEN colour the text: auto (on a terminal), always or never (one of auto, always, "
                            "never; default auto)"),
                  std::string::npos)
            << help;
    }
    // The 2001st frame is the demo module's schedule, not the host's: the help
    // must not present it as a rule of the host.
    EXPECT_NE(run.find("The default of 2100 frames suits the demo module built here, which announces its controller "
                       "on frame 2001"),
              std::string::npos)
        << run;
    // The counterpart to the check before it: the frame number may appear as a property of the
    // demo module, but not as a plain statement of when a controller appears.
    EXPECT_EQ(run.find("appears on frame 2001"), std::string::npos) << run;
}

TEST(Commands, HelpListsEveryCommandAndEveryCommandHasItsHelp) {
    // No command is started with this. The test only reads each command's texts and asks for its
    // help, so the two pointers are left null.
    const host::cli::Program program{"/built/driver_zendrel.so", "0.0.0", nullptr, nullptr};
    const std::string runHelp = host::cli::RunHelpText(program.builtModule);
    for (const host::cli::Command &command : host::cli::Commands()) {
        SCOPED_TRACE(command.name);
        // The spaces ask for the name as an indented word of its own, so that it is not found
        // inside a longer word.
        const std::string listed = "  " + std::string(command.name) + " ";
        EXPECT_NE(runHelp.find(listed), std::string::npos) << runHelp;
        // Searched for in the help as printed and not flattened, so a summary has to stand on one
        // line.
        EXPECT_NE(runHelp.find(command.summary), std::string::npos) << runHelp;
        // The newline makes the usage end its line: a help that printed more after it would not
        // match.
        EXPECT_NE(runHelp.find("zendrel-host " + std::string(command.usage) + "\n"), std::string::npos) << runHelp;
        EXPECT_NE(host::cli::HelpHelpText().find(command.summary), std::string::npos);
        // rfind from position 0 can match only at the very start, so this asks that the help begin
        // with the usage line, and does not search the rest of the text.
        EXPECT_EQ(command.help(program).rfind("Usage: zendrel-host ", 0), 0u);
    }
    // Wrapping the literal in std::string makes this a comparison of characters, not of addresses,
    // should the name be a plain char pointer.
    EXPECT_EQ(host::cli::Commands().front().name, std::string("run"));
}

// A folder of its own as the working folder, for words that name something there.
class InFolder {
public:
    InFolder() {
        std::error_code error;
        // Read before anything changes the working folder, as the destructor needs the old one to
        // go back to. The working folder belongs to the whole process, so nothing that relies on
        // relative paths may run beside an object of this class.
        previous_ = fs::current_path(error);
        // The clock's tick count gives each run a name of its own, so that leftovers of an earlier
        // run are not taken for this one's.
        path_ = fs::temp_directory_path() /
                ("zendrel-options-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        // Creates the folder itself and "drivers" inside it in one call, so there is a folder as
        // well as a file for a bare word to name.
        fs::create_directories(path_ / "drivers", error);
        // The stream is a temporary that closes at the end of the statement, so the file exists
        // before the working folder changes.
        std::ofstream(path_ / "chek").put('x');
        fs::current_path(path_, error);
    }
    ~InFolder() {
        std::error_code error;
        // Goes back first, because some systems refuse to remove a folder that is a process's
        // working folder. Both calls take an error code, so that nothing is thrown from the
        // destructor.
        fs::current_path(previous_, error);
        fs::remove_all(path_, error);
    }
    // A copy would have a second destructor restore the working folder and delete the same files,
    // possibly while the first object is still in use.
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;

private:
    fs::path previous_;
    fs::path path_;
};

TEST(Commands, FirstWordIsACommandOrElseWhatRunTakes) {
    // Hides the Row of the options table within this test; the two have nothing but the line in
    // common.
    struct Row {
        int line;
        std::vector<std::string> words;  // after the program's name
        const char *command;             // none: refused
        // The place in argv of the word that the command takes as its own. For "check --list" it
        // is 1, since argv[1] is "check". With no command word it is 0, and the program's name
        // stands in that place, so a parser finds one word before its arguments either way.
        int first;
    };
    // A word goes to the run if it names a command, looks like an option or a path, or names
    // something in the working folder: "chek" is taken because InFolder made that file, and
    // "chekk" is refused. Case counts, so "Check" is not the check. The names with a dot or a
    // slash are taken though no such file is there.
    const Row rows[] = {
        {__LINE__, {}, "run", 0},
        {__LINE__, {"run", "m.so"}, "run", 1},
        {__LINE__, {"check", "--list"}, "check", 1},
        {__LINE__, {"help", "check"}, "help", 1},
        {__LINE__, {"--json"}, "run", 0},
        {__LINE__, {"-"}, "run", 0},
        {__LINE__, {""}, "run", 0},
        {__LINE__, {"m.so"}, "run", 0},
        {__LINE__, {"driver_zendrel.dll"}, "run", 0},
        {__LINE__, {"drivers/zendrel"}, "run", 0},
        {__LINE__, {"drivers\\zendrel"}, "run", 0},
        {__LINE__, {"./chek"}, "run", 0},
        {__LINE__, {"chek"}, "run", 0},     // a file of that name is here
        {__LINE__, {"drivers"}, "run", 0},  // and a folder
        {__LINE__, {"chekk"}, nullptr, 0},
        {__LINE__, {"Check"}, nullptr, 0},
        {__LINE__, {"runn", "m.so"}, nullptr, 0},
    };
    // Must be made before the loop and live through it, for the rows "chek" and "drivers" depend
    // on what it puts in the working folder.
    const InFolder folder;
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        Argv argv("zendrel-host", row.words);
        const auto chosen = host::cli::ChooseCommand(argv.argc(), argv.argv());
        if (row.command == nullptr) {
            // ASSERT, because std::get on the next line would throw if a command had been chosen.
            ASSERT_TRUE(std::holds_alternative<host::Failure>(chosen));
            const auto &failure = std::get<host::Failure>(chosen);
            EXPECT_EQ(failure.code, host::ExitCode::Usage);
            // Repeats the word as typed and lists the commands, so a command added to the program
            // changes this text too. A refused row always has a first word, so words[0] exists
            // here.
            EXPECT_EQ(failure.message, "unknown command '" + row.words[0] + "' (commands: run, check, help)");
            continue;
        }
        // The message is built only when the check fails, which is when the variant holds the
        // Failure that std::get asks for.
        ASSERT_TRUE(std::holds_alternative<host::cli::CommandChoice>(chosen)) << std::get<host::Failure>(chosen).message;
        const auto &choice = std::get<host::cli::CommandChoice>(chosen);
        EXPECT_EQ(choice.command->name, std::string(row.command));
        EXPECT_EQ(choice.first, row.first);
    }
}

}  // namespace
