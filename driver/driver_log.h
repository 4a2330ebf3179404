// The module log: one module-wide reference to the runtime's log sink, shared
// by both providers and the device. Safe to call from any thread, including
// the loader's notifications.
#pragma once

#include "runtime/driver_log.h"

// Attaches sink unless one is already attached; the first sink attached since
// load or the last detach wins. Returns whether sink is now the one attached
// (false for a null sink).
bool AttachDriverLog(vr::IDriverLog *sink) noexcept;

// Forgets the attached sink, if any. Makes no call on it, but returns only
// once no write on another thread is still calling it, so that the runtime may
// free it at once; the sink's Log must therefore never wait for the thread
// that detaches, nor detach from inside Log.
void DetachDriverLog() noexcept;

// Formats printf-style into a 1024-byte buffer of its own and hands the text,
// unchanged, to the attached sink. Text past 1023 characters is cut there.
// With no sink attached the text is formatted and dropped.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void WriteDriverLog(const char *format, ...) noexcept;
