// ELF shared objects through dlopen: Linux and the like.
#include "host/platform/loaded_module.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// What this process can load: its own word size, byte order and machine.
constexpr unsigned char kOwnClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kOwnByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kOwnByteOrder = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
constexpr unsigned kOwnMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned kOwnMachine = EM_386;
#elif defined(__aarch64__)
constexpr unsigned kOwnMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kOwnMachine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned kOwnMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr unsigned kOwnMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr unsigned kOwnMachine = EM_S390;
#else
constexpr unsigned kOwnMachine = EM_NONE;  // unknown here: the loader decides
#endif

std::string MachineName(unsigned machine) {
    switch (machine) {
    case EM_X86_64: return "x86-64";
    case EM_386: return "x86";
    case EM_AARCH64: return "AArch64";
    case EM_ARM: return "ARM";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "PowerPC 64";
    case EM_S390: return "S/390";
    case EM_MIPS: return "MIPS";
    default: return "ELF machine " + std::to_string(machine);
    }
}

std::string ClassName(unsigned char elfClass) { return elfClass == ELFCLASS64 ? "64-bit" : "32-bit"; }

std::string TypeName(unsigned type) {
    switch (type) {
    case ET_EXEC: return "an ELF executable";
    case ET_REL: return "an ELF relocatable object (not linked)";
    case ET_CORE: return "an ELF core dump";
    default: return "an ELF file of type " + std::to_string(type);
    }
}

FileCheck Problem(FileProblem problem, std::string detail) { return FileCheck{problem, std::move(detail)}; }

std::vector<char> ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies a record out of the file image only when it lies wholly inside it.
template <typename T>
bool ReadAt(const std::vector<char> &image, std::uint64_t offset, T &out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

}  // namespace

FileCheck CheckModuleFile(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return Problem(FileProblem::Unreadable, errno == ENOENT ? "no such file" : std::strerror(errno));
    }
    // Reading a pipe or a device could block or never end.
    if (!S_ISREG(info.st_mode)) return Problem(FileProblem::NotSharedLibrary, "not a regular file");

    std::ifstream in(path, std::ios::binary);
    if (!in) return Problem(FileProblem::Unreadable, std::string("cannot open it: ") + std::strerror(errno));
    unsigned char header[sizeof(ElfW(Ehdr))] = {};
    in.read(reinterpret_cast<char *>(header), sizeof header);
    const auto got = static_cast<std::size_t>(in.gcount());

    if (got >= 2 && header[0] == 'M' && header[1] == 'Z') {
        return Problem(FileProblem::WrongArchitecture, "a Windows module; this host loads ELF shared objects");
    }
    if (got < SELFMAG || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
        return Problem(FileProblem::NotSharedLibrary, got == 0 ? "an empty file" : "not an ELF file");
    }
    if (got < EI_NIDENT) return Problem(FileProblem::NotSharedLibrary, "a truncated ELF header");
    if (header[EI_CLASS] != kOwnClass) {
        return Problem(FileProblem::WrongArchitecture,
                       "a " + ClassName(header[EI_CLASS]) + " ELF file; this host is " + ClassName(kOwnClass));
    }
    if (header[EI_DATA] != kOwnByteOrder) {
        return Problem(FileProblem::WrongArchitecture, "an ELF file of the other byte order than this host's");
    }
    if (got < sizeof header) return Problem(FileProblem::NotSharedLibrary, "a truncated ELF header");

    ElfW(Ehdr) elf;
    std::memcpy(&elf, header, sizeof elf);
    if (elf.e_type != ET_DYN) {
        return Problem(FileProblem::NotSharedLibrary, TypeName(elf.e_type) + ", not a shared library");
    }
    if (kOwnMachine != EM_NONE && elf.e_machine != kOwnMachine) {
        return Problem(FileProblem::WrongArchitecture,
                       "built for " + MachineName(elf.e_machine) + "; this host is " + MachineName(kOwnMachine));
    }
    return {};
}

std::vector<std::string> ListExports(const std::string &path) {
    const std::vector<char> image = ReadWhole(path);
    std::vector<std::string> names;
    ElfW(Ehdr) elf;
    if (!ReadAt(image, 0, elf) || elf.e_shentsize != sizeof(ElfW(Shdr))) return names;

    for (unsigned section = 0; section < elf.e_shnum; ++section) {
        ElfW(Shdr) symbols;
        if (!ReadAt(image, elf.e_shoff + std::uint64_t{section} * sizeof symbols, symbols)) return names;
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(ElfW(Sym))) continue;
        ElfW(Shdr) strings;
        if (symbols.sh_link >= elf.e_shnum ||
            !ReadAt(image, elf.e_shoff + std::uint64_t{symbols.sh_link} * sizeof strings, strings) ||
            strings.sh_offset > image.size() || image.size() - strings.sh_offset < strings.sh_size) {
            return names;
        }
        const char *text = image.data() + strings.sh_offset;
        // Entry 0 is the null symbol.
        for (std::uint64_t index = 1; index < symbols.sh_size / sizeof(ElfW(Sym)); ++index) {
            ElfW(Sym) symbol;
            if (!ReadAt(image, symbols.sh_offset + index * sizeof symbol, symbol)) break;
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const bool global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
            if (!global || symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
            const std::size_t length = strnlen(text + symbol.st_name, strings.sh_size - symbol.st_name);
            if (length > 0) names.emplace_back(text + symbol.st_name, length);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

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
