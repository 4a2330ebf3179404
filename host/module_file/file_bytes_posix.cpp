#include "host/module_file/file_bytes.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

FileIdentity IdentityOfStat(const struct stat &info) {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified = {static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
    identity.changed = {static_cast<std::int64_t>(info.st_ctim.tv_sec), static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
    return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return IdentityOfStat(info);
}

bool IsSameFile(const std::string &path, const FileIdentity &identity) {
    const std::optional<FileIdentity> now = IdentityOf(path);
    return now && *now == identity;
}

FileBytes::FileBytes(const std::string &path) {
    // Not blocking, so that opening a pipe that nobody writes to returns at once.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        opened = {FileProblem::Unreadable,
                  errno == ENOENT ? "no such file" : std::string("cannot open it: ") + std::strerror(errno)};
        return;
    }
    handle = fd;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        opened = {FileProblem::Unreadable, std::string("cannot open it: ") + std::strerror(errno)};
    } else if (!S_ISREG(info.st_mode)) {
        opened = {FileProblem::NotSharedLibrary, "not a regular file"};
    } else {
        size = static_cast<std::uint64_t>(info.st_size);
        identity = IdentityOfStat(info);
    }
}

FileBytes::~FileBytes() {
    if (handle >= 0) close(static_cast<int>(handle));
}

bool FileBytes::ReadFromFile(std::uint64_t offset, void *out, std::size_t count) const {
    if (opened.problem != FileProblem::None) return false;
    auto *at = static_cast<unsigned char *>(out);
    while (count > 0) {
        const ssize_t got = pread(static_cast<int>(handle), at, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the file shrank under us
        at += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace host
