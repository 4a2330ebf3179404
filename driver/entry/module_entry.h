#pragma once

#include "driver/entry/export.h"

// The module's one export; see runtime/driver_factory.h for its contract.
extern "C" ZENDREL_EXPORT void *HmdDriverFactory(const char *pInterfaceName, int *pReturnCode) noexcept;
