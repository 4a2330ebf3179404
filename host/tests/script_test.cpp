// zendrel-host --script and check --explore run as a user runs them: a script
// means the same in the run and in the check, the run's report lists what
// each statement did, and exploring finds the faults that need an order of
// calls and shrinks them to scripts that fail the same way again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/common/exit_codes.h"
#include "host/tests/host_run.h"
#include "host_test_paths.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using host::ExitCode;
using namespace host_run;

#if defined(_WIN32)
const std::string kSegfault = "0xC0000005, access violation";
#else
const std::string kSegfault = "SIGSEGV";
#endif

constexpr char kTimes[] = "^frames\\.(budget|max)$";

constexpr char kStart[] = "load\nfactory IServerTrackedDeviceProvider_003\ninit server\n";

Json Parsed(const Outcome &outcome) {
    Json json = Json::parse(outcome.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << outcome.out << outcome.err;
    return json;
}

// A run's report without the times, which differ from one run to the next.
Json Timeless(Json report) {
    report["run"].erase("seconds");
    report["run"].erase("frame_times");
    return report;
}

std::string WithoutRunLine(const std::string &text) {
    const std::size_t run = text.find("\nrun           ");
    return run == std::string::npos ? text : text.substr(0, run);
}

// The statements section's calls of the statement on line, as "call: result".
std::vector<std::string> CallsOf(const Json &report, std::uint32_t line) {
    std::vector<std::string> calls;
    for (const Json &statement : report["statements"]) {
        if (statement["line"] != line) continue;
        for (const Json &call : statement["calls"]) {
            calls.push_back(call["call"].get<std::string>() + ": " + call["result"].get<std::string>());
        }
    }
    return calls;
}

// The results of a check run with --json, by rule name.
std::map<std::string, std::string> Results(const Json &document) {
    std::map<std::string, std::string> results;
    if (!document.is_object()) return results;
    for (const Json &rule : document["rules"]) results[rule["name"].get<std::string>()] = rule["result"].get<std::string>();
    return results;
}

class Scripts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LeaveCrashesToTheModule(); }
    void TearDown() override { SetFixtureEnvironment("ZENDREL_SEQUENCE_FAULT", ""); }
    std::string Write(const std::string &name, const std::string &text) {
        const fs::path file = files.path / name;
        WriteFile(file, text);
        return file.string();
    }
    TempFolder files;
};

