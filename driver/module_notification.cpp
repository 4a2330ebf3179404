#include "driver/module_notification.h"

#include "driver/driver_log.h"

bool HandleModuleNotification(void * /*module*/, std::uint32_t /*reason*/, void * /*reserved*/) noexcept {
    WriteDriverLog("Main Called\n");
    return true;
}
