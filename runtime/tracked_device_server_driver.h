#pragma once

#include <cstdint>

#include "runtime/codes.h"
#include "runtime/record_returns.h"
#include "runtime/records.h"

namespace vr {

// A tracked device as the runtime sees it ("ITrackedDeviceServerDriver_004"),
// from the server provider's lookups. The module owns it until unload: the
// runtime MUST NOT delete it, and it outlives the provider's Cleanup. Every
// operation is [runtime-thread] unless marked.
// Every property query writes its error code through pError, which the caller
// always supplies, never null. String queries return the bytes needed,
// terminator included: a buffer too small gets TrackedProp_BufferTooSmall and
// nothing copied in part, and the buffer may be null when its size is 0.
class ITrackedDeviceServerDriver {
public:
    // [within: IServerDriverHost::TrackedDeviceAdded] [overlaps: the server
    // provider's RunFrame] From now until Deactivate, poses go out under
    // unObjectId.
    virtual EVRInitError Activate(std::uint32_t unObjectId) = 0;                            // slot 0
    // [overlaps: the server provider's RunFrame] No pose goes out in a frame
    // that begins after it returns.
    virtual void Deactivate() = 0;                                                          // slot 1
    virtual void PowerOff() = 0;                                                            // slot 2
    // The named interface of the device, owned by it; null for a name it lacks
    // and for a null name.
    virtual void *GetComponent(const char *pchComponentNameAndVersion) = 0;                 // slot 3
    // pchResponseBuffer holds unResponseBufferSize bytes and may be null when
    // that is 0; the answer ends within it.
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
