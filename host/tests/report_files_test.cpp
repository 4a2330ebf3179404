// What the host writes beside its report, run as a user runs it: the poses
// as CSV, the asked properties, the HTML page, colour on a terminal only,
// and every JSON document against the fields docs/json.md names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/render/report_json.h"
#include "host/run/report_model.h"
#include "host/tests/host_run.h"
#include "host/tests/json_format.h"
#include "host/tests/pseudo_terminal.h"
#include "host_test_paths.h"
#include "runtime/codes.h"

namespace {

using Json = nlohmann::json;
using namespace host_run;

// Runs the host executable as a child process and judges it by what it leaves behind: exit code,
// standard output and error, and the files it was told to write. Tests that write files use a
// TempFolder of their own and read the result back once the run has ended. Colour depends on a
// real terminal, so those runs go through RunOnTerminal, which forks and reads the terminal from
// the parent. The JSON test gathers documents from several runs plus one built in memory, then
// checks them all in one loop against the field tables read from the documentation page.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits on bare commas with no notion of quoting, which is enough for rows of numbers. An empty
// last cell is dropped by getline, so "a,b," gives two cells and the size check against the header
// catches it.
std::vector<std::string> Cells(const std::string &line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    return cells;
}

// Every pose the module reported is one row, in order, with every field.
// The hostile module's crash is its own, under a sanitizer too.
[[maybe_unused]] const bool kCrashesLeftToTheModule = (LeaveCrashesToTheModule(), true);

TEST(PosesCsv, EveryUpdateIsARow) {
    const TempFolder files;
    const fs::path csv = files.path / "poses.csv";
    const Outcome run = RunHost({"--json", "--frames", "2100", "--poses", csv.string(), kModulePath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Json report = Json::parse(run.out);
    const std::vector<std::string> lines = Lines(ReadFile(csv));
    // The extra 1 is the header line. The JSON report's own count of updates is the yardstick, so
    // the CSV and the report have to agree on how many poses there were.
    ASSERT_EQ(lines.size(), 1 + report["poses"][0]["updates"].get<std::size_t>());
    const std::vector<std::string> header = Cells(lines[0]);
    // Three leading columns (frame, seconds, object id), then the pose's numbers, one column for
    // the result, and the flags.
    EXPECT_EQ(header.size(), 3u + host::kPoseNumbers + 1 + host::kPoseFlags);
    EXPECT_EQ(header[0], "frame");
    // Below any time a row can carry, so the first row passes. Later rows are compared with the
    // one before, and equal times are allowed.
    double before = -1;
    for (std::size_t at = 1; at < lines.size(); ++at) {
        SCOPED_TRACE(lines[at]);
        const std::vector<std::string> cells = Cells(lines[at]);
        // Must stop the test on a mismatch: the lookup below finds an index in the header and uses
        // it on this row, which is in range only when both have the same size.
        ASSERT_EQ(cells.size(), header.size());
        // Row 1 must be frame 2001, row 2 frame 2002 and so on, so a skipped, repeated or
        // reordered pose shows up as a wrong frame number.
        EXPECT_EQ(std::stoul(cells[0]), 2000 + at) << "one pose a frame from the announcement on";
        const double seconds = std::stod(cells[1]);
        EXPECT_GE(seconds, before);
        before = seconds;
        EXPECT_EQ(cells[2], "1");
        // Looks a cell up by its header name, so the checks do not depend on column order. A name
        // the header lacks gives "?", which fails the comparison.
        const auto column = [&](const std::string &name) {
            for (std::size_t c = 0; c < header.size(); ++c) {
                if (header[c] == name) return cells[c];
            }
            return std::string("?");
        };
        // This is the float nearest to 0.016 widened to a double. A writer that rounded to fewer
        // digits would print 0.016 and lose the exact value.
        EXPECT_EQ(column("time_offset"), "0.01600000075995922") << "exact, as JSON has it";
        EXPECT_EQ(column("rotation_w"), "1");
        EXPECT_EQ(column("result"), "200");
        EXPECT_EQ(column("valid"), "1");
        EXPECT_EQ(column("connected"), "1");
    }
}

#if !defined(_WIN32)
// A disk that fills ends the file, not the run: the report comes whole, then
// one line names the file and why, and the exit code says the host failed.
TEST(PosesCsv, WriteThatFailsEndsWithOneLineAfterTheReport) {
    // On Linux /dev/full opens normally and refuses every write for want of space, so the failure
    // can only appear once poses are being written. That is why all 2100 frames are still expected
    // in the report.
    const Outcome full = RunHost({"--poses", "/dev/full", kModulePath});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.out.find("\nrun           2100 of 2100 frames in "), std::string::npos) << full.out;
    EXPECT_EQ(full.err, "zendrel-host: /dev/full: could not write the poses (No space left on device)\n");

    const TempFolder files;
    // Here the folder does not exist, so the file cannot even be opened. That is found before the
    // module runs and gives exit code 2 with no report, unlike the 1 of a write that fails later.
    const std::string nowhere = (files.path / "no folder" / "poses.csv").string();
    const Outcome refused = RunHost({"--poses", nowhere, kModulePath});
    EXPECT_EQ(refused.exitCode, 2) << "said before anything runs";
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "zendrel-host: " + nowhere + ": cannot write the poses (No such file or directory)\n");
}
#endif

// Ids asked with --property join the table, at the type asked or at every type.
TEST(Properties, AskedIdsJoinTheTable) {
    // Covers the forms of the option: an id alone, an id with a type, and a negative id, whose
    // leading minus must not be taken for another option.
    const Outcome run = RunHost({"--json", "--property", "5000", "--property", "1001:string", "--property", "-7:int32", kModulePath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json report = Json::parse(run.out);
    std::map<std::int64_t, std::vector<std::string>> types;
    // Groups the types by id in the order the report lists them, so the comparisons below check
    // order as well as content. An id missing from the report yields an empty list and fails.
    for (const Json &property : report["devices"][0]["properties"]) types[property["id"]].push_back(property["type"]);
    EXPECT_EQ(types[5000], (std::vector<std::string>{"bool", "float", "int32", "uint64", "matrix34", "string"}));
    EXPECT_EQ(types[-7], (std::vector<std::string>{"int32"}));
    EXPECT_EQ(types[1001], (std::vector<std::string>{"string"})) << "asked twice, shown once";
    const Outcome text = RunHost({"--property", "-7:int32", kModulePath});
    EXPECT_NE(text.out.find("\n  -7    -                                    int32     0  "), std::string::npos) << text.out;
}

// The page is written after the run, or not at all when nothing ran.
TEST(HtmlPage, WrittenForARunAndNotForAModuleThatCannotRun) {
    const TempFolder files;
    const fs::path page = files.path / "run.html";
    const Outcome run = RunHost({"--html", page.string(), kModulePath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string html = ReadFile(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("id=\"verdict\">completed: 2100 of 2100 frames, exit code 0<"), std::string::npos);
    EXPECT_NE(html.find("<polyline"), std::string::npos);
    EXPECT_NE(html.find("RunFrame times"), std::string::npos);

    const fs::path none = files.path / "none.html";
    // A module without a factory gets past the options and fails on loading, with exit code 7. The
    // refused run after it fails earlier, on the page's own path, with exit code 2 and nothing
    // printed.
    const Outcome cannot = RunHost({"--html", none.string(), kNoFactoryPath});
    EXPECT_EQ(cannot.exitCode, 7);
    EXPECT_FALSE(fs::exists(none));
    const Outcome refused = RunHost({"check", "--html", (files.path / "no folder" / "c.html").string(), kModulePath});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
}

#if !defined(_WIN32)
// The host with standard output on a terminal (or a file) and an environment of its own.
struct Shown {
    // Outside the 0 to 255 a process can exit with, so a value that was never filled in cannot
    // pass for a real one.
    int exitCode = -1;
    std::string out;
};

// Forks a child whose standard output is the terminal's other side or a plain file, and whose
// standard error is discarded. The given variables are laid over the inherited environment.
Shown RunOnTerminal(const std::vector<std::string> &args, bool terminal, const std::map<std::string, std::string> &env) {
    PseudoTerminal pty(120);
    const TempFolder files;
    std::vector<std::string> words{kHostPath};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    // These pointers lead into the strings held by words, so words must stay unchanged from here
    // until the child has called execv.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string outFile = (files.path / "out").string();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only the child opens the other side, so its exit closes the last writer and lets
        // ReadUntilClosed finish. O_NOCTTY keeps the terminal from becoming the child's
        // controlling terminal.
        const int out = terminal ? open(pty.side.c_str(), O_RDWR | O_NOCTTY) : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open("/dev/null", O_WRONLY);
        // Leaves with _exit, so the forked copy of the test program neither runs exit handlers nor
        // flushes buffered test output a second time.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        // Removed before the row's variables are applied, so a setting in the developer's own
        // shell cannot decide the result.
        unsetenv("NO_COLOR");
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Shown shown;
    // Read before waiting. A child that fills the terminal's buffer blocks until someone reads, so
    // waiting first could leave both sides stuck.
    shown.out = terminal ? pty.ReadUntilClosed([](const std::string &) {}) : "";
    shown.exitCode = Wait(pid);
    if (!terminal) shown.out = ReadFile(outFile);
    return shown;
}

// Colour marks the end line and the verdicts on a terminal that takes it,
// and nowhere else unless asked.
TEST(Colour, OnlyOnATerminalThatTakesItOrWhenAsked) {
    struct Row {
        int line;
        bool terminal;
        std::string term;
        std::string noColor;
        std::string option;
        bool coloured;
    };
    const Row rows[] = {
        {__LINE__, true, "xterm", "", "", true},
        {__LINE__, true, "dumb", "", "", false},
        {__LINE__, true, "xterm", "1", "", false},
        {__LINE__, false, "xterm", "", "", false},
        {__LINE__, false, "xterm", "", "--color=always", true},
        {__LINE__, true, "xterm", "", "--color=never", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        std::map<std::string, std::string> env{{"TERM", row.term}, {"ZENDREL_FIXTURE_MISBEHAVE", "crash-in-runframe"}};
        if (!row.noColor.empty()) env["NO_COLOR"] = row.noColor;
        std::vector<std::string> run{"--frames", "5", kHostilePath};
        // The option goes to the front here, but after the word "check" in the second run below,
        // where the subcommand has to stay first.
        if (!row.option.empty()) run.insert(run.begin(), row.option);
        const Shown crashed = RunOnTerminal(run, row.terminal, env);
        EXPECT_EQ(crashed.exitCode, 11);
        EXPECT_EQ(crashed.out.find("end           \x1b[1;31mthe module crashed (SIGSEGV) in RunFrame") != std::string::npos, row.coloured)
            << crashed.out;
        // A row without colour must hold no escape byte anywhere, not just none around the end
        // line.
        EXPECT_TRUE(row.coloured || crashed.out.find('\x1b') == std::string::npos);

        env["ZENDREL_CHECK_FAULT"] = "string-overrun";
        std::vector<std::string> check{"check", "--only", "properties.string-bounds", kCheckFixturePath};
        if (!row.option.empty()) check.insert(check.begin() + 1, row.option);
        const Shown failed = RunOnTerminal(check, row.terminal, env);
        EXPECT_EQ(failed.exitCode, 15);
        EXPECT_EQ(failed.out.find("\x1b[1;31mFAIL\x1b[0m  properties.string-bounds") != std::string::npos, row.coloured) << failed.out;
        EXPECT_TRUE(row.coloured || failed.out.find('\x1b') == std::string::npos);
    }
}
#endif

// Every field of every document the host writes is named on the page, of
// the type it says, and every field it calls required is there.
TEST(JsonFormats, RealDocumentsHaveTheFieldsThePageNames) {
    const json_format::Formats formats = json_format::ReadFormats(ReadFile(ZENDREL_JSON_DOC));
    ASSERT_EQ(formats.size(), 3u) << "three formats named in " << ZENDREL_JSON_DOC;
    // Guards against a page that was read but yielded almost no fields, which would leave the
    // later checks with little to compare.
    for (const auto &[format, fields] : formats) EXPECT_GT(fields.size(), 10u) << format;

    // In the order written: the first fields are part of the format.
    using Ordered = nlohmann::ordered_json;
    // The ordered kind keeps keys as written. The default kind sorts them, so the check that
    // "format" comes first could not be made with it.
    std::vector<std::pair<std::string, Ordered>> documents;
    const auto add = [&](const std::string &what, const Outcome &outcome) {
        // Parsing without exceptions turns bad JSON into a discarded value, so the failure can be
        // reported together with what the host wrote to standard error.
        Ordered document = Ordered::parse(outcome.out, nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << what << ": " << outcome.err;
        documents.emplace_back(what, std::move(document));
    };
    add("run", RunHost({"--json", kModulePath}));
    add("run, asked properties", RunHost({"--json", "--property", "77", kModulePath}));
    for (const char *misbehaviour : {"crash-in-runframe", "throw-runtime-error", "bad-bool", "printf", "exit-in-runframe"}) {
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", misbehaviour);
        add(std::string("run, ") + misbehaviour, RunHost({"--json", "--frames", "3", kHostilePath}));
    }
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "");
    SetFixtureEnvironment("ZENDREL_CHECK_FAULT", "string-overrun");
    add("check", RunHost({"check", "--json", kCheckFixturePath}));
    SetFixtureEnvironment("ZENDREL_CHECK_FAULT", "");
    add("check list", RunHost({"check", "--list", "--json"}));

    // And one made by hand with what a real run rarely shows: bytes that
    // are not UTF-8, a device announced twice, numbers JSON has none for.
    host::Report odd;
    odd.modulePath = "/m\xff.so";
    odd.exports = {"HmdDriverFactory", "bad\xfe"};
    odd.notes.Add("note \xff");
    host::DeviceRecord device;
    device.serial = "S\xff";
    device.found = true;
    device.objectId = 1;
    device.properties.push_back({1001, "Prop_ModelNumber_String", host::PropertyType::String, std::string("x\xff"), 3, 0,
                                 host::StringFit::SizePastText});
    device.properties.push_back({1000, "", host::PropertyType::Matrix34, vr::HmdMatrix34_t{}, 0, 0});
    odd.devices.push_back(device);
    host::DeviceRecord again = device;
    again.objectId = 0;
    again.sameAs = 1;
    odd.devices.push_back(again);
    host::PoseFields pose;
    pose.vecPosition[0] = std::numeric_limits<double>::quiet_NaN();
    host::PoseRecord record;
    // Added through the record rather than set by hand, so the NaN goes through the same
    // bookkeeping as a pose from a run.
    record.Add(1, pose);
    odd.poses[1] = record;
    odd.outcome.end = host::RunEnd::ExceptionEscaped;
    odd.outcome.exceptionType = "T\xff";
    odd.outcome.call = "RunFrame";
    documents.emplace_back("run made by hand", Ordered::parse(host::JsonReport(odd)));

    for (const auto &[what, document] : documents) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(document.is_object());
        // Two entries are needed before the second key may be looked at through std::next.
        ASSERT_GE(document.size(), 2u);
        EXPECT_EQ(document.begin().key(), "format") << "first";
        EXPECT_EQ(std::next(document.begin()).key(), "version");
        const auto fields = formats.find(document["format"].get<std::string>());
        ASSERT_NE(fields, formats.end()) << document["format"] << " is not on the page";
        // Each mismatch is reported without stopping, so one wrong field does not hide others in
        // the same document or in those after it.
        for (const std::string &problem : json_format::Walk(fields->second).Problems(document)) ADD_FAILURE() << problem;
    }
}

}  // namespace
