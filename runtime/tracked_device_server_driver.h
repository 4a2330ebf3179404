#pragma once

#include <cstdint>

#include "runtime/codes.h"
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
    virtual DriverPose_t GetPose() = 0;                                                     // slot 5
    virtual bool GetBoolTrackedDeviceProperty(ETrackedDeviceProperty prop,
                                              ETrackedPropertyError *pError) = 0;           // slot 6
    virtual float GetFloatTrackedDeviceProperty(ETrackedDeviceProperty prop,
                                                ETrackedPropertyError *pError) = 0;         // slot 7
    virtual std::int32_t GetInt32TrackedDeviceProperty(ETrackedDeviceProperty prop,
                                                       ETrackedPropertyError *pError) = 0;  // slot 8
    virtual std::uint64_t GetUint64TrackedDeviceProperty(ETrackedDeviceProperty prop,
                                                         ETrackedPropertyError *pError) = 0;  // slot 9
    virtual HmdMatrix34_t GetMatrix34TrackedDeviceProperty(ETrackedDeviceProperty prop,
                                                           ETrackedPropertyError *pError) = 0;  // slot 10
    virtual std::uint32_t GetStringTrackedDeviceProperty(ETrackedDeviceProperty prop, char *pchValue,
                                                         std::uint32_t unBufferSize,
                                                         ETrackedPropertyError *pError) = 0;  // slot 11
};

}  // namespace vr
