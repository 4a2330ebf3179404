// Writers on several threads while another thread keeps replacing the sink.
// The runtime may free its sink as soon as Cleanup returns, so a write must
// never reach a sink, nor still be inside it, once its detach has returned.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver_log.h"
#include "runtime/driver_log.h"

namespace {

constexpr int kWriters = 3;

// Every line names its writer and number and carries a payload derived from
// both, so a torn or mixed line cannot pass for a whole one.
std::string Payload(int writer, int line) {
    std::string payload(200, static_cast<char>('a' + (writer * 7 + line) % 26));
    return payload;
}

std::string ExpectedLine(int writer, int line) {
    char head[32];
    std::snprintf(head, sizeof head, "writer %d line %06d ", writer, line);
    return head + Payload(writer, line) + "\n";
}

// A sink that knows whether it is attached: the test sets the flag before the
// attach and clears it only after the detach has returned.
class CheckingSink final : public vr::IDriverLog {
public:
    CheckingSink() {
        for (std::atomic<int> &line : lastLine) line.store(-1);
    }

    void Log(const char *pchLogMessage) override {
        if (!attached.load(std::memory_order_acquire)) Fault("called while detached");
        const std::string text = pchLogMessage;
        int writer = -1;
        int line = -1;
        if (std::sscanf(text.c_str(), "writer %d line %d ", &writer, &line) != 2 || writer < 0 ||
            writer >= kWriters || text != ExpectedLine(writer, line)) {
            Fault("torn line: " + text.substr(0, 40));
        } else if (line <= lastLine[static_cast<std::size_t>(writer)].exchange(line)) {
            Fault("a writer's lines out of order");
        }
        lines.fetch_add(1, std::memory_order_relaxed);
        // Checked again on the way out: a call still running here after the
        // detach returned would run on a sink the runtime may have freed.
        if (!attached.load(std::memory_order_acquire)) Fault("still running after its detach returned");
    }

    void Fault(const std::string &what) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (faults.size() < 5) faults.push_back(what);
        faultCount.fetch_add(1, std::memory_order_relaxed);
    }

    std::atomic<bool> attached{false};
    std::atomic<long> lines{0};
    std::atomic<long> faultCount{0};
    std::array<std::atomic<int>, kWriters> lastLine{};
    std::mutex mutex;
    std::vector<std::string> faults;
};

TEST(ModuleLogUnderThreads, WritesNeverReachADetachedSinkAndNoLineIsTorn) {
    DetachDriverLog();
    std::array<CheckingSink, 4> sinks;
    constexpr int kSwaps = 200;

    std::atomic<bool> writing{true};
    std::atomic<long> written{0};
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, &writing, &written] {
            for (int line = 0; writing.load(std::memory_order_relaxed); ++line) {
                WriteDriverLog("writer %d line %06d %s\n", w, line, Payload(w, line).c_str());
                written.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    // Each sink stays until it has had a line, so every swap happens under
    // writes in flight.
    std::thread switcher([&] {
        for (int swap = 0; swap < kSwaps; ++swap) {
            CheckingSink &sink = sinks[static_cast<std::size_t>(swap) % sinks.size()];
            const long before = sink.lines.load();
            sink.attached.store(true, std::memory_order_release);
            if (!AttachDriverLog(&sink)) sink.Fault("attach refused with nothing attached");
            while (sink.lines.load() == before) std::this_thread::yield();
            DetachDriverLog();
            sink.attached.store(false, std::memory_order_release);
        }
        writing.store(false, std::memory_order_relaxed);
    });
    switcher.join();
    for (std::thread &writer : writers) writer.join();

    long delivered = 0;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        SCOPED_TRACE("sink " + std::to_string(i));
        EXPECT_EQ(sinks[i].faultCount.load(), 0) << ::testing::PrintToString(sinks[i].faults);
        delivered += sinks[i].lines.load();
    }
    EXPECT_GE(delivered, kSwaps);
    EXPECT_LE(delivered, written.load());
}

}  // namespace
