// zendrel-host check run as a user runs it: on the host's own module, and on a
// fixture that breaks one rule at a time or takes another shape a correct
// driver may have.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/common/exit_codes.h"
#include "host_test_paths.h"
#include "host/tests/host_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using host::ExitCode;
using namespace host_run;

constexpr int kFailed = static_cast<int>(ExitCode::RulesFailed);
#if defined(_WIN32)
// The loader there catches a crash in a DLL's initialisation and refuses the DLL.
constexpr char kCrashAtLoad[] = "the loader refused it";
#else
constexpr char kCrashAtLoad[] = "crashed";
#endif
constexpr int kUsage = static_cast<int>(ExitCode::Usage);

// The results of a check run with --json, by rule name.
std::map<std::string, Json> Results(const Outcome &run) {
    std::map<std::string, Json> results;
    const Json document = Json::parse(run.out, nullptr, false);
    if (!document.is_object()) return results;
    for (const Json &rule : document["rules"]) results[rule["name"].get<std::string>()] = rule;
    return results;
}

// What the fixture is asked to be: ZENDREL_CHECK_FAULT, ZENDREL_CHECK_SHAPE and ZENDREL_CHECK_MARK.
struct Fixture {
    std::string fault, shape, mark;
};

// The environment is the process's: a host takes it as it starts, so starts
// wait for each other while runs go on together. Whatever reads it (the
// temporary folder's place) waits too: a read beside a change is a race.
std::mutex starting;

// One check of the fixture, as the user runs it: zendrel-host check OPTIONS FIXTURE.
Outcome CheckFixture(const Fixture &fixture, const std::vector<std::string> &options) {
    std::unique_lock<std::mutex> lock(starting);
    const TempFolder files;
    lock.unlock();
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back(kCheckFixturePath);
    Process process{};
    {
        lock.lock();
        SetFixtureEnvironment("ZENDREL_CHECK_FAULT", fixture.fault);
        SetFixtureEnvironment("ZENDREL_CHECK_SHAPE", fixture.shape);
        SetFixtureEnvironment("ZENDREL_CHECK_MARK", fixture.mark);
        process = Start(args, files.path / "out", files.path / "err");
        SetFixtureEnvironment("ZENDREL_CHECK_FAULT", "");
        SetFixtureEnvironment("ZENDREL_CHECK_SHAPE", "");
        SetFixtureEnvironment("ZENDREL_CHECK_MARK", "");
        lock.unlock();
    }
    Outcome outcome;
    outcome.exitCode = Wait(process);
    outcome.out = ReadOutput(files.path / "out");
    outcome.err = ReadOutput(files.path / "err");
    return outcome;
}

// Checks run a few at a time, each with its workers; the outcomes in order.
template <typename Row>
std::vector<Outcome> CheckAll(const std::vector<Row> &rows, std::size_t together,
                              Outcome (*check)(const Row &row)) {
    std::vector<Outcome> outcomes(rows.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < together; ++t) {
        threads.emplace_back([&] {
            for (std::size_t at = next++; at < rows.size(); at = next++) outcomes[at] = check(rows[at]);
        });
    }
    for (std::thread &thread : threads) thread.join();
    return outcomes;
}

// Why allocations are not counted here (a sanitizer, valgrind, not Linux), or "" when they are.
const std::string &WhyNotCounted() {
    static const std::string why = [] {
        const Outcome probe = CheckFixture({}, {"--json", "--only", "^frames\\.allocations$", "--scenario", "^frames$"});
        const auto results = Results(probe);
        const auto rule = results.find("frames.allocations");
        return rule != results.end() && rule->second["result"] == "skip" ? rule->second["evidence"].get<std::string>() : std::string();
    }();
    return why;
}

// Every rule judged, the one named with its result, every other passing or skipping.
void ExpectOnly(const Outcome &run, const std::string &rule, const std::string &result, const std::string &evidence) {
    const auto results = Results(run);
    ASSERT_FALSE(results.empty()) << run.out << run.err;
    if (!rule.empty()) {
        ASSERT_EQ(results.count(rule), 1u) << rule << " was not judged: " << run.out;
        const Json &judged = results.at(rule);
        EXPECT_EQ(judged["result"], result) << judged.dump();
        const std::string words = judged["evidence"].get<std::string>();
        // A sanitizer in the module reports its crash and ends the process itself.
        const bool sanitizerEnded = kSanitized && evidence == "crashed" && words.find("ended the process") != std::string::npos;
        EXPECT_TRUE(words.find(evidence) != std::string::npos || sanitizerEnded) << judged.dump();
        // Where it went wrong: the scenario, as every judge names it.
        EXPECT_NE(words.find("scenario '"), std::string::npos) << judged.dump();
    }
    for (const auto &[name, judged] : results) {
        if (name == rule) continue;
        const std::string other = judged["result"].get<std::string>();
        EXPECT_TRUE(other == "pass" || other == "skip") << name << ": " << judged.dump();
    }
    const int exitCode = !rule.empty() && result == "fail" ? kFailed : 0;
    EXPECT_EQ(run.exitCode, exitCode) << run.err;
}

class Check : public ::testing::Test {
protected:
    // Under a sanitizer, a crash is the module's and must end the worker as it would.
    static void SetUpTestSuite() { LeaveCrashesToTheModule(); }
};

// The project's own driver writes "Main Called\n" at its unload, which reaches
// the sink when no Cleanup came: the one warning it earns.
TEST_F(Check, TheHostsOwnModuleKeepsEveryRule) {
    const Outcome run = RunHost({"check", "--json", kModulePath});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto results = Results(run);
    ASSERT_FALSE(results.empty()) << run.out;
    for (const auto &[name, rule] : results) {
        const std::string result = rule["result"].get<std::string>();
        if (name == "unload.quiet" && result == "warn") {
            EXPECT_NE(rule["evidence"].get<std::string>().find("Main Called"), std::string::npos) << rule.dump();
            EXPECT_NE(rule["evidence"].get<std::string>().find("scenario 'unload'"), std::string::npos) << rule.dump();
            continue;
        }
        // Allocation counting is a Linux build's alone.
        EXPECT_TRUE(result == "pass" || (name == "frames.allocations" && result == "skip")) << name << ": " << rule.dump();
    }
}

enum Outcomes { kFails, kWarns, kPasses };

