// The module log: one module-wide reference to the runtime's log sink, shared
// by both providers and the device. Safe to call from any thread, including
// the loader's notifications.
#pragma once

#include <cstdint>

#include "runtime/driver_log.h"

// The longest a detach waits for the writes still inside the sink it removed.
// A sane Log call appends a line to a file or a console: microseconds, tens of
// milliseconds on a slow disk. A write still inside after a second is blocked
// (on a lock the detaching thread holds, say) and would hold the runtime's
// shutdown for ever; a second is also short enough to go unnoticed there.
inline constexpr std::uint32_t kModuleLogDetachWaitMs = 1000;

// Attaches sink unless one is already attached; the first sink attached since
// load or the last detach wins. Returns whether sink is now the one attached
// (false for a null sink).
bool AttachDriverLog(vr::IDriverLog *sink) noexcept;

// How a detach left the sink it removed.
enum class ModuleLogDetach {
    // No write on another thread can still call it: the runtime may free it.
    Quiet,
    // A write on another thread was still inside it after the wait's bound,
    // and may still call it once, or go on running in it.
    GaveUp,
    // The process is ending, so no write was waited for: it may still be
    // called by a write that was under way.
    ProcessEnding,
};

// Forgets the attached sink, if any, and makes no call on it. Then waits for
// the writes on other threads still calling it, so that the runtime may free
// it at once, but always returns: it never waits for a write of its own
// thread (a detach from inside Log, at any depth), waits at most
// kModuleLogDetachWaitMs in all, and not at all once the process is ending.
// After a return other than Quiet, a write under way may still reach the old
// sink. Allocates nothing and takes no lock.
ModuleLogDetach DetachDriverLog() noexcept;

// The process has begun to end (the loader's last notification, or the
// module's teardown at exit): from now on a detach waits for no write, as
// threads may already have been ended in the middle of one.
void MarkModuleLogProcessEnding() noexcept;

// Formats printf-style into a 1024-byte buffer of its own and hands the text,
// unchanged, to the attached sink. Text past 1023 characters is cut there.
// With no sink attached the text is formatted and dropped.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void WriteDriverLog(const char *format, ...) noexcept;
