#include "host/module_file/libraries.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "host/module_file/module_file.h"

#if !defined(_WIN32)
#include <link.h>
#endif

namespace host {

namespace fs = std::filesystem;

namespace {

// Present in every process a runtime of this generation runs in: the C and
// C++ libraries and the loader itself.
constexpr const char *kEveryProcessHas[] = {
    "libc.so.6",      "libm.so.6",     "libdl.so.2",     "libpthread.so.0",
    "librt.so.1",     "libgcc_s.so.1", "libstdc++.so.6", "ld-linux-x86-64.so.2",
};

// DLLs of every supported Windows (10 and 11, x64): part of the system
// itself in its system folder, on every edition, with no optional feature,
// redistributable or SDK to install. The checking machine's own system folder
// is no guide: wine's, for one, holds redistributables a user's Windows lacks.
// Lower case, as names are compared.
constexpr const char *kEveryWindowsHas[] = {
    // The kernel, the loader and the base services.
    "kernel32.dll", "kernelbase.dll", "ntdll.dll", "advapi32.dll", "sechost.dll", "psapi.dll", "version.dll",
    "userenv.dll", "powrprof.dll", "wtsapi32.dll", "dbghelp.dll",
    // The C runtime the system ships, and its universal one.
    "msvcrt.dll", "ucrtbase.dll", "msvcp_win.dll",
    // Windows, drawing and the shell.
    "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "imm32.dll", "dwmapi.dll", "uxtheme.dll",
    "shell32.dll", "shlwapi.dll", "shcore.dll", "propsys.dll", "windowscodecs.dll",
    // COM and RPC.
    "ole32.dll", "oleaut32.dll", "combase.dll", "rpcrt4.dll",
    // Networking.
    "ws2_32.dll", "mswsock.dll", "iphlpapi.dll", "dnsapi.dll", "winhttp.dll", "wininet.dll",
    // Security and cryptography.
    "bcrypt.dll", "ncrypt.dll", "crypt32.dll", "secur32.dll", "wintrust.dll",
    // Devices.
    "setupapi.dll", "cfgmgr32.dll", "hid.dll", "winusb.dll",
    // Sound, timing and graphics.
    "winmm.dll", "avrt.dll", "dsound.dll", "dxgi.dll", "d3d9.dll", "d3d11.dll", "d3d12.dll", "opengl32.dll",
    "dinput8.dll", "xinput1_4.dll",
};

// The MSVC runtime ships with programs, not with Windows.
constexpr const char *kMsvcRuntimePrefixes[] = {"vcruntime", "msvcp1", "msvcr1", "concrt1", "vccorlib", "vcomp1"};

constexpr const char *kSanitizerRuntimePrefixes[] = {"libasan.so", "libubsan.so", "libtsan.so", "liblsan.so",
                                                     "libhwasan.so", "libclang_rt."};

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

template <std::size_t Count>
bool Among(const std::string &name, const char *const (&list)[Count]) {
    return std::find_if(std::begin(list), std::end(list), [&](const char *each) { return name == each; }) !=
           std::end(list);
}

fs::path PathOf(const std::string &path) { return fs::u8path(path); }

bool IsRegularFile(const fs::path &path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A file of that name in folder, its name compared without regard to case
// as the Windows file system compares it, wherever this runs.
bool HoldsWithoutCase(const std::string &folder, const std::string &name) {
    if (IsRegularFile(PathOf(folder) / PathOf(name))) return true;
    const std::string wanted = Lower(name);
    std::error_code error;
    fs::directory_iterator entry(PathOf(folder), error);
    for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
        std::error_code typeError;
        if (Lower(entry->path().filename().u8string()) == wanted && entry->is_regular_file(typeError)) return true;
    }
    return false;
}

std::string FolderOf(const std::string &path) { return PathOf(path).parent_path().u8string(); }

// Why a library that lies beside the module is not found there: which of
// the module's search lists the loader reads, and that it lacks $ORIGIN.
std::string NoOriginReason(const LibraryNeeds &needs) {
    const std::string start = "lies beside the module, but ";
    const std::string end = ", so the loader never looks there";
    if (needs.runPath) {
        std::string reason = start + "its DT_RUNPATH \"" + *needs.runPath + "\" does not name $ORIGIN";
        if (needs.rPath && NamesOrigin(*needs.rPath)) {
            reason += " (its DT_RPATH does, which the loader ignores beside a DT_RUNPATH)";
        }
        return reason + end;
    }
    if (needs.rPath) return start + "its DT_RPATH \"" + *needs.rPath + "\" does not name $ORIGIN" + end;
    return start + "it has no DT_RUNPATH or DT_RPATH naming $ORIGIN" + end;
}

}  // namespace

bool NamesOrigin(const std::string &searchList) {
    std::size_t start = 0;
    while (start <= searchList.size()) {
        const std::size_t colon = std::min(searchList.find(':', start), searchList.size());
        const std::string folder = searchList.substr(start, colon - start);
        std::string rest;
        if (StartsWith(folder, "${ORIGIN}")) {
            rest = folder.substr(9);
        } else if (StartsWith(folder, "$ORIGIN")) {
            rest = folder.substr(7);
        } else {
            start = colon + 1;
            continue;
        }
        // "$ORIGINAL" is another word, "$ORIGIN/lib" another folder.
        bool same = true;
        for (std::size_t at = 0; at < rest.size() && same; ++at) {
            same = rest[at] == '/' ||
                   (rest[at] == '.' && at > 0 && rest[at - 1] == '/' && (at + 1 == rest.size() || rest[at + 1] == '/'));
        }
        if (same) return true;
        start = colon + 1;
    }
    return false;
}

LibraryVerdict ClassifyElfLibraries(const LibraryNeeds &needs, const std::string &moduleFolder,
                                    const std::vector<std::string> &hostRuntimes) {
    LibraryVerdict verdict;
    const bool origin = needs.runPath ? NamesOrigin(*needs.runPath) : needs.rPath && NamesOrigin(*needs.rPath);
    for (const std::string &name : needs.needed) {
        if (std::find(verdict.needed.begin(), verdict.needed.end(), name) != verdict.needed.end()) continue;
        verdict.needed.push_back(name);
        if (Among(name, kEveryProcessHas) ||
            std::find(hostRuntimes.begin(), hostRuntimes.end(), name) != hostRuntimes.end()) {
            continue;
        }
        if (name.find('/') != std::string::npos) {
            verdict.foreign.push_back({name, "named by a path, which the loader takes as it stands"});
        } else if (!IsRegularFile(PathOf(moduleFolder) / PathOf(name))) {
            verdict.foreign.push_back({name, "not a library every runtime process has, and not beside the module"});
        } else if (!origin) {
            verdict.foreign.push_back({name, NoOriginReason(needs)});
        }
    }
    return verdict;
}

LibraryVerdict ClassifyPeLibraries(const std::vector<std::string> &needed, const std::string &moduleFolder) {
    LibraryVerdict verdict;
    std::vector<std::string> seen;
    for (const std::string &name : needed) {
        std::string lower = Lower(name);
        if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
        seen.push_back(lower);
        verdict.needed.push_back(name);
        if (name.find_first_of("\\/:") != std::string::npos) {
            verdict.foreign.push_back({name, "named by a path, which the loader takes as it stands"});
            continue;
        }
        if (StartsWith(lower, "api-ms-win-") || StartsWith(lower, "ext-ms-win-")) continue;
        // The loader adds the extension to a name without one.
        if (lower.find('.') == std::string::npos) lower += ".dll";
        if (Among(lower, kEveryWindowsHas) || HoldsWithoutCase(moduleFolder, name) ||
            (lower != Lower(name) && HoldsWithoutCase(moduleFolder, lower))) {
            continue;
        }
        const bool msvc = std::any_of(std::begin(kMsvcRuntimePrefixes), std::end(kMsvcRuntimePrefixes),
                                      [&](const char *prefix) { return StartsWith(lower, prefix); });
        verdict.foreign.push_back({name, msvc ? "the MSVC runtime, which not every Windows has, and not beside the module"
                                              : "not a DLL every Windows has, and not beside the module"});
    }
    return verdict;
}

std::vector<std::string> SanitizerRuntimesOfThisProcess() {
    std::vector<std::string> runtimes;
#if !defined(_WIN32)
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, std::size_t, void *data) {
            const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            auto &found = *static_cast<std::vector<std::string> *>(data);
            if (std::any_of(std::begin(kSanitizerRuntimePrefixes), std::end(kSanitizerRuntimePrefixes),
                            [&](const char *prefix) { return StartsWith(name, prefix); })) {
                found.push_back(name);
            }
            return 0;
        },
        &runtimes);
#endif
    return runtimes;
}

LibraryVerdict ClassifyLibraries(const ModuleFile &module) {
#if defined(_WIN32)
    return ClassifyPeLibraries(module.Libraries().needed, FolderOf(module.Path()));
#else
    return ClassifyElfLibraries(module.Libraries(), FolderOf(module.Path()), SanitizerRuntimesOfThisProcess());
#endif
}

}  // namespace host