// A rule broken just past its bound, and a driver just inside it.
struct FaultRow {
    int line;
    const char *fault;
    std::vector<std::string> options;
    const char *rule;      // the one rule that fails (or warns); "" for none
    const char *evidence;  // words in its evidence
    Outcomes outcome = kFails;
    bool counts = false;   // needs the host to count allocations
    bool timed = false;    // judged by a frame's time, which under wine is wine's scheduling as much as the module's
};

// Under wine on busy processors a correct frame has measured 13.6 ms and a
// 15 ms sleep under 11.1 ms, in wine's own scheduling: frame times are judged
// on Linux.
bool FrameTimesJudged() { return !UnderWine(); }

Outcome CheckRow(const FaultRow &row) {
    if ((row.counts && !WhyNotCounted().empty()) || (row.timed && !FrameTimesJudged())) return Outcome{};
    std::vector<std::string> options = {"--json"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    return CheckFixture({row.fault, "", ""}, options);
}

// Each row: one fault of the fixture, the options it needs (a scenario
// narrows a row to where its fault shows, for time), the rule it must fail
// and the words its evidence must hold; every other rule passes or skips. A
// row of "" for the rule is a driver inside the bound, which passes.
TEST_F(Check, EachFaultFailsItsRuleAlone) {
    const std::vector<FaultRow> rows = {
        {__LINE__, "", {}, "", ""},
        {__LINE__, "close-stdout", {"--scenario", "^(frames|unload)$"}, "", ""},
        // The module's load and its exports.
        {__LINE__, "crash-at-load", {"--scenario", "^frames$"}, "module.load", kCrashAtLoad},
        // The factory.
        {__LINE__, "factory-writes-105", {"--scenario", "^factory$"}, "factory.providers", "wrote return code 105"},
        {__LINE__, "factory-code-once", {"--scenario", "^factory$"}, "factory.providers", "wrote return code 0"},
        {__LINE__, "factory-once", {"--scenario", "^factory$"}, "factory.providers", ", then null"},
        {__LINE__, "factory-client-is-server", {"--scenario", "^factory$"}, "factory.providers",
         "gave the object \"IServerTrackedDeviceProvider_003\" gave"},
        {__LINE__, "factory-105-once", {"--scenario", "^factory$"}, "factory.unknown-names", "gave null but wrote no return code"},
        {__LINE__, "factory-case-insensitive", {"--scenario", "^factory$"}, "factory.unknown-names",
         "\"iservertrackeddeviceprovider_003\" gave an object"},
        {__LINE__, "factory-null-code-crash", {"--scenario", "^factory$"}, "factory.null-return-code", "crashed"},
        // The version list.
        {__LINE__, "versions-unterminated", {"--scenario", "^(factory|versions)$"}, "versions.terminated", "no null entry within 64"},
        {__LINE__, "versions-null", {"--scenario", "^(factory|versions)$"}, "versions.terminated", "GetInterfaceVersions gave null"},
        {__LINE__, "versions-moving", {"--scenario", "^(factory|versions)$"}, "versions.stable", ", then at 0x"},
        {__LINE__, "versions-changing", {"--scenario", "^(factory|versions)$"}, "versions.stable",
         "entry 0 was \"ITrackedDeviceServerDriver_004\", then \"IVRSettings_001\""},
        {__LINE__, "versions-unprintable", {"--scenario", "^(factory|versions)$"}, "versions.printable", "has unprintable bytes"},
        {__LINE__, "versions-without-client", {"--scenario", "^(factory|versions)$"}, "versions.providers",
         "the factory gives IClientTrackedDeviceProvider_003, the list leaves it out"},
        {__LINE__, "versions-older-device", {"--scenario", "^(factory|versions)$"}, "versions.providers",
         "the list names ITrackedDeviceServerDriver_003, where this runtime's interface is ITrackedDeviceServerDriver_004"},
        // The providers.
        {__LINE__, "client-init-fails-first", {"--scenario", "^providers$"}, "providers.init", "Init of the client provider returned 105"},
        {__LINE__, "client-reinit-fails", {"--scenario", "^providers$"}, "providers.reinit",
         "Init of the client provider after its Cleanup returned 105"},
        {__LINE__, "hang-in-cleanup", {"--scenario", "^versions$", "--timeout", "0.5"}, "providers.cleanup",
         "did not return within 0.5 s in Cleanup"},
        {__LINE__, "log-after-cleanup", {"--scenario", "^(frames|providers|unload)$"}, "providers.quiet-after-cleanup",
         "Log(\"a line after Cleanup\n\") after the server provider's Cleanup"},
        {__LINE__, "client-bool-2", {"--scenario", "^providers$"}, "providers.client-answers", "BIsHmdPresent answered the byte 2"},
        {__LINE__, "mesh-without-vertices", {"--scenario", "^providers$"}, "providers.client-answers", "gave 2 triangles and no vertices"},
        {__LINE__, "image-written-for-none", {"--scenario", "^providers$"}, "providers.client-answers",
         "GetMCImage gave no image and wrote into its buffer"},
        {__LINE__, "standby-bool-2", {"--scenario", "^standby$"}, "providers.standby", "ShouldBlockStandbyMode answered the byte 2"},
        {__LINE__, "crash-in-enterstandby", {}, "providers.standby", "crashed"},
        // The frames.
        {__LINE__, "crash-in-runframe", {"--scenario", "^(frames|versions)$"}, "frames.no-crash", "crashed"},
        // A thread of the module's that crashes while the runtime's thread sleeps between paced frames.
        {__LINE__, "crash-on-own-thread", {"--scenario", "^(frames|paced-90)$"}, "frames.no-crash", "the module crashed"},
        {__LINE__, "slow-frames", {"--scenario", "^frames$"}, "frames.budget", "budget 1000 us", kFails, false, true},
        {__LINE__, "few-slow-frames", {"--scenario", "^frames$"}, "", "", kFails, false, true},
        // One slow frame of the 20 a scenario runs is no 99th percentile over the budget.
        {__LINE__, "slow-first-frame", {"--scenario", "^(frames|providers)$"}, "", "", kFails, false, true},
        {__LINE__, "long-frame", {"--scenario", "^frames$"}, "frames.max", "above --frame-max-us 11111, in scenario 'frames', RunFrame, frame 100",
         kFails, false, true},
        {__LINE__, "longish-frame", {"--scenario", "^frames$"}, "", "", kFails, false, true},
        {__LINE__, "allocate-per-frame", {"--strict"}, "frames.allocations", "allocation in RunFrame", kFails, true},
        {__LINE__, "allocate-per-frame", {}, "frames.allocations", "allocation in RunFrame", kWarns, true},
        {__LINE__, "allocate-when-announcing", {"--strict"}, "", "", kPasses, true},
        // The announcements.
        {__LINE__, "serial-del", {"--scenario", "^frames$"}, "announce.serial", "has the byte 0x7F at 7"},
        {__LINE__, "serial-256", {"--scenario", "^frames$"}, "announce.serial", "a serial of 256 bytes"},
        {__LINE__, "find-late", {"--scenario", "^frames$"}, "announce.find", "gave null inside its announcement"},
        {__LINE__, "count-wrong", {"--scenario", "^frames$"}, "announce.count", "GetTrackedDeviceDriver(1) gave null below a count of 2"},
        {__LINE__, "activate-fails", {}, "announce.activate", "Activate(1) returned 105"},
        {__LINE__, "hang-in-activate", {"--timeout", "0.5"}, "announce.activate", "did not return within 0.5 s in Activate"},
        // The device's own operations: a crash in each scenario's own call fails the rule that owns it.
        {__LINE__, "crash-in-poweroff", {}, "devices.power-off", "crashed"},
        {__LINE__, "crash-in-deactivate", {}, "devices.deactivate", "crashed"},
        // What only an active device has, used by a Deactivate or a PowerOff of an inactive one.
        {__LINE__, "deactivate-inactive-crash", {"--scenario", "^deactivate$"}, "devices.deactivate", "crashed"},
        {__LINE__, "deactivate-inactive-crash", {"--scenario", "^activate-late$"}, "devices.deactivate", "crashed"},
        {__LINE__, "poweroff-inactive-crash", {"--scenario", "^activate-late$"}, "devices.power-off", "crashed"},
        {__LINE__, "crash-in-debugrequest", {}, "devices.debug-request", "crashed"},
        {__LINE__, "debug-overrun", {"--scenario", "^debug-request$"}, "devices.debug-request", "DebugRequest(\"\", size 1) wrote past its buffer"},
        {__LINE__, "debug-unterminated", {"--scenario", "^debug-request$"}, "devices.debug-request",
         "DebugRequest(\"\", size 1) left an answer with no end within the buffer"},
        // The properties.
        {__LINE__, "crash-in-property", {}, "properties.error-code", "crashed"},
        {__LINE__, "error-not-written", {"--scenario", "^frames$"}, "properties.error-code", "as uint64 wrote no error code"},
        {__LINE__, "error-unknown", {"--scenario", "^frames$"}, "properties.error-code", "as bool gave error code 99"},
        {__LINE__, "string-overrun", {"--scenario", "^(frames|properties)$"}, "properties.string-bounds", "wrote past a size of"},
        {__LINE__, "string-short-written", {"--scenario", "^properties$"}, "properties.string-size", "one byte short changed the buffer"},
        {__LINE__, "string-size-mismatch", {"--scenario", "^(frames|properties)$"}, "properties.string-size", "bytes for a size of"},
        {__LINE__, "string-size-uncounted", {"--scenario", "^(frames|properties)$"}, "properties.string-size",
         "size 0 answered 15, yet a buffer of those 15 bytes gave error 3 (does the size count the terminator?)"},
        {__LINE__, "string-size-query-succeeds", {"--scenario", "^(frames|properties)$"}, "properties.string-size",
         "size 0 with a null buffer gave error 0, not 3"},
        {__LINE__, "string-not-utf8", {"--scenario", "^(frames|properties)$"}, "properties.string-utf8", "not valid UTF-8"},
        {__LINE__, "string-control", {"--scenario", "^(frames|properties)$"}, "properties.values", "holds the control byte 1"},
        {__LINE__, "bool-2", {"--scenario", "^(frames|properties)$"}, "properties.values",
         "Prop_WillDriftInYaw_Bool (1004) as bool answered the byte 2, not 0 or 1"},
        {__LINE__, "float-nan", {"--scenario", "^(frames|properties)$"}, "properties.values", "as float answered"},
        {__LINE__, "class-invalid", {"--scenario", "^(frames|properties)$"}, "properties.values", "answered TrackedDeviceClass_Invalid"},
        {__LINE__, "class-unknown", {"--scenario", "^(frames|properties)$"}, "properties.values", "answered 9, no class the runtime knows"},
        {__LINE__, "matrix-nan", {"--scenario", "^(frames|properties)$"}, "properties.values", "as matrix34 holds"},
        // The poses: 1 + 2e-6 is past the bound of 1e-6, 1 + 5e-7 inside it.
        {__LINE__, "pose-quaternion-long", {"--scenario", "^(frames|poses)$"}, "poses.unit-quaternion", "qRotation has length 1.000002"},
        {__LINE__, "pose-quaternion-near", {"--scenario", "^(frames|poses)$"}, "", ""},
        {__LINE__, "pose-invalid-skewed", {"--scenario", "^(frames|poses)$"}, "", ""},
        {__LINE__, "pose-nan", {"--scenario", "^(frames|poses)$"}, "poses.finite", "nan in vecPosition[1] (byte 128)"},
        {__LINE__, "pose-infinity", {"--scenario", "^(frames|poses)$"}, "poses.finite", "has inf in vecVelocity[2] (byte 160)"},
        {__LINE__, "pose-result-unknown", {"--scenario", "^(frames|poses)$"}, "poses.tracking-result", "has tracking result 150"},
        {__LINE__, "pose-result-out-of-range", {"--scenario", "^(frames|poses)$"}, "", ""},
        {__LINE__, "pose-id-zero", {"--scenario", "^frames$"}, "poses.object-id", "a pose under id 0, which no Activate was given"},
        {__LINE__, "pose-before-activate", {"--scenario", "^activate-late$"}, "poses.object-id",
         "a pose under id 1, which no Activate was given, in scenario 'activate-late', TrackedDevicePoseUpdated inside RunFrame, frame 5"},
        {__LINE__, "pose-keeps-first-id", {"--scenario", "^deactivate$"}, "poses.after-deactivate", "a pose under id 1 after its Deactivate"},
        {__LINE__, "activate-keeps-active-id", {"--scenario", "^deactivate$"}, "poses.after-deactivate",
         "a pose under id 1000 after the device's Activate(2000)"},
        {__LINE__, "pose-after-deactivate", {"--scenario", "^deactivate$"}, "poses.after-deactivate", "a pose under id 1 after its Deactivate"},
        {__LINE__, "pose-twice", {"--scenario", "^frames$"}, "poses.once-per-frame", "2 poses for id 1 in one frame"},
        {__LINE__, "pose-in-activate", {"--scenario", "^frames$"}, "poses.object-id",
         "a pose under id 1, which no Activate was given yet (Activate had not returned), in scenario 'frames', TrackedDevicePoseUpdated inside Activate"},
        {__LINE__, "pose-in-deactivate", {"--scenario", "^deactivate$"}, "poses.once-per-frame",
         "a pose under id 1 from inside Deactivate, between frames, in scenario 'deactivate'"},
        {__LINE__, "getpose-nan", {"--scenario", "^poses$"}, "poses.get-pose", "GetPose has nan in vecPosition[0] (byte 120)"},
        {__LINE__, "crash-in-getpose", {}, "poses.get-pose", "crashed"},
        // The components.
        {__LINE__, "component-any-name", {"--scenario", "^components$"}, "components.unknown-names", "gave an object"},
        {__LINE__, "crash-in-getcomponent", {}, "components.unknown-names", "crashed"},
        {__LINE__, "component-null-name", {"--scenario", "^components$"}, "components.unknown-names", "GetComponent(null) gave an object"},
        {__LINE__, "component-null-name-crash", {"--scenario", "^components$"}, "components.unknown-names", "crashed"},
        {__LINE__, "component-is-device", {"--scenario", "^components$"}, "components.distinct",
         "GetComponent(\"IVRDisplayComponent_001\") gave the device itself"},
        {__LINE__, "component-unstable", {"--scenario", "^components$"}, "components.stable", "gave another pointer than before"},
        {__LINE__, "haptic-2", {"--scenario", "^frames$"}, "components.records", "TriggerHapticPulse answered the byte 2"},
        // Records handed back.
        {__LINE__, "state-partial", {"--scenario", "^frames$"}, "abi.records-whole", "GetControllerState left field bytes of its record unwritten"},
        {__LINE__, "state-other-convention", {"--scenario", "^frames$"}, "abi.record-returns",
         "GetControllerState wrote over the object it was called on"},
        // The log: 1023 characters are the runtime's line, 1024 are cut.
        {__LINE__, "log-null", {"--scenario", "^frames$"}, "log.null-line", "Log(null)"},
        {__LINE__, "log-1024", {"--scenario", "^frames$"}, "log.line-length", "a line of 1024 characters", kWarns},
        {__LINE__, "log-1023", {"--scenario", "^frames$"}, "", ""},
        // The unload: a line while it unloads with no Cleanup before warns; one after a Cleanup fails (above).
        {__LINE__, "log-at-unload", {"--scenario", "^(frames|unload)$"}, "unload.quiet",
         "Log(\"unloading with no Cleanup\n\") during the unload, in scenario 'unload'", kWarns},
        {__LINE__, "thread-at-unload", {"--scenario", "^unload$"}, "unload.threads", "still running after the unload"},
        // A fresh load whose devices come a frame later, as hardware that answers late: no fault.
        {__LINE__, "find-forgets-at-init", {"--scenario", "^restart$"}, "announce.find", "gave null after its announcement"},
        {__LINE__, "reload-later", {"--scenario", "^unload$"}, "", ""},
        {__LINE__, "stays-mapped", {"--scenario", "^unload$", "--only", "^unload\\.reload$"}, "unload.reload",
         "the second none in 3000 frames (scenario 'unload'): the module stayed mapped over its unload"},
        // A module that stays mapped keeps its state, its devices active, into the next load, where every rule sees them.
        {__LINE__, "stays-mapped", {"--scenario", "^unload$", "--only", "^unload\\.gone$"}, "unload.gone", "still mapped after the unload"},
        // Lookups the runtime may make past what was announced, and announcements it cannot take; every scenario.
        {__LINE__, "driver-at-count", {}, "announce.count",
         "GetTrackedDeviceDriver(1) gave an object that is no device it announced, though GetTrackedDeviceCount gave 1, in scenario '"},
        {__LINE__, "driver-index-signed", {}, "announce.count",
         "GetTrackedDeviceDriver(4294967295) gave an object that is no device it announced, though GetTrackedDeviceCount gave 1"},
        // A device of its own for a serial near its own is the module's choice: the project's gives its one device for any serial.
        {__LINE__, "find-prefix", {}, "", ""},
        {__LINE__, "find-serial-length", {}, "", ""},
        {__LINE__, "serial-shared", {}, "announce.count",
         "and no more came (serial \"Checked-1\" was announced 2 times: each device needs a serial of its own)"},
        {__LINE__, "announce-in-activate", {}, "announce.serial",
         "TrackedDeviceAdded(\"Checked-1\") was called from inside Activate during another announcement, which it may not overlap: the host "
         "refused it, in scenario '"},
    };
    const std::vector<Outcome> outcomes = CheckAll(rows, 3, CheckRow);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const FaultRow &row = rows[at];
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.fault);
        if (row.counts && !WhyNotCounted().empty()) {
            std::printf("row at line %d (%s) skipped: %s\n", row.line, row.fault, WhyNotCounted().c_str());
            continue;
        }
        if (row.timed && !FrameTimesJudged()) {
            std::printf("row at line %d (%s) skipped: under wine a frame's time is not the module's alone\n", row.line, row.fault);
            continue;
        }
        ExpectOnly(outcomes[at], row.rule, row.outcome == kFails ? "fail" : row.outcome == kWarns ? "warn" : "pass", row.evidence);
    }
}

