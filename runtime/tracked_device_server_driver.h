#pragma once

#include <cstdint>

#include "runtime/codes.h"
#include "runtime/record_returns.h"
#include "runtime/records.h"

namespace vr {

// A tracked device as the runtime sees it ("ITrackedDeviceServerDriver_004").
// Every property query writes its error code through pError, which the caller
// always supplies. String queries return the bytes needed, terminator included.
class ITrackedDeviceServerDriver {
public:
    virtual EVRInitError Activate(std::uint32_t unObjectId) = 0;                            // slot 0
    virtual void Deactivate() = 0;                                                          // slot 1
    virtual void PowerOff() = 0;                                                            // slot 2
    virtual void *GetComponent(const char *pchComponentNameAndVersion) = 0;                 // slot 3
    virtual void DebugRequest(const char *pchRequest, char *pchResponseBuffer,
                              std::uint32_t unResponseBufferSize) = 0;                      // slot 4
#if VR_EXPLICIT_RECORD_RETURNS
    virtual DriverPose_t *GetPose(DriverPose_t *pResult) = 0;                               // slot 5
    DriverPose_t GetPose() {
        DriverPose_t pose;
        GetPose(&pose);
        return pose;
    }
#else
    virtual DriverPose_t GetPose() = 0;                                                     // slot 5
#endif
    virtual bool GetBoolTrackedDeviceProperty(ETrackedDeviceProperty prop,
                                              ETrackedPropertyError *pError) = 0;           // slot 6
    virtual float GetFloatTrackedDeviceProperty(ETrackedDeviceProperty prop,
                                                ETrackedPropertyError *pError) = 0;         // slot 7
    virtual std::int32_t GetInt32TrackedDeviceProperty(ETrackedDeviceProperty prop,
                                                       ETrackedPropertyError *pError) = 0;  // slot 8
    virtual std::uint64_t GetUint64TrackedDeviceProperty(ETrackedDeviceProperty prop,
                                                         ETrackedPropertyError *pError) = 0;  // slot 9
#if VR_EXPLICIT_RECORD_RETURNS
    virtual HmdMatrix34_t *GetMatrix34TrackedDeviceProperty(HmdMatrix34_t *pResult, ETrackedDeviceProperty prop,
                                                            ETrackedPropertyError *pError) = 0;  // slot 10
    HmdMatrix34_t GetMatrix34TrackedDeviceProperty(ETrackedDeviceProperty prop, ETrackedPropertyError *pError) {
        HmdMatrix34_t matrix;
        GetMatrix34TrackedDeviceProperty(&matrix, prop, pError);
        return matrix;
    }
#else
    virtual HmdMatrix34_t GetMatrix34TrackedDeviceProperty(ETrackedDeviceProperty prop,
                                                           ETrackedPropertyError *pError) = 0;  // slot 10
#endif
    virtual std::uint32_t GetStringTrackedDeviceProperty(ETrackedDeviceProperty prop, char *pchValue,
                                                         std::uint32_t unBufferSize,
                                                         ETrackedPropertyError *pError) = 0;  // slot 11
};

}  // namespace vr
