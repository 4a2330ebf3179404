/*
 * Tells the log when the process is ending, then logs one line whatever the reason.
 */
#include "driver/module_notification.h"

#include "driver/driver_log.h"

bool HandleModuleNotification(void * /*module*/, std::uint32_t reason, void *reserved) noexcept {
#if defined(_WIN32)
    // At unload, a null reserved means only this module is leaving and the process lives on.
    const bool processEnding = reason == k_ModuleUnload && reserved != nullptr;
#else
    (void)reserved;
    const bool processEnding = reason == k_ModuleUnload;
#endif
    if (processEnding) MarkDriverLogProcessEnding();
    WriteDriverLog("Main Called\n");
    return true;
}