// The rules of the module file and of the factory, on modules that are no
// driver: each row's rules and results, every other rule passing or skipping.
TEST_F(Check, ModulesThatAreNoDriverFailTheirRules) {
    struct Row {
        int line;
        std::string module;
        std::map<std::string, std::pair<std::string, std::string>> expected;  // rule: result and words of its evidence
    };
    std::vector<Row> rows = {
#if defined(_WIN32)
        // A DLL exports what it marks: no linker script hides the fixture's other function there.
        {__LINE__, kNoFactoryPath,
         {{"module.factory-export", {"fail", "HmdDriverFactory is not among its exports"}},
          {"module.other-exports", {"warn", "also exports ZendrelFixtureEntry"}}}},
#else
        {__LINE__, kNoFactoryPath, {{"module.factory-export", {"fail", "HmdDriverFactory is not among its exports"}}}},
#endif
        // A library's export beside no factory.
        {__LINE__, kNeighbourPath,
         {{"module.factory-export", {"fail", "HmdDriverFactory is not among its exports (ZendrelFixtureNeighbourCode)"}},
          {"module.other-exports", {"warn", "also exports ZendrelFixtureNeighbourCode"}}}},
        {__LINE__, kNullServerPath,
         {{"factory.providers", {"fail", "\"IServerTrackedDeviceProvider_003\" gave null with return code 105: the module has no server provider"}}}},
#if !defined(_WIN32)
        {__LINE__, kNeedsNeighbourNoOriginPath,
         {{"module.libraries", {"fail", "needs fixture_neighbour"}}, {"module.load", {"fail", "the loader refused it"}}}},
#endif
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.module);
        const Outcome run = RunHost({"check", "--json", "--scenario", "^(factory|frames)$", row.module});
        const auto results = Results(run);
        ASSERT_FALSE(results.empty()) << run.out << run.err;
        bool fails = false;
        for (const auto &[name, rule] : results) {
            const auto expected = row.expected.find(name);
            if (expected == row.expected.end()) {
                EXPECT_TRUE(rule["result"] == "pass" || rule["result"] == "skip") << name << ": " << rule.dump();
                continue;
            }
            fails = fails || expected->second.first == "fail";
            EXPECT_EQ(rule["result"], expected->second.first) << rule.dump();
            EXPECT_NE(rule["evidence"].get<std::string>().find(expected->second.second), std::string::npos) << rule.dump();
        }
        EXPECT_EQ(run.exitCode, fails ? kFailed : 0) << run.err;
    }
}

