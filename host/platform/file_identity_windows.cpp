/*
 * Takes a file's identity from an open handle; a path is opened just long enough to ask the same
 * question, so both routes give comparable values.
 */
#include "host/platform/file_identity.h"

#include <windows.h>

#include "host/platform/windows_text.h"

namespace host {

FileIdentity IdentityOfStat(const void *) { return FileIdentity{}; }

std::optional<FileIdentity> IdentityOfHandle(void *handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(static_cast<HANDLE>(handle), &info)) return std::nullopt;
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, as moving a 32-bit value by 32 bits is undefined:
    // high 1 and low 5 give 4294967301.
    identity.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    identity.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    const std::int64_t ticks = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime);
    // Ticks last 100 ns, so 25000003 of them become 2 seconds and 5000003 * 100 = 500000300
    // nanoseconds.
    identity.modified = {ticks / 10000000, ticks % 10000000 * 100};
    return identity;
}

std::optional<FileIdentity> IdentityOf(const std::string &path) {
    // Asking for attributes only is no read, so it works beside a handle that
    // shares nothing but reading; sharing everything lets that handle be.
    const HANDLE file = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    // Held in a variable so that the handle is closed even when the query fails.
    std::optional<FileIdentity> identity = IdentityOfHandle(file);
    CloseHandle(file);
    return identity;
}

bool IsSameFile(const std::string &path, const FileIdentity &identity) {
    const std::optional<FileIdentity> now = IdentityOf(path);
    return now && *now == identity;
}

}  // namespace host
