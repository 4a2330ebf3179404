// A loaded shared library, unloaded when it goes out of scope. Load errors
// carry the loader's own message.
#pragma once

#include <string>
#include <utility>

#include <dlfcn.h>

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    explicit DynamicLibrary(const std::string &path, int flags = RTLD_NOW | RTLD_LOCAL)
        : handle(dlopen(path.c_str(), flags)) {
        if (handle == nullptr) error = dlerror();
    }
    DynamicLibrary(DynamicLibrary &&other) noexcept
        : handle(std::exchange(other.handle, nullptr)), error(std::move(other.error)) {}
    DynamicLibrary &operator=(DynamicLibrary &&other) noexcept {
        std::swap(handle, other.handle);
        std::swap(error, other.error);
        return *this;
    }
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;
    ~DynamicLibrary() { Close(); }

    explicit operator bool() const { return handle != nullptr; }
    const std::string &Error() const { return error; }

    template <typename T>
    T Symbol(const char *name) const {
        return reinterpret_cast<T>(dlsym(handle, name));
    }

    // Returns whether the loader accepted the unload.
    bool Close() {
        if (handle == nullptr) return true;
        const bool closed = dlclose(handle) == 0;
        handle = nullptr;
        return closed;
    }

    // Whether the library at path is still mapped in this process.
    static bool IsLoaded(const std::string &path) {
        void *probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (probe == nullptr) return false;
        dlclose(probe);
        return true;
    }

private:
    void *handle = nullptr;
    std::string error;
};