// The default script as a file gives the very report of a run without one,
// with the run's options applied alike.
TEST_F(Scripts, TheDefaultScriptIsTheRun) {
    struct Row {
        int line;
        std::vector<std::string> options;
    };
    const Row rows[] = {
        {__LINE__, {}},
        {__LINE__, {"--frames", "2001"}},
        {__LINE__, {"--frames", "0"}},
        {__LINE__, {"--frames", "2003", "--property", "1001:string", "--property", "3001"}},
        {__LINE__, {"--frames", "40", "--hz", "2000"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        for (const bool json : {true, false}) {
            std::vector<std::string> plain = row.options;
            if (json) plain.insert(plain.begin(), "--json");
            std::vector<std::string> scripted = plain;
            scripted.insert(scripted.end(), {"--script", ZENDREL_DEFAULT_SCRIPT});
            plain.emplace_back(kModulePath);
            scripted.emplace_back(kModulePath);
            const Outcome run = RunHost(plain);
            const Outcome script = RunHost(scripted);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            ASSERT_EQ(script.exitCode, 0) << script.err;
            EXPECT_EQ(script.err, run.err);
            if (json) {
                EXPECT_EQ(Timeless(Parsed(script)), Timeless(Parsed(run)));
            } else {
                EXPECT_EQ(WithoutRunLine(script.out), WithoutRunLine(run.out));
            }
        }
    }
}

// Each scenario of the check that a user could write, played as the user's
// script, gets the same verdict of every rule as the scenario does.
TEST_F(Scripts, EachScenarioWrittenAsAScriptIsJudgedAsTheScenarioIs) {
    const Json list = Parsed(RunHost({"check", "--list", "--json"}));
    std::size_t played = 0;
    for (const Json &scenario : list["scenarios"]) {
        const std::string name = scenario["name"].get<std::string>();
        SCOPED_TRACE(testing::Message() << "scenario " << name);
        const std::string file = Write(name + ".script", scenario["script"].get<std::string>());
        const Outcome script = RunHost({"check", "--json", "--script", file, kModulePath});
        if (script.exitCode == static_cast<int>(ExitCode::Usage)) {
            // The check's own steps (probes, thread counts, waits) are no statement of a user's.
            EXPECT_NE(script.err.find("no such statement"), std::string::npos) << script.err;
            continue;
        }
        ++played;
        const Outcome named = RunHost({"check", "--json", "--scenario", "^" + name + "$", kModulePath});
        EXPECT_EQ(script.exitCode, named.exitCode) << script.err << named.err;
        EXPECT_EQ(Results(Parsed(script)), Results(Parsed(named)));
    }
    EXPECT_GE(played, 10u);
}

// A statement the runtime could not make where it stands is bad input, said
// with its file and line before anything runs, by the run and the check alike.
TEST_F(Scripts, AStatementTheRuntimeCouldNotMakeIsBadInputWithItsLine) {
    struct Row {
        int line;
        std::string script;
        std::string error;  // after "zendrel-host: FILE:"
    };
    const Row rows[] = {
        {__LINE__, "load\n# the factory is forgotten\ninit server\n",
         "3: init: no server provider yet (factory IServerTrackedDeviceProvider_003 comes first)"},
        {__LINE__, std::string(kStart) + "cleanup server\nframes 10\n",
         "5: frames: the server provider is not started (init server comes first, and no cleanup server since)"},
        {__LINE__, std::string(kStart) + "frames 10; activate all as -1\n",
         "4: activate: wants an object id after as, a whole number from 0 to 4294967295, not '-1'"},
        {__LINE__, "load; unload; unload\n", "1: unload: the module is not loaded"},
        {__LINE__, "# nothing\n", " the script holds no statement"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const std::string file = Write("bad.script", row.script);
        for (const std::vector<std::string> &command :
             {std::vector<std::string>{"--script", file, kModulePath}, std::vector<std::string>{"check", "--script", file, kModulePath}}) {
            const Outcome outcome = RunHost(command);
            EXPECT_EQ(outcome.exitCode, static_cast<int>(ExitCode::Usage));
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, "zendrel-host: " + file + ":" + row.error + "\n");
        }
    }
    const Outcome missing = RunHost({"--script", (files.path / "none.script").string(), kModulePath});
    EXPECT_EQ(missing.exitCode, static_cast<int>(ExitCode::Usage));
    EXPECT_EQ(missing.err.rfind("zendrel-host: " + (files.path / "none.script").string() + ": cannot read the script (", 0), 0u) << missing.err;
}

// settle waits as sleep does while a thread the module started still runs,
// and no longer once none does: the bounds are far from either wait.
TEST_F(Scripts, SettleWaitsOnlyWhileAThreadOfTheModulesRuns) {
    const std::string file = Write("settle.script", std::string(kStart) + "frames 10\ncleanup server\nsettle 30000\nunload\n");
    const auto began = std::chrono::steady_clock::now();
    const Outcome ended = RunHost({"--json", "--script", file, kModulePath});
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));

    const std::string waits = Write("waits.script", std::string(kStart) + "frames 10\ncleanup server\nsettle 300\n");
    SetFixtureEnvironment("ZENDREL_CHECK_FAULT", "thread-at-unload");
    const auto start = std::chrono::steady_clock::now();
    const Outcome waited = RunHost({"--json", "--script", waits, kCheckFixturePath});
    SetFixtureEnvironment("ZENDREL_CHECK_FAULT", "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << waited.err;
}

#if !defined(_WIN32)
TEST_F(Scripts, StandardInputIsAScriptToo) {
    const std::string file = Write("in.script", std::string(kStart) + "frames 2001\nbogus\n");
    const fs::path out = files.path / "out", err = files.path / "err";
    const std::string command = std::string("'") + kHostPath + "' --script - '" + kModulePath + "' < '" + file + "' > '" + out.string() +
                                "' 2> '" + err.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ExitCode::Usage));
    EXPECT_EQ(ReadOutput(err), "zendrel-host: standard input:5: bogus: no such statement 'bogus' (see docs/script.md)\n");
}
#endif

