// Writers on several threads while another thread keeps replacing the sink.
// The runtime may free its sink as soon as Cleanup returns, so a write must
// never reach a sink, nor still be inside it, once its detach has returned.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/module_log.h"
#include "driver/providers/server_provider.h"
#include "runtime/driver_log.h"
#include "tests/support/returns_within.h"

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
        // A Log that takes a while: each detach then finds a write inside the
        // sink it removes, so a detach that stops waiting too soon is seen
        // in every run, not only when the scheduler happens to help.
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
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
            if (DetachDriverLog() != ModuleLogDetach::Quiet) sink.Fault("the detach gave up waiting");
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

// A sink in which writes park until the test lets them go, each on its
// own thread.
// Writes of the late group start only once the early ones are all parked.
thread_local bool lateWriter = false;

class ParkingSink final : public vr::IDriverLog {
public:
    void Log(const char * /*pchLogMessage*/) override {
        parked.fetch_add(1);
        std::atomic<bool> &release = lateWriter ? releasedLate : released;
        while (!release.load()) std::this_thread::yield();
        left.fetch_add(1);
        if (detachReturned.load()) stillInsideAfterDetach.fetch_add(1);
    }
    std::atomic<int> parked{0};
    std::atomic<int> left{0};
    std::atomic<bool> released{false};
    std::atomic<bool> releasedLate{false};
    std::atomic<bool> detachReturned{false};
    std::atomic<int> stillInsideAfterDetach{0};
};

// Writes parked inside the sink hold every detach up until they leave: one
// detach or several at once (both providers' Cleanup on two threads), and
// more writes than the log has slots for.
TEST(ModuleLogUnderThreads, DetachWaitsUntilTheWritesInsideTheSinkHaveLeft) {
    // The late writers are held longest: with 64 early ones they find no
    // slot of the log's free.
    const struct {
        int line;
        int writers;
        int lateWriters;
        int detachers;
    } rows[] = {
        {__LINE__, 1, 0, 1},
        {__LINE__, 3, 0, 2},
        {__LINE__, 64, 16, 1},
        {__LINE__, 0, 3, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ", " << row.writers << " writers, "
                                          << row.detachers << " detaching threads");
        DetachDriverLog();
        ParkingSink sink;
        ASSERT_TRUE(AttachDriverLog(&sink));
        std::vector<std::thread> writers;
        writers.reserve(static_cast<std::size_t>(row.writers) + static_cast<std::size_t>(row.lateWriters));
        for (int w = 0; w < row.writers; ++w) writers.emplace_back([] { WriteDriverLog("parked\n"); });
        while (sink.parked.load() < row.writers) std::this_thread::yield();
        for (int w = 0; w < row.lateWriters; ++w) {
            writers.emplace_back([] {
                lateWriter = true;
                WriteDriverLog("parked late\n");
            });
        }
        while (sink.parked.load() < row.writers + row.lateWriters) std::this_thread::yield();

        std::atomic<int> returned{0};
        std::atomic<int> quiet{0};
        std::vector<std::thread> detachers;
        detachers.reserve(static_cast<std::size_t>(row.detachers));
        for (int d = 0; d < row.detachers; ++d) {
            detachers.emplace_back([&] {
                if (DetachDriverLog() == ModuleLogDetach::Quiet) quiet.fetch_add(1);
                sink.detachReturned.store(true);
                returned.fetch_add(1);
            });
        }
        // Far less than the bound, far more than a detach that does not wait
        // needs to return.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(returned.load(), 0) << "a detach returned while writes were inside the sink";
        sink.released.store(true);
        if (row.lateWriters > 0) {
            while (sink.left.load() < row.writers) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(returned.load(), 0) << "a detach returned while the late writes were inside the sink";
            sink.releasedLate.store(true);
        }
        for (std::thread &detacher : detachers) detacher.join();
        for (std::thread &writer : writers) writer.join();
        EXPECT_EQ(quiet.load(), row.detachers);
        EXPECT_EQ(sink.stillInsideAfterDetach.load(), 0);
    }
}

// The runtime holds its own log lock while it calls Cleanup, and a write on
// another thread is inside Log waiting for that lock. Cleanup cannot wait
// that write out; it gives up after its bound, and that one line then still
// reaches the sink, as the detach's contract says.
class LockingSink final : public vr::IDriverLog {
public:
    void Log(const char *pchLogMessage) override {
        waiting.store(true);
        const std::lock_guard<std::mutex> hold(runtimeLock);
        lines.emplace_back(pchLogMessage);
    }
    std::mutex runtimeLock;
    std::atomic<bool> waiting{false};
    std::vector<std::string> lines;  // under runtimeLock
};

TEST(ModuleLogUnderThreads, CleanupUnderTheRuntimesLockReturnsWhileAWriteWaitsForThatLock) {
    const struct {
        int line;
        bool throughProvider;
    } rows[] = {{__LINE__, false}, {__LINE__, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line
                                          << (row.throughProvider ? ", server Cleanup" : ", DetachDriverLog"));
        DetachDriverLog();
        LockingSink sink;
        CServerDriver_Sample server;
        ASSERT_TRUE(AttachDriverLog(&sink));
        std::unique_lock<std::mutex> runtime(sink.runtimeLock);
        std::thread writer([] { WriteDriverLog("waits for the runtime\n"); });
        while (!sink.waiting.load()) std::this_thread::yield();

        // Cleanup says nothing of how the wait went; the detach itself does.
        ModuleLogDetach outcome = ModuleLogDetach::GaveUp;
        ExpectReturns("Cleanup under the runtime's lock", [&] {
            if (row.throughProvider) {
                server.Cleanup();
            } else {
                outcome = DetachDriverLog();
            }
        });
        EXPECT_EQ(outcome, ModuleLogDetach::GaveUp);
        runtime.unlock();
        writer.join();
        EXPECT_EQ(sink.lines, (std::vector<std::string>{"waits for the runtime\n"}));
        WriteDriverLog("after Cleanup\n");
        EXPECT_EQ(sink.lines.size(), 1u) << "detached all the same";
    }
}

}  // namespace
