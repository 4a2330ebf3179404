// The module's entry: its singletons, the load and unload hook where the
// loader gives no notifications, and its one export. DllMain is beside it.

#include <cstring>

#include "driver/entry/module_entry.h"
#include "driver/entry/module_notification.h"
#include "driver/providers/client_provider.h"
#include "driver/providers/server_provider.h"
#include "runtime/interface_versions.h"

namespace {

// Constant-initialised (constexpr constructors), so both exist before any
// code of the module runs, and neither has any teardown.
CClientDriver_Sample clientDriver;
CServerDriver_Sample serverDriver;

#if !defined(_WIN32)
// Shared objects get no loader notifications, only construction and
// destruction. Defined after the singletons, so load comes after all static
// initialisation and unload before any static destruction.
struct ModuleLifetime {
    ModuleLifetime() noexcept { HandleModuleNotification(nullptr, kModuleLoad, nullptr); }
    ~ModuleLifetime() { HandleModuleNotification(nullptr, kModuleUnload, nullptr); }
    ModuleLifetime(const ModuleLifetime &) = delete;
    ModuleLifetime &operator=(const ModuleLifetime &) = delete;
};
const ModuleLifetime moduleLifetime;
#endif

}  // namespace

extern "C" void *HmdDriverFactory(const char *pInterfaceName, int *pReturnCode) noexcept {
    if (pInterfaceName != nullptr) {
        if (std::strcmp(pInterfaceName, vr::IServerTrackedDeviceProvider_Version) == 0) {
            return static_cast<vr::IServerTrackedDeviceProvider *>(&serverDriver);
        }
        if (std::strcmp(pInterfaceName, vr::IClientTrackedDeviceProvider_Version) == 0) {
            return static_cast<vr::IClientTrackedDeviceProvider *>(&clientDriver);
        }
    }
    if (pReturnCode != nullptr) *pReturnCode = vr::VRInitError_Init_InterfaceNotFound;
    return nullptr;
}
