#include "host/cli/check_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>

#include "host/check/runner.h"
#include "host/common/text_escape.h"
#include "host/module_file/module_locator.h"
#include "host/platform/terminal.h"
#include "host/render/check_report.h"
#include "host/render/html_report.h"
#include "host/render/trace.h"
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
    compiled.reserve(patterns.size());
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

TraceBound BoundOf(const TraceLimit &limit) {
    return {limit.unit == TraceLimit::Unit::Events ? TraceBound::Unit::Events : TraceBound::Unit::Bytes, limit.amount};
}

bool Coloured(Color color) {
    if (color != Color::Auto) return color == Color::Always;
    const char *none = std::getenv("NO_COLOR");
    return (none == nullptr || *none == '\0') && TakesEscapes(stdout);
}

std::variant<std::string, Failure> ReadScript(const std::string &path) {
    if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    std::ifstream in(path, std::ios::binary);
    if (!in) return Failure{ExitCode::Usage, path + ": cannot read the script (" + std::strerror(errno) + ")"};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
        auto text = ReadScript(*options.script);
        if (const auto *failure = std::get_if<Failure>(&text)) return Fail(*failure);
        const std::string name = *options.script == "-" ? "standard input" : *options.script;
        auto parsed = run::ParseScript(std::get<std::string>(text), name);
        if (const auto *failure = std::get_if<Failure>(&parsed)) return Fail(*failure);
        run.script = std::get<std::vector<worker::Statement>>(std::move(parsed));
        run.scriptName = "script " + name;
    }

    // Every file is opened before anything runs.
    std::unique_ptr<TraceFile> trace;
    std::vector<std::unique_ptr<TraceWriter>> writers;
    if (options.trace) {
        auto opened = TraceFile::Open(*options.trace, run.module.file, BoundOf(options.traceLimit));
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        trace = std::get<std::unique_ptr<TraceFile>>(std::move(opened));
        run.ended = [&](std::size_t number, const RunOutcome &outcome) {
            if (number < writers.size() && writers[number]) writers[number]->Finish(outcome);
        };
    }
    std::unique_ptr<Output> junit;
    if (options.junit) {
        auto opened = Output::Open(*options.junit, "JUnit report");
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        junit = std::move(std::get<std::unique_ptr<Output>>(opened));
    }

    std::unique_ptr<Output> page;
    std::vector<std::unique_ptr<PathListener>> paths;
    if (options.html) {
        auto opened = Output::Open(*options.html, "HTML page");
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        page = std::move(std::get<std::unique_ptr<Output>>(opened));
    }
    // What each scenario's worker said, to the files that want it: one
    // process in the trace for each worker, by its number, and each
    // scenario's devices for the plots.
    std::vector<std::unique_ptr<supervisor::Fanout>> both;
    if (trace || page) {
        run.listenerFor = [&](std::size_t number, const std::string &name) -> supervisor::Listener * {
            std::vector<supervisor::Listener *> listeners;
            if (trace) {
                if (writers.size() <= number) writers.resize(number + 1);
                writers[number] = std::make_unique<TraceWriter>(*trace, static_cast<std::uint32_t>(number + 1), name);
                listeners.push_back(writers[number].get());
            }
            if (page && number >= paths.size()) {
                paths.resize(number + 1);
                paths[number] = std::make_unique<PathListener>(name);
                listeners.push_back(paths[number].get());
            }
            if (listeners.size() < 2) return listeners.empty() ? nullptr : listeners.front();
            both.push_back(std::make_unique<supervisor::Fanout>(std::move(listeners)));
            return both.back().get();
        };
    }

    auto outcome = check::RunCheck(run);
    std::optional<std::string> traceError;
    if (trace) traceError = trace->Close();
    if (traceError) {
        std::fprintf(stderr, "zendrel-host: %s: could not write the trace (%s)\n", Printable(trace->Path()).c_str(),
                     Printable(*traceError).c_str());
    }
    if (const auto *failure = std::get_if<Failure>(&outcome)) return Fail(*failure);
    const check::CheckReport &report = std::get<check::CheckReport>(outcome);

    CheckShown shown;
    shown.onlyFailed = options.onlyFailed;
    shown.strict = options.strict;
    shown.color = Coloured(options.color);
    shown.version = kZendrelVersion;
    shown.platform = kPlatformFolder;
    shown.frameBudgetUs = options.frameBudgetUs;
    shown.frameMaxUs = options.frameMaxUs;
    bool written = true;
    if (junit) written = junit->Write(CheckJunit(report, shown)) && written;
    if (page) {
        CheckShown plain = shown;
        plain.color = false;
        written = page->Write(CheckHtml(report, plain, PathsToPlot(paths))) && written;
    }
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
    if (!written || traceError) return static_cast<int>(ExitCode::Internal);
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
