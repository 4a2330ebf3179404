// The constant pose, built field by field and independently of the module,
// and a comparison that names the first field that differs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "runtime/records.h"

inline vr::DriverPose_t ExpectedPose() {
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

namespace expected_pose_detail {
struct Field {
    const char *name;
    std::size_t offset;
    std::size_t size;
};
#define ZENDREL_POSE_FIELD(name) Field{#name, offsetof(vr::DriverPose_t, name), sizeof(vr::DriverPose_t::name)}
// In record order; together they cover every byte, as the record has no padding.
inline constexpr Field kPoseFields[] = {
    ZENDREL_POSE_FIELD(poseTimeOffset),           ZENDREL_POSE_FIELD(qWorldFromDriverRotation),
    ZENDREL_POSE_FIELD(vecWorldFromDriverTranslation), ZENDREL_POSE_FIELD(qDriverFromHeadRotation),
    ZENDREL_POSE_FIELD(vecDriverFromHeadTranslation), ZENDREL_POSE_FIELD(vecPosition),
    ZENDREL_POSE_FIELD(vecVelocity),              ZENDREL_POSE_FIELD(vecAcceleration),
    ZENDREL_POSE_FIELD(qRotation),                ZENDREL_POSE_FIELD(vecAngularVelocity),
    ZENDREL_POSE_FIELD(vecAngularAcceleration),   ZENDREL_POSE_FIELD(result),
    ZENDREL_POSE_FIELD(poseIsValid),              ZENDREL_POSE_FIELD(willDriftInYaw),
    ZENDREL_POSE_FIELD(shouldApplyHeadModel),     ZENDREL_POSE_FIELD(deviceIsConnected),
};
#undef ZENDREL_POSE_FIELD

constexpr std::size_t CoveredBytes() {
    std::size_t covered = 0;
    for (const Field &field : kPoseFields) covered += field.size;
    return covered;
}
static_assert(CoveredBytes() == sizeof(vr::DriverPose_t), "a field of the pose is left out");

inline std::string Hex(const unsigned char *bytes, std::size_t size) {
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (std::size_t i = 0; i < size; ++i) out << std::setw(2) << static_cast<int>(bytes[i]);
    return out.str();
}
}  // namespace expected_pose_detail

// Byte for byte, so that a -0.0 for 0.0 or a changed bit in the widened
// float shows; a mismatch names the first field that differs and its bytes.
inline ::testing::AssertionResult SamePose(const vr::DriverPose_t &actual, const vr::DriverPose_t &expected) {
    using namespace expected_pose_detail;
    const auto *a = reinterpret_cast<const unsigned char *>(&actual);
    const auto *e = reinterpret_cast<const unsigned char *>(&expected);
    for (const Field &field : kPoseFields) {
        if (std::memcmp(a + field.offset, e + field.offset, field.size) != 0) {
            return ::testing::AssertionFailure() << "poses differ first in " << field.name << ": bytes "
                                                 << Hex(a + field.offset, field.size) << ", expected "
                                                 << Hex(e + field.offset, field.size);
        }
    }
    return ::testing::AssertionSuccess();
}
