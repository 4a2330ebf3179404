// zendrel-host at its boundary: whatever the module reaches from inside the
// worker (the record pipe, the shared page, its own process tree, the
// terminal, its memory) and whatever happens to the worker from outside, the
// verdict is the host's own, the run is bounded, no process is left and the
// terminal is as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "host/tests/pseudo_terminal.h"
#endif

#include "host/common/exit_codes.h"
#include "host_test_paths.h"
#include "host/tests/host_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using host::ExitCode;
using namespace host_run;

class BoundaryHolds : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LeaveCrashesToTheModule(); }
    void TearDown() override {
        for (const char *name : {"ZENDREL_FIXTURE_MISBEHAVE", "ZENDREL_FIXTURE_MARK", "ZENDREL_FIXTURE_PIDS", "ZENDREL_FIXTURE_TTY"}) {
            SetFixtureEnvironment(name, "");
        }
    }
};

std::string Line(const std::string &end) { return "zendrel-host: " + AsNamed(kHostilePath) + ": " + end + "\n"; }

// What the module does to what it can reach inside the worker, and the one
// line each gets: the host's own word on the end, never the module's.
TEST_F(BoundaryHolds, WhatTheModuleReachesInsideTheWorkerDecidesNothing) {
    struct Row {
        int line;
        const char *misbehave;
        std::vector<std::string> options;
        ExitCode code;
        std::string end;  // the whole line after the module's path; a prefix where it ends in "("
        bool posixOnly;
    };
    const std::string forged = "the module wrote into the host's record stream (";
    const Row rows[] = {
        // Forged records, then a crash or an exit that claims all went well.
        {__LINE__, "forge-then-crash", {}, ExitCode::StreamForged, forged + "a record that is not the host's) in RunFrame, frame 3", true},
        {__LINE__, "forge-at-load", {}, ExitCode::StreamForged, forged + "a record that is not the host's) in the module's load", true},
        // The host's own records, taken from the shared tail and sent again.
        {__LINE__, "replay-tail", {}, ExitCode::StreamForged, forged, true},
        // The page that names the running call, cleared, then a hang.
        {__LINE__, "clear-page-and-hang", {"--timeout", "1"}, ExitCode::StreamForged,
         forged + "the host's shared page was written over)", true},
        // Calls into the runtime all the while renew nothing.
        {__LINE__, "reannounce-while-hung", {"--timeout", "1"}, ExitCode::CallTimedOut,
         "a call did not return within 1 s in RunFrame, frame 3", false},
        // A static destructor that never returns is the unload's own call.
        {__LINE__, "hang-in-unload", {"--timeout", "1"}, ExitCode::CallTimedOut,
         "a call did not return within 1 s in the module's unload", false},
        // A SIGKILL the module sends itself is its own crash.
        {__LINE__, "kill-self", {}, ExitCode::ModuleCrashed, "the module crashed (SIGKILL) in RunFrame, frame 3", true},
        // The worker's own exit status for a broken stream is the module's here.
        {__LINE__, "exit-in-runframe", {}, ExitCode::ModuleExited,
         "the module ended the process (exit status 3) in RunFrame, frame 3", false},
    };
    for (const Row &row : rows) {
#if defined(_WIN32)
        if (row.posixOnly) continue;
#endif
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << " (" << row.misbehave << ")");
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", row.misbehave);
        std::vector<std::string> args = {"--frames", "5", "--json"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.emplace_back(kHostilePath);
        const auto began = std::chrono::steady_clock::now();
        const Outcome run = RunHost(args);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_EQ(run.exitCode, static_cast<int>(row.code)) << run.err;
        if (row.end.back() == '(') {
            EXPECT_EQ(run.err.rfind(Line(row.end).substr(0, Line(row.end).size() - 1), 0), 0u) << run.err;
        } else {
            EXPECT_EQ(run.err, Line(row.end));
        }
        // Far below the 30 s a hung call lasts, whatever the machine's load.
        EXPECT_LT(seconds, 20.0);
        const Json report = Json::parse(run.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << run.out;
        EXPECT_EQ(report["end"]["exit_code"], static_cast<int>(row.code));
    }
}

// A module that takes all the memory it can is stopped by --memory-limit,
// and the end says so.
TEST_F(BoundaryHolds, MemoryLimitIsItsOwnEnd) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer reserves more address space than any limit";
    if (UnderWine()) GTEST_SKIP() << "wine takes a job's memory limit without keeping it";
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "memory-hog");
    const Outcome run = RunHost({"--frames", "5", "--memory-limit", "256MiB", kHostilePath});
    EXPECT_EQ(run.exitCode, static_cast<int>(ExitCode::MemoryLimit)) << run.err;
    EXPECT_EQ(run.err, Line("the worker reached --memory-limit (256 MiB) in RunFrame, frame 3"));
    EXPECT_NE(run.out.find("run           2 of 5 frames"), std::string::npos) << run.out;
}

