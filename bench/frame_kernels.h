// What one server frame does, several ways, each handing one pose report to
// a host: the module's own frame as the runtime calls it, the fastest record
// the baseline instruction set can build, the same record built plainly, and
// the host's call alone.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/records.h"
#include "runtime/server_driver_host.h"
#include "runtime/server_tracked_device_provider.h"

inline constexpr std::uint32_t kBenchObjectId = 7;

// The pose built once, outside any timing, in another translation unit.
extern const vr::DriverPose_t kConstantPose;

struct ActiveModule {
    vr::IServerTrackedDeviceProvider *provider = nullptr;
    vr::ITrackedDeviceServerDriver *device = nullptr;
};

// The module's server provider from its factory, started with log and host
// and run until its device exists, which is then active under
// kBenchObjectId. Called again with another host, it moves the device there.
// A null provider or device when the module did not get that far.
ActiveModule StartModule(vr::IDriverLog &log, vr::IServerDriverHost &host);

// The limit below, entered the way the runtime enters the module's frame:
// through one table call into another translation unit. What that call alone
// adds to the limit is the part of the frame's cost no code inside it can save.
class TableFrame {
public:
    virtual void RunFrame() noexcept = 0;
};
TableFrame &LimitThroughTable(vr::IServerDriverHost *host);

// Always inlined: a frame that called it would pay a call and return that the
// module does not.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline void LimitFrame(vr::IServerDriverHost *host, std::uint32_t id) {
    alignas(16) vr::DriverPose_t pose;
#if defined(__SSE2__)
    // Seventeen aligned 16-byte stores, mostly of one zeroed register, and one
    // 8-byte store: the fewest stores that write 280 bytes without vectors
    // wider than the module may assume.
    constexpr long long kOffsetBits = 0x3F90624DE0000000;  // 0.016f widened
    constexpr long long kOneBits = 0x3FF0000000000000;     // 1.0
    // result 200, then poseIsValid, willDriftInYaw, shouldApplyHeadModel, deviceIsConnected
    constexpr long long kTailBits = 0x01000001000000C8;
    static_assert(offsetof(vr::DriverPose_t, qWorldFromDriverRotation) == 8);
    static_assert(offsetof(vr::DriverPose_t, qDriverFromHeadRotation) == 4 * sizeof(__m128i));
    static_assert(offsetof(vr::DriverPose_t, qRotation) == 12 * sizeof(__m128i));
    static_assert(offsetof(vr::DriverPose_t, result) == 17 * sizeof(__m128i));

    auto *at = reinterpret_cast<__m128i *>(&pose);
    const __m128i zero = _mm_setzero_si128();
    const __m128i identity = _mm_set_epi64x(0, kOneBits);
    _mm_store_si128(at + 0, _mm_set_epi64x(kOneBits, kOffsetBits));
    _mm_store_si128(at + 1, zero);
    _mm_store_si128(at + 2, zero);
    _mm_store_si128(at + 3, zero);
    _mm_store_si128(at + 4, identity);
    _mm_store_si128(at + 5, zero);
    _mm_store_si128(at + 6, zero);
    _mm_store_si128(at + 7, zero);
    _mm_store_si128(at + 8, zero);
    _mm_store_si128(at + 9, zero);
    _mm_store_si128(at + 10, zero);
    _mm_store_si128(at + 11, zero);
    _mm_store_si128(at + 12, identity);
    _mm_store_si128(at + 13, zero);
    _mm_store_si128(at + 14, zero);
    _mm_store_si128(at + 15, zero);
    _mm_store_si128(at + 16, zero);
    _mm_storel_epi64(at + 17, _mm_set_epi64x(0, kTailBits));
#else
    std::memcpy(&pose, &kConstantPose, sizeof pose);
#endif
    host->TrackedDevicePoseUpdated(id, pose);
}

// The record built plainly: cleared whole, then the fields that are not zero.
// The benchmark's own, so that no change to a test's oracle moves a figure.
inline vr::DriverPose_t PlainPose() {
    vr::DriverPose_t pose;
    std::memset(&pose, 0, sizeof pose);
    const std::uint64_t offsetBits = 0x3F90624DE0000000u;
    std::memcpy(&pose.poseTimeOffset, &offsetBits, sizeof offsetBits);
    pose.qWorldFromDriverRotation.w = 1.0;
    pose.qDriverFromHeadRotation.w = 1.0;
    pose.qRotation.w = 1.0;
    pose.result = vr::TrackingResult_Running_OK;
    pose.poseIsValid = true;
    pose.deviceIsConnected = true;
    return pose;
}

inline void NaiveFrame(vr::IServerDriverHost *host, std::uint32_t id) {
    const vr::DriverPose_t pose = PlainPose();
    host->TrackedDevicePoseUpdated(id, pose);
}

inline void FloorFrame(vr::IServerDriverHost *host, std::uint32_t id) {
    host->TrackedDevicePoseUpdated(id, kConstantPose);
}
