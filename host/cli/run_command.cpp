#include "host/cli/run_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "host/common/text_escape.h"
#include "host/module_file/module_locator.h"
#include "host/platform/terminal.h"
#include "host/render/html_report.h"
#include "host/render/pose_csv.h"
#include "host/render/progress.h"
#include "host/render/report_json.h"
#include "host/render/report_text.h"
#include "host/render/trace.h"
#include "host/run/run.h"
#include "host/run/script.h"
#include "zendrel_version.h"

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

// As the check's: a terminal that takes escapes, unless NO_COLOR says otherwise.
bool Coloured(Color color) {
    if (color != Color::Auto) return color == Color::Always;
    const char *none = std::getenv("NO_COLOR");
    return (none == nullptr || *none == '\0') && TakesEscapes(stdout);
}

// The page, opened before the run so that a path that cannot be written is
// said at once; written once the report is whole.
class PageFile {
public:
    static std::variant<std::unique_ptr<PageFile>, Failure> Open(const std::string &path) {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return Failure{ExitCode::Usage, path + ": cannot write the HTML page (" + std::strerror(errno) + ")"};
        return std::unique_ptr<PageFile>(new PageFile(path, file));
    }
    ~PageFile() {
        if (file != nullptr) std::fclose(file);
    }
    PageFile(const PageFile &) = delete;
    PageFile &operator=(const PageFile &) = delete;

    // False, with its line said, when the page did not all reach the file.
    bool Write(const std::string &text) {
        errno = 0;
        bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
        const int error = errno;
        written = std::fclose(file) == 0 && written;
        file = nullptr;
        if (!written) {
            std::fprintf(stderr, "zendrel-host: %s: could not write the HTML page (%s)\n", Printable(path).c_str(),
                         error != 0 ? std::strerror(error) : "the write did not complete");
        }
        return written;
    }

private:
    PageFile(std::string path, std::FILE *file) : path(std::move(path)), file(file) {}
    std::string path;
    std::FILE *file;
};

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
    // Every file is opened before anything runs, so that a path it cannot write is bad input.
    std::unique_ptr<TraceFile> trace;
    std::optional<TraceWriter> traceWriter;
    std::optional<std::string> traceError;
    if (options.trace) {
        auto opened = TraceFile::Open(*options.trace, session.module.file, BoundOf(options.traceLimit));
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        trace = std::get<std::unique_ptr<TraceFile>>(std::move(opened));
        traceWriter.emplace(*trace, 1, "zendrel-host run");
    }
    std::unique_ptr<PoseCsv> poses;
    if (options.poses) {
        auto opened = PoseCsv::Open(*options.poses);
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        poses = std::move(std::get<std::unique_ptr<PoseCsv>>(opened));
    }
    std::unique_ptr<PageFile> page;
    if (options.html) {
        auto opened = PageFile::Open(*options.html);
        if (const auto *failure = std::get_if<Failure>(&opened)) return Fail(*failure);
        page = std::move(std::get<std::unique_ptr<PageFile>>(opened));
    }
    // A module that cannot run leaves no file behind that only looks like a
    // result; the trace stays, as it shows why.
    const auto forget = [&] {
        poses.reset();
        page.reset();
        if (options.poses) std::remove(options.poses->c_str());
        if (options.html) std::remove(options.html->c_str());
    };

    ProgressListener progress(StandardErrorIsTerminal() && options.hz.has_value(), stderr,
                              static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFF)), options.hz.value_or(1.0));
    std::vector<supervisor::Listener *> listeners{&progress};
    if (traceWriter) listeners.push_back(&*traceWriter);
    if (poses) listeners.push_back(poses.get());
    auto outcome = RunSession(session, listeners);
    progress.Erase();
    if (const auto *failure = std::get_if<Failure>(&outcome)) {
        forget();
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
    TextShown shown;
    shown.color = Coloured(options.color);
    const std::string text = options.json ? JsonReport(report) : TextReport(report, shown);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        const int code = Fail(Failure{ExitCode::Internal, std::string("standard output: could not write the report (") +
                                                              std::strerror(errno) + ")"});
        return WithTrace(code, traceError, trace ? trace->Path() : "");
    }
    // An interrupt the user asked for needs no line; every other end does.
    if (const std::string end = DescribeEnd(report.outcome); !end.empty() && report.outcome.end != RunEnd::Interrupted) {
        std::fprintf(stderr, "zendrel-host: %s: %s\n", Printable(report.modulePath).c_str(), end.c_str());
    }
    bool written = true;
    if (poses) {
        if (const std::optional<std::string> failure = poses->Close()) {
            std::fprintf(stderr, "zendrel-host: %s: could not write the poses (%s)\n", Printable(*options.poses).c_str(), failure->c_str());
            written = false;
        }
    }
    if (page) written = page->Write(RunHtml(report, kZendrelVersion)) && written;
    // A file that could not be written fails a run that otherwise went well.
    int code = static_cast<int>(ExitCodeFor(report.outcome));
    if (!written && code == 0) code = static_cast<int>(ExitCode::Internal);
    return WithTrace(code, traceError, trace ? trace->Path() : "");
}

}  // namespace host::cli
