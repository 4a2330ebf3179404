/*
 * Serves reads of up to 16 KiB from one window, refilled from the requested offset when it misses,
 * and passes larger ones straight to ReadFromFile.
 */
#include "host/module_file/file_bytes.h"

#include <algorithm>
#include <cstring>

namespace host {

bool FileBytes::ReadInside(std::uint64_t offset, void *out, std::size_t count) const {
    if (count > kWindowSize) return ReadFromFile(offset, out, count);
    if (offset < windowStart || offset - windowStart > windowLength || windowLength - (offset - windowStart) < count) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, size - offset));
        // Emptied first, since a failed read may leave the buffer partly overwritten.
        windowLength = 0;
        if (!ReadFromFile(offset, window.data(), length)) return false;
        windowStart = offset;
        windowLength = length;
    }
    std::memcpy(out, window.data() + (offset - windowStart), count);
    return true;
}

}  // namespace host
