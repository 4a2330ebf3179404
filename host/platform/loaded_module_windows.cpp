// Windows DLLs through LoadLibrary. Paths arrive in UTF-8, as the host's
// std::filesystem gives them here, and go to the system's wide calls: the
// narrow ones would read them in the code page and miss any accented name.
#include "host/platform/loaded_module.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string>

#include <windows.h>

#include "host/platform/windows_text.h"

namespace host {

namespace {

// The loader names a module by its full path with backslashes; loading and
// looking up in one form keeps the two in agreement.
std::wstring FullPath(const std::string &path) {
    const std::wstring wide = Wide(path);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    return full;
}

}  // namespace

LoadedModule LoadedModule::Open(const std::string &path, std::string &error) {
    LoadedModule module;
    // The module's own folder is searched for the DLLs it needs, as for a
    // program; and a failed load is an error code, never a dialog box.
    DWORD errorModeBefore = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &errorModeBefore) != 0;
    const HMODULE loaded = LoadLibraryExW(FullPath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = GetLastError();
    if (quiet) SetThreadErrorMode(errorModeBefore, nullptr);
    module.handle = loaded;
    if (loaded == nullptr) error = SystemMessage(code);
    return module;
}

LoadedModule LoadedModule::Open(const std::string &path, const FileIdentity &checked, std::string &error) {
    // The ModuleFile that checked it holds the file open sharing reading
    // only, so it cannot change from here on; whether it already had is
    // the one question. The file the loader maps is asked too, in case an
    // earlier load of that path is what it answered with.
    if (!IsSameFile(path, checked)) {
        error = kModuleFileReplaced;
        return LoadedModule();
    }
    LoadedModule module = Open(path, error);
    if (!module) return module;
    std::wstring mapped(32768, L'\0');
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module.handle), mapped.data(),
                                            static_cast<DWORD>(mapped.size()));
    if (length == 0 || length >= mapped.size() || !IsSameFile(Utf8(mapped.data(), length), checked)) {
        module.Close();
        error = kModuleFileReplaced;
    }
    return module;
}

void *LoadedModule::Symbol(const char *name) const {
    return handle != nullptr ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name)) : nullptr;
}

bool LoadedModule::Close() {
    if (handle == nullptr) return true;
    const bool closed = FreeLibrary(static_cast<HMODULE>(handle)) != FALSE;
    handle = nullptr;
    return closed;
}

bool LoadedModule::IsResident(const std::string &path) { return GetModuleHandleW(FullPath(path).c_str()) != nullptr; }

}  // namespace host
