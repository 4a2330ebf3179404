// Records that cross the boundary, laid out exactly as the runtime publishes
// them: packed to 4 on Linux and macOS, to 8 on Windows. The asserts below make
// a layout slip a build failure instead of a corrupted pose in the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/codes.h"
#include "runtime/module_local.h"

namespace vr {

#if defined(_WIN32)
#pragma pack(push, 8)
#else
#pragma pack(push, 4)
#endif

struct HmdQuaternion_t {
    double w, x, y, z;
};

struct HmdMatrix34_t {
    float m[3][4];
};

struct HmdVector2_t {
    float v[2];
};

struct HiddenAreaMesh_t {
    const HmdVector2_t *pVertexData;
    std::uint32_t unTriangleCount;
};

inline constexpr std::uint32_t VR_MODULE_LOCAL k_unControllerStateAxisCount = 5;

struct VRControllerAxis_t {
    float x, y;
};

struct VRControllerState_t {
    std::uint32_t unPacketNum;
    std::uint64_t ulButtonPressed;
    std::uint64_t ulButtonTouched;
    VRControllerAxis_t rAxis[k_unControllerStateAxisCount];
};

struct DriverPose_t {
    double poseTimeOffset;
    HmdQuaternion_t qWorldFromDriverRotation;
    double vecWorldFromDriverTranslation[3];
    HmdQuaternion_t qDriverFromHeadRotation;
    double vecDriverFromHeadTranslation[3];
    double vecPosition[3];
    double vecVelocity[3];
    double vecAcceleration[3];
    HmdQuaternion_t qRotation;
    double vecAngularVelocity[3];
    double vecAngularAcceleration[3];
    ETrackingResult result;
    bool poseIsValid;
    bool willDriftInYaw;
    bool shouldApplyHeadModel;
    bool deviceIsConnected;
};

#pragma pack(pop)

static_assert(sizeof(HmdQuaternion_t) == 32);
static_assert(sizeof(HmdMatrix34_t) == 48);
static_assert(sizeof(HmdVector2_t) == 8);
static_assert(sizeof(VRControllerAxis_t) == 8);

#if defined(_WIN32)
static_assert(sizeof(HiddenAreaMesh_t) == 16);
static_assert(sizeof(VRControllerState_t) == 64);
static_assert(offsetof(VRControllerState_t, ulButtonPressed) == 8);
static_assert(offsetof(VRControllerState_t, ulButtonTouched) == 16);
static_assert(offsetof(VRControllerState_t, rAxis) == 24);
#else
static_assert(sizeof(HiddenAreaMesh_t) == 12);
static_assert(sizeof(VRControllerState_t) == 60);
static_assert(offsetof(VRControllerState_t, ulButtonPressed) == 4);
static_assert(offsetof(VRControllerState_t, ulButtonTouched) == 12);
static_assert(offsetof(VRControllerState_t, rAxis) == 20);
#endif
static_assert(offsetof(HiddenAreaMesh_t, unTriangleCount) == sizeof(void *));
static_assert(offsetof(VRControllerState_t, unPacketNum) == 0);

// The pose has no padding on either platform: every field sits at a multiple
// of its own size, so both packings give the same 280 bytes.
static_assert(sizeof(DriverPose_t) == 280);
static_assert(offsetof(DriverPose_t, poseTimeOffset) == 0);
static_assert(offsetof(DriverPose_t, qWorldFromDriverRotation) == 8);
static_assert(offsetof(DriverPose_t, vecWorldFromDriverTranslation) == 40);
static_assert(offsetof(DriverPose_t, qDriverFromHeadRotation) == 64);
static_assert(offsetof(DriverPose_t, vecDriverFromHeadTranslation) == 96);
static_assert(offsetof(DriverPose_t, vecPosition) == 120);
static_assert(offsetof(DriverPose_t, vecVelocity) == 144);
static_assert(offsetof(DriverPose_t, vecAcceleration) == 168);
static_assert(offsetof(DriverPose_t, qRotation) == 192);
static_assert(offsetof(DriverPose_t, vecAngularVelocity) == 224);
static_assert(offsetof(DriverPose_t, vecAngularAcceleration) == 248);
static_assert(offsetof(DriverPose_t, result) == 272);
static_assert(offsetof(DriverPose_t, poseIsValid) == 276);
static_assert(offsetof(DriverPose_t, willDriftInYaw) == 277);
static_assert(offsetof(DriverPose_t, shouldApplyHeadModel) == 278);
static_assert(offsetof(DriverPose_t, deviceIsConnected) == 279);

}  // namespace vr
