#include "host/worker/recorder.h"

#include <chrono>
#include <cstdlib>

#include "host/platform/process.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace host::worker {

namespace {

// Long enough that a burst of calls goes out in one write, short enough
// that the supervisor is never far behind.
constexpr std::int64_t kSendDelayNs = 5'000'000;

// The recorder a process forked from the worker must leave alone.
std::atomic<Recorder *> forkedAway{nullptr};

}  // namespace

Recorder::Recorder(void *region, const RecordKey &key, Write write, void *context)
    : control(ControlOf(region)), tail(TailOf(region)), key(key), write(write), context(context) {}

std::int64_t Recorder::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Recorder::Record(EventParts &parts, bool insideCall) {
    // Checked before the lock, which a thread that is not in a forked child may have held at the fork.
    if (disabled.load(std::memory_order_relaxed)) return;
    if (parts.timeNs == 0) parts.timeNs = Now();
    const std::lock_guard<std::mutex> lock(mutex);
    parts.seq = nextSeq;
    if (used + MostEncodedSize(parts) > kTailBytes) FlushLocked();
    used += Encode(parts, key, tail + used);
    ++nextSeq;
    // Whole records only: the supervisor reads up to here after a crash.
    control.tailBytes.store(static_cast<std::uint32_t>(used), std::memory_order_release);
    // Sent when the tail fills and when records have waited a few
    // milliseconds, so that the supervisor's view of the runtime's thread is
    // never far behind it; a call that makes no record then is told by its silence.
    if (!insideCall && (used >= kFlushBytes || parts.timeNs - lastSent > kSendDelayNs)) FlushLocked();
}

void Recorder::Flush() {
    if (disabled.load(std::memory_order_relaxed)) return;
    const std::lock_guard<std::mutex> lock(mutex);
    FlushLocked();
}

void Recorder::FlushLocked() {
    if (used == 0 || disabled.load(std::memory_order_relaxed)) return;
    if (!write(context, tail, used)) {
        control.streamBroken.store(1, std::memory_order_relaxed);
        process::EndWorkerProcess(kStatusStreamBroken);
    }
    // Emptied under a version the supervisor checks, so that a look at the
    // tail while this runs is thrown away rather than read torn. A record
    // both sent and still in the tail is told apart by its number.
    control.tailVersion.fetch_add(1, std::memory_order_acq_rel);
    control.tailBytes.store(0, std::memory_order_release);
    control.tailVersion.fetch_add(1, std::memory_order_acq_rel);
    used = 0;
    lastSent = Now();
}

void Recorder::ForgetInForkedChildren() {
#if !defined(_WIN32)
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] {
            if (Recorder *recorder = forkedAway.load()) recorder->disabled.store(true);
        });
        return true;
    }();
    (void)registered;
    forkedAway.store(this);
#endif
}

}  // namespace host::worker
