// The host's one platform-specific piece: loading a module, finding its
// symbols and unloading it. Another platform adds one source file that
// defines what is declared here. Paths are as the host's std::filesystem
// gives them: the file system's own bytes on POSIX, UTF-8 on Windows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/platform/file_identity.h"

namespace host {

// Why a load that was given the checked file's identity was refused.
inline constexpr char kModuleFileReplaced[] = "the module file was replaced after it was checked";

// A module loaded by this process. Move-only; unloads when it goes out of scope.
class LoadedModule {
public:
    LoadedModule() = default;
    LoadedModule(LoadedModule &&other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    LoadedModule &operator=(LoadedModule &&other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;
    ~LoadedModule() { Close(); }

    // Resolves every symbol at once, so a module that cannot run fails here,
    // not in the middle of a frame. On failure error holds the loader's words.
    static LoadedModule Open(const std::string &path, std::string &error);

    // The same, for the file that was checked: refused with
    // kModuleFileReplaced, and whatever was loaded unloaded again, unless
    // path names the file of that identity right before the load and the
    // file the loader mapped for it is that file too. Loads by path all the
    // same, never through a descriptor, so that $ORIGIN and the path the
    // module finds itself at stay those of its folder.
    static LoadedModule Open(const std::string &path, const FileIdentity &checked, std::string &error);

    explicit operator bool() const { return handle != nullptr; }
    void *Symbol(const char *name) const;

    // Returns whether the loader accepted the unload.
    bool Close();

    // Whether the file at path is still mapped in this process, for example
    // because something in it keeps the loader from unloading it.
    static bool IsResident(const std::string &path);

private:
    void *handle = nullptr;
};

#if !defined(_WIN32)
// The loader's message with each mangled name after "undefined symbol: "
// shown demangled too: "undefined symbol: foo::bar() (_ZN3foo3barEv)".
std::string DemangleLoaderMessage(const std::string &message);
#endif

}  // namespace host
