// A caller's buffer with guard bytes on both sides: a write outside the size
// handed to the module shows as a changed guard, and a write inside it as a
// changed fill. Guard and fill differ, so a stray copy of the fill is seen too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class GuardedBuffer {
public:
    static constexpr char kFill = '\x5A';
    static constexpr char kGuard = '\xA5';
    static constexpr std::size_t kGuardSize = 16;

    explicit GuardedBuffer(std::size_t size)
        : size(size), bytes(std::string(kGuardSize, kGuard) + std::string(size, kFill) + std::string(kGuardSize, kGuard)) {}

    // Never null, even for a size of 0: the guard after it starts there.
    char *Data() { return &bytes[kGuardSize]; }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(size); }

    bool GuardsIntact() const {
        for (std::size_t i = 0; i < kGuardSize; ++i) {
            if (bytes[i] != kGuard || bytes[kGuardSize + size + i] != kGuard) return false;
        }
        return true;
    }
    // Whether the bytes from index on are as the caller left them.
    bool UntouchedFrom(std::size_t index) const {
        for (std::size_t i = index; i < size; ++i) {
            if (bytes[kGuardSize + i] != kFill) return false;
        }
        return true;
    }
    bool Untouched() const { return GuardsIntact() && UntouchedFrom(0); }
    std::string Contents() const { return bytes.substr(kGuardSize, size); }

private:
    std::size_t size;
    std::string bytes;
};
