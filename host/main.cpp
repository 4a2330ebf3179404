// zendrel-host: runs a driver module the way the runtime does and reports
// what it did. Bad input ends with one line on standard error and an exit
// code of its own (exit_codes.h).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <variant>

#include "host/common/exit_codes.h"
#include "host/module_file/module_locator.h"
#include "host/cli/options.h"
#include "host/platform/terminal.h"
#include "host/render/report_json.h"
#include "host/run/report_model.h"
#include "host/render/report_text.h"
#include "host/supervisor/outcome.h"
#include "host/common/text_escape.h"
#include "host/run/run.h"
#include "host/render/progress.h"
#include "host/worker/worker.h"
#include "build_paths.h"

namespace {

int Fail(const host::Failure &failure) {
    std::fprintf(stderr, "zendrel-host: %s\n", host::Printable(failure.message).c_str());
    return static_cast<int>(failure.code);
}

int Run(int argc, char **argv) {
    auto parsed = host::ParseOptions(argc, argv);
    if (const auto *failure = std::get_if<host::Failure>(&parsed)) return Fail(*failure);
    const host::Options &options = std::get<host::Options>(parsed);
    if (options.help) {
        // A help that did not reach its reader is a failure too (a full disk, a closed pipe).
        if (std::fputs(host::HelpText(kModulePath).c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "zendrel-host: could not write the help\n");
            return static_cast<int>(host::ExitCode::Internal);
        }
        return 0;
    }

    auto located = host::LocateModule(options.module.value_or(kModulePath));
    if (const auto *failure = std::get_if<host::Failure>(&located)) return Fail(*failure);

    host::SessionOptions session;
    session.module = std::get<host::LocatedModule>(located);
    session.frames = options.frames;
    session.hz = options.hz;
    session.timeoutSeconds = options.timeoutSeconds;
    host::ProgressListener progress(host::StandardErrorIsTerminal() && options.hz.has_value(), stderr, options.frames,
                                    options.hz.value_or(1.0));
    auto outcome = host::RunSession(session, {&progress});
    progress.Erase();
    if (const auto *failure = std::get_if<host::Failure>(&outcome)) return Fail(*failure);

    const host::Report &report = std::get<host::Report>(outcome);
    const std::string text = options.json ? host::JsonReport(report) : host::TextReport(report);
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zendrel-host: could not write the report\n");
        return static_cast<int>(host::ExitCode::Internal);
    }
    // An interrupt the user asked for needs no line; every other end does.
    if (const std::string end = host::DescribeEnd(report.outcome);
        !end.empty() && report.outcome.end != host::RunEnd::Interrupted) {
        std::fprintf(stderr, "zendrel-host: %s: %s\n", host::Printable(report.modulePath).c_str(), end.c_str());
    }
    return static_cast<int>(host::ExitCodeFor(report.outcome));
}

}  // namespace

int main(int argc, char **argv) {
    // The supervisor starts this same program again to run the module.
    if (argc > 1 && std::strcmp(argv[1], host::worker::kWorkerFlag) == 0) return host::worker::RunWorker(argc, argv);
    try {
        return Run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "zendrel-host: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "zendrel-host: unexpected failure\n");
    }
    return static_cast<int>(host::ExitCode::Internal);
}
