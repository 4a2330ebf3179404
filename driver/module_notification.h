#pragma once

#include <cstdint>

// The loader's per-module notification: load, unload and, where the platform
// has them, thread start and end. Looks at none of its arguments, writes
// "Main Called\n" through the module log and always accepts.
bool HandleModuleNotification(void *module, std::uint32_t reason, void *reserved) noexcept;
