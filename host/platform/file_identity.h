// Which file a path named when the host read it, so that a later load can
// tell it reached that very file and not one put in its place since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    bool operator==(const FileTime &other) const { return seconds == other.seconds && nanoseconds == other.nanoseconds; }
    bool operator!=(const FileTime &other) const { return !(*this == other); }
};

// POSIX: st_dev, st_ino, st_size, st_mtim and st_ctim. Windows: the volume's
// serial number, the file index, the size and the last write time (since
// 1601); changed stays zero there, as a file held open without write or
// delete sharing cannot change.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    FileTime modified;
    FileTime changed;

    bool operator==(const FileIdentity &other) const {
        return device == other.device && file == other.file && size == other.size && modified == other.modified &&
               changed == other.changed;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// POSIX: the identity of a file as fstat or stat gave it (a struct stat).
// Windows: as GetFileInformationByHandle gave it, for a handle. Declared
// opaque so that this header needs neither platform's headers.
FileIdentity IdentityOfStat(const void *stat);
std::optional<FileIdentity> IdentityOfHandle(void *handle);

// The identity of the file path names now, following links as the loader
// does; nothing when it cannot be read. Never opens the file for reading,
// so it works on Windows while a ModuleFile holds it.
std::optional<FileIdentity> IdentityOf(const std::string &path);

// Whether path still names the file of that identity: false once the file
// was replaced, renamed away, written to or removed.
bool IsSameFile(const std::string &path, const FileIdentity &identity);

}  // namespace host