// A hang costs the timeout once in each worker, which then ends; the check goes on.
TEST_F(Check, AHangCostsTheTimeoutOncePerWorker) {
    const Outcome run = CheckFixture({"hang-in-activate", "", ""}, {"--json", "--timeout", "0.5", "--only", "^announce\\.activate$"});
    EXPECT_EQ(run.exitCode, kFailed) << run.err;
    const Json document = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << run.out;
    std::size_t hung = 0;
    for (const Json &scenario : document["scenarios"]) {
        const std::string end = scenario["end"].get<std::string>();
        if (end.empty()) continue;
        ++hung;
        EXPECT_NE(end.find("did not return within 0.5 s in Activate"), std::string::npos) << scenario.dump();
    }
    // Every scenario with frames announces, and hangs there.
    EXPECT_GE(hung, 10u) << run.out;
    // The workers wait out their timeouts together, not one after another.
    EXPECT_LT(document["seconds"].get<double>(), 0.5 * static_cast<double>(hung)) << run.out;
}

// A correct driver of another shape than the fixture's own.
struct ShapeRow {
    int line;
    const char *shape;
    std::vector<std::string> options;
    const char *rule;  // the one rule that fails; "" for none
    const char *evidence;
    int devices;  // serials announced over the whole check
    bool strict;
};

