#include "host/cli/check_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>

#include "host/check/runner.h"
#include "host/common/text_escape.h"
#include "host/module_file/module_locator.h"
#include "host/platform/terminal.h"
#include "host/render/check_report.h"
#include "host/run/script.h"
#include "build_paths.h"
#include "zendrel_version.h"

namespace host::cli {

namespace {

int Fail(const Failure &failure) {
    std::fprintf(stderr, "zendrel-host: %s\n", Printable(failure.message).c_str());
    return static_cast<int>(failure.code);
}

Failure Usage(const std::string &what) { return Failure{ExitCode::Usage, what + " (see zendrel-host check --help)"}; }

// The patterns as std::regex takes them, without the backtracking that a
// nested pattern drives into exponential time where the library has that mode.
std::regex Compiled(const std::string &pattern) {
#if defined(__GLIBCXX__)
    return std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
#else
    return std::regex(pattern, std::regex::ECMAScript);
#endif
}

std::vector<std::regex> AllCompiled(const std::vector<std::string> &patterns) {
    std::vector<std::regex> compiled;
    for (const std::string &pattern : patterns) compiled.push_back(Compiled(pattern));
    return compiled;
}

// Where a report goes: a file opened before anything runs, so that a path
// that cannot be written is said at once, or standard output.
class Output {
public:
    static std::variant<std::unique_ptr<Output>, Failure> Open(const std::string &path, const char *what) {
        auto output = std::unique_ptr<Output>(new Output(path, what));
        if (path == "-") return output;
        output->file = std::fopen(path.c_str(), "wb");
        if (output->file == nullptr) {
            return Failure{ExitCode::Usage, path + ": cannot write the " + what + " (" + std::strerror(errno) + ")"};
        }
        return output;
    }
    ~Output() {
        if (file != nullptr) std::fclose(file);
    }
    // False, with a line said, when the text did not all reach its file.
    bool Write(const std::string &text) {
        std::FILE *out = file != nullptr ? file : stdout;
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
            std::fprintf(stderr, "zendrel-host: %s: could not write the %s (%s)\n", path == "-" ? "standard output" : Printable(path).c_str(), what,
                         std::strerror(errno));
            return false;
        }
        return true;
    }

private:
    Output(std::string path, const char *what) : path(std::move(path)), what(what) {}
    std::string path;
    const char *what;
    std::FILE *file = nullptr;
};

std::unique_ptr<Output> StandardOutput(const char *what) { return std::get<std::unique_ptr<Output>>(Output::Open("-", what)); }

bool Coloured(Color color) {
    if (color != Color::Auto) return color == Color::Always;
    const char *none = std::getenv("NO_COLOR");
    return (none == nullptr || *none == '\0') && TakesEscapes(stdout);
}

}  // namespace

int CheckCommand(const CheckOptions &options, const std::string &) {
    if (options.list) {
        const std::string text =
            options.format == CheckFormat::Json ? ListJson(options.frames, kZendrelVersion) : ListText(options.frames);
        return StandardOutput("list")->Write(text) ? 0 : static_cast<int>(ExitCode::Internal);
    }
    if (!options.module) return Fail(Usage("check wants a MODULE: a module file or a driver folder"));
    auto located = LocateModule(*options.module);
    if (const auto *failure = std::get_if<Failure>(&located)) return Fail(*failure);

    check::CheckRun run;
    run.module = std::get<LocatedModule>(located);
    run.settings.frameBudgetUs = options.frameBudgetUs;
    run.settings.frameMaxUs = options.frameMaxUs;
    run.settings.requireDevices = options.requireDevices;
    run.settings.strict = options.strict;
    run.filters.only = AllCompiled(options.only);
    run.filters.skip = AllCompiled(options.skip);
    run.filters.scenarios = AllCompiled(options.scenarios);
    run.frames = options.frames;
    run.repeat = options.repeat;
    run.timeoutSeconds = options.timeoutSeconds;
    run.memoryLimit = options.memoryLimitBytes.value_or(0);
    run.inProcess = options.inProcess;

    bool anyRule = false;
    for (const check::Rule &rule : check::Rules()) anyRule = anyRule || run.filters.Takes(rule.name);
    if (!anyRule) return Fail(Usage("--only and --skip leave no rule to check"));
    if (!options.script) {
        bool anyScenario = false;
        for (const check::Scenario &scenario : check::Scenarios(options.frames)) anyScenario = anyScenario || run.filters.TakesScenario(scenario.name);
        if (!anyScenario) return Fail(Usage("--scenario leaves no scenario to play"));
    } else {
        auto parsed = run::LoadScript(*options.script);
        if (const auto *failure = std::get_if<Failure>(&parsed)) return Fail(*failure);
        run.script = std::get<std::vector<worker::Statement>>(std::move(parsed));
        run.scriptName = "script " + run::ScriptName(*options.script);
    }

    // Every file is opened before anything runs.
    std::unique_ptr<Output> junit;
    if (options.junit) {
        auto opened = Output::Open(*options.junit, "JUnit report");
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        junit = std::move(std::get<std::unique_ptr<Output>>(opened));
    }

    auto outcome = check::RunCheck(run);
    if (const auto *failure = std::get_if<Failure>(&outcome)) return Fail(*failure);
    const check::CheckReport &report = std::get<check::CheckReport>(outcome);

    CheckShown shown;
    shown.onlyFailed = options.onlyFailed;
    shown.strict = options.strict;
    shown.color = Coloured(options.color);
    shown.version = kZendrelVersion;
    shown.platform = kPlatformFolder;
    bool written = true;
    if (junit) written = junit->Write(CheckJunit(report, shown)) && written;
    // The JUnit file on standard output is the whole of it.
    if (!options.junit || *options.junit != "-") {
        std::string text;
        switch (options.format) {
        case CheckFormat::Text: text = CheckText(report, shown); break;
        case CheckFormat::Json: text = CheckJson(report, shown); break;
        case CheckFormat::Github: text = CheckAnnotations(report, shown); break;
        }
        written = StandardOutput("results")->Write(text) && written;
    }
    if (!written) return static_cast<int>(ExitCode::Internal);
    if (report.interrupted) {
        if (report.stopSignal == 1) return static_cast<int>(ExitCode::Hangup);
        if (report.stopSignal == 15) return static_cast<int>(ExitCode::Terminated);
        return static_cast<int>(ExitCode::Interrupted);
    }
    const bool anyFailed = std::any_of(report.results.begin(), report.results.end(),
                                       [](const check::RuleResult &result) { return result.verdict.result == check::Result::Fail; });
    return static_cast<int>(anyFailed ? ExitCode::RulesFailed : ExitCode::Ok);
}

}  // namespace host::cli
