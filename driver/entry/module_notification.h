#pragma once

#include <cstdint>

// The loader's per-module notification: load, unload and, where the platform
// has them, thread start and end. Writes "Main Called\n" through the module
// log and always accepts. An unload that comes with the process ending (on
// Windows a non-null reserved argument; elsewhere the module's teardown, which
// the loader's unload and the process's exit both run) first tells the log to
// stop waiting for writes: threads may have been ended in the middle of one.
bool HandleModuleNotification(void *module, std::uint32_t reason, void *reserved) noexcept;

// The notification's reason for an unload, alike on every platform.
inline constexpr std::uint32_t kModuleUnload = 0;
