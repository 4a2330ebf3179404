#include "driver/driver_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// Constant-initialised, so it is null before any of the module's code runs.
std::atomic<vr::IDriverLog *> logSink{nullptr};

void LogVarArgs(const char *format, va_list args) noexcept {
    char buffer[1024];
    // vsnprintf never writes past the size it is given and always terminates,
    // so an over-long text is cut at 1023 characters.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    // One read serves both the test and the call, so a detach on another
    // thread can never make this call through a null pointer.
    if (vr::IDriverLog *sink = logSink.load(std::memory_order_acquire)) {
        sink->Log(buffer);
    }
}

}  // namespace

bool AttachDriverLog(vr::IDriverLog *sink) noexcept {
    vr::IDriverLog *expected = nullptr;
    // Test and store in one step: two racing attaches cannot both win.
    return logSink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel) && sink != nullptr;
}

void DetachDriverLog() noexcept { logSink.store(nullptr, std::memory_order_release); }

void WriteDriverLog(const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    LogVarArgs(format, args);
    va_end(args);
}
