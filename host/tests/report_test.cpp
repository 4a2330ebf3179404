// The host's report renderers and escaping, on report models made by hand:
// the bytes a hostile module may send, a flood, and every way a run can end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>
#include <set>
#include <limits>
#include <string>
#include <vector>

#include "host/check/rule.h"
#include "host/common/text_escape.h"
#include "host/render/check_report.h"
#include "host/render/html_report.h"
#include "host/render/pose_csv.h"
#include "host/render/report_json.h"
#include "host/render/report_text.h"
#include "host/run/report_builder.h"
#include "host/run/report_model.h"
#include "host/worker/property_table.h"
#include "runtime/codes.h"
#include "runtime/property_ids.h"

namespace {

namespace check = host::check;
using Json = nlohmann::json;

// Renders reports built in memory as text, JSON, CSV and HTML and compares the output with exact
// expected pieces, without loading a module or starting a process. Some tests fill a host::Report
// by hand, usually starting from SmallReport. Others feed worker events to a ReportBuilder, which
// fills the report it was given as they arrive, so the order of events matters. JSON output is
// read back through Parsed, and BytesOf recovers the module's original bytes from it. Table rows
// carry their own source line, which a trace prints when a row fails.
std::string FromHex(const std::string &hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Bad JSON is recorded as a failure but still returned, as a discarded value, so a caller that
// goes on to index it has to check for that first.
Json Parsed(const host::Report &report) {
    Json json = Json::parse(host::JsonReport(report), nullptr, false);
    EXPECT_FALSE(json.is_discarded());
    return json;
}

// A JSON text as the bytes it stands for: the field, or its _hex beside it.
std::string BytesOf(const Json &object, const std::string &key) {
    // The hex form is preferred because the plain field beside it holds replacement characters
    // where bytes were not UTF-8, and those cannot be turned back.
    if (object.contains(key + "_hex")) return FromHex(object[key + "_hex"].get<std::string>());
    return object[key].get<std::string>();
}

// One input with its expected treatment. Being valid UTF-8 and being printable are separate
// questions: an escape sequence is valid UTF-8 yet must be escaped for a terminal.
struct EscapeRow {
    int line;
    std::string bytes;
    std::string printable;  // as the text report shows it
    bool utf8;
};

// A string with a NUL inside needs its length spelled out, 10 for "nul", the NUL and "inside", or
// it would end at the NUL. A literal is split where a hex escape would otherwise swallow the digit
// after it. For resuming, take E2 ( A1: E2 wants a continuation byte and finds "(", so E2 is
// escaped alone, "(" passes as itself, and A1 is then a stray byte.
const EscapeRow kEscapeRows[] = {
    {__LINE__, "plain text", "plain text", true},
    {__LINE__, "C:\\drivers\\a.dll", "C:\\drivers\\a.dll", true},
    {__LINE__, "two\nlines", "two\\nlines", true},
    {__LINE__, std::string("nul\0inside", 10), "nul\\x00inside", true},
    {__LINE__, "tab\there", "tab\\x09here", true},
    {__LINE__, "\x1b[2J", "\\x1B[2J", true},
    {__LINE__, "del\x7f", "del\\x7F", true},
    // C1 controls are well-formed UTF-8, but a terminal obeys them.
    {__LINE__, "\xc2\x80", "\\xC2\\x80", true},
    {__LINE__, "csi\xc2\x9b" "2J", "csi\\xC2\\x9B2J", true},
    {__LINE__, "\xc2\x9f", "\\xC2\\x9F", true},
    {__LINE__, "nbsp\xc2\xa0", "nbsp\xc2\xa0", true},
    // Well-formed multibyte characters pass, up to the last code point.
    {__LINE__, "J\xc3\xb6rg", "J\xc3\xb6rg", true},
    {__LINE__, "\xe2\x82\xac", "\xe2\x82\xac", true},
    {__LINE__, "\xed\x9f\xbf", "\xed\x9f\xbf", true},
    {__LINE__, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},
    {__LINE__, "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", true},
    // Everything else byte by byte, resuming at the next byte.
    {__LINE__, "\xff", "\\xFF", false},
    {__LINE__, "lone\x80", "lone\\x80", false},
    {__LINE__, "cut\xe2\x82", "cut\\xE2\\x82", false},
    {__LINE__, "\xe2(\xa1", "\\xE2(\\xA1", false},
    {__LINE__, "\xc0\xaf", "\\xC0\\xAF", false},                   // overlong '/'
    {__LINE__, "\xc1\xbf", "\\xC1\\xBF", false},                   // overlong DEL
    {__LINE__, "\xe0\x80\xaf", "\\xE0\\x80\\xAF", false},          // overlong, three bytes
    {__LINE__, "\xf0\x80\x80\xaf", "\\xF0\\x80\\x80\\xAF", false}, // overlong, four bytes
    {__LINE__, "\xed\xa0\x80", "\\xED\\xA0\\x80", false},          // a surrogate
    {__LINE__, "\xed\xbf\xbf", "\\xED\\xBF\\xBF", false},
    {__LINE__, "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", false}, // above U+10FFFF
    {__LINE__, "\xf5\x80\x80\x80", "\\xF5\\x80\\x80\\x80", false},
    {__LINE__, "ok\xc3\xa9\xfe" "ok", "ok\xc3\xa9\\xFEok", false},
};

TEST(TextEscape, TerminalSeesOnlyPrintableUtf8) {
    for (const EscapeRow &row : kEscapeRows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        EXPECT_EQ(host::Printable(row.bytes), row.printable);
        EXPECT_EQ(host::IsUtf8(row.bytes), row.utf8);
    }
}

// Every text the module sent comes back exactly, from a document that is
// valid JSON whatever the bytes.
TEST(TextEscape, JsonKeepsEveryByteAndStaysValid) {
    for (const EscapeRow &row : kEscapeRows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        host::Report report;
        report.modulePath = row.bytes;
        // The first export is plain text on purpose, so the array mixes an entry that needs no hex
        // with one that may.
        report.exports = {"HmdDriverFactory", row.bytes};
        report.log.Add({3, host::Phase::Frames, row.bytes});
        host::DeviceRecord device;
        device.serial = row.bytes;
        device.found = true;
        device.properties.push_back(
            {1001, "Prop_TrackingSystemName_String", host::PropertyType::String, row.bytes, 5, vr::TrackedProp_Success});
        report.devices.push_back(device);
        const Json r = Parsed(report);
        // Needed before the const document is indexed below, because nlohmann leaves reading a
        // missing key of a const object undefined.
        ASSERT_FALSE(r.is_discarded());
        EXPECT_EQ(BytesOf(r["module"], "path"), row.bytes);
        EXPECT_EQ(BytesOf(r["log"][0], "text"), row.bytes);
        EXPECT_EQ(BytesOf(r["devices"][0], "serial"), row.bytes);
        EXPECT_EQ(BytesOf(r["devices"][0]["properties"][0], "value"), row.bytes);
        EXPECT_EQ(r["module"]["exports"][0], "HmdDriverFactory");
        // A hex sibling appears only when the text could not hold the bytes. For valid UTF-8,
        // control characters included, the plain field is already exact.
        if (row.utf8) {
            EXPECT_EQ(r["module"]["exports"][1], row.bytes);
            EXPECT_FALSE(r["module"].contains("exports_hex"));
            EXPECT_FALSE(r["log"][0].contains("text_hex"));
        } else {
            // The hex array runs parallel to the exports: null where the plain entry is exact, hex
            // where it is not, so the same index serves both.
            EXPECT_EQ(r["module"]["exports_hex"], Json::array({nullptr, host::HexBytes(row.bytes)}));
            EXPECT_NE(r["log"][0]["text"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos)
                << "a bad byte shows as U+FFFD";
        }
    }
}

TEST(TextEscape, PrefixKeepsToItsColumnsInWholeCharacters) {
    struct Row {
        int line;
        std::string bytes;
        std::size_t columns;
        std::string shown;
        bool cut;
    };
    // Worked through: "ab" takes two columns and the escaped 1B four, so six columns hold both and
    // five hold only "ab". The two multibyte characters count two each, so three columns hold the
    // first alone. The C1 control becomes \xC2\x9B, eight columns, so seven show nothing rather
    // than half of it.
    const Row rows[] = {
        {__LINE__, "abc", 3, "abc", false},
        {__LINE__, "abcdef", 3, "abc", true},
        {__LINE__, "", 0, "", false},
        {__LINE__, "ab", 0, "", true},
        {__LINE__, "ab\x1b", 5, "ab", true},               // the escape takes four columns, not one
        {__LINE__, "ab\x1b", 6, "ab\\x1B", false},
        {__LINE__, "\xc3\xa9\xe2\x82\xac", 3, "\xc3\xa9", true},  // a character that may be wide counts two
        {__LINE__, "\xc2\x9b", 7, "", true},  // an escaped C1 control is one character, cut whole
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        // Starts as the opposite of what is expected, so a function that never writes the flag
        // fails the row.
        bool cut = !row.cut;
        EXPECT_EQ(host::PrintablePrefix(row.bytes, row.columns, &cut), row.shown);
        EXPECT_EQ(cut, row.cut);
    }
}

// A report of a run that went as the real module's does, for the tests below to vary.
host::Report SmallReport() {
    // The outcome keeps its default, which renders as a completed run with exit code 0. Tests that
    // need another ending replace it. The unload is not marked as accepted here; the colour test
    // sets that itself.
    host::Report report;
    report.modulePath = "/drivers/zendrel/bin/linux64/driver_zendrel.so";
    report.exports = {"HmdDriverFactory"};
    report.server.present = true;
    report.server.initCode = 0;
    report.framesRequested = 3;
    report.framesRun = 3;
    return report;
}

TEST(ReportFlood, KeptLinesShowHowManyWereLeftOutAndWhere) {
    host::Report report = SmallReport();
    for (std::uint32_t line = 1; line <= 1000000; ++line) {
        report.log.Add({line, host::Phase::Frames, "line " + std::to_string(line) + "\n"});
    }
    const std::string text = host::TextReport(report);
    EXPECT_NE(text.find("\ndriver log (1,000,000 lines)\n"), std::string::npos);
    EXPECT_NE(text.find("  frame 1000  line 1000\n  ... 998,000 lines left out ...\n  frame 999001  line 999001\n"),
              std::string::npos);
    EXPECT_NE(text.find("  frame 1000000  line 1000000\n\n"), std::string::npos);
    EXPECT_EQ(text.find("line 1001\n"), std::string::npos);

    const Json r = Parsed(report);
    ASSERT_EQ(r["log"].size(), 2000u);
    EXPECT_EQ(r["log"][999]["text"], "line 1000\n");
    EXPECT_EQ(r["log"][1000]["text"], "line 999001\n");
    EXPECT_EQ(r["log_counts"], (Json{{"total", 1000000}, {"kept_first", 1000}, {"left_out", 998000}, {"kept_last", 1000}}));
}

TEST(ReportFlood, ShortLogHasNoGapLine) {
    host::Report report = SmallReport();
    report.log.Add({1, host::Phase::Frames, "only\n"});
    const std::string text = host::TextReport(report);
    EXPECT_NE(text.find("\ndriver log (1 line)\n  frame 1     only\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("left out"), std::string::npos);
    // The count is written even when nothing was left out, so a reader need not treat a missing
    // field as zero.
    EXPECT_EQ(Parsed(report)["log_counts"]["left_out"], 0);
}

// The module's own standard output and error are the module's, shown apart
// from the report's own lines and escaped like the rest.
TEST(ReportModuleOutput, ShownApartAndMarkedByStream) {
    host::Report report = SmallReport();
    EXPECT_EQ(host::TextReport(report).find("module output"), std::string::npos) << "no section when it wrote none";
    EXPECT_EQ(host::TextReport(report).find("\nnotes"), std::string::npos);
    report.moduleOutput.Add({false, 0, host::Phase::Init, "hello from Init"});
    // This line mixes an escape byte with a C1 control encoded as valid UTF-8, two different ways
    // of reaching a terminal's controls. The text report has to disarm both.
    report.moduleOutput.Add({true, 2, host::Phase::Frames, "\x1b[31mred\xc2\x9b"});
    report.notes.Add("a re-entrant announcement of \"B\xff\" was refused");

    const std::string text = host::TextReport(report);
    EXPECT_NE(text.find("\nmodule output (2 lines the module wrote to its standard output and error)\n"
                        "  init        stdout  hello from Init\n"
                        "  frame 2     stderr  \\x1B[31mred\\xC2\\x9B\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nnotes (1)\n  a re-entrant announcement of \"B\\xFF\" was refused\n"), std::string::npos)
        << text;
    // Module text must not turn up after a heading of the report itself, where it would read as
    // the host's own statement.
    EXPECT_EQ(text.find("\nmodule        hello"), std::string::npos);

    const Json r = Parsed(report);
    ASSERT_EQ(r["module_output"].size(), 2u);
    EXPECT_EQ(r["module_output"][0], (Json{{"stream", "stdout"}, {"frame", 0}, {"phase", "init"}, {"text", "hello from Init"}}));
    EXPECT_EQ(r["module_output"][1]["stream"], "stderr");
    // JSON keeps these bytes raw, as they are valid UTF-8. Only the text report, which goes to a
    // terminal, escapes them.
    EXPECT_EQ(r["module_output"][1]["text"], "\x1b[31mred\xc2\x9b");
    EXPECT_EQ(r["module_output_counts"]["total"], 2);
    // The stray byte FF becomes U+FFFD in the readable note, and the hex entry at the same index
    // keeps the original.
    EXPECT_EQ(r["notes"][0], "a re-entrant announcement of \"B\xef\xbf\xbd\" was refused");
    EXPECT_EQ(r["notes_hex"][0], host::HexBytes("a re-entrant announcement of \"B\xff\" was refused"));
}

// A bool the module wrote is shown as its byte when it is neither 0 nor 1,
// in each place a module writes one.
TEST(ReportBoolBytes, ShownAsTheByteTheModuleWrote) {
    struct Row {
        int line;
        std::uint8_t byte;
        const char *property;  // the value cell of a bool property
        const char *flag;      // a pose flag
        const char *haptic;
        // Bytes 0 and 1 become JSON booleans, and other bytes become numbers, so 5 cannot be
        // mistaken for true.
        Json json;
    };
    const Row rows[] = {
        {__LINE__, 0, "false", "valid                          no", "refused", false},
        {__LINE__, 1, "true", "valid                          yes", "played", true},
        {__LINE__, 5, "byte 0x05", "valid                          byte 0x05", "byte 0x05", 5},
        {__LINE__, 255, "byte 0xFF", "valid                          byte 0xFF", "byte 0xFF", 255},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        host::Report report = SmallReport();
        host::DeviceRecord device;
        device.serial = "Zendrel";
        device.found = true;
        device.objectId = 1;
        device.properties.push_back({vr::Prop_WillDriftInYaw_Bool, "Prop_WillDriftInYaw_Bool", host::PropertyType::Bool,
                                     host::BoolByte{row.byte}, 0, vr::TrackedProp_Success});
        device.controller.present = true;
        device.controller.hapticPlayed = host::BoolByte{row.byte};
        report.devices.push_back(device);
        host::PoseRecord pose;
        pose.updates = 1;
        pose.latest.poseIsValid = host::BoolByte{row.byte};
        pose.latest.deviceIsConnected = host::BoolByte{row.byte};
        report.poses[1] = pose;

        const std::string text = host::TextReport(report);
        // The space after the value closes the cell, so a longer word that merely begins the same
        // does not match.
        EXPECT_NE(text.find(std::string("  bool      ") + row.property + " "), std::string::npos) << text;
        // Matching on into the next field's label proves that the flag's line ends right after the
        // expected value.
        EXPECT_NE(text.find(std::string("    ") + row.flag + "\n    will drift in yaw "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(" us: ") + row.haptic + "\n"), std::string::npos) << text;

        const Json r = Parsed(report);
        EXPECT_EQ(r["devices"][0]["properties"][0]["value"], row.json);
        EXPECT_EQ(r["devices"][0]["controller"]["haptic_pulse"]["played"], row.json);
        EXPECT_EQ(r["poses"][0]["latest"]["valid"], row.json);
        EXPECT_EQ(r["poses"][0]["latest"]["connected"], row.json);
    }
}

// JSON has no NaN or infinity; written as null they would read as "not
// answered", so they come as strings where a number is expected.
TEST(ReportNumbers, NanAndInfinitiesStayDistinctFromNull) {
    host::Report report = SmallReport();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    host::DeviceRecord device;
    device.serial = "Zendrel";
    device.found = true;
    device.objectId = 1;
    device.properties.push_back({1000, "", host::PropertyType::Float, std::numeric_limits<float>::quiet_NaN(), 0,
                                 vr::TrackedProp_Success});
    vr::HmdMatrix34_t matrix{};
    // Infinity survives the narrowing from double to float, so the matrix really holds a negative
    // infinity.
    matrix.m[0][0] = static_cast<float>(-inf);
    device.properties.push_back({1000, "", host::PropertyType::Matrix34, matrix, 0, vr::TrackedProp_Success});
    device.controller.present = true;
    device.controller.state.rAxis[0].x = static_cast<float>(inf);
    report.devices.push_back(device);
    host::PoseRecord pose;
    pose.updates = 1;
    pose.latest.vecPosition[0] = nan;
    pose.latest.vecPosition[1] = inf;
    pose.latest.vecPosition[2] = -inf;
    pose.latest.qRotation.w = nan;
    pose.latest.poseTimeOffset = -inf;
    report.poses[1] = pose;

    const Json r = Parsed(report);
    const Json &latest = r["poses"][0]["latest"];
    EXPECT_EQ(latest["position"], Json::array({"NaN", "Infinity", "-Infinity"}));
    EXPECT_EQ(latest["rotation"]["w"], "NaN");
    // Only the numbers JSON cannot express become strings. Ordinary ones beside them in the same
    // object stay numbers.
    EXPECT_EQ(latest["rotation"]["x"], 0.0);
    EXPECT_EQ(latest["time_offset"], "-Infinity");
    EXPECT_EQ(r["devices"][0]["properties"][0]["value"], "NaN");
    EXPECT_EQ(r["devices"][0]["properties"][1]["value"][0][0], "-Infinity");
    EXPECT_EQ(r["devices"][0]["properties"][1]["value"][0][1], 0.0);
    EXPECT_EQ(r["devices"][0]["controller"]["state"]["axes"][0][0], "Infinity");
    EXPECT_EQ(r["run"]["hz"], nullptr) << "null is kept for what is absent";

    // The text report spells these in lower case, nan and inf, while JSON uses NaN and Infinity.
    const std::string text = host::TextReport(report);
    EXPECT_NE(text.find("    position                       (nan, inf, -inf)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    time offset                    -inf s\n"), std::string::npos) << text;
}

// Each way a run can end, in the text's end section and as JSON fields.
TEST(ReportEnd, EachEndIsRenderedWithItsDetails) {
    struct Row {
        int line;
        host::RunOutcome outcome;
        // Compared with everything after the run line, so a stray extra line fails as surely as a
        // missing one. Empty for a completed run, which has no end section.
        std::string text;  // the end section, whole
        Json json;
    };
    // Sets the fields every ending shares. Details that belong to one kind, such as a signal or a
    // timeout, are added afterwards and appear in the output only for that kind.
    const auto make = [](host::RunEnd end, const char *call, host::Phase phase, std::uint32_t frame) {
        host::RunOutcome outcome;
        outcome.end = end;
        outcome.call = call;
        outcome.phase = phase;
        outcome.frame = frame;
        return outcome;
    };
    // For the two endings a user causes, the exit code is 128 plus the signal: 2 gives 130, and 15
    // below gives 143.
    host::RunOutcome interrupted = make(host::RunEnd::Interrupted, "", host::Phase::Frames, 40);
    interrupted.signal = 2;
    host::RunOutcome forced = make(host::RunEnd::StoppedByForce, "RunFrame", host::Phase::Frames, 41);
    forced.signal = 15;
    host::RunOutcome crashed = make(host::RunEnd::Crashed, "RunFrame", host::Phase::Frames, 17);
    crashed.signal = 11;
    // A crash known by an exception code, with no signal set. It exits with 11 just as the SIGSEGV
    // row does, which shows that 11 stands for the kind of ending and is not the signal number
    // passed on.
    host::RunOutcome violation = make(host::RunEnd::Crashed, "Init", host::Phase::Init, 0);
    violation.exceptionCode = 0xC0000005u;
    host::RunOutcome timedOut = make(host::RunEnd::TimedOut, "Cleanup", host::Phase::Cleanup, 0);
    timedOut.timeoutSeconds = 2.5;
    host::RunOutcome exited = make(host::RunEnd::ModuleExited, "RunFrame", host::Phase::Frames, 3);
    exited.exitStatus = 7;
    host::RunOutcome thrown = make(host::RunEnd::ExceptionEscaped, "HmdDriverFactory", host::Phase::Init, 0);
    thrown.exceptionType = "std::runtime_error";
    thrown.exceptionWhat = "no \x1b[2J device";
    // An exception with no message, and a type name that is not UTF-8. The text leaves out the
    // what() line, while JSON keeps an empty exception_what and adds the hex form of the type.
    host::RunOutcome foreign = make(host::RunEnd::ExceptionEscaped, "RunFrame", host::Phase::Frames, 9);
    foreign.exceptionType = "Fixture\xff";

    const Row rows[] = {
        {__LINE__, host::RunOutcome{}, "", Json{{"how", "completed"}, {"exit_code", 0}}},
        {__LINE__, interrupted,
         "\nend           stopped by SIGINT after frame 40; cleanup and unload followed\n"
         "  during      frame 40\n  signal      2\n  exit code   130\n",
         Json{{"how", "interrupted"}, {"exit_code", 130}, {"line", "stopped by SIGINT after frame 40; cleanup and unload followed"},
              {"call", ""}, {"phase", "frames"}, {"frame", 40}, {"signal", 2}}},
        {__LINE__, forced,
         "\nend           stopped by force after SIGTERM in RunFrame, frame 41\n"
         "  call        RunFrame (frame 41)\n  signal      15\n  exit code   143\n",
         Json{{"how", "stopped_by_force"}, {"exit_code", 143}, {"line", "stopped by force after SIGTERM in RunFrame, frame 41"},
              {"call", "RunFrame"}, {"phase", "frames"}, {"frame", 41}, {"signal", 15}}},
        {__LINE__, crashed,
         "\nend           the module crashed (SIGSEGV) in RunFrame, frame 17\n"
         "  call        RunFrame (frame 17)\n  signal      11\n  exit code   11\n",
         Json{{"how", "crashed"}, {"exit_code", 11}, {"line", "the module crashed (SIGSEGV) in RunFrame, frame 17"},
              {"call", "RunFrame"}, {"phase", "frames"}, {"frame", 17}, {"signal", 11}}},
        {__LINE__, violation,
         "\nend           the module crashed (0xC0000005, access violation) in Init\n"
         "  call        Init (init)\n  exception   0xC0000005\n  exit code   11\n",
         Json{{"how", "crashed"}, {"exit_code", 11}, {"line", "the module crashed (0xC0000005, access violation) in Init"},
              {"call", "Init"}, {"phase", "init"}, {"frame", 0}, {"exception_code", 0xC0000005u}}},
        {__LINE__, timedOut,
         "\nend           a call did not return within 2.5 s in Cleanup\n"
         "  call        Cleanup (cleanup)\n  timeout     2.5 s\n  exit code   12\n",
         Json{{"how", "timed_out"}, {"exit_code", 12}, {"line", "a call did not return within 2.5 s in Cleanup"},
              {"call", "Cleanup"}, {"phase", "cleanup"}, {"frame", 0}, {"timeout_seconds", 2.5}}},
        {__LINE__, exited,
         "\nend           the module ended the process (exit status 7) in RunFrame, frame 3\n"
         "  call        RunFrame (frame 3)\n  exit status 7\n  exit code   13\n",
         Json{{"how", "module_exited"}, {"exit_code", 13}, {"line", "the module ended the process (exit status 7) in RunFrame, frame 3"},
              {"call", "RunFrame"}, {"phase", "frames"}, {"frame", 3}, {"exit_status", 7}}},
        {__LINE__, thrown,
         "\nend           an exception escaped the module (std::runtime_error: no \\x1B[2J device) in HmdDriverFactory\n"
         "  call        HmdDriverFactory (init)\n  type        \"std::runtime_error\"\n"
         "  what()      \"no \\x1B[2J device\"\n  exit code   14\n",
         Json{{"how", "exception_escaped"}, {"exit_code", 14},
              {"line", "an exception escaped the module (std::runtime_error: no \\x1B[2J device) in HmdDriverFactory"},
              {"call", "HmdDriverFactory"}, {"phase", "init"}, {"frame", 0}, {"exception_type", "std::runtime_error"},
              {"exception_what", "no \x1b[2J device"}}},
        {__LINE__, foreign,
         "\nend           an exception escaped the module (Fixture\\xFF) in RunFrame, frame 9\n"
         "  call        RunFrame (frame 9)\n  type        \"Fixture\\xFF\"\n  exit code   14\n",
         Json{{"how", "exception_escaped"}, {"exit_code", 14},
              {"line", "an exception escaped the module (Fixture\\xFF) in RunFrame, frame 9"}, {"call", "RunFrame"},
              {"phase", "frames"}, {"frame", 9}, {"exception_type", "Fixture\xef\xbf\xbd"},
              {"exception_type_hex", host::HexBytes("Fixture\xff")}, {"exception_what", ""}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        host::Report report = SmallReport();
        report.outcome = row.outcome;
        const std::string text = host::TextReport(report);
        const std::size_t run = text.find("\nrun           ");
        ASSERT_NE(run, std::string::npos);
        // The search starts one past the newline that opens the run line, so it finds the newline
        // that closes it, and the 1 added steps over that one. The remaining text begins with the
        // blank line before the end section.
        const std::size_t afterRun = text.find('\n', run + 1) + 1;
        EXPECT_EQ(text.substr(afterRun), row.text);
        // The whole object is compared, so a field that does not belong to this kind of ending
        // fails the row too.
        EXPECT_EQ(Parsed(report)["end"], row.json);
    }
}

// After a crash the providers' Cleanup never came; the report must not say it did.
TEST(ReportEnd, UnloadSectionSaysWhetherCleanupCame) {
    struct Row {
        int line;
        host::RunEnd end;
        // The phase matters because the kind of ending alone does not decide it: a module that
        // ended the process during Cleanup had already been asked to clean up, so that row still
        // counts as reached.
        host::Phase phase;
        bool cleanup;
    };
    const Row rows[] = {
        {__LINE__, host::RunEnd::Completed, host::Phase::Init, true},
        {__LINE__, host::RunEnd::Interrupted, host::Phase::Frames, true},
        {__LINE__, host::RunEnd::Crashed, host::Phase::Frames, false},
        {__LINE__, host::RunEnd::TimedOut, host::Phase::Init, false},
        {__LINE__, host::RunEnd::ModuleExited, host::Phase::Cleanup, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        host::Report report = SmallReport();
        report.outcome.end = row.end;
        report.outcome.phase = row.phase;
        const std::string text = host::TextReport(report);
        // Both sentences are checked in each row, one for presence and the other for absence, so
        // the section cannot claim both or neither.
        EXPECT_EQ(text.find("\nunload\n  Cleanup on the server provider, then the module was unloaded\n") !=
                      std::string::npos,
                  row.cleanup)
            << text;
        EXPECT_EQ(text.find("\nunload\n  not reached: the run ended first (see the end below)\n") != std::string::npos,
                  !row.cleanup)
            << text;
        EXPECT_EQ(Parsed(report)["unload"]["cleanup"], row.cleanup ? Json::array({"server"}) : Json::array());
    }
}

// The events of one announcement on the runtime's thread, around the calls
// the host made inside it, as the worker streams them.
std::vector<host::worker::Event> Announced(const std::string &serial, std::uint32_t frame, std::vector<host::worker::Event> inside) {
    using host::worker::Event;
    using host::worker::Mark;
    using host::worker::Op;
    // Opens the announcement. It is marked as happening within RunFrame, so the builder can tie it
    // to that frame.
    Event call;
    call.op = Op::TrackedDeviceAdded;
    call.mark = Mark::Call;
    call.text = serial;
    call.frame = frame;
    call.within = Op::RunFrame;
    std::vector<Event> events{call};
    // Calls made while the announcement is open are marked as nested in it, one level deep, and
    // take its frame whatever they held before. The list is passed by value because its events are
    // moved out here.
    for (Event &event : inside) {
        event.within = Op::TrackedDeviceAdded;
        event.depth = 1;
        event.frame = frame;
        events.push_back(std::move(event));
    }
    // Copied from the opening event so that serial and frame agree. With nothing inside, the
    // result is exactly two events, call then return, which the frame time test relies on when it
    // sets their times by index.
    Event done = call;
    done.mark = Mark::Return;
    done.result = 1;
    events.push_back(done);
    return events;
}

// Builds one answered string query: id, requested type, size of the buffer offered, error, and the
// size the module answered. The buffer is given as the module left it, fill bytes included.
host::worker::Event StringAnswer(std::int32_t id, const std::string &buffer, std::uint32_t size, std::int32_t error) {
    host::worker::Event event;
    event.op = host::worker::Op::GetProperty;
    event.a = id;
    event.b = static_cast<std::int64_t>(host::PropertyType::String);
    event.c = static_cast<std::int64_t>(buffer.size());
    event.d = error;
    event.result = size;
    event.bytes = buffer;
    return event;
}

host::worker::Event PoseEvent(std::uint32_t objectId, std::uint32_t frame, const vr::DriverPose_t &pose) {
    host::worker::Event event;
    event.op = host::worker::Op::TrackedDevicePoseUpdated;
    event.a = objectId;
    event.frame = frame;
    event.within = host::worker::Op::RunFrame;
    // The pose travels as its raw bytes, so a flag byte that is neither 0 nor 1 arrives at the
    // builder unchanged.
    event.bytes.assign(reinterpret_cast<const char *>(&pose), sizeof pose);
    return event;
}

// A size answer that disagrees with the bytes is marked where the value is
// shown, and the text is what a reader of the buffer would take.
TEST(ReportStrings, SizeThatDisagreesWithTheBytesIsMarked) {
    struct Row {
        int line;
        std::string buffer;  // as the module left it, the host's fill byte 'Z' where it wrote nothing
        std::uint32_t size;
        std::int32_t error;
        host::StringFit fit;
        std::string value;
        const char *shown;  // in the text's value cell
        const char *json;
    };
    // A size counts the terminator, so "abc" agrees with 4. Answering 3 covers only the letters,
    // hence no terminator within it, although the text read up to the NUL is still "abc". For "ab"
    // the terminator is byte 3, so 6 runs past the text, and 60 does so even beyond the six-byte
    // buffer.
    const Row rows[] = {
        {__LINE__, std::string("abc\0ZZ", 6), 4, vr::TrackedProp_Success, host::StringFit::Agrees, "abc", "\"abc\" (size 4)  ", "agrees"},
        {__LINE__, std::string("abcdef", 6), 6, vr::TrackedProp_Success, host::StringFit::NoTerminator, "abcdef",
         "\"abcdef\" (size 6: no terminator within the size answered)", "no_terminator"},
        {__LINE__, std::string("abc\0ZZ", 6), 3, vr::TrackedProp_Success, host::StringFit::NoTerminator, "abc",
         "(size 3: no terminator within the size answered)", "no_terminator"},
        {__LINE__, std::string("ab\0ZZZ", 6), 6, vr::TrackedProp_Success, host::StringFit::SizePastText, "ab",
         "\"ab\" (size 6: the size runs past the text, which ends at byte 3)", "size_past_text"},
        {__LINE__, std::string("ab\0ZZZ", 6), 60, vr::TrackedProp_Success, host::StringFit::SizePastText, "ab",
         "(size 60: the size runs past the text", "size_past_text"},
        {__LINE__, std::string("ZZZZZZ", 6), 0, vr::TrackedProp_Success, host::StringFit::NoTerminator, "", "\"\" (size 0: no terminator",
         "no_terminator"},
        // Only a success has a text to fit.
        {__LINE__, std::string("ZZZZZZ", 6), 9, vr::TrackedProp_BufferTooSmall, host::StringFit::Agrees, "ZZZZZZ", "(size 9)  ", "agrees"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        host::Report report = SmallReport();
        host::run::ReportBuilder builder(report);
        // The host looks up the device and activates it before reading properties, so these two
        // events come first inside the announcement. Both name object 1.
        host::worker::Event found;
        found.op = host::worker::Op::FindTrackedDeviceDriver;
        found.result = host::worker::ObjectRef{host::worker::ObjectKind::Device, 1}.Packed();
        host::worker::Event activate;
        activate.op = host::worker::Op::Activate;
        activate.a = 1;
        for (const host::worker::Event &event :
             Announced("Zendrel", 2, {found, activate, StringAnswer(vr::Prop_ModelNumber_String, row.buffer, row.size, row.error)})) {
            builder.Event(event);
        }
        builder.Finish(host::RunOutcome{});
        ASSERT_EQ(report.devices.size(), 1u);
        ASSERT_EQ(report.devices[0].properties.size(), 1u);
        const host::PropertyReading &reading = report.devices[0].properties[0];
        EXPECT_EQ(reading.fit, row.fit);
        EXPECT_EQ(std::get<std::string>(reading.value), row.value);
        // StringFitOf sees only the bytes and the size, not the error, so a failed answer is
        // exempt. For successful ones its verdict must match the builder's on whether the size
        // agrees.
        EXPECT_EQ(host::StringFitOf(row.buffer, row.size) == host::StringFit::Agrees || row.error != vr::TrackedProp_Success,
                  row.fit == host::StringFit::Agrees);
        const std::string text = host::TextReport(report);
        EXPECT_NE(text.find(row.shown), std::string::npos) << text;
        const Json r = Parsed(report);
        EXPECT_EQ(r["devices"][0]["properties"][0]["size_fit"], row.json);
        EXPECT_EQ(r["devices"][0]["properties"][0]["size"], row.size);
    }
    // The size query alone (no buffer given) has no text to fit.
    host::Report report = SmallReport();
    host::run::ReportBuilder builder(report);
    // With an empty buffer the module was only asked how much room it needs, so an answer of 40
    // contradicts nothing and must not be marked.
    for (const host::worker::Event &event : Announced("Zendrel", 2, {StringAnswer(1000, "", 40, vr::TrackedProp_Success)})) builder.Event(event);
    ASSERT_EQ(report.devices.at(0).properties.size(), 1u);
    EXPECT_EQ(report.devices[0].properties[0].fit, host::StringFit::Agrees);
}

// The latest pose shows every field; each field's range over the run is
// kept per device whatever the number of poses, NaN and odd bytes included.
TEST(ReportPoses, EveryFieldOfTheLatestAndItsRangeOverTheRun) {
    host::Report report = SmallReport();
    host::run::ReportBuilder builder(report);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::uint32_t frame = 1; frame <= 5; ++frame) {
        vr::DriverPose_t pose{};
        pose.poseTimeOffset = 0.016;
        pose.qWorldFromDriverRotation = {1, 0, 0, 0};
        pose.vecWorldFromDriverTranslation[1] = 2.5;
        pose.qDriverFromHeadRotation = {1, 0, 0, 0};
        pose.vecDriverFromHeadTranslation[2] = -0.25;
        pose.vecPosition[0] = frame * 0.5;  // 0.5 to 2.5
        // One NaN among ordinary values. It must be counted apart and leave least and most at 1,
        // since a NaN would otherwise spoil every comparison after it.
        pose.vecVelocity[1] = frame == 3 ? nan : 1.0;
        pose.vecAcceleration[2] = 9.5;
        pose.qRotation = {1, 0, 0, 0};
        // Runs downwards, from -1 to -5, so the last pose holds the least value. A range that
        // simply took the first and last pose as least and most would come out reversed.
        pose.vecAngularVelocity[0] = -1.0 * frame;
        pose.vecAngularAcceleration[1] = 4;
        pose.result = frame == 1 ? vr::TrackingResult_Uninitialized : vr::TrackingResult_Running_OK;
        // Invalid in the first frame only, so the latest pose reads "yes" while the range reads
        // "no and yes".
        pose.poseIsValid = frame > 1;
        pose.deviceIsConnected = true;
        vr::DriverPose_t sent = pose;
        // Writes the byte through memory, because assigning 7 to a bool would store 1. It goes
        // into frame 4 and not the last, so the latest pose still says "no" and only the range
        // shows byte 0x07.
        if (frame == 4) std::memset(reinterpret_cast<unsigned char *>(&sent) + offsetof(vr::DriverPose_t, willDriftInYaw), 7, 1);
        builder.Event(PoseEvent(1, frame, sent));
    }
    builder.Finish(host::RunOutcome{});
    const std::string text = host::TextReport(report);
    // No announcement was fed in, so object id 1 is unknown to the report and the heading says so.
    // Several entries run on into the next line to pin down the order of the fields.
    for (const char *line : {
             "pose of object id 1 (an id the host never gave out): 5 updates, frames 1 to 5, at most 1 in one frame\n  latest\n",
             "    time offset                    0.016 s\n",
             "    world from driver translation  (0, 2.5, 0)\n",
             "    driver from head translation   (0, 0, -0.25)\n",
             "    position                       (2.5, 0, 0)\n",
             "    acceleration                   (0, 0, 9.5)\n",
             "    angular velocity               (-5, 0, 0)\n",
             "    angular acceleration           (0, 4, 0)\n",
             "    result                         200 (TrackingResult_Running_OK)\n",
             "    valid                          yes\n    will drift in yaw              no\n",
             "    will drift in yaw              no\n    should apply head model        no\n    connected                      yes\n",
             "  over the run, least to most\n    time offset                    always 0.016 s\n",
             "    world from driver rotation     always w 1  x 0  y 0  z 0\n",
             "    world from driver translation  always (0, 2.5, 0)\n",
             "    position                       x 0.5 to 2.5  y 0  z 0\n",
             "    velocity                       x 0  y 1 and NaN  z 0\n",
             "    angular velocity               x -5 to -1  y 0  z 0\n",
             "    result                         1 (TrackingResult_Uninitialized) to 200 (TrackingResult_Running_OK)\n",
             "    valid                          no and yes\n",
             "    will drift in yaw              no and byte 0x07\n",
             "    connected                      always yes\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }

    const Json r = Parsed(report);
    const Json &pose = r["poses"][0];
    std::vector<std::string> keys;
    // The expected keys come from the table of pose fields, so a field added there but left out of
    // the latest pose or the ranges fails here.
    for (const host::PoseFieldName &field : host::kPoseFields) keys.emplace_back(field.key);
    std::vector<std::string> latest, ranges;
    for (const auto &[key, value] : pose["latest"].items()) latest.push_back(key);
    for (const auto &[key, value] : pose["ranges"].items()) ranges.push_back(key);
    EXPECT_EQ(keys.size(), 16u);
    EXPECT_EQ(std::set<std::string>(latest.begin(), latest.end()), std::set<std::string>(keys.begin(), keys.end()));
    EXPECT_EQ(std::set<std::string>(ranges.begin(), ranges.end()), std::set<std::string>(keys.begin(), keys.end()));
    EXPECT_EQ(pose["latest"]["driver_from_head_translation"], Json::array({0.0, 0.0, -0.25}));
    EXPECT_EQ(pose["latest"]["world_from_driver_rotation"], (Json{{"w", 1.0}, {"x", 0.0}, {"y", 0.0}, {"z", 0.0}}));
    // Position x rose by 0.5 a frame over five frames, giving 0.5 to 2.5. The count of NaN values
    // is written even when it is 0.
    EXPECT_EQ(pose["ranges"]["position"]["x"], (Json{{"least", 0.5}, {"most", 2.5}, {"nan", 0}}));
    EXPECT_EQ(pose["ranges"]["velocity"]["y"], (Json{{"least", 1.0}, {"most", 1.0}, {"nan", 1}}));
    EXPECT_EQ(pose["ranges"]["result"], (Json{{"least", 1}, {"most", 200}}));
    // A flag has no least and most but the list of distinct bytes seen: 0 in four frames and 7 in
    // one.
    EXPECT_EQ(pose["ranges"]["will_drift_in_yaw"]["bytes"], Json::array({0, 7}));
    EXPECT_EQ(pose["ranges"]["valid"]["bytes"], Json::array({0, 1}));
}

// A path for plotting keeps every pose up to its bound, then evenly thinned
// ones over the whole run, never more than the bound.
TEST(ReportPoses, PathStaysBoundedAndEvenlySpread) {
    struct Row {
        int line;
        std::size_t most;
        std::uint32_t poses;
        std::size_t kept;
        std::uint64_t stride;
    };
    // With a bound of 8, the eighth pose fills the trail, so every second one is dropped: frames
    // 0, 2, 4 and 6 stay and the stride becomes 2. The ninth pose, frame 8, falls on the stride
    // and makes five. For a million poses the stride doubles up to 256, and frames 0 to 999,999
    // hold 3907 multiples of it.
    const Row rows[] = {
        {__LINE__, 0, 100, 0, 1},     {__LINE__, 8, 7, 7, 1},       {__LINE__, 8, 8, 4, 2},
        {__LINE__, 8, 9, 5, 2},       {__LINE__, 4096, 4095, 4095, 1}, {__LINE__, 4096, 1000000, 3907, 256},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        host::PoseTrail trail(row.most);
        host::PoseFields pose;
        for (std::uint32_t frame = 0; frame < row.poses; ++frame) {
            // The position repeats the frame number, so a sample whose frame and position came
            // from different poses would show.
            pose.vecPosition[0] = frame;
            trail.Add(frame, pose);
        }
        EXPECT_EQ(trail.Seen(), row.poses);
        ASSERT_EQ(trail.Samples().size(), row.kept);
        // Strictly below the bound, since reaching it triggers the thinning. A bound of 0 keeps
        // nothing, and the floor of 1 lets that row satisfy the same comparison.
        EXPECT_LT(trail.Samples().size(), std::max<std::size_t>(row.most, 1));
        EXPECT_EQ(trail.Stride(), row.stride);
        for (std::size_t at = 0; at < trail.Samples().size(); ++at) {
            EXPECT_EQ(trail.Samples()[at].frame, at * row.stride) << "evenly spread from the first pose";
            EXPECT_EQ(trail.Samples()[at].position[0], at * row.stride);
        }
    }
}

// RunFrame's times leave out the host's own answer to an announcement inside
// the frame, and are summarised as the check summarises them.
TEST(ReportFrameTimes, TheModulesOwnTimeWithoutTheHostsAnswer) {
    host::Report report = SmallReport();
    host::run::ReportBuilder builder(report);
    std::int64_t now = 1000;
    for (std::uint32_t frame = 1; frame <= 100; ++frame) {
        host::worker::Event run;
        run.op = host::worker::Op::RunFrame;
        run.frame = frame;
        run.timeNs = now;
        // Times are in nanoseconds: 10 us for an ordinary frame and 2 ms for frame 50.
        run.durationNs = frame == 50 ? 2'000'000 : 10'000;
        if (frame == 50) {
            // 1.5 ms of it the host's, reading the device it announced.
            auto events = Announced("Zendrel", frame, {});
            // The announcement is open from 0.1 ms to 1.6 ms into the frame. Taking those 1.5 ms
            // from the frame's 2 ms leaves 0.5 ms, the 500 us expected below.
            events[0].timeNs = now + 100'000;
            events[1].timeNs = now + 1'600'000;
            for (const auto &event : events) builder.Event(event);
        }
        // The frame's own event carries its full duration, so it follows the events that happened
        // inside it, and the builder already knows how much to subtract.
        builder.Event(run);
        now += run.durationNs;
    }
    builder.Finish(host::RunOutcome{});
    const host::FrameTimes &times = report.frameTimes;
    EXPECT_EQ(times.count, 100u);
    EXPECT_DOUBLE_EQ(times.mostUs, 500.0);
    EXPECT_EQ(times.mostFrame, 50u);
    EXPECT_DOUBLE_EQ(times.p50Us, 10.0);
    ASSERT_EQ(times.bins.size(), 16u);
    // The bins spread from the shortest to the longest frame: 99 frames at 10 us fall in the first
    // and the single one at 500 us in the last.
    EXPECT_EQ(times.bins.front(), 99u);
    EXPECT_EQ(times.bins.back(), 1u);
    const std::string text = host::TextReport(report);
    // With 100 frames the p99 lands on the largest of the sorted times, which is why it equals the
    // maximum here.
    EXPECT_NE(text.find("\nframe times   p50 10.0 us, p99 500.0 us, max 500.0 us in frame 50, over 100 frames\n"), std::string::npos) << text;
    const Json r = Parsed(report);
    EXPECT_EQ(r["run"]["frame_times"]["max_frame"], 50);
    EXPECT_EQ(r["run"]["frame_times"]["bins"].size(), 16u);
}

// One of a thing is one, in every count the reader sees.
TEST(ReportWords, OneIsSingular) {
    host::Report report = SmallReport();
    report.framesRequested = 1;
    report.framesRun = 1;
    host::PoseRecord pose;
    pose.Add(7, host::PoseFields{});
    report.poses[1] = pose;
    report.frameTimes.count = 1;
    const std::string text = host::TextReport(report);
    // The newline, colon or comma before each number anchors it, so a count that merely ends in 1,
    // such as 11, cannot match.
    for (const char *words : {": 1 update, frame 7, at most 1 in one frame\n", "\nrun           1 of 1 frame in ", ", over 1 frame\n"}) {
        EXPECT_NE(text.find(words), std::string::npos) << words << "\nin:\n" << text;
    }

    check::CheckReport checked;
    checked.modulePath = "/m.so";
    // A result refers to its rule by pointer, so it has to point into the list that check::Rules
    // hands out and not at a temporary copy.
    checked.results.push_back(check::RuleResult{&check::Rules().front(), check::Verdict{check::Result::Fail, "evidence", 1}, "s", 1});
    checked.scenarios.push_back(check::ScenarioResult{});
    checked.devices = 1;
    check::Timing timing;
    // A timing is tied to its rule by name, unlike a result, which holds a pointer.
    timing.rule = check::Rules().front().name;
    timing.count = 1;
    timing.bins.assign(16, 0);
    checked.timings.push_back(timing);
    host::CheckShown shown;
    const std::string results = host::CheckText(checked, shown);
    for (const char *words : {"\n1 rule: 0 passed, 1 failed, 0 warned, 0 skipped in ", " over 1 scenario; 1 device announced\n", ", over 1 frame\n"}) {
        EXPECT_NE(results.find(words), std::string::npos) << words << "\nin:\n" << results;
    }
    EXPECT_NE(host::CheckAnnotations(checked, shown).find("\n1 rule: "), std::string::npos);
    const std::string page = host::CheckHtml(checked, shown, {});
    EXPECT_NE(page.find(">1 rule failed<"), std::string::npos);
    EXPECT_NE(page.find("1 rule: 0 passed, 1 failed"), std::string::npos);
}

// A budget shows as it was given, and the times beside it as finely.
TEST(ReportWords, BudgetsKeepTheirPrecision) {
    struct Row {
        int line;
        double budget;
        const char *text;
        const char *p99;
    };
    // The time gets as many decimals as the budget has, but at least one. So 0.26 shows as 0.3
    // beside 1000 or 0.1, as 0.26 beside 0.25, and as 0.2600 beside 12.3456. Beside a budget of
    // 0.25, a time rounded to 0.3 would hide how close the two are.
    const Row rows[] = {
        {__LINE__, 1000, "1000", "p99 0.3 us (budget 1000 us)"},
        {__LINE__, 0.25, "0.25", "p99 0.26 us (budget 0.25 us)"},
        {__LINE__, 0.1, "0.1", "p99 0.3 us (budget 0.1 us)"},
        {__LINE__, 12.3456, "12.3456", "p99 0.2600 us (budget 12.3456 us)"},
        {__LINE__, 0, "0", "p99 0.3 us (budget 0 us)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        EXPECT_EQ(host::BudgetText(row.budget), row.text);
        check::CheckReport checked;
        // The verdict is set by hand to a pass whatever the budget. The renderer shows what it is
        // given and does not judge the time again.
        checked.results.push_back(check::RuleResult{&check::Rules().front(), check::Verdict{check::Result::Pass, "e", 1}, "s", 1});
        check::Timing timing;
        timing.rule = check::Rules().front().name;
        timing.count = 10;
        timing.p99 = 0.26;
        timing.bins.assign(16, 0);
        checked.timings.push_back(timing);
        host::CheckShown shown;
        shown.frameBudgetUs = row.budget;
        const std::string text = host::CheckText(checked, shown);
        EXPECT_NE(text.find(row.p99), std::string::npos) << text;
        const Json document = Json::parse(host::CheckJson(checked, shown));
        // JSON carries the budget as a number at full precision, so it is compared with the double
        // itself and not with the text form.
        EXPECT_EQ(document["frame_budget_us"], row.budget);
    }
}

// Colour marks what matters, on a terminal only.
TEST(ReportWords, ColourOnlyWhenAskedAndOnlyOnMarks) {
    host::Report report = SmallReport();
    report.outcome.end = host::RunEnd::Crashed;
    report.outcome.signal = 11;
    report.outcome.call = "RunFrame";
    report.outcome.phase = host::Phase::Frames;
    const std::string plain = host::TextReport(report);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    host::TextShown shown;
    shown.color = true;
    const std::string coloured = host::TextReport(report, shown);
    // The marks enclose only the sentence. The label before it stays plain, and the colour is
    // reset before the newline so it cannot run into the next line.
    EXPECT_NE(coloured.find("\nend           \x1b[1;31mthe module crashed (SIGSEGV) in RunFrame\x1b[0m\n"), std::string::npos)
        << coloured;
    // Nothing else changes.
    EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""), plain);
    report.outcome = host::RunOutcome{};
    // Needed along with the completed outcome, so that neither the ending nor the unload leaves
    // anything to mark.
    report.unloadAccepted = true;
    EXPECT_EQ(host::TextReport(report, shown).find('\x1b'), std::string::npos) << "a run that went well has nothing to mark";
}

// One row per pose, every field, exact numbers, and the same columns as the header.
TEST(PoseCsv, RowsCarryEveryFieldExactly) {
    const std::string header = host::PoseCsv::Header();
    EXPECT_EQ(header.rfind("frame,seconds,object_id,time_offset,world_from_driver_rotation_w,", 0), 0u) << header;
    EXPECT_NE(header.find(",position_x,position_y,position_z,"), std::string::npos);
    EXPECT_NE(header.find(",rotation_w,rotation_x,rotation_y,rotation_z,"), std::string::npos);
    const std::string end = ",result,valid,will_drift_in_yaw,should_apply_head_model,connected\n";
    EXPECT_EQ(header.substr(header.size() - end.size()), end);
    host::PoseFields pose;
    pose.poseTimeOffset = 0.1;
    pose.vecPosition[0] = std::numeric_limits<double>::quiet_NaN();
    pose.vecPosition[1] = -std::numeric_limits<double>::infinity();
    // One third has no short decimal form, so it shows that enough digits are written to read the
    // same double back.
    pose.vecPosition[2] = 1.0 / 3.0;
    pose.qRotation.w = 1;
    pose.result = 200;
    pose.poseIsValid.byte = 1;
    pose.willDriftInYaw.byte = 9;
    const std::string row = host::PoseCsv::Row(2001, 1.5, 1, pose);
    // Equal comma counts mean equal column counts, since neither the names nor the numbers contain
    // a comma.
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(header.begin(), header.end(), ','));
    // Seconds are written with nine fixed decimals, the pose's own numbers in their shortest exact
    // form. The zeros after 0.1 are the rotation this pose left unset.
    EXPECT_EQ(row.rfind("2001,1.500000000,1,0.1,0,0,0,0,", 0), 0u) << row;
    EXPECT_NE(row.find(",NaN,-Infinity,0.3333333333333333,"), std::string::npos) << row;
    // The tail is 13 characters long with its newline: result 200, then the four flags as raw
    // bytes, so the odd 9 is written as 9 and not as 1.
    EXPECT_EQ(row.substr(row.size() - 13), ",200,1,9,0,0\n") << row;
}

// The page escapes whatever the module sent, loads nothing, and puts the
// failing rule first.
TEST(HtmlReport, EscapesTheModulesBytesAndLoadsNothing) {
    host::Report report = SmallReport();
    report.modulePath = "/m/<script>alert(1)</script>\x1b.so";
    host::DeviceRecord device;
    // Starts with a quote and a closing bracket, so it would break out of an attribute as well as
    // out of plain text if it were left unescaped.
    device.serial = "\"><img src=x onerror=alert(1)>";
    device.found = true;
    device.objectId = 1;
    device.properties.push_back({1001, "Prop_ModelNumber_String", host::PropertyType::String, std::string("a&b<i>"), 7,
                                 vr::TrackedProp_Success, host::StringFit::SizePastText});
    report.devices.push_back(device);
    host::PoseRecord pose;
    for (std::uint32_t frame = 1; frame <= 10; ++frame) pose.Add(frame, host::PoseFields{});
    report.poses[1] = std::move(pose);
    // Swaps in a trail with a bound of 8, which discards the samples gathered above, so the ten
    // poses are added again to the trail alone. Thinning at the eighth leaves frames 1, 3, 5 and
    // 7, then 9 joins them: the "5 of 10" expected below.
    report.poses[1].trail = host::PoseTrail(8);
    for (std::uint32_t frame = 1; frame <= 10; ++frame) report.poses[1].trail.Add(frame, host::PoseFields{});
    const std::string page = host::RunHtml(report, "1.0");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    // The page must not refer to any outside address, and the content policy checked further down
    // forbids loading as well.
    EXPECT_EQ(page.find("http:"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;\\x1B.so"), std::string::npos);
    EXPECT_NE(page.find("&quot;a&amp;b&lt;i&gt;&quot; (size 7)"), std::string::npos);
    EXPECT_NE(page.find("size past the text"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
    EXPECT_NE(page.find("<polyline"), std::string::npos) << "the path is drawn";
    EXPECT_NE(page.find("5 of 10 poses, evenly spread"), std::string::npos);

    check::CheckReport checked;
    // Held by reference, because the results below keep pointers to its elements.
    const std::vector<check::Rule> &rules = check::Rules();
    // Given in the order pass, warn, fail, the reverse of the order expected on the page, so a
    // renderer that kept the input order would fail.
    checked.results.push_back(check::RuleResult{&rules[0], check::Verdict{check::Result::Pass, "fine", 1}, "s", 1});
    checked.results.push_back(check::RuleResult{&rules[1], check::Verdict{check::Result::Warn, "hmm", 1}, "s", 1});
    checked.results.push_back(check::RuleResult{&rules[2], check::Verdict{check::Result::Fail, "<b>broke</b>", 1}, "s", 1});
    const std::string results = host::CheckHtml(checked, host::CheckShown{}, {});
    const std::size_t failed = results.find("<tr class=\"rule fail\">");
    ASSERT_NE(failed, std::string::npos);
    EXPECT_LT(failed, results.find("<tr class=\"rule warn\">"));
    // Should the warn row be missing, find returns npos, the largest value there is, and this
    // comparison fails.
    EXPECT_LT(results.find("<tr class=\"rule warn\">"), results.find("<tr class=\"rule pass\">"));
    EXPECT_EQ(results.find("<b>broke"), std::string::npos);
    EXPECT_NE(results.find("&lt;b&gt;broke&lt;/b&gt;"), std::string::npos);
}

// The host asks every property the runtime's declarations name, at its type.
TEST(PropertyTable, CoversEveryDeclaredIdAtItsType) {
    // Checks one direction: each declared id must be among the queries, while queries beyond the
    // declared ones are allowed.
    for (const vr::TrackedDevicePropertyName &known : vr::k_TrackedDevicePropertyNames) {
        SCOPED_TRACE(known.name);
        bool asked = false;
        for (const host::PropertyQuery &query : host::PropertyQueries()) {
            // The two type enumerations are distinct C++ types, so they are compared as numbers,
            // which requires both to number the types alike. The names are C strings and need
            // strcmp, since comparing the pointers would say nothing about the text.
            asked = asked || (query.id == known.id && static_cast<int>(query.type) == static_cast<int>(known.type) &&
                              std::strcmp(query.name, known.name) == 0);
        }
        EXPECT_TRUE(asked);
    }
}

}  // namespace
