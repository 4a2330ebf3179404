// zendrel-host: runs a driver module the way the runtime does and reports
// what it did, or checks it rule by rule (cli/commands.h). Bad input ends with
// one line on standard error and an exit code of its own (exit_codes.h).
#include <cstdio>
#include <cstring>
#include <exception>

#include "host/cli/check_command.h"
#include "host/cli/commands.h"
#include "host/cli/run_command.h"
#include "host/common/exit_codes.h"
#include "host/platform/process.h"
#include "host/worker/worker.h"
#include "build_paths.h"
#include "zendrel_version.h"

namespace {

// An installed host has no module of its own: the build tree it would name
// is not on the machine it was installed to, so MODULE must be given.
#if defined(ZENDREL_HOST_INSTALLED)
constexpr const char *kOwnModule = "";
#else
constexpr const char *kOwnModule = kModulePath;
#endif

}  // namespace

int main(int argc, char **argv) {
    // Before any pipe or file is made, so that none lands on a closed standard stream.
    host::process::EnsureStandardStreams();
    // The supervisor starts this same program again to run the module (Windows).
    if (argc > 1 && std::strcmp(argv[1], host::worker::kWorkerFlag) == 0) return host::worker::RunWorker(argc, argv);
    try {
        host::process::AdoptOrphans();
        host::process::KeepFromWorkers();
        host::process::SaveTerminalModes();
        const host::cli::Program program{
            kOwnModule, kZendrelVersion,
            [](const host::cli::RunOptions &options) { return host::cli::RunCommand(options, kOwnModule); },
            [](const host::cli::CheckOptions &options) { return host::cli::CheckCommand(options, kOwnModule); }};
        const int code = host::cli::Main(program, argc, argv);
        host::process::RestoreTerminalModes();
        return code;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "zendrel-host: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "zendrel-host: unexpected failure\n");
    }
    return static_cast<int>(host::ExitCode::Internal);
}
