// The worker process as the platform layer starts and ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "host/platform/process.h"

#if defined(__linux__)
#include <unistd.h>

namespace {

// The state letter of /proc/PID/stat, or 0 where there is no such process.
char StateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '\0';
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

}  // namespace

// An ended worker keeps its number until what it left is ended: a process
// started meanwhile cannot take the number, and with it the worker's group
// and session, which the ending goes by.
TEST(WorkerProcess, KeepsItsNumberUntilItsLeftoversAreEnded) {
    host::process::WorkerStart start;
    start.entry = [](host::process::WorkerSide &side, const void *) {
        const pid_t self = getpid();
        std::memcpy(side.Region(), &self, sizeof self);
        return 7;
    };
    start.regionBytes = 4096;
    std::string error;
    const std::unique_ptr<host::process::Worker> worker = host::process::Worker::Start(start, error);
    ASSERT_TRUE(worker) << error;
    worker->Go();
    std::optional<host::process::WorkerEnd> end;
    for (int wait = 0; wait < 5000 && !(end = worker->Poll()); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited);
    EXPECT_EQ(end->status, 7);
    pid_t pid = 0;
    std::memcpy(&pid, worker->Region(), sizeof pid);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(StateOf(pid), 'Z');
    EXPECT_EQ(worker->EndDescendants(), 0u);
    EXPECT_EQ(StateOf(pid), '\0');
}
#endif