Outcome CheckShape(const ShapeRow &row) {
    std::vector<std::string> options = {"--json"};
    if (row.strict) options.emplace_back("--strict");
    // The bound has rows of its own, judged where frame times are.
    if (!FrameTimesJudged()) options.insert(options.end(), {"--frame-max-us", "1000000"});
    options.insert(options.end(), row.options.begin(), row.options.end());
    return CheckFixture({"", row.shape, ""}, options);
}

// Each shape passes every rule, with --strict and without; one with no device
// at all fails only when devices are required.
TEST_F(Check, EveryShapeOfACorrectDriverPasses) {
    std::vector<ShapeRow> rows;
    for (const bool strict : {false, true}) {
        const std::vector<ShapeRow> shapes = {
            {__LINE__, "several-devices", {}, "", "", 3, strict},
            {__LINE__, "announce-in-init", {}, "", "", 1, strict},
            {__LINE__, "moving", {}, "", "", 1, strict},
            {__LINE__, "no-client", {}, "", "", 1, strict},
            // A version list of its providers alone: the controller it hands out is one of the runtime's own.
            {__LINE__, "providers-listed-alone", {}, "", "", 1, strict},
            // Announces and sends its poses from a thread of its own; the paced scenarios give it the time.
            {__LINE__, "worker-thread", {}, "", "", 1, strict},
            {__LINE__, "chatty-log", {}, "", "", 1, strict},
            {__LINE__, "serial-255", {}, "", "", 1, strict},
            {__LINE__, "warm-up-allocations", {}, "", "", 1, strict},
            {__LINE__, "no-device", {}, "", "", 0, strict},
            {__LINE__, "no-device", {"--require-devices", "1", "--scenario", "^(frames|late)$"}, "announce.required",
             "0 devices announced in scenario", 0, strict},
            // Announced after the default --frames: only the long scenario sees it.
            {__LINE__, "late-device", {}, "", "", 1, strict},
        };
        rows.insert(rows.end(), shapes.begin(), shapes.end());
    }
    // One at a time: a frame's time is the module's, not that of a check beside it.
    const std::vector<Outcome> outcomes = CheckAll(rows, 1, CheckShape);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const ShapeRow &row = rows[at];
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.shape << (row.strict ? " --strict" : ""));
        ExpectOnly(outcomes[at], row.rule, "fail", row.evidence);
        const Json document = Json::parse(outcomes[at].out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << outcomes[at].out;
        EXPECT_EQ(document["devices"], row.devices) << outcomes[at].out;
        const auto results = Results(outcomes[at]);
        if (std::string(row.shape) == "late-device") {
            EXPECT_EQ(results.at("announce.serial")["scenario"], "late");
        }
        if (std::string(row.shape) == "worker-thread") {
            EXPECT_EQ(results.at("poses.object-id")["result"], "pass");
        }
    }
}

