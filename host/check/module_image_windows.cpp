/*
 * Lists the DLLs a module imports and counts the process's threads on Windows. ListLibraries takes
 * the import names from the module's file on disk, not from its loaded image, and looks for each
 * in the system folder and then in the module's own; what is in neither is foreign. ThreadCount
 * works alone, on a snapshot of the system's threads.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>

#include "host/check/module_image.h"
#include "host/module_file/file_bytes.h"
#include "host/module_file/pe_image.h"
#include "host/platform/windows_text.h"

namespace host::check {

namespace {

std::string Lower(std::string text) {
    // tolower is undefined for negative values, hence the step through unsigned char.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Folder(const std::string &path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool IsFile(const std::string &path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Every Windows has it: a DLL of the system folder, or an API set the loader
// resolves to one.
bool SystemDll(const std::string &name, const std::string &systemFolder) {
    const std::string lower = Lower(name);
    if (lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-win-", 0) == 0) return true;
    if (name.find_first_of("\\/:") != std::string::npos) return false;
    return !systemFolder.empty() && IsFile(systemFolder + "\\" + name);
}

}  // namespace

ModuleLibraries ListLibraries(const std::string &path, const void *) {
    ModuleLibraries libraries;
    const FileBytes bytes(path);
    if (bytes.Opened().problem != FileProblem::None) {
        libraries.detail = bytes.Opened().detail;
        return libraries;
    }
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // The call gives 0 on failure and the size needed when the buffer is too small; the folder
    // then stays empty and SystemDll accepts API sets only.
    const std::string systemFolder = length > 0 && length < MAX_PATH ? Utf8(system, length) : std::string();
    const std::string folder = Folder(path);
    libraries.needed = PeImports(bytes);
    for (const std::string &name : libraries.needed) {
        if (SystemDll(name, systemFolder)) continue;
        // A DLL shipped beside the module is the driver's own.
        if (name.find_first_of("\\/:") == std::string::npos && IsFile(folder + "\\" + name)) continue;
        libraries.foreign.push_back(name);
    }
    libraries.read = true;
    return libraries;
}

std::size_t ThreadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    std::size_t count = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot covers the threads of all processes, whatever id it is given, so they are
        // sorted out by owner here.
        if (entry.th32OwnerProcessID == self) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace host::check
