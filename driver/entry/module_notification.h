#pragma once

#include <cstdint>

// The loader's per-module notification: load, unload and, where the platform
// has them, thread start and end. Writes "Main Called\n" through the module
// log and always accepts. An unload that comes with the process ending (on
// Windows a non-null reserved argument; elsewhere the module's teardown, which
// the loader's unload and the process's exit both run) first tells the log to
// stop waiting for writes: threads may have been ended in the middle of one.
bool HandleModuleNotification(void *module, std::uint32_t reason, void *reserved) noexcept;

// The notification's reasons for an unload and a load, alike on every
// platform: the numbers the Windows loader gives, which the Linux hook passes
// as well so that one handler reads both.
inline constexpr std::uint32_t kModuleUnload = 0;
inline constexpr std::uint32_t kModuleLoad = 1;
