// ELF shared objects through dlopen: Linux and the like.
#include "host/platform/loaded_module.h"

#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace host {

LoadedModule LoadedModule::Open(const std::string &path, std::string &error) {
    LoadedModule module;
    // A name without a slash would be searched for on the library path
    // instead of taken as the file the user named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    module.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module.handle == nullptr) {
        const char *message = dlerror();
        error = message != nullptr ? message : "unknown loader error";
    }
    return module;
}

void *LoadedModule::Symbol(const char *name) const { return handle != nullptr ? dlsym(handle, name) : nullptr; }

bool LoadedModule::Close() {
    if (handle == nullptr) return true;
    const bool closed = dlclose(handle) == 0;
    handle = nullptr;
    return closed;
}

bool LoadedModule::IsResident(const std::string &path) {
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void *probe = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) return false;
    dlclose(probe);
    return true;
}

}  // namespace host
