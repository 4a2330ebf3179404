/*
 * Turns each loader notification into one log line; the process-ending mark is set first, so that
 * this write already runs under it.
 */
#include "driver/entry/module_notification.h"

#include "driver/module_log.h"

bool HandleModuleNotification(void * /*module*/, std::uint32_t reason, void *reserved) noexcept {
#if defined(_WIN32)
    const bool processEnding = reason == kModuleUnload && reserved != nullptr;
#else
    (void)reserved;
    const bool processEnding = reason == kModuleUnload;
#endif
    if (processEnding) MarkModuleLogProcessEnding();
    WriteDriverLog("Main Called\n");
    return true;
}