// A small well-formedness check of the JUnit file: every tag closed in order,
// attributes quoted, only the five entities, one root, no control byte XML
// forbids. Gives the fault or "".
std::string XmlFault(const std::string &xml) {
    for (std::size_t at = 0; at < xml.size(); ++at) {
        const auto byte = static_cast<unsigned char>(xml[at]);
        if (byte < 0x20 && byte != '\n' && byte != '\t' && byte != '\r') return "the control byte " + std::to_string(byte) + " at " + std::to_string(at);
    }
    std::vector<std::string> open;
    std::size_t at = xml.rfind("?>", 64) == std::string::npos ? 0 : xml.find("?>") + 2;
    bool rooted = false;
    while (at < xml.size()) {
        const std::size_t tag = xml.find('<', at);
        const std::string text = xml.substr(at, tag == std::string::npos ? std::string::npos : tag - at);
        for (std::size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp + 1)) {
            bool known = false;
            for (const char *entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) known = known || text.compare(amp, std::strlen(entity), entity) == 0;
            if (!known) return "a bare & at byte " + std::to_string(at + amp);
        }
        if (open.empty() && text.find_first_not_of(" \n") != std::string::npos) return "text outside the root";
        if (tag == std::string::npos) break;
        const std::size_t end = xml.find('>', tag);
        if (end == std::string::npos) return "a tag left open";
        std::string inside = xml.substr(tag + 1, end - tag - 1);
        if (std::count(inside.begin(), inside.end(), '"') % 2 != 0 || inside.find('<') != std::string::npos) return "a broken tag: " + inside;
        for (std::size_t amp = inside.find('&'); amp != std::string::npos; amp = inside.find('&', amp + 1)) {
            bool known = false;
            for (const char *entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) known = known || inside.compare(amp, std::strlen(entity), entity) == 0;
            if (!known) return "a bare & in the tag " + inside;
        }
        at = end + 1;
        if (inside[0] == '/') {
            if (open.empty() || open.back() != inside.substr(1)) return "</" + inside.substr(1) + "> closes nothing open";
            open.pop_back();
            continue;
        }
        const bool empty = inside.back() == '/';
        const std::string name = inside.substr(0, inside.find_first_of(" /"));
        if (open.empty() && rooted) return "a second root";
        rooted = true;
        if (!empty) open.push_back(name);
    }
    return open.empty() ? "" : "<" + open.back() + "> never closed";
}

// The rules --list names: the lines under "rules" up to the blank line.
std::vector<std::string> RuleNames(const std::string &list) {
    std::vector<std::string> names;
    std::size_t at = list.find("rules\n");
    if (at == std::string::npos) return names;
    at += 6;
    while (at < list.size() && list.compare(at, 2, "  ") == 0) {
        const std::size_t end = list.find(' ', at + 2);
        names.push_back(list.substr(at + 2, end - at - 2));
        at = list.find('\n', at) + 1;
    }
    return names;
}

std::size_t Occurrences(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The bytes a terminal acts on, where only the module's escaped text may stand.
bool HasRawControl(const std::string &text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n') || byte == 0x7F;
    });
}

