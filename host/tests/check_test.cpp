// zendrel-host check run as a user runs it: on the host's own module, and on a
// fixture that breaks one rule at a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <map>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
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

// The results of a check run with --json, by rule name.
std::map<std::string, Json> Results(const Outcome &run) {
    std::map<std::string, Json> results;
    const Json document = Json::parse(run.out, nullptr, false);
    if (!document.is_object()) return results;
    for (const Json &rule : document["rules"]) results[rule["name"].get<std::string>()] = rule;
    return results;
}

class Check : public ::testing::Test {
protected:
    // Under a sanitizer, a crash is the module's and must end the worker as it would.
    static void SetUpTestSuite() { LeaveCrashesToTheModule(); }
    void TearDown() override { SetFixtureEnvironment("ZENDREL_CHECK_FAULT", ""); }
};

TEST_F(Check, TheHostsOwnModuleKeepsEveryRule) {
    const Outcome run = RunHost({"check", "--json", kModulePath});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto results = Results(run);
    ASSERT_FALSE(results.empty()) << run.out;
    for (const auto &[name, rule] : results) {
        const std::string result = rule["result"].get<std::string>();
        // Allocation counting is a Linux build's alone.
        EXPECT_TRUE(result == "pass" || (name == "frames.allocations" && result == "skip")) << name << ": " << rule.dump();
    }
}

// Each row: the one rule the fixture breaks, and the options it needs.
// That rule fails; every other passes or skips.
TEST_F(Check, EachFaultFailsItsRuleAlone) {
    struct Row {
        int line;
        const char *fault;
        const char *rule;
        std::vector<std::string> options;
        const char *evidence;
        bool counts = false;  // needs the host to count allocations
    };
    const Row rows[] = {
        {__LINE__, "", "", {}, ""},
        {__LINE__, "close-stdout", "", {}, ""},
        {__LINE__, "string-overrun", "properties.string-bounds", {}, "wrote past a size of"},
        {__LINE__, "versions-unterminated", "versions.terminated", {}, "no null entry within 64"},
        {__LINE__, "factory-writes-105", "factory.providers", {}, "wrote return code 105"},
        {__LINE__, "quaternion-2", "poses.unit-quaternion", {}, "qRotation has length 2"},
        {__LINE__, "pose-unknown-id", "poses.object-id", {}, "which no Activate was given"},
        {__LINE__, "log-after-cleanup", "providers.quiet-after-cleanup", {}, "after Cleanup"},
        {__LINE__, "thread-at-unload", "unload.threads", {}, "unload"},
        {__LINE__, "allocate-per-frame", "frames.allocations", {"--strict"}, "allocation in RunFrame", true},
        {__LINE__, "slow-frame", "frames.budget", {"--frames", "200"}, "p99"},
        {__LINE__, "crash-in-getpose", "poses.get-pose", {}, "crashed"},
        {__LINE__, "hang-in-activate", "announce.activate", {"--timeout", "0.5"}, "did not return within 0.5 s in Activate"},
    };
    // Only a Linux build without a sanitizer or valgrind counts; the host says why not.
    const Outcome probe = RunHost({"check", "--json", "--only", "^frames\\.allocations$", "--frames", "40", kCheckFixturePath});
    const auto probed = Results(probe);
    const std::string counting =
        probed.count("frames.allocations") != 0 && probed.at("frames.allocations")["result"] == "skip"
            ? probed.at("frames.allocations")["evidence"].get<std::string>()
            : "";
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.fault);
        if (row.counts && !counting.empty()) {
            std::printf("row at line %d (%s) skipped: %s\n", row.line, row.fault, counting.c_str());
            continue;
        }
        SetFixtureEnvironment("ZENDREL_CHECK_FAULT", row.fault);
        std::vector<std::string> args = {"check", "--json"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.emplace_back(kCheckFixturePath);
        const Outcome run = RunHost(args);
        EXPECT_EQ(run.exitCode, *row.rule == '\0' ? 0 : static_cast<int>(ExitCode::RulesFailed)) << run.err;
        const auto results = Results(run);
        ASSERT_FALSE(results.empty()) << run.out << run.err;
        for (const auto &[name, rule] : results) {
            const std::string result = rule["result"].get<std::string>();
            if (name == row.rule) {
                EXPECT_EQ(result, "fail") << rule.dump();
                EXPECT_NE(rule["evidence"].get<std::string>().find(row.evidence), std::string::npos) << rule.dump();
            } else {
                EXPECT_TRUE(result == "pass" || result == "skip") << name << ": " << rule.dump();
            }
        }
    }
}

// A small well-formedness check of the JUnit file: every tag closed in order,
// attributes quoted, only the five entities, one root. Gives the fault or "".
std::string XmlFault(const std::string &xml) {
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

TEST_F(Check, ListOnlySkipAndBadInput) {
    const Outcome list = RunHost({"check", "--list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("properties.string-bounds"), std::string::npos);
    const Outcome only = RunHost({"check", "--json", "--only", "^factory\\.", "--skip", "null", kCheckFixturePath});
    EXPECT_EQ(only.exitCode, 0) << only.err;
    const auto results = Results(only);
    EXPECT_EQ(results.size(), 2u) << only.out;
    EXPECT_EQ(results.count("factory.providers"), 1u);
    const Outcome missing = RunHost({"check", "no-such-module.so"});
    EXPECT_EQ(missing.exitCode, static_cast<int>(ExitCode::ModuleUnreadable));
    const Outcome usage = RunHost({"check", "--repeat", "0", kCheckFixturePath});
    EXPECT_EQ(usage.exitCode, static_cast<int>(ExitCode::Usage));

    // The report options, each with the fault it must show.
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
        // A fault of one run in three: the worst result stays, named with its run.
        {__LINE__, "string-overrun-once", {"--repeat", "3"}, "(run 1 of 3)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.fault);
        SetFixtureEnvironment("ZENDREL_CHECK_FAULT", row.fault);
        SetFixtureEnvironment("ZENDREL_CHECK_MARK", mark);
        std::vector<std::string> args = {"check", "--json", "--only", "^(properties|module)\\."};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.emplace_back(kCheckFixturePath);
        const Outcome run = RunHost(args);
        SetFixtureEnvironment("ZENDREL_CHECK_MARK", "");
        EXPECT_EQ(run.exitCode, static_cast<int>(ExitCode::RulesFailed)) << run.err;
        const auto results = Results(run);
        ASSERT_EQ(results.count("properties.string-bounds"), 1u) << run.out;
        const Json &bounds = results.at("properties.string-bounds");
        EXPECT_EQ(bounds["result"], "fail") << bounds.dump();
        EXPECT_NE(bounds["evidence"].get<std::string>().find(row.expect), std::string::npos) << bounds.dump();
        const bool onlyFailed = std::find(row.options.begin(), row.options.end(), "--only-failed") != row.options.end();
        std::size_t chosen = 0;
        for (const std::string &name : RuleNames(list.out)) chosen += name.rfind("properties.", 0) == 0 || name.rfind("module.", 0) == 0;
        EXPECT_EQ(results.size(), onlyFailed ? 1u : chosen) << run.out;
        for (const auto &[name, rule] : results) {
            if (name != "properties.string-bounds") {
                EXPECT_EQ(rule["result"], "pass") << name << ": " << rule.dump();
            }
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
        ASSERT_NE(failure, std::string::npos) << xml;
        EXPECT_NE(xml.find(row.expect, failure), std::string::npos) << xml;
        EXPECT_LT(results.size(), rules);  // --only chose them
    }
}

}  // namespace