#if !defined(_WIN32)

bool Gone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Processes the module starts, once or with a session of their own in
// between, end with the run, at once, and the report says how many.
TEST_F(BoundaryHolds, ProcessesTheModuleStartsEndWithTheRun) {
    for (const char *misbehave : {"fork-child", "double-fork"}) {
        SCOPED_TRACE(misbehave);
        const TempFolder files;
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", misbehave);
        SetFixtureEnvironment("ZENDREL_FIXTURE_PIDS", (files.path / "pids").string());
        const auto began = std::chrono::steady_clock::now();
        const Outcome run = RunHost({"--frames", "5", kHostilePath});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("1 process started by the module was ended"), std::string::npos) << run.out;
        // Not held up by the pipes the children kept open, which costs a
        // second; under a sanitizer the run itself can take that long.
        if (!kSanitized) {
            EXPECT_LT(seconds, 0.9);
        }
        // The double fork's first child ends at once; the second lives on until ended.
        const std::vector<long> started = NumbersIn(files.path / "pids");
        ASSERT_EQ(started.size(), std::string(misbehave) == "double-fork" ? 2u : 1u);
        for (const long pid : started) EXPECT_TRUE(Gone(pid)) << "process " << pid << " outlived the run";
    }
}

// The same where the system's process numbers wrap round between the worker
// and what its module starts, as they do on a busy machine: those are found
// by when they started, not by their numbers. The next number is set near
// the top of the range where the system lets the test (as root), a little
// lower each time, until the wrap falls between the worker and its module's
// processes: the host and its threads take numbers first.
TEST_F(BoundaryHolds, ProcessesTheModuleStartsEndWithTheRunWhenNumbersWrap) {
    const std::vector<long> most = NumbersIn("/proc/sys/kernel/pid_max");
    ASSERT_FALSE(most.empty());
    bool wrapped = false;
    for (long below = 3; below <= 60 && !wrapped; below += 3) {
        const TempFolder files;
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "double-fork");
        SetFixtureEnvironment("ZENDREL_FIXTURE_PIDS", (files.path / "pids").string());
        SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", (files.path / "mark").string());
        {
            std::ofstream last("/proc/sys/kernel/ns_last_pid");
            last << most.front() - below;
            last.close();
            if (!last) GTEST_SKIP() << "the system's next process number cannot be set here";
        }
        const Outcome run = RunHost({"--frames", "5", kHostilePath});
        const long worker = WaitForMark(files.path / "mark");
        const std::vector<long> started = NumbersIn(files.path / "pids");
        wrapped = worker > 0 && !started.empty() &&
                  std::all_of(started.begin(), started.end(), [&](long pid) { return pid < worker; });
        if (!wrapped) continue;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("1 process started by the module was ended"), std::string::npos) << run.out;
        for (const long pid : started) EXPECT_TRUE(Gone(pid)) << "process " << pid << " outlived the run";
    }
    if (!wrapped) GTEST_SKIP() << "other processes took the numbers at the top each time";
}