TEST_F(Check, ListOnlySkipAndBadInput) {
    const Outcome list = RunHost({"check", "--list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("properties.string-bounds"), std::string::npos);
    const Outcome only = RunHost({"check", "--json", "--only", "^factory\\.", "--skip", "null", kCheckFixturePath});
    EXPECT_EQ(only.exitCode, 0) << only.err;
    const auto results = Results(only);
    EXPECT_EQ(results.size(), 2u) << only.out;
    EXPECT_EQ(results.count("factory.providers"), 1u);

    // Repeated --only adds up: the factory's rules and the version list's.
    std::size_t chosen = 0;
    for (const std::string &name : RuleNames(list.out)) chosen += name.rfind("factory.", 0) == 0 || name.rfind("versions.", 0) == 0;
    const Outcome both = RunHost({"check", "--json", "--scenario", "^factory$", "--only", "^factory\\.", "--only", "^versions\\.", kCheckFixturePath});
    EXPECT_EQ(both.exitCode, 0) << both.err;
    const auto bothResults = Results(both);
    EXPECT_EQ(bothResults.size(), chosen) << both.out;
    EXPECT_EQ(bothResults.count("versions.stable"), 1u) << both.out;
    EXPECT_EQ(bothResults.count("factory.unknown-names"), 1u) << both.out;

    // Bad input: each its line on standard error and the usage code, before anything runs.
    struct Bad {
        int line;
        std::vector<std::string> args;
        int exitCode;
        const char *says;
    };
    const Bad bad[] = {
        {__LINE__, {"check", "no-such-module.so"}, static_cast<int>(ExitCode::ModuleUnreadable), "no-such-module.so"},
        {__LINE__, {"check", "--repeat", "0", kCheckFixturePath}, kUsage, "--repeat"},
        {__LINE__, {"check", "--only", "^no-such-rule$", kCheckFixturePath}, kUsage, "leave no rule to check"},
        {__LINE__, {"check", "--only", "^factory\\.", "--skip", "^factory\\.", kCheckFixturePath}, kUsage, "leave no rule to check"},
        {__LINE__, {"check", "--scenario", "^no-such-scenario$", kCheckFixturePath}, kUsage, "leaves no scenario to play"},
        {__LINE__, {"check"}, kUsage, "check wants a MODULE"},
    };
    for (const Bad &each : bad) {
        SCOPED_TRACE(testing::Message() << "row at line " << each.line);
        const Outcome run = RunHost(each.args);
        EXPECT_EQ(run.exitCode, each.exitCode) << run.out << run.err;
        EXPECT_NE(run.err.find(each.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// What each report shows of a failure, a warning and the module's own bytes.
TEST_F(Check, ReportsShowTheModulesBytesEscaped) {
    const TempFolder files;
    const std::string junit = (files.path / "rules.xml").string();
    const std::vector<std::string> narrow = {"--scenario", "^frames$"};
    const auto with = [&](std::vector<std::string> options) {
        options.insert(options.end(), narrow.begin(), narrow.end());
        return options;
    };
    // A serial with an escape sequence and quotes, and a line too long: a failure and a warning.
    const Fixture both{"serial-escape,log-1024", "", ""};

    // Text: the failure first, then the warning, the module's bytes escaped,
    // the frame times drawn with their legend, the counts last.
    const Outcome text = CheckFixture(both, with({}));
    EXPECT_EQ(text.exitCode, kFailed) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_GE(lines.size(), 3u) << text.out;
    EXPECT_EQ(lines[0].rfind("FAIL  announce.serial ", 0), 0u) << text.out;
    EXPECT_EQ(lines[1].rfind("warn  log.line-length ", 0), 0u) << text.out;
    EXPECT_NE(lines[0].find("the serial \"Checked\\x1B[31m\"1\"\" has the byte 0x1B at 7"), std::string::npos) << text.out;
    EXPECT_FALSE(HasRawControl(text.out)) << text.out;
    EXPECT_NE(text.out.find("RunFrame times: p50 "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("bins of "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("frames in each: ' ' none, '.' fewest to '#' most, log scale)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("1 failed, 1 warned"), std::string::npos) << text.out;

    // JSON: evidence that is not UTF-8 comes with every byte in hex beside it.
    const Outcome json = CheckFixture({"serial-0xff", "", ""}, with({"--json"}));
    EXPECT_EQ(json.exitCode, kFailed) << json.err;
    const auto results = Results(json);
    ASSERT_EQ(results.count("announce.serial"), 1u) << json.out;
    const Json &serial = results.at("announce.serial");
    EXPECT_NE(serial["evidence"].get<std::string>().find("\"Checked-\xEF\xBF\xBD" "1\""), std::string::npos) << serial.dump();
    ASSERT_TRUE(serial.contains("evidence_hex")) << serial.dump();
    // "Checked-", 0xFF, "1" in hex.
    EXPECT_NE(serial["evidence_hex"].get<std::string>().find("436865636b65642dff31"), std::string::npos) << serial.dump();
    EXPECT_EQ(results.at("announce.find").count("evidence_hex"), 0u);

    // JUnit: quotes and control bytes escaped, the file well formed.
    const Outcome junitRun = CheckFixture(both, with({"--junit", junit}));
    EXPECT_EQ(junitRun.exitCode, kFailed) << junitRun.err;
    const std::string xml = ReadOutput(junit);
    EXPECT_EQ(XmlFault(xml), "") << xml;
    EXPECT_NE(xml.find("Checked\\x1B[31m&quot;1&quot;"), std::string::npos) << xml;
    EXPECT_EQ(Occurrences(xml, "<failure "), 1u) << xml;
    EXPECT_NE(xml.find("<skipped message=\"warning: a line of 1024 characters"), std::string::npos) << xml;

    // GitHub: one annotation a line for the failure and the warning, then the counts.
    const Outcome github = CheckFixture(both, with({"--format", "github"}));
    EXPECT_EQ(github.exitCode, kFailed) << github.err;
    const std::vector<std::string> annotations = Lines(github.out);
    ASSERT_EQ(annotations.size(), 3u) << github.out;
    EXPECT_EQ(annotations[0].rfind("::error title=announce.serial (" + fs::path(kCheckFixturePath).filename().string() + ")::the serial ", 0), 0u)
        << github.out;
    EXPECT_EQ(annotations[1].rfind("::warning title=log.line-length (", 0), 0u) << github.out;
    EXPECT_NE(annotations[2].find("1 failed, 1 warned"), std::string::npos) << github.out;
    EXPECT_FALSE(HasRawControl(github.out)) << github.out;

    // Warnings alone leave the exit code at 0; --strict makes them failures.
    const Outcome warned = CheckFixture({"log-1024", "", ""}, with({"--json"}));
    EXPECT_EQ(warned.exitCode, 0) << warned.err;
    EXPECT_EQ(Results(warned).at("log.line-length")["result"], "warn") << warned.out;
    const Outcome strict = CheckFixture({"log-1024", "", ""}, with({"--json", "--strict"}));
    EXPECT_EQ(strict.exitCode, kFailed) << strict.err;
    const auto strictResults = Results(strict);
    ASSERT_EQ(strictResults.count("log.line-length"), 1u) << strict.out;
    const Json &failed = strictResults.at("log.line-length");
    EXPECT_EQ(failed["result"], "fail") << failed.dump();
    EXPECT_NE(failed["evidence"].get<std::string>().find("(a failure with --strict)"), std::string::npos) << failed.dump();
}

TEST_F(Check, JunitOnlyFailedAndRepeat) {
    const Outcome list = RunHost({"check", "--list"});
    const TempFolder files;
    const std::string junit = (files.path / "rules.xml").string();
    const std::string mark = (files.path / "mark").string();
    const std::size_t rules = RuleNames(list.out).size();
    struct Row {
        int line;
        const char *fault;
        std::vector<std::string> options;
        std::string expect;  // in the failing rule's evidence
    };
    const Row rows[] = {
        // The file holds every rule as a test case; the failure carries its evidence.
        {__LINE__, "string-overrun", {"--junit", junit}, "wrote past a size of"},
        // Only the failures shown are the suite's test cases, and its count.
        {__LINE__, "string-overrun", {"--junit", junit, "--only-failed"}, "wrote past a size of"},
        // A fault of one run in three: the worst result stays, named with its run, over the warnings of every run.
        {__LINE__, "string-overrun-once,log-1024", {"--repeat", "3"}, "(run 1 of 3)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.fault);
        std::error_code ignored;
        fs::remove_all(mark, ignored);
        std::vector<std::string> args = {"--json", "--scenario", "^(frames|properties)$", "--only", "^(properties|module|log)\\."};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const Outcome run = CheckFixture({row.fault, "", mark}, args);
        EXPECT_EQ(run.exitCode, kFailed) << run.err;
        const auto results = Results(run);
        ASSERT_EQ(results.count("properties.string-bounds"), 1u) << run.out;
        const Json &bounds = results.at("properties.string-bounds");
        EXPECT_EQ(bounds["result"], "fail") << bounds.dump();
        EXPECT_NE(bounds["evidence"].get<std::string>().find(row.expect), std::string::npos) << bounds.dump();
        const bool onlyFailed = std::find(row.options.begin(), row.options.end(), "--only-failed") != row.options.end();
        std::size_t chosen = 0;
        for (const std::string &name : RuleNames(list.out)) {
            chosen += name.rfind("properties.", 0) == 0 || name.rfind("module.", 0) == 0 || name.rfind("log.", 0) == 0;
        }
        EXPECT_EQ(results.size(), onlyFailed ? 1u : chosen) << run.out;
        const bool warns = std::string(row.fault).find("log-1024") != std::string::npos;
        for (const auto &[name, rule] : results) {
            if (name == "properties.string-bounds") continue;
            if (warns && name == "log.line-length") {
                EXPECT_EQ(rule["result"], "warn") << rule.dump();
                continue;
            }
            EXPECT_TRUE(rule["result"] == "pass" || rule["result"] == "skip") << name << ": " << rule.dump();
        }
        if (row.options[0] != "--junit") continue;
        const std::string xml = ReadOutput(junit);
        EXPECT_EQ(XmlFault(xml), "") << xml;
        EXPECT_EQ(Occurrences(xml, "<testcase "), results.size()) << xml;
        EXPECT_NE(xml.find("tests=\"" + std::to_string(results.size()) + "\""), std::string::npos) << xml;
        EXPECT_EQ(Occurrences(xml, "<failure "), 1u) << xml;
        const std::size_t failure = xml.find("name=\"properties.string-bounds\" time=\"");
        ASSERT_NE(failure, std::string::npos) << xml;
        EXPECT_NE(xml.find("<failure message=\"", failure), std::string::npos) << xml;
        EXPECT_NE(xml.find(row.expect, failure), std::string::npos) << xml;
        EXPECT_LT(results.size(), rules);  // --only chose them
    }
}

// The rules and scenarios of docs/check.md are the host's own list, as
// `check --list --json` gives it; with ZENDREL_UPDATE_DOCS set, the page is
// written anew from it instead.
TEST_F(Check, ThePageListsTheRulesAndScenariosTheHostHas) {
    const Outcome listed = RunHost({"check", "--list", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const Json list = Json::parse(listed.out, nullptr, false);
    ASSERT_FALSE(list.is_discarded());
    std::string generated = "## Rules\n\n<!-- Written from `zendrel-host check --list`; a test keeps it so. -->\n\n"
                            "| rule | kind | what and why the runtime cares |\n|---|---|---|\n";
    for (const Json &rule : list["rules"]) {
        generated += "| `" + rule["name"].get<std::string>() + "` | " + (rule["warning"].get<bool>() ? "warning" : "failure") +
                     " | " + rule["sentence"].get<std::string>() + " |\n";
    }
    generated += "\n## Scenarios\n\n| scenario | what it plays |\n|---|---|\n";
    for (const Json &scenario : list["scenarios"]) {
        generated += "| `" + scenario["name"].get<std::string>() + "` | " + scenario["sentence"].get<std::string>() + " |\n";
    }
    std::string page = ReadFile(kCheckDocPath);
#if defined(_WIN32)
    for (std::size_t at = page.find("\r\n"); at != std::string::npos; at = page.find("\r\n", at)) page.erase(at, 1);
#endif
    const std::size_t at = page.find("## Rules\n");
    ASSERT_NE(at, std::string::npos) << kCheckDocPath << " has no rules section";
    if (std::getenv("ZENDREL_UPDATE_DOCS") != nullptr) {
        WriteFile(kCheckDocPath, page.substr(0, at) + generated);
        return;
    }
    EXPECT_EQ(page.substr(at), generated) << "set ZENDREL_UPDATE_DOCS=1 and run check_tests to write it anew";
}

// Correct drivers built as their authors build them: the C++ library's
// template instances stay among their exports, weak or unique, and are no
// clash to warn of. GCC gives make_shared's a unique binding, which keeps the
// module mapped after its unload: a warning naming the cause and the fix, a
// failure with --strict. A module kept mapped by anything else still fails
// unload.gone (the stays-mapped row above).
TEST_F(Check, TemplateInstancesOfTheCxxLibraryOnlyWarn) {
#if defined(__GNUC__) && !defined(__clang__) && !defined(_WIN32)
    const bool unique = true;
#else
    // Clang and PE files have no unique binding: the same drivers pass.
    const bool unique = false;
#endif
    const std::string keptBy = "still mapped after the unload: the module defines symbols of unique binding "
                               "(_ZZNSt19_Sp_make_shared_tag5_S_tiEvE5__tag), which the loader never unmaps; build with -fno-gnu-unique";
    // Rule: result and words of its evidence.
    using Expected = std::map<std::string, std::pair<std::string, std::vector<std::string>>>;
    struct Row {
        int line;
        const char *module;
        std::vector<std::string> options;
        Expected expected;  // every other rule passes or skips
        int exitCode;
    };
    const Expected none;
    const Row rows[] = {
        {__LINE__, kSharedDevicePath, {}, unique ? Expected{{"unload.gone", {"warn", {keptBy + ", in scenario '"}}}} : none, 0},
        {__LINE__, kSharedDevicePath, {"--strict"},
         unique ? Expected{{"unload.gone", {"fail", {keptBy + ", in scenario '", "(a failure with --strict)"}}}} : none, unique ? kFailed : 0},
        // Weak instances alone, even with --strict.
        {__LINE__, kListedVersionsPath, {"--strict"}, {{"module.other-exports", {"pass", {"no other export"}}}}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.module);
        std::vector<std::string> args = {"check", "--json"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.emplace_back(row.module);
        const Outcome run = RunHost(args);
        const auto results = Results(run);
        ASSERT_FALSE(results.empty()) << run.out << run.err;
        for (const auto &[name, rule] : results) {
            const auto expected = row.expected.find(name);
            if (expected == row.expected.end()) {
                EXPECT_TRUE(rule["result"] == "pass" || rule["result"] == "skip") << name << ": " << rule.dump();
                continue;
            }
            EXPECT_EQ(rule["result"], expected->second.first) << rule.dump();
            for (const std::string &words : expected->second.second) {
                EXPECT_NE(rule["evidence"].get<std::string>().find(words), std::string::npos) << words << ": " << rule.dump();
            }
        }
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    }
    if (!unique) return;

    // The text and the JUnit file show it as a warning too.
    const TempFolder files;
    const std::string junit = (files.path / "rules.xml").string();
    const Outcome text = RunHost({"check", "--scenario", "^unload$", "--junit", junit, kSharedDevicePath});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.rfind("warn  unload.gone ", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("0 failed, 1 warned"), std::string::npos) << text.out;
    const std::string xml = ReadOutput(junit);
    EXPECT_EQ(XmlFault(xml), "") << xml;
    EXPECT_EQ(Occurrences(xml, "<failure "), 0u) << xml;
    EXPECT_NE(xml.find("<skipped message=\"warning: " + keptBy), std::string::npos) << xml;
}

}  // namespace
