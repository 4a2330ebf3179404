// The script language as the parser reads it, checks it against the state
// it reaches and writes it back; the statements section the run's report
// builds from the stream; and the explorer's sequences.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "host/check/explore.h"
#include "host/render/report_json.h"
#include "host/render/report_text.h"
#include "host/run/report_builder.h"
#include "host/run/script.h"

namespace {

using host::Failure;
using host::worker::Statement;
using host::worker::StatementOp;
using Json = nlohmann::json;

constexpr char kStart[] = "load; factory IServerTrackedDeviceProvider_003; init server\n";

// The statements as written back, one a line; or the failure's message.
std::string Parsed(const std::string &text, bool hostSteps = false) {
    // The name "t" is what a refusal carries before its line number, as in "t:3: load: ...".
    // hostSteps decides whether the check's own steps, such as probe-factory, are read as
    // statements or refused as unknown ones.
    const auto parsed = host::run::ParseScript(text, "t", hostSteps);
    if (const auto *failure = std::get_if<Failure>(&parsed)) {
        // A script that does not parse is bad input, so a refusal must carry the usage code.
        // Asserting it in this helper covers each refusal row without a column for it.
        EXPECT_EQ(failure->code, host::ExitCode::Usage) << failure->message;
        // Callers tell a refusal from statements by this prefix; the round trip below skips texts
        // that start with it.
        return "error " + failure->message;
    }
    std::string written;
    for (const Statement &statement : std::get<std::vector<Statement>>(parsed)) {
        // The bar goes before each statement but the first, so there is none at the end and a
        // whole script compares as one line.
        written += (written.empty() ? "" : "|") + host::run::StatementText(statement);
    }
    return written;
}

// Each row: a script, and the statements as they are written back (after the
// start, when the row takes it) or the one line of its refusal.
TEST(Script, EveryStatementReadsBackAsWrittenAndEveryRefusalNamesItsLine) {
    struct Row {
        int line;
        bool started;  // kStart comes first: the module loaded and the server provider up
        std::string text;
        std::string expect;
    };
    // What kStart reads back as, with the bar that joins it to the row's own statements. It has to
    // change together with kStart.
    const std::string s = "load|factory IServerTrackedDeviceProvider_003|init server|";
    // What is written back is one settled spelling, not the input's. power-off without a serial
    // becomes "power-off all", and quotes that a word does not need are dropped, but "all" in
    // quotes keeps them, since it is then a serial and not the word for all devices. Inside quotes
    // \x41 comes back as A, while # and ; come back as \x23 and \x3b. Numeric limits are tried one
    // past the end, such as 60001 for sleep and 32769 for a property's buffer.
    const Row rows[] = {
        {__LINE__, false, "load", "load"},
        {__LINE__, false, "load\nunload\nload; reload", "load|unload|load|reload"},
        {__LINE__, false, "# a comment\n\n  load   # and another\r\n", "load"},
        {__LINE__, false, "on-announce wait; load; on-announce activate", "on-announce wait|load|on-announce activate"},
        {__LINE__, false, "load; factory \"IClientTrackedDeviceProvider_003\"; init client; client; cleanup client",
         "load|factory IClientTrackedDeviceProvider_003|init client|client|cleanup client"},
        {__LINE__, false, "load; factory \"odd name\"", "load|factory \"odd name\""},
        {__LINE__, true, "frames; frames 0; frames 10; frames at 90; frames 10 at 144.5",
         s + "frames|frames 0|frames 10|frames at 90|frames 10 at 144.5"},
        {__LINE__, true, "activate Zendrel; activate all; activate all as 1000; activate \"all\" as 7",
         s + "activate Zendrel|activate all|activate all as 1000|activate \"all\" as 7"},
        {__LINE__, true, "activate \"a b\\\"c\\\\d\\x41\\x0a\"", s + "activate \"a b\\\"c\\\\dA\\x0a\""},
        {__LINE__, true, "deactivate Zendrel; deactivate all; power-off; power-off all; power-off Zendrel",
         s + "deactivate Zendrel|deactivate all|power-off all|power-off all|power-off Zendrel"},
        {__LINE__, true, "standby enter; block-standby; standby leave", s + "standby enter|block-standby|standby leave"},
        {__LINE__, true, "property all 1001 string; property all -1 int32; property all 1001 string 16; property Z 1000 bool",
         s + "property all 1001 string|property all -1 int32|property all 1001 string 16|property Z 1000 bool"},
        {__LINE__, true, "component all IVRControllerComponent_001; component all \"\"; state all; haptic all 0 1000; pose all",
         s + "component all IVRControllerComponent_001|component all \"\"|state all|haptic all 0 1000|pose all"},
        {__LINE__, true, "debug-request all \"\" 0; debug-request all status 4096; debug-request all \"#;\" 1",
         s + "debug-request all \"\" 0|debug-request all status 4096|debug-request all \"\\x23\\x3b\" 1"},
        {__LINE__, true, "versions; lookups; cleanup server; init server", s + "versions|lookups|cleanup server|init server"},
        // Refused, each with its line and what the runtime could not do there.
        {__LINE__, false, "bogus", "error t:1: bogus: no such statement 'bogus' (see docs/script.md)"},
        {__LINE__, false, "unload", "error t:1: unload: the module is not loaded"},
        {__LINE__, false, "reload", "error t:1: reload: the module is not loaded"},
        {__LINE__, false, "load\n\nload", "error t:3: load: the module is loaded already (reload loads it again)"},
        {__LINE__, false, "factory IServerTrackedDeviceProvider_003", "error t:1: factory: the module is not loaded (load comes first)"},
        {__LINE__, false, "load\ninit server",
         "error t:2: init: no server provider yet (factory IServerTrackedDeviceProvider_003 comes first)"},
        {__LINE__, false, "load; init client",
         "error t:1: init: no client provider yet (factory IClientTrackedDeviceProvider_003 comes first)"},
        {__LINE__, false, "load; factory IServerTrackedDeviceProvider_003; cleanup server",
         "error t:1: cleanup: the server provider is not started (its init comes first)"},
        {__LINE__, false, "load; factory IServerTrackedDeviceProvider_003\nframes",
         "error t:2: frames: the server provider is not started (init server comes first, and no cleanup server since)"},
        {__LINE__, true, "cleanup server\nversions",
         "error t:3: versions: the server provider is not started (init server comes first, and no cleanup server since)"},
        {__LINE__, true, "unload\ndeactivate all",
         "error t:3: deactivate: no device can have been announced yet: the server provider is not started (init server comes "
         "first, and no cleanup server since)"},
        {__LINE__, true, "client", "error t:2: client: the client provider is not started (init client comes first)"},
        {__LINE__, false, "probe-factory", "error t:1: probe-factory: no such statement 'probe-factory' (see docs/script.md)"},
        {__LINE__, false, "sleep 10", "sleep 10"},
        {__LINE__, false, "sleep 60001", "error t:1: sleep: wants milliseconds, a whole number from 0 to 60000, not '60001'"},
        {__LINE__, false, "settle 100", "settle 100"},
        {__LINE__, false, "settle", "error t:1: settle: wants milliseconds"},
        {__LINE__, true, "frames -1", "error t:2: frames: wants a frame count, a whole number from 0 to 2147483647, not '-1'"},
        {__LINE__, true, "frames 2147483648", "error t:2: frames: wants a frame count, a whole number from 0 to 2147483647, not '2147483648'"},
        {__LINE__, true, "frames at 0", "error t:2: frames: wants a plain decimal rate from 0.0000115741 to 1000000 after at, not '0'"},
        {__LINE__, true, "frames at", "error t:2: frames: wants a rate after at"},
        {__LINE__, true, "frames 10 20", "error t:2: frames: does not take '20'"},
        {__LINE__, true, "activate", "error t:2: activate: wants a serial or all"},
        {__LINE__, true, "activate all for 3", "error t:2: activate: wants as ID after the serial, not 'for'"},
        {__LINE__, true, "activate all as", "error t:2: activate: wants an object id after as"},
        {__LINE__, true, "activate all as 4294967296",
         "error t:2: activate: wants an object id after as, a whole number from 0 to 4294967295, not '4294967296'"},
        {__LINE__, true, "standby sideways", "error t:2: standby: wants enter or leave, not 'sideways'"},
        {__LINE__, false, "load; factory IServerTrackedDeviceProvider_003; init sideways", "error t:1: init: wants server or client, not 'sideways'"},
        {__LINE__, false, "on-announce maybe", "error t:1: on-announce: wants activate or wait, not 'maybe'"},
        {__LINE__, true, "property all x string", "error t:2: property: wants a property id, a whole number that fits 32 bits, not 'x'"},
        {__LINE__, true, "property all 1001 text",
         "error t:2: property: wants a type (bool, float, int32, uint64, matrix34 or string), not 'text'"},
        {__LINE__, true, "property all 1001 string 32769",
         "error t:2: property: wants a buffer size, a whole number from 0 to 32768, not '32769'"},
        {__LINE__, true, "haptic all 0 65536", "error t:2: haptic: wants microseconds, a whole number from 0 to 65535, not '65536'"},
        {__LINE__, true, "debug-request all status", "error t:2: debug-request: wants a buffer size"},
        {__LINE__, true, "component all", "error t:2: component: wants a component name"},
        {__LINE__, true, "versions now", "error t:2: versions: does not take 'now'"},
        {__LINE__, true, "activate \"open", "error t:2: a quote is left open"},
        {__LINE__, true, "activate \"\\q\"", "error t:2: \\q is no escape (\\\", \\\\ and \\xNN are)"},
        {__LINE__, true, "activate \"\\xZZ\"", "error t:2: \\x wants two hex digits"},
        // A refusal after ';' still names its line.
        {__LINE__, true, "versions; frames 1; bogus", "error t:2: bogus: no such statement 'bogus' (see docs/script.md)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.text);
        const std::string text = (row.started ? kStart : "") + row.text;
        const std::string got = Parsed(text);
        EXPECT_EQ(got, row.expect);
        // A refusal is a message and not a script, so there is nothing to read back.
        if (got.rfind("error ", 0) == 0) continue;
        // What is written back reads back as the same statements.
        std::string again = got;
        // Turning each bar into a newline puts the statements on lines of their own. This works as
        // long as no row has a bar inside a name or serial.
        for (char &c : again) c = c == '|' ? '\n' : c;
        // The second writing must equal the first: the settled spelling has to be stable even
        // where it differs from the text the row started with.
        EXPECT_EQ(Parsed(again), got);
    }
}

// The same words that are refused as unknown without hostSteps are accepted with it. sleep is no
// such step: it parses either way.
TEST(Script, TheChecksOwnStepsAreTheChecksAlone) {
    EXPECT_EQ(Parsed("threads; load; probe-factory; probe-thread; factory IServerTrackedDeviceProvider_003; init server; "
                     "probe-strings all; probe-properties all; probe-components all; sleep 100",
                     true),
              "threads|load|probe-factory|probe-thread|factory IServerTrackedDeviceProvider_003|init server|probe-strings all|"
              "probe-properties all|probe-components all|sleep 100");
    // Allowing the check's steps does not lift the order rules: probe-factory still needs a load
    // before it.
    EXPECT_EQ(Parsed("probe-factory", true), "error t:1: probe-factory: the module is not loaded (load comes first)");
}

TEST(Script, AFileIsReadWholeAndNamedInEveryRefusal) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("zendrel-script-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // A folder that exists already is no error here, and the files below overwrite ones of the
    // same name, so what an earlier run left behind does no harm.
    fs::create_directories(folder);
    const auto write = [&](const char *name, const std::string &text) {
        // Binary mode keeps \n as written on Windows too. The stream is a temporary that closes at
        // the end of this statement, so the file is complete before its path is returned and read.
        std::ofstream(folder / name, std::ios::binary) << text;
        return (folder / name).string();
    };
    struct Row {
        int line;
        std::string path;
        std::string expect;  // the statements' count, or the refusal
    };
    const std::string good = write("good.script", "load\nfactory IServerTrackedDeviceProvider_003\n");
    const std::string bad = write("bad.script", "load\n# two\nframes\n");
    // Comments and blank lines alone give no statement. That refusal belongs to the file as a
    // whole, so its message has the path but no line number.
    const std::string empty = write("empty.script", "# nothing but a comment\n\n");
    const Row rows[] = {
        {__LINE__, good, "2"},
        {__LINE__, bad, bad + ":3: frames: the server provider is not started (init server comes first, and no cleanup server since)"},
        {__LINE__, empty, empty + ": the script holds no statement"},
        {__LINE__, (folder / "missing.script").string(), (folder / "missing.script").string() + ": cannot read the script ("},
        {__LINE__, folder.string(), folder.string() + ": cannot read the script ("},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const auto loaded = host::run::LoadScript(row.path);
        if (const auto *failure = std::get_if<Failure>(&loaded)) {
            EXPECT_EQ(failure->code, host::ExitCode::Usage);
            // Only the beginning is compared, because the reason after "cannot read the script ("
            // comes from the system and differs between platforms.
            EXPECT_EQ(failure->message.substr(0, row.expect.size()), row.expect);
        } else {
            EXPECT_EQ(std::to_string(std::get<std::vector<Statement>>(loaded).size()), row.expect);
        }
    }
    // Taking an error code keeps remove_all from throwing, so a folder that cannot be deleted does
    // not fail the test.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The stream's records as the worker writes them, for the builder.
class Stream {
public:
    // The builder is held by reference and must outlive this object.
    explicit Stream(host::run::ReportBuilder &builder) : builder(builder) {}
    // A statement's record carries its script line in a and its kind in b. The calls put after it
    // belong to it until the next statement's record comes.
    void Statement(std::uint32_t line, const std::string &text, StatementOp op = StatementOp::Frames) {
        host::worker::Event event;
        event.op = host::worker::Op::Statement;
        event.a = line;
        event.b = static_cast<std::int64_t>(op);
        event.text = text;
        Put(event);
    }
    // By default a call is one whole record. A call with others inside it is put twice, once
    // marked Call and once marked Return, with the inner calls between. The meaning of a depends
    // on the call: for GetTrackedDeviceDriver it is the index asked for.
    void Call(host::worker::Op op, std::uint8_t depth = 0, std::int64_t a = 0, std::uint8_t thread = 0,
              host::worker::Mark mark = host::worker::Mark::Whole) {
        host::worker::Event event;
        event.op = op;
        event.mark = mark;
        event.depth = depth;
        event.thread = thread;
        event.a = a;
        event.frame = frame;
        event.object = host::worker::ObjectRef{host::worker::ObjectKind::ServerProvider, 1};
        // These two calls show the serial in their text. The announcement is made on the server
        // host, while the lookup stays on the server provider like the other calls.
        if (op == host::worker::Op::TrackedDeviceAdded || op == host::worker::Op::FindTrackedDeviceDriver) {
            event.text = "Zendrel";
            event.object.kind = op == host::worker::Op::TrackedDeviceAdded ? host::worker::ObjectKind::ServerHost : event.object.kind;
        }
        Put(event);
    }
    void Put(host::worker::Event &event) {
        // Numbers start at 1 and rise by one over statements and calls alike, in the order they
        // are put.
        event.seq = ++seq;
        builder.Event(event);
    }
    // Stamped on each call. It is public so that a test can use it as its loop counter, which
    // moves the frame on with each call.
    std::uint32_t frame = 0;

private:
    host::run::ReportBuilder &builder;
    std::uint64_t seq = 0;
};

TEST(StatementsSection, EachStatementKeepsItsCallsARunOfOneCallAsOneAndTheFirstAndLastOfMany) {
    using host::worker::Mark;
    using host::worker::Op;
    host::Report report;
    host::run::ReportBuilder builder(report);
    Stream stream(builder);
    stream.Statement(7, "frames 2100");
    // The loop leaves the frame at 2001, which the announcement and the calls after it are then
    // stamped with.
    for (stream.frame = 1; stream.frame <= 2000; ++stream.frame) stream.Call(Op::RunFrame);
    // Frame 2001: the announcement, the host's lookup inside it, then the frame's own record.
    stream.Call(Op::TrackedDeviceAdded, 1, 0, 0, Mark::Call);
    // This record has depth 1 like the announcement, yet it is expected at level 2 below: the
    // announcement is still open between its Call and Return marks, so the lookup belongs under
    // it.
    stream.Call(Op::FindTrackedDeviceDriver, 1);
    stream.Call(Op::TrackedDeviceAdded, 1, 0, 0, Mark::Return);
    stream.Call(Op::RunFrame);
    // A thread of the module's own calls in: no call of the statement's.
    stream.Call(Op::GetTrackedDeviceCount, 0, 0, 1);
    // Starts at 2002, so it adds 99 frames to the one put for frame 2001.
    for (++stream.frame; stream.frame <= 2100; ++stream.frame) stream.Call(Op::RunFrame);
    stream.Statement(8, "lookups", StatementOp::Lookups);
    // Each index differs, so no two calls fold into one and the statement gets 300 entries, far
    // more than are kept.
    for (std::int64_t index = 0; index < 300; ++index) stream.Call(Op::GetTrackedDeviceDriver, 0, index);
    for (std::uint32_t more = 0; more < 450; ++more) stream.Statement(9 + more, "versions", StatementOp::Versions);
    builder.Finish(host::RunOutcome{});

    // The total counts all statements, kept or not: 1 + 1 + 450 = 452. The first 200 and the last
    // 200 are kept, which leaves out 52.
    ASSERT_EQ(report.statements.Total(), 452u);
    EXPECT_EQ(report.statements.LeftOut(), 52u);
    const host::StatementRecord &frames = report.statements.First()[0];
    EXPECT_EQ(frames.line, 7u);
    EXPECT_EQ(frames.text, "frames 2100");
    struct Expected {
        int line;
        std::uint8_t level;
        std::string call;
        std::uint64_t count;
        std::uint32_t firstFrame, lastFrame;
    };
    // Equal calls in a row fold into one entry with a count and a range of frames. The
    // announcement breaks the run, so 2000 calls stand before it and 1 + 99 = 100 after it. Frame
    // 2001's own RunFrame is in the second entry because its record comes after the calls made
    // inside it. The call from thread 1 neither appears nor splits that run.
    const Expected calls[] = {
        {__LINE__, 0, "RunFrame on the server provider", 2000, 1, 2000},
        {__LINE__, 1, "TrackedDeviceAdded(\"Zendrel\") on the server host", 1, 2001, 2001},
        {__LINE__, 2, "FindTrackedDeviceDriver(\"Zendrel\") on the server provider", 1, 2001, 2001},
        {__LINE__, 0, "RunFrame on the server provider", 100, 2001, 2100},
    };
    ASSERT_EQ(frames.calls.Total(), std::size(calls));
    for (std::size_t at = 0; at < std::size(calls); ++at) {
        SCOPED_TRACE(testing::Message() << "row at line " << calls[at].line);
        const host::StatementCall &call = frames.calls.First()[at];
        EXPECT_EQ(call.level, calls[at].level);
        EXPECT_EQ(call.call, calls[at].call);
        EXPECT_EQ(call.count, calls[at].count);
        EXPECT_EQ(call.firstFrame, calls[at].firstFrame);
        EXPECT_EQ(call.lastFrame, calls[at].lastFrame);
    }
    const host::StatementRecord &lookups = report.statements.First()[1];
    EXPECT_EQ(lookups.calls.Total(), 300u);
    // The first 50 and the last 50 calls are kept, so indexes 0 to 49 and 250 to 299 remain and
    // 300 - 100 = 200 are left out.
    EXPECT_EQ(lookups.calls.LeftOut(), 200u);
    EXPECT_EQ(lookups.calls.First().front().call, "GetTrackedDeviceDriver(0) on the server provider");
    EXPECT_EQ(lookups.calls.Last().back().call, "GetTrackedDeviceDriver(299) on the server provider");

    const std::string text = host::TextReport(report);
    // The indent follows the level: four spaces at level 0 and two more for each level below.
    // Folded calls show their count and range, a single call under frames shows its one frame, and
    // the lines of lookups show none.
    for (const char *shown : {"\nstatements (452)\n  line 7    frames 2100\n    RunFrame on the server provider: returned (2,000 calls, frames 1 to 2000)\n"
                              "      TrackedDeviceAdded(\"Zendrel\") on the server host: from the module (frame 2001)\n"
                              "        FindTrackedDeviceDriver(\"Zendrel\") on the server provider: null (frame 2001)\n",
                              "    GetTrackedDeviceDriver(49) on the server provider: null\n    ... 200 more left out ...\n"
                              "    GetTrackedDeviceDriver(250) on the server provider: null\n",
                              "  ... 52 statements left out ...\n"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\nin:\n" << text;
    }
    const Json json = Json::parse(host::JsonReport(report));
    // The first and last statements share one array of 200 + 200 entries with no mark at the gap,
    // so a reader needs statements_counts to know that 52 are missing between them.
    EXPECT_EQ(json["statements"].size(), 400u);
    EXPECT_EQ(json["statements_counts"], (Json{{"total", 452}, {"kept_first", 200}, {"left_out", 52}, {"kept_last", 200}}));
    EXPECT_EQ(json["statements"][0]["calls"][0],
              (Json{{"level", 0}, {"call", "RunFrame on the server provider"}, {"result", "returned"}, {"count", 2000}, {"first_frame", 1}, {"last_frame", 2000}}));
    EXPECT_EQ(json["statements"][1]["calls_counts"]["left_out"], 200);
    EXPECT_EQ(json["statements_not_played"], 0);
}

// The first statement at or after from that starts with text; the end when none does.
std::size_t Find(const std::vector<std::string> &texts, const std::string &text, std::size_t from = 0) {
    for (std::size_t index = from; index < texts.size(); ++index) {
        // This matches at the start of the text only. "activate all" therefore finds "activate all
        // as 7" but not "deactivate all", and "client" does not find "init client".
        if (texts[index].rfind(text, 0) == 0) return index;
    }
    // Returning the size lets the orders below compare positions directly: a statement that is
    // absent counts as later than any that is present. A from past the end also lands here, as
    // when one is added to the position of a missing "cleanup server".
    return texts.size();
}

// Every sequence is one the runtime could make, reads back as written, and
// is the same for the same seed; over many, the orders the runtime's
// contract allows all come.
TEST(ExploreSequences, AreTheRuntimesLegalCallsTheSameForTheSameSeedAndReachEveryOrder) {
    // found gathers over all the sequences whether seen held for at least one. The lambdas capture
    // nothing, which lets them convert to a plain function pointer.
    struct Order {
        int line;
        const char *what;
        bool (*seen)(const std::vector<std::string> &);
        bool found = false;
    };
    Order orders[] = {
        {__LINE__, "Init after a Cleanup",
         [](const std::vector<std::string> &t) { return Find(t, "init server", Find(t, "cleanup server") + 1) < t.size(); }},
        {__LINE__, "the client's Init first",
         [](const std::vector<std::string> &t) { return Find(t, "init client") < Find(t, "init server"); }},
        {__LINE__, "frames in standby",
         [](const std::vector<std::string> &t) {
             // The first frames after entering must come before the first leave. Without a leave,
             // any later frames will do.
             const std::size_t enter = Find(t, "standby enter");
             return enter < t.size() && Find(t, "frames", enter) < Find(t, "standby leave", enter);
         }},
        {__LINE__, "Cleanup in standby",
         [](const std::vector<std::string> &t) {
             const std::size_t enter = Find(t, "standby enter");
             return enter < t.size() && Find(t, "cleanup server", enter) < Find(t, "standby leave", enter);
         }},
        {__LINE__, "a reload", [](const std::vector<std::string> &t) { return Find(t, "reload") < t.size(); }},
        {__LINE__, "Activate under another id", [](const std::vector<std::string> &t) { return Find(t, "activate all as") < t.size(); }},
        {__LINE__, "Deactivate before any Activate, the device left waiting",
         [](const std::vector<std::string> &t) {
             // Both halves are needed: the wait must be set before the server starts, and the
             // first deactivate must come before the first activate of either form, with or
             // without an id.
             return Find(t, "on-announce wait") < Find(t, "init server") && Find(t, "deactivate all") < Find(t, "activate all");
         }},
        {__LINE__, "a query before any Activate",
         [](const std::vector<std::string> &t) { return Find(t, "on-announce wait") < Find(t, "init server") && Find(t, "property all") < Find(t, "activate all"); }},
        {__LINE__, "PowerOff", [](const std::vector<std::string> &t) { return Find(t, "power-off") < t.size(); }},
        {__LINE__, "the client queried", [](const std::vector<std::string> &t) { return Find(t, "client") < t.size(); }},
    };
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        for (std::uint32_t index = 1; index <= 100; ++index) {
            const std::vector<Statement> sequence = host::check::ExploreSequence(seed, index);
            // Asserted rather than expected, so the first bad sequence stops the test and is
            // printed as a script that can be played.
            ASSERT_TRUE(host::check::RuntimeMakes(sequence)) << host::check::ScriptText(sequence);
            const std::string text = host::check::ScriptText(sequence);
            ASSERT_EQ(host::check::ScriptText(host::check::ExploreSequence(seed, index)), text);
            // Parsed without the check's own steps, so a sequence that held one would come back as
            // a refusal and fail the comparison.
            std::string written = Parsed(text);
            for (char &c : written) c = c == '|' ? '\n' : c;
            // ScriptText ends its last statement with a newline too, while Parsed only puts bars
            // between statements, hence the one added.
            ASSERT_EQ(written + "\n", text);
            std::vector<std::string> texts(sequence.size());
            std::transform(sequence.begin(), sequence.end(), texts.begin(), [](const Statement &statement) { return statement.source; });
            for (Order &order : orders) order.found = order.found || order.seen(texts);
        }
    }
    // Judged only after all 20 * 100 sequences, since one sequence is not expected to show each
    // order.
    for (const Order &order : orders) {
        SCOPED_TRACE(testing::Message() << "row at line " << order.line);
        EXPECT_TRUE(order.found) << order.what << " never came in 2000 sequences";
    }
    // Seed and index must each change the sequence. A generator that ignored one of them would
    // still pass the repeat comparison above.
    EXPECT_NE(host::check::ScriptText(host::check::ExploreSequence(1, 1)), host::check::ScriptText(host::check::ExploreSequence(2, 1)));
    EXPECT_NE(host::check::ScriptText(host::check::ExploreSequence(1, 1)), host::check::ScriptText(host::check::ExploreSequence(1, 2)));
}

TEST(ExploreSequences, RuntimeMakesOnlyTheRuntimesOrders) {
    struct Row {
        int line;
        std::string text;
        bool makes;
    };
    // A sequence may stop with a provider still started, but unload and reload need the cleanup
    // first, and a started server is not started again. Standby has to be entered before it is
    // left and is not entered twice. Cleanup ends it, so after a new init a leave has no enter to
    // match.
    const Row rows[] = {
        {__LINE__, "load; factory IServerTrackedDeviceProvider_003; init server; frames 1; cleanup server; unload", true},
        {__LINE__, "on-announce wait; load; factory IClientTrackedDeviceProvider_003; init client", true},
        {__LINE__, "load; factory IServerTrackedDeviceProvider_003; init server; standby enter; frames 1; cleanup server; init server", true},
        {__LINE__, "load; factory IServerTrackedDeviceProvider_003; init server; init server", false},
        {__LINE__, "load; factory IServerTrackedDeviceProvider_003; init server; unload", false},
        {__LINE__, "load; factory IServerTrackedDeviceProvider_003; init server; reload", false},
        {__LINE__, "load; factory IServerTrackedDeviceProvider_003; init server; standby leave", false},
        {__LINE__, "load; factory IServerTrackedDeviceProvider_003; init server; standby enter; standby enter", false},
        {__LINE__, "load; factory IServerTrackedDeviceProvider_003; init server; standby enter; cleanup server; init server; standby leave", false},
        {__LINE__, "load; probe-factory", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.text);
        // The check's own steps are allowed here so that probe-factory gets past the parser and it
        // is RuntimeMakes that turns it down.
        const auto parsed = host::run::ParseScript(row.text, "t", true);
        // The rows marked false must parse too: RuntimeMakes is stricter than the parser, which
        // lets a user write orders the runtime would not make, such as a second init server.
        ASSERT_TRUE(std::holds_alternative<std::vector<Statement>>(parsed));
        EXPECT_EQ(host::check::RuntimeMakes(std::get<std::vector<Statement>>(parsed)), row.makes);
    }
}

}  // namespace
