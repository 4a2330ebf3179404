#include "host/cli/run_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "host/common/text_escape.h"
#include "host/module_file/module_locator.h"
#include "host/platform/terminal.h"
#include "host/render/progress.h"
#include "host/render/report_json.h"
#include "host/render/report_text.h"
#include "host/render/trace.h"
#include "host/run/run.h"

namespace host::cli {

namespace {

int Fail(const Failure &failure) {
    std::fprintf(stderr, "zendrel-host: %s\n", Printable(failure.message).c_str());
    return static_cast<int>(failure.code);
}

TraceBound BoundOf(const TraceLimit &limit) {
    return {limit.unit == TraceLimit::Unit::Events ? TraceBound::Unit::Events : TraceBound::Unit::Bytes, limit.amount};
}

// A trace that could not be written is said last, and fails a run that
// otherwise went well; a run that failed keeps its own code.
int WithTrace(int code, const std::optional<std::string> &traceError, const std::string &path) {
    if (!traceError) return code;
    std::fprintf(stderr, "zendrel-host: %s: could not write the trace (%s)\n", Printable(path).c_str(),
                 Printable(*traceError).c_str());
    return code == 0 ? static_cast<int>(ExitCode::Internal) : code;
}

}  // namespace

int RunCommand(const RunOptions &options, const std::string &builtModule) {
    auto located = LocateModule(options.module.value_or(builtModule));
    if (const auto *failure = std::get_if<Failure>(&located)) return Fail(*failure);

    SessionOptions session;
    session.module = std::get<LocatedModule>(located);
    // Opened before anything runs, so that a path it cannot write is bad input.
    std::unique_ptr<TraceFile> trace;
    std::optional<TraceWriter> traceWriter;
    std::optional<std::string> traceError;
    if (options.trace) {
        auto opened = TraceFile::Open(*options.trace, session.module.file, BoundOf(options.traceLimit));
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        trace = std::get<std::unique_ptr<TraceFile>>(std::move(opened));
        traceWriter.emplace(*trace, 1, "zendrel-host run");
    }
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
    ProgressListener progress(StandardErrorIsTerminal() && options.hz.has_value(), stderr, options.frames,
                              options.hz.value_or(1.0));
    std::vector<supervisor::Listener *> listeners{&progress};
    if (traceWriter) listeners.push_back(&*traceWriter);
    auto outcome = RunSession(session, listeners);
    progress.Erase();
    if (const auto *failure = std::get_if<Failure>(&outcome)) {
        if (trace) {
            traceWriter->Finish(*failure);
            traceError = trace->Close();
        }
        const int code = Fail(*failure);
        return WithTrace(code, traceError, trace ? trace->Path() : "");
    }

    const Report &report = std::get<Report>(outcome);
    if (trace) {
        traceWriter->Finish(report.outcome);
        traceError = trace->Close();
    }
    const std::string text = options.json ? JsonReport(report) : TextReport(report);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        const int code = Fail(Failure{ExitCode::Internal, std::string("standard output: could not write the report (") +
                                                              std::strerror(errno) + ")"});
        return WithTrace(code, traceError, trace ? trace->Path() : "");
    }
    // An interrupt the user asked for needs no line; every other end does.
    if (const std::string end = DescribeEnd(report.outcome); !end.empty() && report.outcome.end != RunEnd::Interrupted) {
        std::fprintf(stderr, "zendrel-host: %s: %s\n", Printable(report.modulePath).c_str(), end.c_str());
    }
    return WithTrace(static_cast<int>(ExitCodeFor(report.outcome)), traceError, trace ? trace->Path() : "");
}

}  // namespace host::cli
