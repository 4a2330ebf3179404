// zendrel-host against a module that misbehaves on request: whatever the
// module does, the host ends with one clear line, an exit code of its own and
// a valid report of what came before, in text and in JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

#include "host/common/exit_codes.h"
#include "host_test_paths.h"
#include "host/tests/host_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using host::ExitCode;
using namespace host_run;

bool Has(const std::vector<std::string> &texts, const std::string &text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class HostileModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LeaveCrashesToTheModule(); }
    void TearDown() override {
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "");
        SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", "");
        SetFixtureEnvironment("ZENDREL_FIXTURE_LINES", "");
    }
};

#if defined(_WIN32)
const std::string kSegfault = "0xC0000005, access violation";
const std::string kStackOverflow = "0xC00000FD, stack overflow";
#else
const std::string kSegfault = "SIGSEGV";
const std::string kStackOverflow = "SIGSEGV";
#endif

// Each row: what the module does, the host's options, and what must come
// out: the exit code, the whole line on standard error, and what the JSON
// report must hold of what came before.
TEST_F(HostileModule, EveryWayARunEndsGetsItsLineItsCodeAndAReport) {
    struct Row {
        int line;
        std::string misbehave;
        std::vector<std::string> options;
        ExitCode code;
        std::string end;  // after "zendrel-host: <module>: "; empty: no line at all
        int framesRun;
        std::size_t devices;
        int poseUpdates;  // of object id 1, the last in the frame that went wrong; 0: none
        std::vector<std::string> logHolds;
    };
    const std::vector<std::string> five = {"--frames", "5"};
    const std::vector<std::string> quick = {"--frames", "5", "--timeout", "1"};
    const Row rows[] = {
        {__LINE__, "", five, ExitCode::Ok, "", 5, 1, 4, {"frame 1\n"}},
        {__LINE__, "crash-in-runframe", five, ExitCode::ModuleCrashed,
         "the module crashed (" + kSegfault + ") in RunFrame, frame 3", 2, 1, 2, {"frame 1\n"}},
        {__LINE__, "crash-after-announce", five, ExitCode::ModuleCrashed,
         "the module crashed (" + kSegfault + ") in RunFrame, frame 1", 0, 1, 0, {"frame 1\n"}},
        {__LINE__, "stack-overflow", five, ExitCode::ModuleCrashed,
         "the module crashed (" + kStackOverflow + ") in RunFrame, frame 3", 2, 1, 2, {"frame 1\n"}},
        {__LINE__, "hang-in-runframe", quick, ExitCode::CallTimedOut,
         "a call did not return within 1 s in RunFrame, frame 3", 2, 1, 2, {"frame 1\n"}},
        {__LINE__, "hang-in-activate", quick, ExitCode::CallTimedOut,
         "a call did not return within 1 s in Activate, frame 1", 0, 0, 0, {"frame 1\n"}},
        {__LINE__, "exit-in-runframe", five, ExitCode::ModuleExited,
         "the module ended the process (exit status 3) in RunFrame, frame 3", 2, 1, 2, {"frame 1\n"}},
        {__LINE__, "throw-own-type", five, ExitCode::ExceptionEscaped,
         "an exception escaped the module ((anonymous namespace)::FixtureFault) in RunFrame, frame 3", 2, 1, 2,
         {"frame 1\n"}},
        {__LINE__, "throw-own-type-from-factory", five, ExitCode::ExceptionEscaped,
         "an exception escaped the module ((anonymous namespace)::FixtureFault) in HmdDriverFactory", 0, 0, 0, {}},
        {__LINE__, "throw-runtime-error", five, ExitCode::ExceptionEscaped,
         "an exception escaped the module (std::runtime_error: the fixture gave up) in RunFrame, frame 3", 2, 1, 2,
         {"frame 1\n"}},
        // The module's own output never reaches the report's standard output.
        {__LINE__, "printf", five, ExitCode::Ok, "", 5, 1, 4, {"frame 1\n"}},
        {__LINE__, "bad-bool", five, ExitCode::Ok, "", 5, 1, 4, {"frame 1\n"}},
        // Every pose from the module's thread and its frames is counted.
        {__LINE__, "thread-poses", five, ExitCode::Ok, "", 5, 1, 2004, {"pose from a thread\n"}},
        {__LINE__, "reenter-announce", five, ExitCode::Ok, "", 5, 1, 4,
         {"frame 1\n", "the announcement from inside was refused\n"}},
        // A teardown that hangs at the worker's exit, after the run: ended after
        // --timeout, and the report stands.
        {__LINE__, "hang-at-exit", quick, ExitCode::Ok, "", 5, 1, 4, {"frame 1\n"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << " (" << row.misbehave << ")");
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", row.misbehave);
        const std::string expectedErr = row.end.empty() ? "" : "zendrel-host: " + AsNamed(kHostilePath) + ": " + row.end + "\n";
        for (const bool json : {false, true}) {
            std::vector<std::string> args = row.options;
            if (json) args.emplace_back("--json");
            args.emplace_back(kHostilePath);
            const Outcome run = RunHost(args);
            EXPECT_EQ(run.exitCode, static_cast<int>(row.code)) << run.err;
            EXPECT_EQ(run.err, expectedErr);
            if (!json) {
                EXPECT_NE(run.out.find("run           " + std::to_string(row.framesRun) + " of 5 frames"), std::string::npos)
                    << run.out;
                continue;
            }
            const Json report = Json::parse(run.out, nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << run.out;
            EXPECT_EQ(report["run"]["frames_run"], row.framesRun);
            EXPECT_EQ(report["devices"].size(), row.devices);
            EXPECT_EQ(report["poses"].size(), row.poseUpdates == 0 ? 0u : 1u);
            if (row.poseUpdates != 0 && report["poses"].size() == 1) {
                EXPECT_EQ(report["poses"][0]["updates"], row.poseUpdates);
            }
            const std::vector<std::string> texts = Texts(report["log"]);
            for (const std::string &text : row.logHolds) EXPECT_TRUE(Has(texts, text)) << text;
        }
    }
}

// The bytes the module wrote are reported as the bytes they are.
TEST_F(HostileModule, BoolBytesOtherThanZeroOrOneAreShownAsBytes) {
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "bad-bool");
    const Outcome run = RunHost({"--frames", "3", kHostilePath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char *shown : {"haptic pulse  axis 0, 1000 us: byte 0x02", "    valid                          byte 0x02\n",
                              "Prop_WillDriftInYaw_Bool             bool      byte 0x02"}) {
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\nin:\n" << run.out;
    }
}

// A million lines of a thousand characters: the report keeps the first and
// the last and counts the rest, as it would for ten.
TEST_F(HostileModule, FloodOfLogLinesKeepsTheFirstAndTheLast) {
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "flood");
#if defined(_WIN32)
    // Each line is a pipe write, slow under wine: a tenth shows the same.
    SetFixtureEnvironment("ZENDREL_FIXTURE_LINES", "100000");
#endif
    // Its one call takes long where writing to a pipe is slow, as under wine.
    const Outcome run = RunHost({"--frames", "2", "--timeout", "600", "--json", kHostilePath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json report = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    const Json &log = report["log"];
    ASSERT_EQ(log.size(), 2000u);
    EXPECT_EQ(log[0]["text"], "frame 1\n");
    EXPECT_EQ(log[1]["text"], std::string(999, 'x') + "\n");
    EXPECT_EQ(log[1999]["frame"], 1);
    EXPECT_EQ(report["run"]["frames_run"], 2);
    EXPECT_EQ(report["devices"].size(), 1u);
}

#if defined(_WIN32)
// The processes that parent started, opened to be waited for.
std::vector<HANDLE> ChildrenOf(DWORD parent) {
    std::vector<HANDLE> children;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent) continue;
        if (const HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID); child != nullptr) {
            children.push_back(child);
        }
    }
    CloseHandle(snapshot);
    return children;
}

