// The constant pose, built field by field and independently of the module.
#pragma once

#include <cstring>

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

inline bool SameBytes(const vr::DriverPose_t &a, const vr::DriverPose_t &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
