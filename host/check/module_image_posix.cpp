/*
 * Lists the libraries a loaded ELF module names as needed and counts the process's threads.
 * ListLibraries walks the loaded objects through dl_iterate_phdr; its callback Visit notes each
 * object's name and picks the one whose segments hold the given address, and the needed names are
 * then read from that object's dynamic section in memory. A name is foreign when it is not in the
 * fixed list, is no sanitizer runtime of a sanitizer build and was not loaded from the module's
 * folder. The path serves only to find that folder. ThreadCount shares no state with the rest.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "host/check/module_image.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ZENDREL_SANITIZED_BY_CLANG 1
#endif
#endif

namespace host::check {

namespace {

// Present in every process a runtime of this generation runs in: the C and
// C++ libraries and the loader itself.
constexpr const char *kEveryProcessHas[] = {
    "libc.so.6",      "libm.so.6",     "libdl.so.2",    "libpthread.so.0",
    "librt.so.1",     "libgcc_s.so.1", "libstdc++.so.6", "ld-linux-x86-64.so.2",
};

// A sanitizer build's modules need its runtime, which that build's host (and
// only it) carries.
bool SanitizerRuntime(const std::string &name) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ZENDREL_SANITIZED_BY_CLANG)
    // Matches by prefix, since a version or an architecture may follow: "libasan.so.8" starts with
    // "libasan.so".
    for (const char *prefix : {"libasan.so", "libubsan.so", "libtsan.so", "liblsan.so", "libclang_rt."}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
#else
    (void)name;
#endif
    return false;
}

// "/a/b/x.so" gives "/a/b" and "x.so" gives ".". Folders are later compared as text, so both paths
// must spell the folder alike.
std::string Folder(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Passed to Visit as its data pointer: address goes in, the rest comes out. dynamic stays null
// when no object holds the address.
struct Search {
    const void *address = nullptr;
    const ElfW(Dyn) *dynamic = nullptr;
    ElfW(Addr) base = 0;
    std::vector<std::pair<std::string, std::string>> loaded;  // base name, full name
};

int Visit(struct dl_phdr_info *info, std::size_t, void *data) {
    auto &search = *static_cast<Search *>(data);
    const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const std::size_t slash = name.rfind('/');
    search.loaded.emplace_back(slash == std::string::npos ? name : name.substr(slash + 1), name);
    const auto wanted = reinterpret_cast<ElfW(Addr)>(search.address);
    const ElfW(Dyn) *dynamic = nullptr;
    bool inside = false;
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr) &header = info->dlpi_phdr[index];
        const ElfW(Addr) start = info->dlpi_addr + header.p_vaddr;
        // The loader gives addresses as integers.
        if (header.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn) *>(start);  // NOLINT(performance-no-int-to-ptr)
        // Half open: a segment at 0x1000 of size 0x200 holds 0x11ff but not 0x1200.
        if (header.p_type == PT_LOAD && wanted >= start && wanted < start + header.p_memsz) inside = true;
    }
    // Decided after the loop, since the dynamic header may come before or after the matching
    // segment.
    if (inside) {
        search.dynamic = dynamic;
        search.base = info->dlpi_addr;
    }
    // Zero keeps the walk going: ListLibraries needs the names of all loaded objects, not just the
    // module's.
    return 0;
}

}  // namespace

ModuleLibraries ListLibraries(const std::string &path, const void *address) {
    ModuleLibraries libraries;
    Search search;
    search.address = address;
    dl_iterate_phdr(Visit, &search);
    if (search.dynamic == nullptr) {
        libraries.detail = "no dynamic section found for it";
        return libraries;
    }
    // A pass of its own, because a DT_NEEDED entry holds only an offset into this table and may
    // come before it.
    const char *strings = nullptr;
    for (const ElfW(Dyn) *entry = search.dynamic; entry->d_tag != DT_NULL; ++entry) {
        // The loader has relocated the table's address in place.
        if (entry->d_tag == DT_STRTAB) strings = reinterpret_cast<const char *>(entry->d_un.d_ptr);  // NOLINT(performance-no-int-to-ptr)
    }
    if (strings == nullptr) {
        libraries.detail = "no string table";
        return libraries;
    }
    const std::string folder = Folder(path);
    for (const ElfW(Dyn) *entry = search.dynamic; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag != DT_NEEDED) continue;
        const std::string name = strings + entry->d_un.d_val;
        libraries.needed.push_back(name);
        if (std::find_if(std::begin(kEveryProcessHas), std::end(kEveryProcessHas),
                         [&](const char *each) { return name == each; }) != std::end(kEveryProcessHas) ||
            SanitizerRuntime(name)) {
            continue;
        }
        // A library shipped beside the module is the driver's own.
        const bool beside = std::any_of(search.loaded.begin(), search.loaded.end(), [&](const auto &each) {
            // Asks what the loader has mapped, so a file merely lying in the folder does not
            // count.
            return each.first == name && Folder(each.second) == folder;
        });
        if (!beside) libraries.foreign.push_back(name);
    }
    libraries.read = true;
    return libraries;
}

std::size_t ThreadCount() {
    DIR *tasks = opendir("/proc/self/task");
    // Zero stands for "unknown", as a running process has at least one thread.
    if (tasks == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent *entry = readdir(tasks)) {
        // Passes over "." and ".."; each other entry is one thread.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

}  // namespace host::check
