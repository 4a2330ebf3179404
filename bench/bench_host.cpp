#include "bench/bench_host.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

bool BenchHost::TrackedDeviceAdded(const char * /*pchDeviceSerialNumber*/) { return true; }

// Written in assembly so that whichever compiler builds the benchmark, every
// module meets the same reads: seventeen 16-byte loads and one 8-byte load, in
// the record's order, summed into two accumulators. Left to itself one
// compiler reads 16 bytes at a time and the other 8, and even intrinsics get
// their loads and adds reordered differently by each.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZENDREL_READ(accumulator, offset) \
    "movdqu " #offset "(%[pose]), %[load]\n\tpaddq %[load], %[" #accumulator "]\n\t"

void BenchHost::TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) {
    static_assert(sizeof newPose == 280);
    std::uint64_t total, id64;
    __m128i even, odd, load;
    asm("pxor %[even], %[even]\n\t"
        "pxor %[odd], %[odd]\n\t"
        ZENDREL_READ(even, 0) ZENDREL_READ(odd, 16) ZENDREL_READ(even, 32) ZENDREL_READ(odd, 48)
        ZENDREL_READ(even, 64) ZENDREL_READ(odd, 80) ZENDREL_READ(even, 96) ZENDREL_READ(odd, 112)
        ZENDREL_READ(even, 128) ZENDREL_READ(odd, 144) ZENDREL_READ(even, 160) ZENDREL_READ(odd, 176)
        ZENDREL_READ(even, 192) ZENDREL_READ(odd, 208) ZENDREL_READ(even, 224) ZENDREL_READ(odd, 240)
        ZENDREL_READ(even, 256)
        "movq 272(%[pose]), %[load]\n\t"
        "paddq %[load], %[odd]\n\t"
        "paddq %[odd], %[even]\n\t"
        "pshufd $0xee, %[even], %[load]\n\t"
        "paddq %[load], %[even]\n\t"
        "movq %[even], %[total]\n\t"
        "movl %[id], %k[id64]\n\t"
        "addq %[id64], %[total]\n\t"
        "addq %[total], %[sum]"
        : [total] "=&r"(total), [id64] "=&r"(id64), [even] "=&x"(even), [odd] "=&x"(odd), [load] "=&x"(load),
          [sum] "+m"(sum)
        : [pose] "r"(&newPose), [id] "r"(unWhichDevice),
          "m"(*reinterpret_cast<const unsigned char(*)[sizeof newPose]>(&newPose)));
}
#undef ZENDREL_READ
#else
void BenchHost::TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&newPose);
    std::uint64_t total = unWhichDevice;
    for (std::size_t at = 0; at < sizeof newPose; at += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        total += word;
    }
    sum += total;
}
#endif

bool CopyingHost::TrackedDeviceAdded(const char * /*pchDeviceSerialNumber*/) { return true; }

void CopyingHost::TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) {
    lastId = unWhichDevice;
    std::memcpy(&lastPose, &newPose, sizeof lastPose);
    ++reports;
}

void BenchLog::Log(const char *pchLogMessage) { characters += std::strlen(pchLogMessage); }
