#include "host/cli/run_command.h"

#include <algorithm>
#include <cstdio>
#include <variant>

#include "host/common/text_escape.h"
#include "host/module_file/module_locator.h"
#include "host/platform/terminal.h"
#include "host/render/progress.h"
#include "host/render/report_json.h"
#include "host/render/report_text.h"
#include "host/run/run.h"
#include "host/run/script.h"

namespace host::cli {

namespace {

int Fail(const Failure &failure) {
    std::fprintf(stderr, "zendrel-host: %s\n", Printable(failure.message).c_str());
    return static_cast<int>(failure.code);
}

}  // namespace

int RunCommand(const RunOptions &options, const std::string &builtModule) {
    auto located = LocateModule(options.module.value_or(builtModule));
    if (const auto *failure = std::get_if<Failure>(&located)) return Fail(*failure);

    SessionOptions session;
    session.module = std::get<LocatedModule>(located);
    session.frames = options.frames;
    session.hz = options.hz;
    session.timeoutSeconds = options.timeoutSeconds;
    session.memoryLimit = options.memoryLimitBytes.value_or(0);
    for (const PropertyAsked &property : options.properties) {
        worker::ExtraProperty extra;
        extra.id = property.id;
        if (property.type) extra.type = static_cast<std::uint8_t>(*property.type);
        session.properties.push_back(extra);
    }
    // The script is read before anything runs: a statement the runtime could not make is bad input.
    std::uint64_t frames = options.frames;
    if (options.script) {
        auto script = run::LoadScript(*options.script);
        if (const auto *failure = std::get_if<Failure>(&script)) return Fail(*failure);
        session.script = std::get<std::vector<worker::Statement>>(std::move(script));
        frames = 0;
        for (const worker::Statement &statement : session.script) {
            if (statement.op == worker::StatementOp::Frames) frames += statement.count.value_or(options.frames);
        }
    }
    ProgressListener progress(StandardErrorIsTerminal() && options.hz.has_value(), stderr,
                              static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFF)), options.hz.value_or(1.0));
    auto outcome = RunSession(session, {&progress});
    progress.Erase();
    if (const auto *failure = std::get_if<Failure>(&outcome)) return Fail(*failure);

    const Report &report = std::get<Report>(outcome);
    const std::string text = options.json ? JsonReport(report) : TextReport(report);
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        return Fail(Failure{ExitCode::Internal, "could not write the report to standard output"});
    }
    // An interrupt the user asked for needs no line; every other end does.
    if (const std::string end = DescribeEnd(report.outcome); !end.empty() && report.outcome.end != RunEnd::Interrupted) {
        std::fprintf(stderr, "zendrel-host: %s: %s\n", Printable(report.modulePath).c_str(), end.c_str());
    }
    return static_cast<int>(ExitCodeFor(report.outcome));
}

}  // namespace host::cli
