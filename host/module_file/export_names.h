// Collects exported names read from hostile bytes under fixed caps, so that
// memory and time stay small whatever the file claims; a real module is far
// below each cap, and a file beyond them only gets a shorter list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/module_file/byte_source.h"

namespace host {

inline constexpr std::uint64_t kMostSymbolsRead = std::uint64_t{1} << 20;
inline constexpr std::size_t kMostNames = 65536;
inline constexpr std::size_t kMostNameLength = 4096;  // longer ones are skipped
inline constexpr std::size_t kMostNameBytes = std::size_t{1} << 20;
// Bytes looked at for names, kept or not: a million symbols that all point
// at the same unending text would otherwise read it a million times.
inline constexpr std::uint64_t kMostBytesScanned = std::uint64_t{16} << 20;

class ExportNames {
public:
    // Whether more names are taken.
    bool Open() const { return names.size() < kMostNames && bytes < kMostNameBytes && scanned < kMostBytesScanned; }

    // Adds the zero-terminated name at offset, which must end within limit
    // bytes; an empty one, or one that does not end there, is skipped.
    void AddAt(const ByteSource &source, std::uint64_t offset, std::uint64_t limit) {
        if (!Open()) return;
        const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(limit, kMostNameLength + 1));
        std::string name;
        char chunk[256];
        while (name.size() < most) {
            const std::size_t want = std::min(sizeof chunk, most - name.size());
            const std::size_t got = source.ReadSome(offset + name.size(), chunk, want);
            if (got == 0) return;
            scanned += got;
            const void *end = std::memchr(chunk, '\0', got);
            if (end != nullptr) {
                name.append(chunk, static_cast<std::size_t>(static_cast<const char *>(end) - chunk));
                if (name.empty() || name.size() > kMostNameLength) return;
                bytes += name.size();
                names.push_back(std::move(name));
                return;
            }
            name.append(chunk, got);
        }
    }

    std::vector<std::string> Take() {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return std::move(names);
    }

private:
    std::vector<std::string> names;
    std::size_t bytes = 0;
    std::uint64_t scanned = 0;
};

}  // namespace host
