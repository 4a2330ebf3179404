// The worker: this same program started again by the supervisor. It loads
// the module and plays the runtime's side exactly as the host always has,
// and streams what happens to the supervisor, which writes the report.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host::worker {

inline constexpr char kWorkerFlag[] = "--zendrel-worker";

// What the supervisor tells the worker to run, as the words after the
// records pipe and the page on its command line.
struct Job {
    std::string moduleFile;
    std::string installFolder;
    std::uint32_t frames = 0;
    std::optional<double> hz;
};

std::vector<std::string> JobWords(const Job &job);

// argv as main() got it, argv[1] being kWorkerFlag. Returns the exit status.
int RunWorker(int argc, char **argv);

}  // namespace host::worker
