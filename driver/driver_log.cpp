#include "driver/driver_log.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Constant-initialised, so it is null before any of the module's code runs.
std::atomic<vr::IDriverLog *> logSink{nullptr};

// The runtime may free its sink as soon as Cleanup returns, so a detach waits
// for every write still holding the sink it removed. Each write counts itself
// in the slot of the detach generation it began in; a detach starts a new
// generation and waits for the old slot to empty, so writes that begin after
// it never hold it up, however many threads keep writing.
std::atomic<std::uint32_t> detachGeneration{0};
std::array<std::atomic<std::uint32_t>, 2> writesInFlight{};
// Detaches one at a time: each one's wait then covers every write that read
// the generation before it.
std::atomic_flag detaching = ATOMIC_FLAG_INIT;

// The module's own lines are fixed texts: one with no conversion in it is
// copied as it is, which is what vsnprintf would make of it, at a fraction of
// the cost. Either way the line ends within the buffer, so an over-long text is
// cut at 1023 characters.
template <std::size_t Size>
void FormatLine(char (&buffer)[Size], const char *format, va_list args) noexcept {
    // The library's own scans, many bytes a step; a byte-by-byte copy costs
    // more than the rest of the write. A '%' past the cut changes none of the
    // bytes kept.
    const std::size_t length = std::strlen(format);
    const std::size_t kept = length < Size ? length : Size - 1;
    if (std::memchr(format, '%', kept) != nullptr) {
        std::vsnprintf(buffer, Size, format, args);
        return;
    }
    std::memcpy(buffer, format, kept);
    buffer[kept] = '\0';
}

void LogVarArgs(const char *format, va_list args) noexcept {
    char buffer[1024];
    FormatLine(buffer, format, args);
    const std::uint32_t generation = detachGeneration.load();
    std::atomic<std::uint32_t> &inFlight = writesInFlight[generation & 1u];
    inFlight.fetch_add(1);
    // One read serves both the test and the call, so a detach on another
    // thread can never make this call through a null pointer. A new
    // generation means a detach may already have removed the sink just read
    // and stopped waiting for this write: the line is dropped instead.
    vr::IDriverLog *sink = logSink.load();
    if (sink != nullptr && detachGeneration.load() == generation) sink->Log(buffer);
    inFlight.fetch_sub(1, std::memory_order_release);
}

}  // namespace

bool AttachDriverLog(vr::IDriverLog *sink) noexcept {
    vr::IDriverLog *expected = nullptr;
    // Test and store in one step: two racing attaches cannot both win.
    return logSink.compare_exchange_strong(expected, sink) && sink != nullptr;
}

void DetachDriverLog() noexcept {
    while (detaching.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    logSink.store(nullptr);
    const std::uint32_t ended = detachGeneration.fetch_add(1);
    while (writesInFlight[ended & 1u].load() != 0) std::this_thread::yield();
    detaching.clear(std::memory_order_release);
}

void WriteDriverLog(const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    LogVarArgs(format, args);
    va_end(args);
}
