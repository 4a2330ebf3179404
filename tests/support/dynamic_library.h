// A loaded shared library, unloaded when it goes out of scope. Load errors
// carry the loader's own message.
#pragma once

#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace dynamic_library_platform {
#if defined(_WIN32)
using Handle = HMODULE;

// The loader names a module by its full path with backslashes; one form for
// loading and for looking up keeps the two in agreement.
inline std::string FullPath(const std::string &path) {
    char full[MAX_PATH];
    // On success the length excludes the terminator, while for a buffer that is too small it is
    // the size needed. The test therefore accepts a complete path only, and otherwise the path is
    // used as it was given.
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

inline Handle Open(const std::string &path, std::string &error) {
    Handle handle = LoadLibraryA(FullPath(path).c_str());
    if (handle == nullptr) {
        // Read before any other call, since a later system call could replace the thread's last
        // error.
        const DWORD code = GetLastError();
        char text[512] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                       sizeof text, nullptr);
        error = "error " + std::to_string(code) + ": " + text;
    }
    return handle;
}
inline void *Lookup(Handle handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(handle, name));
}
inline bool Unload(Handle handle) { return FreeLibrary(handle) != FALSE; }
inline bool IsLoaded(const std::string &path) { return GetModuleHandleA(FullPath(path).c_str()) != nullptr; }
#else
using Handle = void *;

inline Handle Open(const std::string &path, std::string &error) {
    // RTLD_NOW makes an unresolved symbol fail here and not at the first call into the library.
    Handle handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = dlerror();
    return handle;
}
inline void *Lookup(Handle handle, const char *name) { return dlsym(handle, name); }
inline bool Unload(Handle handle) { return dlclose(handle) == 0; }
inline bool IsLoaded(const std::string &path) {
    // RTLD_NOLOAD yields a handle only for a library that is already resident, but that handle
    // counts as a reference. Without the dlclose below, the probe itself would keep the library
    // mapped.
    void *probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) return false;
    dlclose(probe);
    return true;
}
#endif
}  // namespace dynamic_library_platform

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    explicit DynamicLibrary(const std::string &path) : handle(dynamic_library_platform::Open(path, error)) {}
    // The source is left with a null handle, so its destructor does not unload the library a
    // second time.
    DynamicLibrary(DynamicLibrary &&other) noexcept
        : handle(std::exchange(other.handle, nullptr)), error(std::move(other.error)) {}
    // Swapping hands the old library to other, which unloads it when it is closed or destroyed and
    // not at the assignment itself.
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

    // T is a pointer type, and the result is null when the name is not found. The pointer must not
    // be used once Close has unmapped the library.
    template <typename T>
    T Symbol(const char *name) const {
        return reinterpret_cast<T>(dynamic_library_platform::Lookup(handle, name));
    }

    // Returns whether the loader accepted the unload.
    bool Close() {
        if (handle == nullptr) return true;
        const bool closed = dynamic_library_platform::Unload(handle);
        // Cleared even when the unload is refused, so a later Close returns true and the
        // destructor does not release the handle again.
        handle = nullptr;
        return closed;
    }

    // Whether the library at path is still mapped in this process.
    static bool IsLoaded(const std::string &path) { return dynamic_library_platform::IsLoaded(path); }

#if defined(_WIN32)
    // The names in the loaded image's export directory, in its order.
    std::vector<std::string> ExportedNames() const {
        std::vector<std::string> names;
        // An HMODULE is the address the image is mapped at, so the relative addresses below are
        // added to it. The library must be loaded, because the headers are read straight through
        // this pointer.
        const auto *base = reinterpret_cast<const unsigned char *>(handle);
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        if (entry.VirtualAddress == 0) return names;
        const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
        const auto *nameRvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
        // Exports by ordinal alone have no entry in the name table and are not listed.
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            names.emplace_back(reinterpret_cast<const char *>(base + nameRvas[i]));
        }
        return names;
    }
#endif

private:
    dynamic_library_platform::Handle handle = nullptr;
    std::string error;
};