// What each statement means, as the runtime means it, seen in the calls the
// report lists under it.
TEST_F(Scripts, EachStatementMakesTheCallsTheRuntimeMakes) {
    const std::string file = Write("meanings.script",
                                   "on-announce wait\n"                         // 1
                                   "load\n"                                     // 2
                                   "factory IServerTrackedDeviceProvider_003\n"  // 3
                                   "init server\n"                              // 4
                                   "frames 2001\n"                              // 5
                                   "deactivate Zendrel\n"                       // 6
                                   "activate all\n"                             // 7
                                   "activate Zendrel as 7\n"                    // 8
                                   "activate all as 1000\n"                     // 9
                                   "power-off\n"                                // 10
                                   "lookups\n"                                  // 11
                                   "cleanup server\n"                           // 12
                                   "reload\n"                                   // 13
                                   "on-announce activate\n"                     // 14
                                   "factory IServerTrackedDeviceProvider_003\n"  // 15
                                   "init server\n"                              // 16
                                   "frames 10\n"                                // 17
                                   "deactivate all\n"                           // 18
                                   "frames 1991\n");                            // 19
    const Outcome outcome = RunHost({"--json", "--script", file, kModulePath});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const Json report = Parsed(outcome);
    struct Row {
        int line;
        std::uint32_t statement;
        std::vector<std::string> first;  // the first calls the statement made, in order
    };
    const std::string find = "FindTrackedDeviceDriver(\"Zendrel\") on the server provider: device 1";
    const Row rows[] = {
        // Waiting: the announcement is only noted, nothing is looked up inside it.
        {__LINE__, 5, {"RunFrame on the server provider: returned", "TrackedDeviceAdded(\"Zendrel\") on the server host: from the module",
                       "RunFrame on the server provider: returned"}},
        // A serial is found as the runtime finds it, at that moment.
        {__LINE__, 6, {find, "Deactivate on device 1: returned"}},
        // Its place in the order of first announcement is its id.
        {__LINE__, 7, {find, "Activate(1) on device 1: VRInitError_None"}},
        {__LINE__, 8, {find, "Activate(7) on device 1: VRInitError_None"}},
        {__LINE__, 9, {find, "Activate(1000) on device 1: VRInitError_None"}},
        // power-off without a serial is every serial.
        {__LINE__, 10, {find, "PowerOff on device 1: returned"}},
        // Past the count, the last index, and near misses of the serial too: this driver gives its one device for each.
        {__LINE__, 11, {"GetTrackedDeviceCount on the server provider: 1", "GetTrackedDeviceDriver(0) on the server provider: device 1",
                        "GetTrackedDeviceDriver(1) on the server provider: device 1",
                        "GetTrackedDeviceDriver(4294967295) on the server provider: device 1", find,
                        "FindTrackedDeviceDriver(\"Zendre\") on the server provider: device 1",
                        "FindTrackedDeviceDriver(\"Zendrelx\") on the server provider: device 1"}},
        // reload is unload then load, and all is what was announced since the load: nothing yet.
        {__LINE__, 13, {"the module's unload: unloaded", "the module's load: loaded"}},
        {__LINE__, 18, {}},
        // Activating again, inside the announcement of the new load.
        {__LINE__, 19, {"RunFrame on the server provider: returned", "TrackedDeviceAdded(\"Zendrel\") on the server host: from the module", find,
                        "Activate(1) on device 1: VRInitError_None"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        std::vector<std::string> calls = CallsOf(report, row.statement);
        if (calls.size() > row.first.size()) calls.resize(row.first.size());
        EXPECT_EQ(calls, row.first);
    }
    ASSERT_EQ(report["devices"].size(), 2u);
    EXPECT_EQ(report["devices"][0]["waited"], true);
    EXPECT_EQ(report["devices"][1]["object_id"], 1);
    EXPECT_EQ(report["unload"]["cleanup"], Json::array());
    std::map<std::uint32_t, std::uint64_t> poses;
    for (const Json &pose : report["poses"]) poses[pose["object_id"].get<std::uint32_t>()] = pose["updates"].get<std::uint64_t>();
    // No frame ran while the first load's device was active: one pose, in the frame of the second load's announcement.
    EXPECT_EQ(poses, (std::map<std::uint32_t, std::uint64_t>{{1, 1}}));
}

// A run that ends in a statement lists what it did up to there, and how many
// statements it never played.
TEST_F(Scripts, ARunThatEndsEarlySaysWhichStatementsItNeverPlayed) {
    SetFixtureEnvironment("ZENDREL_SEQUENCE_FAULT", "second-deactivate");
    const std::string file = Write("crash.script", std::string(kStart) + "deactivate all\ndeactivate all\nframes 10\ncleanup server\nunload\n");
    const Outcome outcome = RunHost({"--json", "--script", file, kSequenceFixturePath});
    EXPECT_EQ(outcome.exitCode, static_cast<int>(ExitCode::ModuleCrashed));
    EXPECT_NE(outcome.err.find("crashed (" + kSegfault + ") in Deactivate"), std::string::npos) << outcome.err;
    const Json report = Parsed(outcome);
    EXPECT_EQ(report["statements"].size(), 5u);
    EXPECT_EQ(report["statements"].back()["line"], 5);
    EXPECT_EQ(report["statements_not_played"], 3);
    EXPECT_EQ(CallsOf(report, 4), (std::vector<std::string>{"FindTrackedDeviceDriver(\"Sequence-1\") on the server provider: device 1",
                                                           "Deactivate on device 1: returned"}));
    const Outcome text = RunHost({"--script", file, kSequenceFixturePath});
    EXPECT_NE(text.out.find("  line 5    deactivate all\n    FindTrackedDeviceDriver(\"Sequence-1\") on the server provider: device 1\n"
                            "  3 statements not played: the run ended first\n"),
              std::string::npos)
        << text.out;
}

class Explore : public Scripts {};

// Each fault of the fixture needs an order of calls: exploring finds it, shrinks
// it to the statements that matter, and the script it writes fails the same
// way in the check and, for a crash, in a run.
TEST_F(Explore, FindsEachOrderDependentFaultAndShrinksItToTheStatementsThatMatter) {
    struct Row {
        int line;
        const char *fault;
        std::vector<std::string> rules;     // the rule it fails, any of these
        std::vector<std::string> contains;  // statements the shrunk script must keep
        bool crashes;
    };
    const Row rows[] = {
        {__LINE__, "second-deactivate", {"devices.deactivate"}, {"deactivate all"}, true},
        {__LINE__, "old-id-poses", {"poses.after-deactivate"}, {"activate all as", "frames"}, false},
        {__LINE__, "frames-after-standby", {"frames.no-crash"}, {"standby enter", "frames 1"}, true},
        {__LINE__, "property-before-activate", {"properties.error-code"}, {"on-announce wait", "property all"}, true},
        {__LINE__, "reinit-loses-device", {"announce.find", "announce.count"}, {"cleanup server", "init server"}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.fault);
        SetFixtureEnvironment("ZENDREL_SEQUENCE_FAULT", row.fault);
        const std::string junit = (files.path / "explore.xml").string();
        const std::string out = (files.path / "shrunk.script").string();
        // The frame time rules are left out: a machine busy with other work slows a frame now and then.
        const Outcome explored = RunHost({"check", "--explore", "200", "--seed", "3", "--skip", kTimes, "--json", "--junit", junit,
                                          "--explore-out", out, kSequenceFixturePath});
        EXPECT_EQ(explored.exitCode, static_cast<int>(ExitCode::RulesFailed)) << explored.err;
        EXPECT_EQ(explored.err, "zendrel-host check: --explore 200 --seed 3\n");
        const Json document = Parsed(explored);
        const Json &found = document["explore"]["found"];
        ASSERT_TRUE(found.is_object()) << document["explore"].dump(2);
        const std::string rule = found["rule"].get<std::string>();
        EXPECT_NE(std::find(row.rules.begin(), row.rules.end(), rule), row.rules.end()) << rule;
        EXPECT_LE(found["statements"].get<std::size_t>(), 6u) << found["script"];
        EXPECT_LT(found["statements"].get<std::size_t>(), found["original_statements"].get<std::size_t>());
        const std::string script = found["script"].get<std::string>();
        for (const std::string &statement : row.contains) {
            EXPECT_NE(script.find("\n" + statement), std::string::npos) << statement << " in\n" << script;
        }
        EXPECT_EQ(ReadFile(out), script);
        EXPECT_EQ(found["ends_early"], row.crashes);
        if (row.crashes) {
            EXPECT_EQ(found["run_reproduces"], true);
        }

        // The failing rule carries the shrunk script, one line, in JSON and JUnit alike.
        std::string evidence;
        for (const Json &each : document["rules"]) {
            if (each["name"] == rule) evidence = each["evidence"].get<std::string>();
        }
        const std::size_t shrunk = evidence.find(": load; ");
        ASSERT_NE(shrunk, std::string::npos) << evidence;
        EXPECT_NE(evidence.find("found by sequence " + std::to_string(found["sequence"].get<int>()) + " of --seed 3, shrunk from "),
                  std::string::npos)
            << evidence;
        const std::string oneLine = evidence.substr(shrunk + 2, evidence.size() - shrunk - 3);
        EXPECT_NE(ReadFile(junit).find("name=\"" + rule + "\""), std::string::npos);
        EXPECT_NE(ReadFile(junit).find(oneLine), std::string::npos) << oneLine;

        // Played again as the user plays it.
        const Outcome replay = RunHost({"check", "--json", "--script", out, kSequenceFixturePath});
        EXPECT_EQ(replay.exitCode, static_cast<int>(ExitCode::RulesFailed)) << replay.err;
        EXPECT_EQ(Results(Parsed(replay))[rule], "fail");
        if (row.crashes) {
            const Outcome run = RunHost({"--script", out, kSequenceFixturePath});
            EXPECT_EQ(run.exitCode, static_cast<int>(ExitCode::ModuleCrashed)) << run.err;
            EXPECT_NE(run.err.find("the module crashed (" + kSegfault + ")"), std::string::npos) << run.err;
        }
        // Without the fault the same script passes: the fault is what it shows.
        SetFixtureEnvironment("ZENDREL_SEQUENCE_FAULT", "");
        const Outcome clean = RunHost({"check", "--json", "--script", out, kSequenceFixturePath});
        EXPECT_EQ(clean.exitCode, 0) << clean.out;
    }
}

TEST_F(Explore, TheSameSeedGivesTheSameAndACorrectModuleFailsNothing) {
    SetFixtureEnvironment("ZENDREL_SEQUENCE_FAULT", "old-id-poses");
    const Json first = Parsed(RunHost({"check", "--explore", "200", "--seed", "11", "--skip", kTimes, "--json", kSequenceFixturePath}))["explore"];
    const Json again = Parsed(RunHost({"check", "--explore", "200", "--seed", "11", "--skip", kTimes, "--json", kSequenceFixturePath}))["explore"];
    ASSERT_TRUE(first["found"].is_object());
    EXPECT_EQ(first["found"]["original"], again["found"]["original"]);
    EXPECT_EQ(first["found"]["script"], again["found"]["script"]);
    EXPECT_EQ(first["found"]["sequence"], again["found"]["sequence"]);
    SetFixtureEnvironment("ZENDREL_SEQUENCE_FAULT", "");

    for (const char *module : {kModulePath, kSequenceFixturePath}) {
        SCOPED_TRACE(module);
        const std::string out = (files.path / "none.script").string();
        const Outcome outcome = RunHost({"check", "--explore", "200", "--seed", "5", "--skip", kTimes, "--explore-out", out, module});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
        EXPECT_NE(outcome.out.find("\nexplore       200 of 200 sequences played with --seed 5 in "), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find(": none failed\n"), std::string::npos) << outcome.out;
        EXPECT_EQ(ReadFile(out), "# zendrel-host check --explore 200 --seed 5: no sequence failed\n");
    }
    // Without --seed one is chosen, and said.
    const Outcome chosen = RunHost({"check", "--explore", "1", kModulePath});
    EXPECT_EQ(chosen.exitCode, 0);
    EXPECT_EQ(chosen.err.rfind("zendrel-host check: --explore 1 --seed ", 0), 0u) << chosen.err;
}

TEST_F(Explore, RefusesWhatItCannotGoWith) {
    const std::string file = Write("any.script", kStart);
    struct Row {
        int line;
        std::vector<std::string> options;
        std::string error;
    };
    const Row rows[] = {
        {__LINE__, {"--explore", "10", "--script", file}, "--explore plays sequences of its own and takes no --script"},
        {__LINE__, {"--explore", "10", "--scenario", "frames"}, "--explore plays no scenario, so --scenario chooses nothing"},
        {__LINE__, {"--explore", "10", "--repeat", "2"}, "--explore takes no --repeat: the same --seed plays the same sequences again"},
        {__LINE__, {"--explore", "10", "--trace", file + ".trace"}, "--explore takes no --trace or --html: play the shrunk script with them"},
        {__LINE__, {"--explore", "10", "--html", file + ".html"}, "--explore takes no --trace or --html: play the shrunk script with them"},
        {__LINE__, {"--seed", "4"}, "--seed and --explore-out go with --explore N"},
        {__LINE__, {"--explore-out", file}, "--seed and --explore-out go with --explore N"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        std::vector<std::string> args{"check"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.emplace_back(kModulePath);
        const Outcome outcome = RunHost(args);
        EXPECT_EQ(outcome.exitCode, static_cast<int>(ExitCode::Usage));
        EXPECT_EQ(outcome.err, "zendrel-host: " + row.error + " (see zendrel-host check --help)\n");
    }
}

}  // namespace
