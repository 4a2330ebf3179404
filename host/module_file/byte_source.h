// Bytes of a module file, read only through offsets that are checked against
// its size, so that a parser of hostile input cannot read outside it however
// its offsets and counts lie. The same parsers run over a file or a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    virtual std::uint64_t Size() const = 0;

    // Whether the size bytes at offset all lie inside; overflow-safe.
    bool Holds(std::uint64_t offset, std::uint64_t size) const { return offset <= Size() && Size() - offset >= size; }

    // Copies the size bytes at offset; false, with out undefined, when they
    // do not all lie inside or cannot be read.
    bool Read(std::uint64_t offset, void *out, std::size_t size) const {
        return Holds(offset, size) && (size == 0 || ReadInside(offset, out, size));
    }

    // Copies what lies inside of the size bytes at offset; returns how many.
    std::size_t ReadSome(std::uint64_t offset, void *out, std::size_t size) const {
        if (offset >= Size()) return 0;
        const std::uint64_t left = Size() - offset;
        const std::size_t count = left < size ? static_cast<std::size_t>(left) : size;
        return count > 0 && ReadInside(offset, out, count) ? count : 0;
    }

protected:
    // Called only with offset and size inside.
    virtual bool ReadInside(std::uint64_t offset, void *out, std::size_t size) const = 0;
};

// A buffer the caller keeps alive.
class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const void *data, std::size_t size) : data(static_cast<const unsigned char *>(data)), size(size) {}
    std::uint64_t Size() const override { return size; }

private:
    bool ReadInside(std::uint64_t offset, void *out, std::size_t count) const override {
        std::memcpy(out, data + offset, count);
        return true;
    }

    const unsigned char *data;
    std::size_t size;
};

// Both formats store their fields little-endian on every machine this host
// runs on; read byte by byte, so neither alignment nor the host's own order matters.
inline std::uint16_t Le16(const unsigned char *bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline std::uint32_t Le32(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
inline std::uint64_t Le64(const unsigned char *bytes) {
    return static_cast<std::uint64_t>(Le32(bytes)) | static_cast<std::uint64_t>(Le32(bytes + 4)) << 32;
}

}  // namespace host