// The same in a check: every scenario's processes end with its worker.
TEST_F(BoundaryHolds, ProcessesTheModuleStartsEndWithEachScenario) {
    const TempFolder files;
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "double-fork");
    SetFixtureEnvironment("ZENDREL_FIXTURE_PIDS", (files.path / "pids").string());
    const Outcome check = RunHost({"check", "--json", "--frames", "5", kHostilePath});
    const Json report = Json::parse(check.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << check.out << check.err;
    std::size_t ended = 0;
    for (const Json &scenario : report["scenarios"]) ended += scenario["processes_ended"].get<std::size_t>();
    // Two started in each scenario that ran two frames, one of them living on.
    const std::vector<long> started = NumbersIn(files.path / "pids");
    EXPECT_GT(started.size(), 0u);
    EXPECT_EQ(ended * 2, started.size());
    for (const long pid : started) EXPECT_TRUE(Gone(pid)) << "process " << pid << " outlived the check";
}

// The worker gets the standard streams and the record pipe, and nothing
// else the host was given; the one file it opens itself is its thread's
// processor account.
TEST_F(BoundaryHolds, WorkerInheritsNoneOfTheHostsOtherDescriptors) {
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ASSERT_GE(dup2(stray, 77), 0);
    close(stray);
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "list-descriptors");
    const Outcome run = RunHost({"--frames", "2", "--json", kHostilePath});
    close(77);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json report = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    std::set<int> open;
    std::size_t pipes = 0;
    for (const std::string &text : Texts(report["log"])) {
        if (text.rfind("descriptors", 0) != 0) continue;
        std::istringstream entries(text.substr(11));
        for (std::string entry; entries >> entry;) {
            const std::size_t equals = entry.find('=');
            ASSERT_NE(equals, std::string::npos) << entry;
            const int fd = std::stoi(entry.substr(0, equals));
            const std::string target = entry.substr(equals + 1);
            open.insert(fd);
            if (fd <= 2) continue;
            if (target.rfind("pipe:", 0) == 0) {
                ++pipes;
            } else {
                EXPECT_NE(target.find("/schedstat"), std::string::npos) << "descriptor " << fd << " is " << target;
            }
        }
    }
    EXPECT_TRUE(open.count(0) && open.count(1) && open.count(2)) << ::testing::PrintToString(open);
    EXPECT_EQ(open.count(77), 0u);
    EXPECT_EQ(pipes, 1u);
    EXPECT_LE(open.size(), 5u) << ::testing::PrintToString(open);
}

// The worker starts away from the host's processor, and the module runs
// on every processor the host was given.
TEST_F(BoundaryHolds, ModuleRunsOnEveryProcessorTheHostWasGiven) {
    cpu_set_t given;
    ASSERT_EQ(sched_getaffinity(0, sizeof given, &given), 0);
    if (CPU_COUNT(&given) < 2) GTEST_SKIP() << "one processor: the worker has nowhere else to start";
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "list-descriptors");
    const Outcome run = RunHost({"--frames", "2", "--json", kHostilePath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json report = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    int processors = 0;
    for (const std::string &text : Texts(report["log"])) {
        if (text.rfind("processors ", 0) == 0) processors = std::stoi(text.substr(11));
    }
    EXPECT_EQ(processors, CPU_COUNT(&given));
}

// Started with some of its standard streams closed (2>&-, <&-), the host
// still judges the module: no pipe or file of its own lands on them.
TEST_F(BoundaryHolds, ClosedStandardStreamsChangeNoVerdict) {
    const TempFolder files;
    const auto runWith = [&](bool closeInput, bool closeError) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open((files.path / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || dup2(out, 1) < 0) _exit(127);
            close(out);
            if (closeInput) close(0);
            if (closeError) close(2);
            execl(kHostPath, kHostPath, "check", "--json", kModulePath, static_cast<char *>(nullptr));
            _exit(127);
        }
        const int code = Wait(pid);
        const Json report = Json::parse(ReadOutput(files.path / "out"), nullptr, false);
        return std::make_pair(code, report.is_discarded() ? Json() : report["summary"]);
    };
    const auto whole = runWith(false, false);
    ASSERT_EQ(whole.first, 0);
    ASSERT_EQ(whole.second["fail"], 0);
    ASSERT_GT(whole.second["pass"].get<int>(), 10);
    for (const auto &[input, error] : {std::make_pair(true, false), std::make_pair(false, true), std::make_pair(true, true)}) {
        SCOPED_TRACE(testing::Message() << "stdin closed " << input << ", stderr closed " << error);
        const auto closed = runWith(input, error);
        EXPECT_EQ(closed.first, 0);
        EXPECT_EQ(closed.second, whole.second);
    }
}

