/*
 * Lets a caller time one call from empty caches and label the figures with the processor they came
 * from. The caller evicts, reads the tick counter on either side of the call, and scales the
 * difference by a tick length measured beforehand. Off x86-64 a tick is one steady clock period,
 * so the same arithmetic still holds.
 */
#include "bench/cold_cache.h"

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

std::size_t EvictionBytes() {
    long lastLevel = -1;
#if defined(_SC_LEVEL3_CACHE_SIZE)
    lastLevel = sysconf(_SC_LEVEL3_CACHE_SIZE);
#endif
    constexpr std::size_t kLeast = std::size_t{64} << 20;
    // sysconf gives 0 or -1 where the size is not known, and the floor then decides. A 16 MiB
    // cache also ends at 64 MiB, a 48 MiB one at 96.
    const std::size_t twice = lastLevel > 0 ? 2 * static_cast<std::size_t>(lastLevel) : 0;
    return twice > kLeast ? twice : kLeast;
}

}  // namespace

void EvictCaches() {
    // Allocated and filled on the first call, then kept, so later calls only read through it.
    static std::vector<unsigned char> buffer(EvictionBytes(), 1);
    constexpr std::size_t kLine = 64;
    unsigned total = 0;
    for (std::size_t at = 0; at < buffer.size(); at += kLine) total += buffer[at];
    // Written back, so that the reads cannot be dropped.
    buffer[total % buffer.size()] = static_cast<unsigned char>(total);
}

std::uint64_t Ticks() noexcept {
#if defined(__x86_64__)
    // Fenced on both sides: the call timed neither starts before the first
    // reading nor is still running at the second.
    _mm_lfence();
    const std::uint64_t ticks = __rdtsc();
    _mm_lfence();
    return ticks;
#else
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

double NanosecondsPerTick() {
#if defined(__x86_64__)
    using Clock = std::chrono::steady_clock;
    // The clock readings enclose the tick readings, an excess that 50 ms makes negligible.
    // 150,000,000 ticks in that time would give a third of a nanosecond each.
    const Clock::time_point start = Clock::now();
    const std::uint64_t first = Ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint64_t last = Ticks();
    const double nanoseconds = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return nanoseconds / static_cast<double>(last - first);
#else
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::duration(1)).count();
#endif
}

std::string ProcessorModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, name, family, model;
    // Without a colon, npos + 1 wraps to 0 and the search starts at the beginning of the line; the
    // npos test then yields an empty string.
    const auto value = [&line] {
        const std::size_t start = line.find_first_not_of(" \t", line.find(':') + 1);
        return line.find(':') == std::string::npos || start == std::string::npos ? std::string() : line.substr(start);
    };
    while (std::getline(cpuinfo, line) && (name.empty() || family.empty() || model.empty())) {
        if (line.rfind("model name", 0) == 0) name = value();
        else if (line.rfind("cpu family", 0) == 0) family = value();
        else if (line.rfind("model", 0) == 0 && line.find("name") == std::string::npos) model = value();
    }
    if (name.empty()) return "unknown";
    if (!family.empty() && !model.empty()) name += " (family " + family + ", model " + model + ")";
    return name;
}
