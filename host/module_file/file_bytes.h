// A module file read in place: never mapped, since a file cut short would
// fault on the first byte past its end, and never read whole, since it may be
// any size. One small window is kept, as the parsers read mostly in order.
// On Windows the file is opened sharing reading only: while this object
// lives nobody can write to it, replace it or rename it, and the loader,
// which opens for reading and mapping, still can.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/module_file/byte_source.h"
#include "host/module_file/file_check.h"
#include "host/platform/file_identity.h"

namespace host {

class FileBytes final : public ByteSource {
public:
    // Opens path for reading. Only a regular file is taken: reading a pipe or
    // a device could block or never end.
    explicit FileBytes(const std::string &path);
    ~FileBytes() override;
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    // FileProblem::None once open; otherwise why it could not be.
    const FileCheck &Opened() const { return opened; }

    std::uint64_t Size() const override { return size; }

    // The open file's own identity, as of the open; zeros unless Opened() is None.
    const FileIdentity &Identity() const { return identity; }

private:
    bool ReadInside(std::uint64_t offset, void *out, std::size_t count) const override;
    // The platform's read at offset, all of count or false.
    bool ReadFromFile(std::uint64_t offset, void *out, std::size_t count) const;

    static constexpr std::size_t kWindowSize = std::size_t{16} * 1024;

    std::intptr_t handle = -1;
    std::uint64_t size = 0;
    FileIdentity identity;
    FileCheck opened;
    mutable std::array<unsigned char, kWindowSize> window{};
    mutable std::uint64_t windowStart = 0;
    mutable std::size_t windowLength = 0;
};

}  // namespace host
