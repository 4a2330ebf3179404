/*
 * Opens a module file through POSIX calls and reads it with pread, which takes its own offset and
 * leaves the descriptor's position alone. A failure in the constructor is kept in opened, and
 * ReadFromFile then refuses every read.
 */
#include "host/module_file/file_bytes.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

FileBytes::FileBytes(const std::string &path) {
    // Not blocking, so that opening a pipe that nobody writes to returns at once.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        opened = {FileProblem::Unreadable,
                  errno == ENOENT ? "no such file" : std::string("cannot open it: ") + std::strerror(errno)};
        return;
    }
    // Stored before the checks below, so the destructor closes the descriptor even when the file
    // is refused.
    handle = fd;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        opened = {FileProblem::Unreadable, std::string("cannot open it: ") + std::strerror(errno)};
    } else if (!S_ISREG(info.st_mode)) {
        opened = {FileProblem::NotSharedLibrary, "not a regular file"};
    } else {
        size = static_cast<std::uint64_t>(info.st_size);
        identity = IdentityOfStat(&info);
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
        // Interrupted by a signal before any byte arrived, so the same range is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the file shrank under us
        // A read may come back short: with 4096 of 16384 bytes got, the next round asks for 12288
        // at offset + 4096.
        at += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace host