// A report that could not be written is a failure with its line, whichever
// report it is.
TEST_F(BoundaryHolds, ReportsThatCannotBeWrittenFail) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    struct Row {
        int line;
        std::vector<std::string> args;
        bool toStandardOutput;
        std::string err;
    };
    const std::string full = "(No space left on device)\n";
    const Row rows[] = {
        {__LINE__, {"--json", kModulePath}, true, "zendrel-host: standard output: could not write the report " + full},
        {__LINE__, {kModulePath}, true, "zendrel-host: standard output: could not write the report " + full},
        {__LINE__, {"check", kModulePath}, true, "zendrel-host: standard output: could not write the results " + full},
        {__LINE__, {"check", "--junit", "/dev/full", kModulePath}, false,
         "zendrel-host: /dev/full: could not write the JUnit report " + full},
        {__LINE__, {"--trace", "/dev/full", kModulePath}, false, "zendrel-host: /dev/full: could not write the trace " + full},
        {__LINE__, {"check", "--trace", "/dev/full", kModulePath}, false,
         "zendrel-host: /dev/full: could not write the trace " + full},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const TempFolder files;
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(row.toStandardOutput ? "/dev/full" : "/dev/null", O_WRONLY);
            const int err = open((files.path / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
            std::vector<std::string> words{kHostPath};
            words.insert(words.end(), row.args.begin(), row.args.end());
            std::vector<char *> argv;
            argv.reserve(words.size() + 1);
            for (std::string &word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(kHostPath, argv.data());
            _exit(127);
        }
        EXPECT_EQ(Wait(pid), static_cast<int>(ExitCode::Internal));
        EXPECT_EQ(ReadOutput(files.path / "err"), row.err);
    }
}

// What happens to the worker from outside, while the module runs or between
// its calls: named as what it was, never as the module's fault.
TEST_F(BoundaryHolds, WhatHappensToTheWorkerFromOutsideIsNamedSo) {
    struct Row {
        int line;
        const char *misbehave;
        int signal;  // sent to the worker at the mark
        ExitCode code;
        std::string end;
    };
    const Row rows[] = {
        {__LINE__, "hang-in-runframe", SIGKILL, ExitCode::KilledFromOutside,
         "the worker was killed by SIGKILL from outside the module (for example the system when out of memory) in RunFrame, "
         "frame 3"},
        // Between calls, while the host paces: waited for no longer than --timeout.
        {__LINE__, "", SIGSTOP, ExitCode::StoppedFromOutside,
         "the worker was stopped from outside (SIGSTOP) for more than 1 s during frames"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const TempFolder files;
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", row.misbehave);
        SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", (files.path / "mark").string());
        const pid_t host = Start({"--hz", "100", "--frames", "100000", "--timeout", "1", kHostilePath}, files.path / "out",
                                 files.path / "err");
        ASSERT_GT(host, 0);
        const long worker = WaitForMark(files.path / "mark");
        if (worker > 0) kill(static_cast<pid_t>(worker), row.signal);
        if (worker <= 0) kill(host, SIGKILL);
        const int code = Wait(host);
        ASSERT_GT(worker, 0);
        EXPECT_EQ(code, static_cast<int>(row.code));
        EXPECT_EQ(ReadOutput(files.path / "err"), Line(row.end));
        EXPECT_TRUE(Gone(worker));
    }
}

// Time the user held the host stopped (Ctrl-Z) is no call's: longer than
// --timeout, in a frame that takes most of it, then continued, the run goes
// on and an interrupt ends it as usual.
TEST_F(BoundaryHolds, TimeStoppedByTheUserIsNoCallsTime) {
    const TempFolder files;
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "slow-frame");
    SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", (files.path / "mark").string());
    const pid_t host = Start({"--hz", "100", "--frames", "100000", "--timeout", "1", "--json", kHostilePath},
                             files.path / "out", files.path / "err");
    ASSERT_GT(host, 0);
    const bool reached = WaitForMark(files.path / "mark") > 0;
    kill(host, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    kill(host, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(host, SIGINT);
    const int code = Wait(host);
    ASSERT_TRUE(reached);
    EXPECT_EQ(code, static_cast<int>(ExitCode::Interrupted));
    EXPECT_EQ(ReadOutput(files.path / "err"), "");
    const Json report = Json::parse(ReadOutput(files.path / "out"), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["unload"]["unloaded"], true);
}

// The host on a terminal of its own, as a user starts it from a shell: the
// module tries every way to the terminal. Its modes and its Ctrl-C stay the
// user's, and nothing the module writes reaches it but by the terminal's own
// name (which no process boundary can close).
TEST_F(BoundaryHolds, TerminalStaysTheUsers) {
    const PseudoTerminal terminal(80);
    ASSERT_FALSE(terminal.side.empty()) << terminal.failure;
    const TempFolder files;
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "take-terminal");
    SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", (files.path / "mark").string());
    SetFixtureEnvironment("ZENDREL_FIXTURE_TTY", terminal.side);
    termios before{};
    const pid_t host = fork();
    if (host == 0) {
        // A session of its own with the terminal as its controlling one, in the foreground.
        setsid();
        const int side = open(terminal.side.c_str(), O_RDWR);
        const int out = open((files.path / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (side < 0 || out < 0 || dup2(side, 0) < 0 || dup2(out, 1) < 0 || dup2(side, 2) < 0) _exit(127);
        execl(kHostPath, kHostPath, "--json", "--hz", "100", "--frames", "100000", kHostilePath, static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(host, 0);
    std::string shown;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool reached = false, saved = false;
    while (!reached && std::chrono::steady_clock::now() < giveUp) {
        terminal.ReadSome(shown, 10);
        if (!saved && tcgetattr(terminal.master, &before) == 0 && (before.c_lflag & ECHO) != 0) saved = true;
        reached = fs::exists(files.path / "mark");
    }
    // The supervisor puts the modes back as it watches: Ctrl-C still reaches it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const char interrupt = '\x03';
    if (write(terminal.master, &interrupt, 1) != 1) kill(host, SIGINT);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(host, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) terminal.ReadSome(shown, 20);
    if (waited == 0) {
        kill(host, SIGKILL);
        waitpid(host, &status, 0);
    }
    terminal.ReadSome(shown, 50);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(ExitCode::Interrupted)) << "status " << status;
    termios after{};
    ASSERT_EQ(tcgetattr(terminal.master, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(shown.find("via-dev-tty"), std::string::npos) << shown;
    // A module run by root may open any process's descriptors; the host cannot stop that.
    if (geteuid() != 0) {
        EXPECT_EQ(shown.find("via-host-fd"), std::string::npos) << shown;
    }
    const Json report = Json::parse(ReadOutput(files.path / "out"), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["run"]["interrupted"], true);
}

#endif

}  // namespace
