// Built as C++14 by the embedding project: every runtime header must compile
// here, and the module that project built must load and hand out a server.
#include <dlfcn.h>

#include <cstdio>

#include "runtime/client_driver_host.h"
#include "runtime/client_tracked_device_provider.h"
#include "runtime/codes.h"
#include "runtime/controller_component.h"
#include "runtime/driver_factory.h"
#include "runtime/driver_log.h"
#include "runtime/interface_versions.h"
#include "runtime/record_returns.h"
#include "runtime/records.h"
#include "runtime/server_driver_host.h"
#include "runtime/server_tracked_device_provider.h"
#include "runtime/tracked_device_server_driver.h"

int main() {
    void *module = dlopen(ZENDREL_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", ZENDREL_MODULE, dlerror());
        return 1;
    }
    auto factory = reinterpret_cast<vr::HmdDriverFactoryFn>(dlsym(module, vr::HmdDriverFactory_SymbolName));
    // Written only on failure.
    int code = vr::VRInitError_None;
    void *server = factory == nullptr ? nullptr : factory(vr::IServerTrackedDeviceProvider_Version, &code);
    if (server == nullptr) {
        std::fprintf(stderr, "%s gave no server provider (code %d)\n", ZENDREL_MODULE, code);
        return 1;
    }
    dlclose(module);
    std::puts("embedded module loaded and gave its server provider");
    return 0;
}
