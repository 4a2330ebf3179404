// Paths arrive in UTF-8 and go to the wide calls, as for the loader.
#include "host/module_file/file_bytes.h"

#include <algorithm>
#include <iterator>

#include <windows.h>

#include "host/platform/windows_text.h"

namespace host {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileBytes::FileBytes(const std::string &path) {
    // Sharing reading only, so that while this object lives the file cannot
    // be written, replaced or renamed: what was read is what gets loaded.
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with this value, not null. It equals the -1 that handle starts
    // with, so returning here leaves the destructor nothing to close.
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        opened = {FileProblem::Unreadable, code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                                               ? "no such file"
                                               : "cannot open it: " + SystemMessage(code)};
        return;
    }
    // Stored before the checks below, so a file refused by them is still closed by the destructor.
    handle = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER length{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        opened = {FileProblem::NotSharedLibrary, "not a regular file"};
    } else if (!GetFileSizeEx(file, &length) || length.QuadPart < 0) {
        opened = {FileProblem::Unreadable, "cannot open it: " + SystemMessage(GetLastError())};
    } else if (const std::optional<FileIdentity> own = IdentityOfHandle(file)) {
        // Set only after the type, size and identity queries have succeeded; a refused file keeps
        // size 0.
        size = static_cast<std::uint64_t>(length.QuadPart);
        identity = *own;
    } else {
        opened = {FileProblem::Unreadable, "cannot open it: " + SystemMessage(GetLastError())};
    }
}

FileBytes::~FileBytes() {
    if (handle != -1) CloseHandle(AsHandle(handle));
}

// Reads by explicit position and loops over short reads; false may leave part of out already
// written.
bool FileBytes::ReadFromFile(std::uint64_t offset, void *out, std::size_t count) const {
    if (opened.problem != FileProblem::None) return false;
    auto *at = static_cast<unsigned char *>(out);
    while (count > 0) {
        // On a handle opened without FILE_FLAG_OVERLAPPED this only carries the position, split
        // into 32-bit halves: offset 4294967312 becomes Offset 16 and OffsetHigh 1.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // ReadFile counts in 32 bits, so a larger request goes in pieces of at most 1 GiB; casting
        // a count of 4 GiB directly would ask for 0 bytes.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD got = 0;
        // Zero bytes means the end of the file, and without this test the loop would never finish.
        if (!ReadFile(AsHandle(handle), at, ask, &got, &where) || got == 0) return false;
        at += got;
        offset += got;
        count -= got;
    }
    return true;
}

}  // namespace host
