// What the ELF and PE readers share: ranges checked in the width of the
// format's own offsets, loaded addresses found in the file, tables walked and
// names read under fixed caps. Memory and time stay small whatever the file
// claims; a real module is far below each cap, and a file beyond them only
// gets a shorter list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/module_file/byte_source.h"
#include "host/module_file/file_check.h"

namespace host::image {

inline constexpr std::uint64_t kMostSymbolsRead = std::uint64_t{1} << 20;
inline constexpr std::size_t kMostNames = 65536;
inline constexpr std::size_t kMostNameLength = 4096;  // longer ones are skipped
inline constexpr std::size_t kMostNameBytes = std::size_t{1} << 20;
// Bytes looked at for names, kept or not: a million symbols that all point
// at the same unending text would otherwise read it a million times.
inline constexpr std::uint64_t kMostBytesScanned = std::uint64_t{16} << 20;

inline FileCheck Problem(FileProblem problem, std::string detail) { return FileCheck{problem, std::move(detail)}; }

inline std::string BitsName(bool wide) { return wide ? "64-bit" : "32-bit"; }

// The last offset a format's offsets of that many bits (32 or 64) can name.
constexpr std::uint64_t LastOffset(unsigned bits) { return bits >= 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1; }

// Whether offset + size stays below 2^bits, as the loader's own arithmetic
// in that width needs: a range that would wrap to a small end is not one.
constexpr bool Reaches(std::uint64_t offset, std::uint64_t size, unsigned bits) {
    return offset <= LastOffset(bits) && size <= LastOffset(bits) - offset;
}

// "bytes A to B", the end written as a bound where it does not fit rather than wrapped.
inline std::string Span(std::uint64_t offset, std::uint64_t size, unsigned bits) {
    const std::string end = Reaches(offset, size, bits) ? std::to_string(offset + size) : "beyond 2^" + std::to_string(bits);
    return "bytes " + std::to_string(offset) + " to " + end;
}

inline FileCheck Truncated(const std::string &what, std::uint64_t offset, std::uint64_t size, unsigned bits,
                           std::uint64_t fileSize) {
    return Problem(FileProblem::NotSharedLibrary, "truncated: " + what + " (" + Span(offset, size, bits) +
                                                      ") ends past the end of the file (" + std::to_string(fileSize) +
                                                      " bytes)");
}

// Nothing when the size bytes at offset lie inside the file and inside what
// the format's offsets reach; otherwise why not. A range past the end of a
// file that is itself beyond that reach (a 32-bit format, a file over 4 GiB)
// is not cut short, so it gets words of its own.
inline FileCheck RangeFault(const ByteSource &bytes, const char *format, const std::string &what, std::uint64_t offset,
                            std::uint64_t size, unsigned bits) {
    if (Reaches(offset, size, bits) && bytes.Holds(offset, size)) return {};
    if (Reaches(offset, size, bits) || bytes.Size() <= LastOffset(bits)) {
        return Truncated(what, offset, size, bits, bytes.Size());
    }
    return Problem(FileProblem::NotSharedLibrary, "not a valid " + std::string(format) + " file (" + what + ", " +
                                                      Span(offset, size, bits) + ", wraps its " +
                                                      std::to_string(bits) + "-bit offsets)");
}

// A stretch of the loaded image and where its bytes lie in the file.
struct Region {
    std::uint64_t address = 0, offset = 0, size = 0;
};

// Loaded addresses as file offsets, through a format's regions (segments or
// sections). Regions whose address or file range would wrap in the format's
// width are left out, so every offset found, plus what follows it, is a
// plain sum that no later arithmetic can wrap.
template <std::size_t Most>
class AddressMap {
public:
    explicit AddressMap(unsigned bits) : bits(bits) {}

    void Add(const Region &region) {
        if (count < regions.size() && Reaches(region.offset, region.size, bits) &&
            Reaches(region.address, region.size, bits)) {
            regions[count++] = region;
        }
    }

    // The file offset of address and how many bytes of its region follow it; false when no region holds it.
    bool Find(std::uint64_t address, std::uint64_t &offset, std::uint64_t &left) const {
        for (std::size_t index = 0; index < count; ++index) {
            const Region &region = regions[index];
            if (address >= region.address && address - region.address < region.size) {
                offset = region.offset + (address - region.address);
                left = region.size - (address - region.address);
                return true;
            }
        }
        return false;
    }

private:
    std::array<Region, Most> regions{};
    std::size_t count = 0;
    unsigned bits;
};

// Calls visit(index, record) for the records of Size bytes at offset, as many
// as left bytes hold and at most most of them, and stops at the first that
// cannot be read or when visit returns false. With offset and left from an
// AddressMap, no record's offset wraps.
template <std::size_t Size, class Visit>
void WalkTable(const ByteSource &bytes, std::uint64_t offset, std::uint64_t left, std::uint64_t most, Visit visit) {
    const std::uint64_t count = std::min(left / Size, most);
    unsigned char record[Size];
    for (std::uint64_t index = 0; index < count; ++index) {
        if (!bytes.Read(offset + index * Size, record, Size) || !visit(index, static_cast<const unsigned char *>(record))) {
            return;
        }
    }
}

// Reads the zero-terminated text at offset, which must end within limit
// bytes and within kMostNameLength; false, with text undefined, when it does
// not. Counts the bytes it looked at in scanned.
inline bool ReadName(const ByteSource &source, std::uint64_t offset, std::uint64_t limit, std::string &text,
                     std::uint64_t &scanned) {
    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(limit, kMostNameLength + 1));
    text.clear();
    char chunk[256];
    while (text.size() < most) {
        const std::size_t want = std::min(sizeof chunk, most - text.size());
        const std::size_t got = source.ReadSome(offset + text.size(), chunk, want);
        if (got == 0) return false;
        scanned += got;
        const void *end = std::memchr(chunk, '\0', got);
        if (end != nullptr) {
            text.append(chunk, static_cast<std::size_t>(static_cast<const char *>(end) - chunk));
            return text.size() <= kMostNameLength;
        }
        text.append(chunk, got);
    }
    return false;
}

// Names read from hostile bytes, under the caps above, each kept as an
// Entry made of the name and what the caller adds (a symbol's binding).
template <typename Entry>
class NameListOf {
public:
    // Whether more names are taken.
    bool Open() const { return entries.size() < kMostNames && bytes < kMostNameBytes && scanned < kMostBytesScanned; }

    // Adds the zero-terminated name at offset, which must end within limit
    // bytes; an empty one, or one that does not end there, is skipped.
    template <typename... Rest>
    void AddAt(const ByteSource &source, std::uint64_t offset, std::uint64_t limit, Rest... rest) {
        if (!Open()) return;
        std::string name;
        if (!ReadName(source, offset, limit, name, scanned) || name.empty()) return;
        bytes += name.size();
        entries.push_back(Entry{std::move(name), rest...});
    }

    // Sorted, each once.
    std::vector<Entry> Take() {
        std::sort(entries.begin(), entries.end());
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        return std::move(entries);
    }

private:
    std::vector<Entry> entries;
    std::size_t bytes = 0;
    std::uint64_t scanned = 0;
};
using NameList = NameListOf<std::string>;

}  // namespace host::image
