/*
 * Takes a file's identity from stat and compares it with one taken earlier, where every field has
 * to agree.
 */
#include "host/platform/file_identity.h"

#include <sys/stat.h>

namespace host {

FileIdentity IdentityOfStat(const void *stat) {
    const auto &info = *static_cast<const struct stat *>(stat);
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified = {static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
    // Unlike st_mtim, st_ctim cannot be set back through utimensat, and a change of mode or owner
    // moves it too.
    identity.changed = {static_cast<std::int64_t>(info.st_ctim.tv_sec), static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
    return identity;
}

std::optional<FileIdentity> IdentityOfHandle(void *) { return std::nullopt; }

std::optional<FileIdentity> IdentityOf(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return IdentityOfStat(&info);
}

bool IsSameFile(const std::string &path, const FileIdentity &identity) {
    const std::optional<FileIdentity> now = IdentityOf(path);
    // A path that stat fails on, such as a dangling link, counts as not the same file.
    return now && *now == identity;
}

}  // namespace host
