#include <windows.h>
#include <tlhelp32.h>

#include "host/check/module_image.h"

namespace host::check {

ModuleLibraries ListLibraries(const std::string &, const void *) {
    ModuleLibraries libraries;
    libraries.detail = "the import list is not read on Windows yet";
    return libraries;
}

std::size_t ThreadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::size_t count = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace host::check
