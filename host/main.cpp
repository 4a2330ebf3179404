// zendrel-host: runs a driver module the way the runtime does and reports
// what it did, or checks it rule by rule (cli/commands.h). Bad input ends with
// one line on standard error and an exit code of its own (exit_codes.h).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <variant>

#include "host/cli/check_command.h"
#include "host/cli/commands.h"
#include "host/common/exit_codes.h"
#include "host/module_file/module_locator.h"
#include "host/platform/terminal.h"
#include "host/render/report_json.h"
#include "host/run/report_model.h"
#include "host/render/report_text.h"
#include "host/supervisor/outcome.h"
#include "host/common/text_escape.h"
#include "host/supervisor/session.h"
#include "host/worker/worker.h"
#include "build_paths.h"
#include "zendrel_version.h"

namespace {

int Fail(const host::Failure &failure) {
    std::fprintf(stderr, "zendrel-host: %s\n", host::Printable(failure.message).c_str());
    return static_cast<int>(failure.code);
}

int RunModule(const host::cli::RunOptions &options) {
    auto located = host::LocateModule(options.module.value_or(kModulePath));
    if (const auto *failure = std::get_if<host::Failure>(&located)) return Fail(*failure);

    host::SessionOptions session;
    session.module = std::get<host::LocatedModule>(located);
    session.frames = options.frames;
    session.hz = options.hz;
    session.timeoutSeconds = options.timeoutSeconds;
    session.progress = host::StandardErrorIsTerminal();
    auto outcome = host::RunSession(session);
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

int CheckModule(const host::cli::CheckOptions &given) {
    host::check::CheckOptions options;
    options.module = given.module;
    options.json = given.format == host::cli::CheckFormat::Json;
    options.junit = given.junit;
    options.list = given.list;
    // One pattern each for now: several become one alternation.
    options.only = host::cli::JoinPatterns(given.only);
    options.skip = host::cli::JoinPatterns(given.skip);
    options.onlyFailed = given.onlyFailed;
    options.strict = given.strict;
    options.repeat = given.repeat;
    options.frames = given.frames;
    options.frameBudgetUs = given.frameBudgetUs;
    options.timeoutSeconds = given.timeoutSeconds;
    options.inProcess = given.inProcess;
    return host::check::RunCheckCommand(options, kModulePath);
}

}  // namespace

int main(int argc, char **argv) {
    // The supervisor starts this same program again to run the module.
    if (argc > 1 && std::strcmp(argv[1], host::worker::kWorkerFlag) == 0) return host::worker::RunWorker(argc, argv);
    try {
        const host::cli::Program program{kModulePath, kZendrelVersion, RunModule, CheckModule};
        return host::cli::Main(program, argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "zendrel-host: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "zendrel-host: unexpected failure\n");
    }
    return static_cast<int>(host::ExitCode::Internal);
}
