/*
 * Turns parsed check options into one run of check::RunCheck, or of check::Explore when a sequence
 * count is given, then writes the reports and picks the exit code. CheckCommand refuses option
 * combinations that make no sense, locates the module and fills a CheckRun. Files for reports are
 * opened as Output objects before the run, so a bad path costs no playing time, and are written
 * after it. One CheckShown built by ShownFor feeds the text, JSON, JUnit and HTML renderers, so
 * they agree on strictness and budgets. A report that could not be written outranks the verdict in
 * the exit code.
 */
#include "host/cli/check_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <regex>

#include "host/check/explore.h"
#include "host/check/runner.h"
#include "host/common/text_escape.h"
#include "host/module_file/module_locator.h"
#include "host/platform/terminal.h"
#include "host/render/check_report.h"
#include "host/render/html_report.h"
#include "host/render/trace.h"
#include "host/render/json_text.h"
#include "host/run/script.h"
#include "build_paths.h"
#include "zendrel_version.h"

namespace host::cli {

namespace {

// The message goes through Printable because it can hold paths and other words just as they were
// typed.
int Fail(const Failure &failure) {
    std::fprintf(stderr, "zendrel-host: %s\n", Printable(failure.message).c_str());
    return static_cast<int>(failure.code);
}

Failure Usage(const std::string &what) { return Failure{ExitCode::Usage, what + " (see zendrel-host check --help)"}; }

// The patterns as std::regex takes them, without the backtracking that a
// nested pattern drives into exponential time where the library has that mode.
std::regex Compiled(const std::string &pattern) {
#if defined(__GLIBCXX__)
    // In this mode libstdc++ cannot match back-references: a pattern that has one throws
    // std::regex_error here instead of compiling.
    return std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
#else
    return std::regex(pattern, std::regex::ECMAScript);
#endif
}

// Keeps the order of the patterns. An empty list stays empty, which the filters have to read as no
// pattern given. A pattern that does not compile leaves by std::regex_error.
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
    // The path "-" leaves file null, and a null file is what Write reads as standard output. Any
    // other path is opened with "wb", which empties an existing file at once, before there is a
    // report to put in it.
    static std::variant<std::unique_ptr<Output>, Failure> Open(const std::string &path, const char *what) {
        auto output = std::unique_ptr<Output>(new Output(path, what));
        if (path == "-") return output;
        output->file = std::fopen(path.c_str(), "wb");
        if (output->file == nullptr) {
            return Failure{ExitCode::Usage, path + ": cannot write the " + what + " (" + std::strerror(errno) + ")"};
        }
        return output;
    }
    // Standard output is never closed here, since file stays null for it and later writers may
    // still need it.
    ~Output() {
        if (file != nullptr) std::fclose(file);
    }
    // False, with a line said, when the text did not all reach its file.
    bool Write(const std::string &text) {
        std::FILE *out = file != nullptr ? file : stdout;
        // The flush belongs to the check: fwrite may only fill the buffer, and a full disk would
        // then show up first in the destructor's fclose, whose result is dropped.
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
            std::fprintf(stderr, "zendrel-host: %s: could not write the %s (%s)\n", path == "-" ? "standard output" : Printable(path).c_str(), what,
                         std::strerror(errno));
            return false;
        }
        return true;
    }

private:
    // Private, so that an Output comes only from Open, with its file already open or meant for
    // standard output.
    Output(std::string path, const char *what) : path(std::move(path)), what(what) {}
    std::string path;
    // Kept as a pointer and not copied, so it must outlive the Output; the callers here pass
    // string literals.
    const char *what;
    std::FILE *file = nullptr;
};

// The std::get cannot throw: for "-" Open returns before the one step that can fail.
std::unique_ptr<Output> StandardOutput(const char *what) { return std::get<std::unique_ptr<Output>>(Output::Open("-", what)); }

TraceBound BoundOf(const TraceLimit &limit) {
    return {limit.unit == TraceLimit::Unit::Events ? TraceBound::Unit::Events : TraceBound::Unit::Bytes, limit.amount};
}

// A seed no two runs are likely to share; printed, so that the run can be played again.
std::uint64_t RandomSeed() {
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Two 32-bit draws fill the high and the low half. The first is widened before the shift, as
    // shifting a 32-bit value by 32 is undefined. The clock is mixed in because the standard lets
    // random_device repeat the same sequence in each run.
    return (std::uint64_t{device()} << 32 ^ device()) ^ now;
}

