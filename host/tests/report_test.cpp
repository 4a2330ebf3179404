// The host's report renderers and escaping, on report models made by hand:
// the bytes a hostile module may send, a flood, and every way a run can end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/render/report_json.h"
#include "host/run/report_model.h"
#include "host/render/report_text.h"
#include "host/common/text_escape.h"
#include "runtime/codes.h"

namespace {

using Json = nlohmann::json;

std::string FromHex(const std::string &hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

Json Parsed(const host::Report &report) {
    Json json = Json::parse(host::JsonReport(report), nullptr, false);
    EXPECT_FALSE(json.is_discarded());
    return json;
}

// A JSON text as the bytes it stands for: the field, or its _hex beside it.
std::string BytesOf(const Json &object, const std::string &key) {
    if (object.contains(key + "_hex")) return FromHex(object[key + "_hex"].get<std::string>());
    return object[key].get<std::string>();
}

struct EscapeRow {
    int line;
    std::string bytes;
    std::string printable;  // as the text report shows it
    bool utf8;
};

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
        report.exports = {"HmdDriverFactory", row.bytes};
        report.log.Add({3, host::Phase::Frames, row.bytes});
        host::DeviceRecord device;
        device.serial = row.bytes;
        device.found = true;
        device.properties.push_back(
            {1001, "Prop_TrackingSystemName_String", host::PropertyType::String, row.bytes, 5, vr::TrackedProp_Success});
        report.devices.push_back(device);
        const Json r = Parsed(report);
        ASSERT_FALSE(r.is_discarded());
        EXPECT_EQ(BytesOf(r["module"], "path"), row.bytes);
        EXPECT_EQ(BytesOf(r["log"][0], "text"), row.bytes);
        EXPECT_EQ(BytesOf(r["devices"][0], "serial"), row.bytes);
        EXPECT_EQ(BytesOf(r["devices"][0]["properties"][0], "value"), row.bytes);
        EXPECT_EQ(r["module"]["exports"][0], "HmdDriverFactory");
        if (row.utf8) {
            EXPECT_EQ(r["module"]["exports"][1], row.bytes);
            EXPECT_FALSE(r["module"].contains("exports_hex"));
            EXPECT_FALSE(r["log"][0].contains("text_hex"));
        } else {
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
        bool cut = !row.cut;
        EXPECT_EQ(host::PrintablePrefix(row.bytes, row.columns, &cut), row.shown);
        EXPECT_EQ(cut, row.cut);
    }
}

// A report of a run that went as the real module's does, for the tests below to vary.
host::Report SmallReport() {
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
    EXPECT_EQ(Parsed(report)["log_counts"]["left_out"], 0);
}

// The module's own standard output and error are the module's, shown apart
// from the report's own lines and escaped like the rest.
TEST(ReportModuleOutput, ShownApartAndMarkedByStream) {
    host::Report report = SmallReport();
    EXPECT_EQ(host::TextReport(report).find("module output"), std::string::npos) << "no section when it wrote none";
    EXPECT_EQ(host::TextReport(report).find("\nnotes"), std::string::npos);
    report.moduleOutput.Add({false, 0, host::Phase::Init, "hello from Init"});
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
    EXPECT_EQ(text.find("\nmodule        hello"), std::string::npos);

    const Json r = Parsed(report);
    ASSERT_EQ(r["module_output"].size(), 2u);
    EXPECT_EQ(r["module_output"][0], (Json{{"stream", "stdout"}, {"frame", 0}, {"phase", "init"}, {"text", "hello from Init"}}));
    EXPECT_EQ(r["module_output"][1]["stream"], "stderr");
    EXPECT_EQ(r["module_output"][1]["text"], "\x1b[31mred\xc2\x9b");
    EXPECT_EQ(r["module_output_counts"]["total"], 2);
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
        Json json;
    };
    const Row rows[] = {
        {__LINE__, 0, "false", "valid no", "refused", false},
        {__LINE__, 1, "true", "valid yes", "played", true},
        {__LINE__, 5, "byte 0x05", "valid byte 0x05", "byte 0x05", 5},
        {__LINE__, 255, "byte 0xFF", "valid byte 0xFF", "byte 0xFF", 255},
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
        EXPECT_NE(text.find(std::string("  bool      ") + row.property + " "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("flags         ") + row.flag + ", connected "), std::string::npos) << text;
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
    EXPECT_EQ(latest["rotation"]["x"], 0.0);
    EXPECT_EQ(latest["time_offset"], "-Infinity");
    EXPECT_EQ(r["devices"][0]["properties"][0]["value"], "NaN");
    EXPECT_EQ(r["devices"][0]["properties"][1]["value"][0][0], "-Infinity");
    EXPECT_EQ(r["devices"][0]["properties"][1]["value"][0][1], 0.0);
    EXPECT_EQ(r["devices"][0]["controller"]["state"]["axes"][0][0], "Infinity");
    EXPECT_EQ(r["run"]["hz"], nullptr) << "null is kept for what is absent";

    const std::string text = host::TextReport(report);
    EXPECT_NE(text.find("  position      (nan, inf, -inf)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  time offset   -inf s\n"), std::string::npos) << text;
}

// Each way a run can end, in the text's end section and as JSON fields.
TEST(ReportEnd, EachEndIsRenderedWithItsDetails) {
    struct Row {
        int line;
        host::RunOutcome outcome;
        std::string text;  // the end section, whole
        Json json;
    };
    const auto make = [](host::RunEnd end, const char *call, host::Phase phase, std::uint32_t frame) {
        host::RunOutcome outcome;
        outcome.end = end;
        outcome.call = call;
        outcome.phase = phase;
        outcome.frame = frame;
        return outcome;
    };
    host::RunOutcome interrupted = make(host::RunEnd::Interrupted, "", host::Phase::Frames, 40);
    interrupted.signal = 2;
    host::RunOutcome forced = make(host::RunEnd::StoppedByForce, "RunFrame", host::Phase::Frames, 41);
    forced.signal = 15;
    host::RunOutcome crashed = make(host::RunEnd::Crashed, "RunFrame", host::Phase::Frames, 17);
    crashed.signal = 11;
    host::RunOutcome violation = make(host::RunEnd::Crashed, "Init", host::Phase::Init, 0);
    violation.exceptionCode = 0xC0000005u;
    host::RunOutcome timedOut = make(host::RunEnd::TimedOut, "Cleanup", host::Phase::Cleanup, 0);
    timedOut.timeoutSeconds = 2.5;
    host::RunOutcome exited = make(host::RunEnd::ModuleExited, "RunFrame", host::Phase::Frames, 3);
    exited.exitStatus = 7;
    host::RunOutcome thrown = make(host::RunEnd::ExceptionEscaped, "HmdDriverFactory", host::Phase::Init, 0);
    thrown.exceptionType = "std::runtime_error";
    thrown.exceptionWhat = "no \x1b[2J device";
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
        const std::size_t afterRun = text.find('\n', run + 1) + 1;
        EXPECT_EQ(text.substr(afterRun), row.text);
        EXPECT_EQ(Parsed(report)["end"], row.json);
    }
}

// After a crash the providers' Cleanup never came; the report must not say it did.
TEST(ReportEnd, UnloadSectionSaysWhetherCleanupCame) {
    struct Row {
        int line;
        host::RunEnd end;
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

}  // namespace