// A host ended by force, as a user's task manager ends it, takes its worker
// with it: a module hung in a call must not live on unseen.
TEST_F(HostileModule, WorkerEndsWithAHostEndedByForce) {
    const TempFolder files;
    const fs::path mark = files.path / "mark";
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "hang-in-runframe");
    SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", mark.string());
    const Process host = Start({"--frames", "5", "--timeout", "600", kHostilePath}, files.path / "out",
                               files.path / "err");
    ASSERT_NE(host, nullptr);
    const bool reached = WaitForMark(mark) > 0;
    const std::vector<HANDLE> workers = ChildrenOf(GetProcessId(host));
    TerminateProcess(host, 99);
    WaitForSingleObject(host, INFINITE);
    CloseHandle(host);
    ASSERT_TRUE(reached);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(WaitForSingleObject(workers[0], 10000), WAIT_OBJECT_0) << "the worker outlived its host";
    for (const HANDLE worker : workers) {
        TerminateProcess(worker, 99);
        CloseHandle(worker);
    }
}
#else

// Signals to the host while the module runs: the first stops the frames and
// cleanup, unload and the report follow; a second one, or a module that does
// not stop within a second, ends the worker by force.
TEST_F(HostileModule, StopSignalsEndTheRunWithAReport) {
    struct Row {
        int line;
        std::string misbehave;
        std::vector<int> signals;
        ExitCode code;
        std::string end;  // empty: no line
        bool unloaded;
    };
    const Row rows[] = {
        {__LINE__, "", {SIGINT}, ExitCode::Interrupted, "", true},
        {__LINE__, "", {SIGTERM}, ExitCode::Terminated, "", true},
        {__LINE__, "", {SIGHUP}, ExitCode::Hangup, "", true},
        {__LINE__, "hang-in-runframe", {SIGINT, SIGINT}, ExitCode::Interrupted,
         "stopped by force after SIGINT in RunFrame, frame 3", false},
        {__LINE__, "hang-in-runframe", {SIGTERM}, ExitCode::Terminated,
         "stopped by force after SIGTERM in RunFrame, frame 3", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << " (" << row.misbehave << ")");
        const TempFolder files;
        const fs::path mark = files.path / "mark";
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", row.misbehave);
        SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", mark.string());
        const pid_t pid = Start({"--json", "--hz", "100", "--frames", "100000", kHostilePath}, files.path / "out",
                                files.path / "err");
        ASSERT_GT(pid, 0);
        const bool reached = WaitForMark(mark) > 0;
        for (const int signal : row.signals) {
            kill(pid, signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!reached) kill(pid, SIGKILL);
        const int exitCode = Wait(pid);
        ASSERT_TRUE(reached);
        EXPECT_EQ(exitCode, static_cast<int>(row.code));
        const std::string err = ReadOutput(files.path / "err");
        EXPECT_EQ(err, row.end.empty() ? "" : "zendrel-host: " + AsNamed(kHostilePath) + ": " + row.end + "\n");
        const Json report = Json::parse(ReadOutput(files.path / "out"), nullptr, false);
        ASSERT_FALSE(report.is_discarded());
        EXPECT_EQ(report["run"]["interrupted"], true);
        EXPECT_GE(report["run"]["frames_run"].get<int>(), 2);
        EXPECT_LT(report["run"]["frames_run"].get<int>(), 100000);
        EXPECT_EQ(report["devices"].size(), 1u);
        EXPECT_EQ(report["unload"]["unloaded"], row.unloaded);
    }
}
#endif

}  // namespace