// An explicit choice wins over the environment and the terminal. Under Auto, colour needs both a
// standard output that takes escapes and a NO_COLOR that is unset; one set to the empty string
// counts as unset.
bool Coloured(Color color) {
    if (color != Color::Auto) return color == Color::Always;
    const char *none = std::getenv("NO_COLOR");
    return (none == nullptr || *none == '\0') && TakesEscapes(stdout);
}

CheckShown ShownFor(const CheckOptions &options) {
    CheckShown shown;
    shown.onlyFailed = options.onlyFailed;
    shown.strict = options.strict;
    shown.color = Coloured(options.color);
    shown.version = kZendrelVersion;
    shown.platform = kPlatformFolder;
    shown.frameBudgetUs = options.frameBudgetUs;
    shown.frameMaxUs = options.frameMaxUs;
    return shown;
}

// Works out the code in order of precedence: an interruption hides any failed rule, because the
// results are then incomplete. Signal 1 gives Hangup, 15 gives Terminated, and any other value
// Interrupted.
int ExitCodeOf(const check::CheckReport &report, bool found) {
    if (report.interrupted) {
        if (report.stopSignal == 1) return static_cast<int>(ExitCode::Hangup);
        if (report.stopSignal == 15) return static_cast<int>(ExitCode::Terminated);
        return static_cast<int>(ExitCode::Interrupted);
    }
    const bool anyFailed = std::any_of(report.results.begin(), report.results.end(),
                                       [](const check::RuleResult &result) { return result.verdict.result == check::Result::Fail; });
    // Exploring passes found separately since a sequence can fail without any rule to blame, so
    // the results alone would not show it.
    return static_cast<int>(anyFailed || found ? ExitCode::RulesFailed : ExitCode::Ok);
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// Escapes line by line, so that Printable never sees the newlines that give the script its shape.
// "a\nb" and "a\nb\n" both become "  a\n  b\n": the last line always gets a newline, and a
// trailing one adds no empty line.
std::string Indented(const std::string &script) {
    std::string text;
    for (std::size_t at = 0; at < script.size();) {
        const std::size_t end = script.find('\n', at);
        text += "  " + Printable(script.substr(at, end == std::string::npos ? std::string::npos : end - at)) + "\n";
        // Stepping past the newline, or to the size when there is none, is what ends the loop.
        at = end == std::string::npos ? script.size() : end + 1;
    }
    return text;
}

// What exploring found, after the rules: the seed, and the shrunk script whole.
std::string ExploreText(const check::ExploreReport &report, const std::optional<std::string> &out) {
    // Written as the option itself, so that it can be copied onto a command line to play the same
    // sequences.
    const std::string seed = "--seed " + std::to_string(report.seed);
    std::string text = "\nexplore       ";
    // Each note is followed by a fresh indented line, so whatever comes next, another note or the
    // result, lines up after the label.
    for (const std::string &note : report.unconfirmed) text += "(" + note + ")\n              ";
    if (!report.found) {
        return text + std::to_string(report.played) + " of " + std::to_string(report.sequences) + " sequences played with " + seed + " in " +
               Seconds(report.check.seconds) + (report.check.interrupted ? ": interrupted" : ": none failed") + "\n";
    }
    const check::ExploreFound &found = *report.found;
    // The rule is null when the sequence failed without breaking a rule, so it has to be tested
    // before its name is read.
    text += "sequence " + std::to_string(found.sequence) + " of " + std::to_string(report.sequences) + " with " + seed + " failed " +
            (found.rule != nullptr ? std::string(found.rule->name) : std::string("no rule's call")) + "\n";
    text += "              " + Printable(found.evidence) + "\n";
    text += "              shrunk from " + std::to_string(found.originalStatements) + " statements to " + std::to_string(found.statements) +
            " in " + std::to_string(found.plays) + " plays:\n";
    text += Indented(found.script);
    if (found.endsEarly) {
        text += found.runReproduces ? "  zendrel-host --script ends it the same way\n"
                                    : "  zendrel-host --script ends it otherwise: " + Printable(found.runEnd) + "\n";
    }
    // Said only for a real file. With "-" the script has standard output to itself and this text
    // is not printed at all.
    if (out && *out != "-") text += "  written to " + Printable(*out) + "\n";
    return text;
}

Json ExploreJson(const check::ExploreReport &report) {
    Json explore{{"seed", report.seed}, {"sequences", report.sequences}, {"played", report.played}};
    explore["unconfirmed"] = report.unconfirmed;
    if (!report.found) {
        // An explicit null keeps the key present, so a reader can tell that nothing was found
        // without testing for a missing key.
        explore["found"] = nullptr;
        return explore;
    }
    const check::ExploreFound &found = *report.found;
    Json shown{{"sequence", found.sequence}};
    shown["rule"] = found.rule != nullptr ? Json(found.rule->name) : Json(nullptr);
    PutText(shown, "evidence", found.evidence);
    shown["script"] = found.script;
    shown["statements"] = found.statements;
    shown["original_statements"] = found.originalStatements;
    shown["original"] = found.original;
    shown["plays"] = found.plays;
    PutText(shown, "end", DescribeEnd(found.outcome));
    shown["ends_early"] = found.endsEarly;
    // These two keys exist only when ends_early is true; readers must look at that one first.
    if (found.endsEarly) {
        shown["run_reproduces"] = found.runReproduces;
        PutText(shown, "run_end", found.runEnd);
    }
    explore["found"] = shown;
    return explore;
}

// check --explore N: random sequences of the runtime's calls, the first that fails shrunk.
int ExploreCommand(const CheckOptions &options, check::CheckRun run) {
    // Each of the two files may claim standard output, but not both, as their texts would run
    // together. This is refused before either is opened, so no existing file is emptied for a run
    // that will not happen.
    const bool scriptOnOutput = options.exploreOut && *options.exploreOut == "-";
    if (scriptOnOutput && options.junit && *options.junit == "-") {
        return Fail(Usage("--junit - and --explore-out - cannot both have standard output"));
    }
    std::unique_ptr<Output> junit;
    std::unique_ptr<Output> out;
    if (options.junit) {
        auto opened = Output::Open(*options.junit, "JUnit report");
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        junit = std::move(std::get<std::unique_ptr<Output>>(opened));
    }
    if (options.exploreOut) {
        auto opened = Output::Open(*options.exploreOut, "shrunk script");
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        out = std::move(std::get<std::unique_ptr<Output>>(opened));
    }
    check::ExploreRun explore;
    explore.check = std::move(run);
    explore.sequences = options.explore;
    // A given seed is taken even when it is 0, because the optional itself is tested and not its
    // value.
    explore.seed = options.seed ? *options.seed : RandomSeed();
    // Said first, so that a CI log has it however the check ends.
    std::fprintf(stderr, "zendrel-host check: --explore %u --seed %llu\n", options.explore, static_cast<unsigned long long>(explore.seed));

    auto outcome = check::Explore(explore);
    if (const auto *failure = std::get_if<Failure>(&outcome)) return Fail(*failure);
    const check::ExploreReport &report = std::get<check::ExploreReport>(outcome);
    const CheckShown shown = ShownFor(options);
    bool written = true;
    if (out) {
        // The file is written even when nothing failed. It then holds a single line starting with
        // "#" that names the count and the seed, in place of a script.
        written = out->Write(report.found ? report.found->script
                                          : "# zendrel-host check --explore " + std::to_string(options.explore) + " --seed " +
                                                std::to_string(report.seed) + ": no sequence failed\n") &&
                  written;
    }
    // The write stands before "&& written" so that it still happens after an earlier one failed;
    // the other way round, one bad file would suppress the rest.
    if (junit) written = junit->Write(CheckJunit(report.check, shown)) && written;
    // A file on standard output is the whole of it.
    if ((!options.junit || *options.junit != "-") && !scriptOnOutput) {
        std::string text;
        switch (options.format) {
        case CheckFormat::Text: text = CheckText(report.check, shown) + ExploreText(report, options.exploreOut); break;
        case CheckFormat::Json: {
            // CheckJson hands back finished text, so it is parsed again to put the explore object
            // inside the same document. Two documents one after the other would not be valid JSON.
            Json document = Json::parse(CheckJson(report.check, shown));
            document["explore"] = ExploreJson(report);
            text = Dumped(document);
            break;
        }
        case CheckFormat::Github: text = CheckAnnotations(report.check, shown); break;
        }
        written = StandardOutput("results")->Write(text) && written;
    }
    // Tested before the verdict: a caller that trusts the exit code must not take a lost report
    // for a passed check.
    if (!written) return static_cast<int>(ExitCode::Internal);
    return ExitCodeOf(report.check, report.found.has_value());
}

}  // namespace

