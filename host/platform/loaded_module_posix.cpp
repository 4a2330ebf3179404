// ELF shared objects through dlopen: Linux and the like.
#include "host/platform/loaded_module.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace host {

namespace {

// A name without a slash would be searched for on the library path
// instead of taken as the file the user named.
std::string AsFile(const std::string &path) { return path.find('/') == std::string::npos ? "./" + path : path; }

// Whether the file the loader mapped for handle is the file of that
// identity, as its own record of the object names it.
bool MapsFile(void *handle, const FileIdentity &identity) {
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return false;
    return IsSameFile(map->l_name, identity);
}

}  // namespace

std::string DemangleLoaderMessage(const std::string &message) {
    const std::string marker = "undefined symbol: ";
    std::string shown;
    std::size_t from = 0;
    for (std::size_t at = message.find(marker); at != std::string::npos; at = message.find(marker, from)) {
        const std::size_t start = at + marker.size();
        // The name ends the message or comes before ", version X".
        const std::size_t end = std::min(message.find_first_of(", \n", start), message.size());
        const std::string name = message.substr(start, end - start);
        shown += message.substr(from, start - from);
        int status = -1;
        const std::unique_ptr<char, decltype(&std::free)> plain(
            name.rfind("_Z", 0) == 0 ? abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status) : nullptr,
            &std::free);
        shown += status == 0 && plain ? std::string(plain.get()) + " (" + name + ")" : name;
        from = end;
    }
    return shown + message.substr(from);
}

LoadedModule LoadedModule::Open(const std::string &path, std::string &error) {
    LoadedModule module;
    module.handle = dlopen(AsFile(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module.handle == nullptr) {
        const char *message = dlerror();
        error = message != nullptr ? DemangleLoaderMessage(message) : "unknown loader error";
    }
    return module;
}

LoadedModule LoadedModule::Open(const std::string &path, const FileIdentity &checked, std::string &error) {
    // Before: the path still names the checked file. After: the loader
    // mapped that file, and no other put there in between.
    if (!IsSameFile(AsFile(path), checked)) {
        error = kModuleFileReplaced;
        return LoadedModule();
    }
    LoadedModule module = Open(path, error);
    if (module && !MapsFile(module.handle, checked)) {
        module.Close();
        error = kModuleFileReplaced;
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
    void *probe = dlopen(AsFile(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) return false;
    dlclose(probe);
    return true;
}

}  // namespace host
