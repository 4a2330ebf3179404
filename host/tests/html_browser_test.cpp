// The host's HTML pages in a real browser: headless Chromium loads each
// without a word on its console, screenshots show the plots and the failing
// rule first (kept beside the build for a person to look at), and the page
// says the same verdicts as --json in the same run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "host/tests/host_run.h"
#include "host_test_paths.h"

namespace {

using Json = nlohmann::json;
using namespace host_run;

#if !defined(_WIN32)

// Debian's chromium, or the one ZENDREL_CHROMIUM names.
std::optional<std::string> Chromium() {
    if (const char *named = std::getenv("ZENDREL_CHROMIUM"); named != nullptr && *named != '\0') return std::string(named);
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin";
    for (std::size_t at = 0; at <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        for (const char *name : {"chromium", "chromium-browser"}) {
            const fs::path candidate = fs::path(folders.substr(at, end - at)) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string Quoted(const std::string &word) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Loaded {
    int status = -1;
    std::string dom;
    std::vector<std::string> console;  // every line the page's console said
};

// The page loaded in a fresh profile, with no network of its own to use;
// bounded in time, as every test step is.
Loaded Load(const std::string &chromium, const fs::path &page, const fs::path &work, const std::optional<fs::path> &screenshot) {
    std::string command = "timeout -k 5 120 " + Quoted(chromium) +
                          " --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update"
                          " --disable-sync --hide-scrollbars --enable-logging=stderr --v=0 --user-data-dir=" +
                          Quoted((work / (screenshot ? "profile-shot" : "profile-dom")).string());
    // The sandbox cannot start as root; nowhere else is it turned off.
    if (geteuid() == 0) command += " --no-sandbox";
    if (screenshot) {
        command += " --window-size=1280,2600 --screenshot=" + Quoted(screenshot->string());
    } else {
        command += " --dump-dom";
    }
    command += " " + Quoted("file://" + fs::absolute(page).string()) + " >" + Quoted((work / "dom").string()) + " 2>" +
               Quoted((work / "log").string()) + " </dev/null";
    Loaded loaded;
    loaded.status = std::system(command.c_str());
    loaded.dom = ReadFile(work / "dom");
    std::istringstream log(ReadFile(work / "log"));
    for (std::string line; std::getline(log, line);) {
        if (line.find(":CONSOLE") != std::string::npos) loaded.console.push_back(line);
    }
    return loaded;
}

std::string TextOf(std::string html) {
    html = std::regex_replace(html, std::regex("<[^>]*>"), "");
    for (const auto &[entity, text] : std::vector<std::pair<std::string, std::string>>{{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        for (std::size_t at = html.find(entity); at != std::string::npos; at = html.find(entity, at + text.size())) html.replace(at, entity.size(), text);
    }
    return html;
}

class HtmlInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> found = Chromium();
        if (!found) GTEST_SKIP() << "no Chromium here, so the pages are not loaded in a browser: install Debian's package chromium "
                                    "(./dev setup test does) or name one in ZENDREL_CHROMIUM";
        chromium = *found;
        ASSERT_FALSE(work.path.empty());
        fs::create_directories(kShots);
    }

    // A PNG of some size, kept for a person to look at.
    static void ExpectScreenshot(const fs::path &png) {
        const std::string bytes = ReadFile(png);
        ASSERT_GT(bytes.size(), 20000u) << png;
        EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    }

    std::string chromium;
    TempFolder work;
    const fs::path kShots = fs::path(ZENDREL_SCREENSHOTS);
};

TEST_F(HtmlInBrowser, RunPageShowsThePlotsAndTheVerdictOfTheJson) {
    const fs::path page = work.path / "run.html";
    const Outcome run = RunHost({"--json", "--html", page.string(), kModulePath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json report = Json::parse(run.out);

    const Loaded loaded = Load(chromium, page, work.path, std::nullopt);
    ASSERT_EQ(loaded.status, 0) << loaded.dom;
    EXPECT_EQ(loaded.console, std::vector<std::string>{}) << "the page's console said something";
    std::smatch verdict;
    ASSERT_TRUE(std::regex_search(loaded.dom, verdict, std::regex("id=\"verdict\">([^<]*)<")));
    const std::string said = verdict[1];
    EXPECT_EQ(said.rfind(report["end"]["how"].get<std::string>(), 0), 0u) << said;
    EXPECT_NE(said.find("exit code " + std::to_string(report["end"]["exit_code"].get<int>())), std::string::npos) << said;
    EXPECT_NE(said.find(std::to_string(report["run"]["frames_run"].get<int>()) + " of "), std::string::npos) << said;
    // A position and a rotation plot for each posed device, and the histogram.
    std::size_t plots = 0;
    for (std::size_t at = loaded.dom.find("<polyline"); at != std::string::npos; at = loaded.dom.find("<polyline", at + 1)) ++plots;
    EXPECT_GE(plots, 7 * report["poses"].size());
    EXPECT_NE(loaded.dom.find("RunFrame times: frames in each of 16 bins"), std::string::npos);

    const fs::path shot = kShots / "run.png";
    ASSERT_EQ(Load(chromium, page, work.path, shot).status, 0);
    ExpectScreenshot(shot);
}

TEST_F(HtmlInBrowser, CheckPagePutsTheFailingRuleFirstAndSaysWhatTheJsonSays) {
    const fs::path page = work.path / "check.html";
    SetFixtureEnvironment("ZENDREL_CHECK_FAULT", "string-overrun");
    // Frame times are judged against budgets no machine misses, so that the
    // one rule the fault breaks is the one that fails.
    const Outcome run = RunHost({"check", "--json", "--html", page.string(), "--frame-budget-us", "1000000", "--frame-max-us", "1000000",
                                 kCheckFixturePath});
    SetFixtureEnvironment("ZENDREL_CHECK_FAULT", "");
    ASSERT_EQ(run.exitCode, 15) << run.err;
    const Json results = Json::parse(run.out);

    const Loaded loaded = Load(chromium, page, work.path, std::nullopt);
    ASSERT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.console, std::vector<std::string>{}) << "the page's console said something";

    // Each rule's row as the page shows it: its verdict, then its name.
    std::vector<std::pair<std::string, std::string>> rows;
    const std::regex row("<tr class=\"rule [a-z]+\"><td>(.*?)</td><td>(.*?)</td>");
    for (auto match = std::sregex_iterator(loaded.dom.begin(), loaded.dom.end(), row); match != std::sregex_iterator(); ++match) {
        rows.emplace_back(TextOf((*match)[2]), TextOf((*match)[1]));
    }
    ASSERT_EQ(rows.size(), results["rules"].size());
    std::map<std::string, std::string> json;
    for (const Json &rule : results["rules"]) json[rule["name"]] = rule["result"];
    for (const auto &[name, result] : rows) EXPECT_EQ(result, json[name]) << name;
    EXPECT_EQ(rows.front(), (std::pair<std::string, std::string>{"properties.string-bounds", "fail"})) << "the failing rule first";

    std::smatch summary;
    ASSERT_TRUE(std::regex_search(loaded.dom, summary, std::regex("id=\"summary\">([^<]*)<")));
    const Json &counts = results["summary"];
    EXPECT_NE(std::string(summary[1]).find(std::to_string(counts["pass"].get<int>()) + " passed, " + std::to_string(counts["fail"].get<int>()) +
                                           " failed, " + std::to_string(counts["warn"].get<int>()) + " warned, " +
                                           std::to_string(counts["skip"].get<int>()) + " skipped"),
              std::string::npos)
        << summary[1];
    EXPECT_NE(loaded.dom.find("id=\"verdict\">1 rule failed<"), std::string::npos);
    EXPECT_NE(loaded.dom.find("<polyline"), std::string::npos) << "the devices' paths are drawn";

    const fs::path shot = kShots / "check-failing.png";
    ASSERT_EQ(Load(chromium, page, work.path, shot).status, 0);
    ExpectScreenshot(shot);
}

#endif

}  // namespace