// The order of the steps matters. Listing comes first because it needs no module; then the module
// is located, the filters are tested, and the exploring branch leaves. Only after that are the
// script loaded and the files opened, so a usage mistake leaves existing reports untouched.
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
    // 0 here means that no limit was given on the command line.
    run.memoryLimit = options.memoryLimitBytes.value_or(0);
    run.inProcess = options.inProcess;

    // Filters that leave nothing would end in a check that passes without having judged anything,
    // so they are refused as a usage error.
    bool anyRule = false;
    for (const check::Rule &rule : check::Rules()) anyRule = anyRule || run.filters.Takes(rule.name);
    if (!anyRule) return Fail(Usage("--only and --skip leave no rule to check"));
    if (options.explore > 0) {
        if (options.script) return Fail(Usage("--explore plays sequences of its own and takes no --script"));
        if (!options.scenarios.empty()) return Fail(Usage("--explore plays no scenario, so --scenario chooses nothing"));
        if (options.repeat > 1) return Fail(Usage("--explore takes no --repeat: the same --seed plays the same sequences again"));
        // Thousands of sequences make no one timeline or page; the shrunk script plays with either.
        if (options.trace || options.html) return Fail(Usage("--explore takes no --trace or --html: play the shrunk script with them"));
        return ExploreCommand(options, std::move(run));
    }
    // Reached only without --explore, where neither option would have any effect; refusing them
    // beats ignoring them silently.
    if (options.seed || options.exploreOut) return Fail(Usage("--seed and --explore-out go with --explore N"));
    // With a script the built-in scenarios are not looked at here, so --scenario is only held
    // against them when there is no script.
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
    std::unique_ptr<TraceFile> trace;
    // The callbacks below capture these locals by reference, so they must live until RunCheck has
    // returned. The writers are declared after the trace they write to, and so are destroyed
    // before it.
    std::vector<std::unique_ptr<TraceWriter>> writers;
    if (options.trace) {
        auto opened = TraceFile::Open(*options.trace, run.module.file, BoundOf(options.traceLimit));
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        trace = std::get<std::unique_ptr<TraceFile>>(std::move(opened));
        run.ended = [&](std::size_t number, const RunOutcome &outcome) {
            // A number may have no writer, when no listener was asked for under it, so both the
            // size and the pointer are tested.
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
                // Grown on demand, as the number of workers is not known here; slots skipped by
                // the resize stay null.
                if (writers.size() <= number) writers.resize(number + 1);
                writers[number] = std::make_unique<TraceWriter>(*trace, static_cast<std::uint32_t>(number + 1), name);
                listeners.push_back(writers[number].get());
            }
            if (page && number >= paths.size()) {
                paths.resize(number + 1);
                paths[number] = std::make_unique<PathListener>(name);
                listeners.push_back(paths[number].get());
            }
            // A single listener is handed over directly. Two need a Fanout to pass everything to
            // both, and it is kept in the outer vector because the returned pointer does not own
            // it.
            if (listeners.size() < 2) return listeners.empty() ? nullptr : listeners.front();
            both.push_back(std::make_unique<supervisor::Fanout>(std::move(listeners)));
            return both.back().get();
        };
    }

    auto outcome = check::RunCheck(run);
    std::optional<std::string> traceError;
    // Closed before the outcome is looked at, so that a trace that failed to write is reported
    // even when the check itself failed. In that case the check's own exit code is the one
    // returned.
    if (trace) traceError = trace->Close();
    if (traceError) {
        std::fprintf(stderr, "zendrel-host: %s: could not write the trace (%s)\n", Printable(trace->Path()).c_str(),
                     Printable(*traceError).c_str());
    }
    if (const auto *failure = std::get_if<Failure>(&outcome)) return Fail(*failure);
    const check::CheckReport &report = std::get<check::CheckReport>(outcome);

    const CheckShown shown = ShownFor(options);
    bool written = true;
    if (junit) written = junit->Write(CheckJunit(report, shown)) && written;
    if (page) {
        CheckShown plain = shown;
        // Colour was decided for the terminal, and its escapes have no place in a page.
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
    // The trace counts as a report too, so its failure gives the same code as that of any other
    // file.
    if (!written || traceError) return static_cast<int>(ExitCode::Internal);
    return ExitCodeOf(report, false);
}

}  // namespace host::cli
