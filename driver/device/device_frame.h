// The device's frame, kept where the server provider's frame can take it in
// whole: with one function on the hot path, a frame that finds the caches
// cold fetches the fewest lines of code, in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "driver/device/sample_device_driver.h"
#include "runtime/records.h"

#if defined(__GNUC__)
#define ZENDREL_ALWAYS_INLINE [[gnu::always_inline]] inline
#define ZENDREL_RARELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#define ZENDREL_RARELY_RUN __attribute__((noinline, cold))
// The optimiser forgets where the value came from, and so cannot replace it
// with another it knows to be equal.
#define ZENDREL_FORGET_ORIGIN(value) asm("" : "+r"(value))
#else
#define ZENDREL_ALWAYS_INLINE inline
#define ZENDREL_RARELY(condition) (condition)
#define ZENDREL_RARELY_RUN
#define ZENDREL_FORGET_ORIGIN(value) static_cast<void>(value)
#endif

// The frame's code, placed in one section of its own in the hot part of the
// text, away from the code that runs once.
#if defined(__ELF__) && defined(__GNUC__)
#define ZENDREL_FRAME_PATH __attribute__((section(".text.hot.zendrel_frame")))
#else
#define ZENDREL_FRAME_PATH
#endif

namespace device_pose {

// The single-precision value nearest to 0.016 s, widened: the bits the runtime
// has always been given, not the double nearest to 0.016.
inline constexpr double kPoseTimeOffset = static_cast<double>(0.016f);

inline constexpr vr::HmdQuaternion_t kIdentity{1.0, 0.0, 0.0, 0.0};

// Every byte of the record is written, zeros too (it has no padding), with no
// clear first: a clear becomes a 280-byte string fill that costs more than the
// rest of the frame together. With SSE2 (the 64-bit baseline) the record goes
// out as seventeen 16-byte stores and one 8-byte store, each covering exactly
// the bytes that a reader's 16-byte load takes, so every load is fed straight
// from one store. Written field by field, one compiler splits the 16-byte
// stores at field edges and the other at the record's 4-byte alignment, and a
// load that straddles two stores waits for both to reach the cache.
inline void Write(vr::DriverPose_t &pose) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    static_assert(sizeof(vr::DriverPose_t) == 17 * sizeof(__m128i) + sizeof(std::uint64_t));
    static_assert(offsetof(vr::DriverPose_t, qWorldFromDriverRotation) == sizeof(double));
    static_assert(offsetof(vr::DriverPose_t, qDriverFromHeadRotation) == 4 * sizeof(__m128i));
    static_assert(offsetof(vr::DriverPose_t, qRotation) == 12 * sizeof(__m128i));
    static_assert(offsetof(vr::DriverPose_t, result) == 17 * sizeof(__m128i));
    static_assert(offsetof(vr::DriverPose_t, deviceIsConnected) == 17 * sizeof(__m128i) + 7);
    // result, then poseIsValid, willDriftInYaw, shouldApplyHeadModel and
    // deviceIsConnected, one byte each, little-endian.
    constexpr std::uint64_t kTail = std::uint64_t{vr::TrackingResult_Running_OK} | std::uint64_t{1} << 32 |
                                     std::uint64_t{0} << 40 | std::uint64_t{0} << 48 | std::uint64_t{1} << 56;
    auto *at = reinterpret_cast<__m128i *>(&pose);
    const __m128i zero = _mm_setzero_si128();
    // w of a quaternion first, then its x.
    const __m128i identity = _mm_castpd_si128(_mm_set_pd(0.0, kIdentity.w));
    // poseTimeOffset, then w of qWorldFromDriverRotation.
    _mm_storeu_si128(at + 0, _mm_castpd_si128(_mm_set_pd(kIdentity.w, kPoseTimeOffset)));
    _mm_storeu_si128(at + 1, zero);
    _mm_storeu_si128(at + 2, zero);
    _mm_storeu_si128(at + 3, zero);
    _mm_storeu_si128(at + 4, identity);
    // One by one: as a loop, one compiler turns the zeros into a string fill.
    _mm_storeu_si128(at + 5, zero);
    _mm_storeu_si128(at + 6, zero);
    _mm_storeu_si128(at + 7, zero);
    _mm_storeu_si128(at + 8, zero);
    _mm_storeu_si128(at + 9, zero);
    _mm_storeu_si128(at + 10, zero);
    _mm_storeu_si128(at + 11, zero);
    _mm_storeu_si128(at + 12, identity);
    _mm_storeu_si128(at + 13, zero);
    _mm_storeu_si128(at + 14, zero);
    _mm_storeu_si128(at + 15, zero);
    _mm_storeu_si128(at + 16, zero);
    _mm_storel_epi64(at + 17, _mm_set_epi64x(0, static_cast<long long>(kTail)));
#else
    const auto setZero = [](double(&vector)[3]) {
        vector[0] = 0.0;
        vector[1] = 0.0;
        vector[2] = 0.0;
    };
    pose.poseTimeOffset = kPoseTimeOffset;
    pose.qWorldFromDriverRotation = kIdentity;
    setZero(pose.vecWorldFromDriverTranslation);
    pose.qDriverFromHeadRotation = kIdentity;
    setZero(pose.vecDriverFromHeadTranslation);
    setZero(pose.vecPosition);
    setZero(pose.vecVelocity);
    setZero(pose.vecAcceleration);
    pose.qRotation = kIdentity;
    setZero(pose.vecAngularVelocity);
    setZero(pose.vecAngularAcceleration);
    pose.result = vr::TrackingResult_Running_OK;
    pose.poseIsValid = true;
    pose.willDriftInYaw = false;
    pose.shouldApplyHeadModel = false;
    pose.deviceIsConnected = true;
#endif
}

}  // namespace device_pose

ZENDREL_ALWAYS_INLINE void CSampleDeviceDriver::RunFrameExpectingHost(vr::IServerDriverHost *expectedHost) noexcept {
    // Read once: the id tested is the id reported.
    const std::uint32_t id = objectId.load(std::memory_order_relaxed);
    if (id == kInvalidObjectId) return;
    // Aligned, so that the 16-byte stores never cross a cache line.
    alignas(16) vr::DriverPose_t pose;
    device_pose::Write(pose);
    // Taken from the guess, which the caller already holds, while the test
    // waits for the device's own host: the host's call need not wait.
    vr::IServerDriverHost *target = expectedHost;
    if (ZENDREL_RARELY(host != expectedHost)) {
        target = host;
    } else {
        ZENDREL_FORGET_ORIGIN(target);
    }
    target->TrackedDevicePoseUpdated(id, pose);
}
