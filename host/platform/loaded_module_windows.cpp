// Windows DLLs through LoadLibrary. Paths arrive in UTF-8, as the host's
// std::filesystem gives them here, and go to the system's wide calls: the
// narrow ones would read them in the code page and miss any accented name.
#include "host/platform/loaded_module.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include <windows.h>

namespace host {

namespace {

// What this process can load: its own word size and machine.
constexpr WORD kOwnMagic = sizeof(void *) == 8 ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC;
#if defined(__x86_64__) || defined(_M_X64)
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_AMD64;
#elif defined(__i386__) || defined(_M_IX86)
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_I386;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_ARM64;
#else
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_UNKNOWN;  // unknown here: the loader decides
#endif

std::string MachineName(WORD machine) {
    switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64: return "x86-64";
    case IMAGE_FILE_MACHINE_I386: return "x86";
    case IMAGE_FILE_MACHINE_ARM64: return "ARM64";
    case IMAGE_FILE_MACHINE_ARMNT: return "ARM";
    case IMAGE_FILE_MACHINE_IA64: return "Itanium";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "PE machine 0x%04X", machine);
        return text;
    }
    }
}

std::string BitsName(WORD magic) { return magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? "64-bit" : "32-bit"; }

FileCheck Problem(FileProblem problem, std::string detail) { return FileCheck{problem, std::move(detail)}; }

std::wstring Wide(const std::string &text) {
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t *text, std::size_t count) {
    const int size = static_cast<int>(count);
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, text, size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// The system's words for an error code, on one line.
std::string SystemMessage(DWORD code) {
    wchar_t text[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, static_cast<DWORD>(std::size(text)), nullptr);
    std::string message = Utf8(text, length);
    std::replace(message.begin(), message.end(), '\r', ' ');
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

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

// Copies a record out of the file image only when it lies wholly inside it.
template <typename T>
bool ReadAt(const std::vector<char> &image, std::uint64_t offset, T &out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// The part of the NT headers that is the same for 32- and 64-bit files.
struct PeStart {
    DWORD signature;
    IMAGE_FILE_HEADER file;
    WORD magic;
};

class OpenFile {
public:
    explicit OpenFile(const std::string &path)
        : handle(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~OpenFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    HANDLE handle;

    // Bytes read at offset, fewer at the end of the file.
    std::size_t Read(std::uint64_t offset, void *buffer, DWORD size) const {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        return ReadFile(handle, buffer, size, &got, &at) ? got : 0;
    }
};

std::vector<char> ReadWhole(const std::string &path) {
    const OpenFile file(path);
    LARGE_INTEGER size{};
    std::vector<char> image;
    if (file.handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.handle, &size) || size.QuadPart > MAXDWORD) {
        return image;
    }
    image.resize(static_cast<std::size_t>(size.QuadPart));
    image.resize(file.Read(0, image.data(), static_cast<DWORD>(image.size())));
    return image;
}

}  // namespace

FileCheck CheckModuleFile(const std::string &path) {
    const OpenFile file(path);
    if (file.handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return Problem(FileProblem::Unreadable, "no such file");
        }
        return Problem(FileProblem::Unreadable, "cannot open it: " + SystemMessage(code));
    }
    // Reading a console or a pipe could block or never end.
    if (GetFileType(file.handle) != FILE_TYPE_DISK) return Problem(FileProblem::NotSharedLibrary, "not a regular file");

    IMAGE_DOS_HEADER dos{};
    const std::size_t got = file.Read(0, &dos, sizeof dos);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&dos);
    if (got >= 4 && std::memcmp(bytes, "\x7f" "ELF", 4) == 0) {
        return Problem(FileProblem::WrongArchitecture, "an ELF file; this host loads Windows DLLs");
    }
    if (got < 2 || dos.e_magic != IMAGE_DOS_SIGNATURE) {
        return Problem(FileProblem::NotSharedLibrary, got == 0 ? "an empty file" : "not a Windows DLL");
    }
    if (got < sizeof dos) return Problem(FileProblem::NotSharedLibrary, "a truncated header");

    PeStart pe{};
    const auto peOffset = static_cast<std::uint64_t>(static_cast<DWORD>(dos.e_lfanew));
    if (file.Read(peOffset, &pe, sizeof pe) < sizeof pe || pe.signature != IMAGE_NT_SIGNATURE) {
        return Problem(FileProblem::NotSharedLibrary, "no PE header after the MZ header");
    }
    if (pe.magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC && pe.magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        return Problem(FileProblem::NotSharedLibrary, "a PE file without a program image");
    }
    if (pe.magic != kOwnMagic) {
        return Problem(FileProblem::WrongArchitecture,
                       "a " + BitsName(pe.magic) + " Windows module; this host is " + BitsName(kOwnMagic));
    }
    if ((pe.file.Characteristics & IMAGE_FILE_DLL) == 0) {
        return Problem(FileProblem::NotSharedLibrary, "a Windows program, not a DLL");
    }
    if (kOwnMachine != IMAGE_FILE_MACHINE_UNKNOWN && pe.file.Machine != kOwnMachine) {
        return Problem(FileProblem::WrongArchitecture,
                       "built for " + MachineName(pe.file.Machine) + "; this host is " + MachineName(kOwnMachine));
    }
    return {};
}

std::vector<std::string> ListExports(const std::string &path) {
    const std::vector<char> image = ReadWhole(path);
    std::vector<std::string> names;
    IMAGE_DOS_HEADER dos;
    if (!ReadAt(image, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return names;
    const auto ntOffset = static_cast<std::uint64_t>(static_cast<DWORD>(dos.e_lfanew));
    IMAGE_NT_HEADERS nt;
    if (!ReadAt(image, ntOffset, nt) || nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != kOwnMagic ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) {
        return names;
    }
    const IMAGE_DATA_DIRECTORY directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) return names;

    const std::uint64_t sections =
        ntOffset + offsetof(IMAGE_NT_HEADERS, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    // Where an address of the loaded image lies in the file; 0 when nowhere.
    const auto fileOffset = [&](DWORD rva) -> std::uint64_t {
        for (unsigned index = 0; index < nt.FileHeader.NumberOfSections; ++index) {
            IMAGE_SECTION_HEADER section;
            if (!ReadAt(image, sections + std::uint64_t{index} * sizeof section, section)) return 0;
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData) {
                return std::uint64_t{section.PointerToRawData} + (rva - section.VirtualAddress);
            }
        }
        return 0;
    };

    IMAGE_EXPORT_DIRECTORY exports;
    const std::uint64_t exportsAt = fileOffset(directory.VirtualAddress);
    if (exportsAt == 0 || !ReadAt(image, exportsAt, exports)) return names;
    const std::uint64_t nameTable = fileOffset(exports.AddressOfNames);
    for (DWORD index = 0; nameTable != 0 && index < exports.NumberOfNames; ++index) {
        DWORD nameRva = 0;
        if (!ReadAt(image, nameTable + std::uint64_t{index} * sizeof nameRva, nameRva)) break;
        const std::uint64_t nameAt = fileOffset(nameRva);
        if (nameAt == 0 || nameAt >= image.size()) continue;
        const std::size_t length = strnlen(image.data() + nameAt, image.size() - nameAt);
        if (length > 0) names.emplace_back(image.data() + nameAt, length);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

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
