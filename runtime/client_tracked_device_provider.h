#pragma once

#include <cstdint>

#include "runtime/client_driver_host.h"
#include "runtime/codes.h"
#include "runtime/driver_log.h"
#include "runtime/record_returns.h"
#include "runtime/records.h"

namespace vr {

// The client side of a driver ("IClientTrackedDeviceProvider_003"), from the
// factory and owned by the module until unload. Every operation is
// [runtime-thread]: Init first, Cleanup last, the rest one at a time between
// them. Init MAY come again after Cleanup.
class IClientTrackedDeviceProvider {
public:
    // Either pointer may be null. The two folders are read only during the
    // call. The log and the host stay valid until Cleanup.
    virtual EVRInitError Init(IDriverLog *pDriverLog, IClientDriverHost *pDriverHost,
                              const char *pchUserDriverConfigDir, const char *pchDriverInstallDir) = 0;  // slot 0
    // Once it returns, the module MUST NOT call the log or the host of the
    // last Init.
    virtual void Cleanup() = 0;                                                 // slot 1
    virtual bool BIsHmdPresent(const char *pchUserConfigDir) = 0;               // slot 2
    virtual EVRInitError SetDisplayId(const char *pchDisplayId) = 0;            // slot 3
    // A mesh whose vertices the module owns until unload; a null vertex
    // pointer with 0 triangles means no mesh.
#if VR_EXPLICIT_RECORD_RETURNS
    virtual HiddenAreaMesh_t *GetHiddenAreaMesh(HiddenAreaMesh_t *pResult, EVREye eEye) = 0;  // slot 4
    HiddenAreaMesh_t GetHiddenAreaMesh(EVREye eEye) {
        HiddenAreaMesh_t mesh;
        GetHiddenAreaMesh(&mesh, eEye);
        return mesh;
    }
#else
    virtual HiddenAreaMesh_t GetHiddenAreaMesh(EVREye eEye) = 0;                // slot 4
#endif
    // Returns the bytes of image data written; 0 means there is no image, and
    // then nothing is written. The three sizes are the caller's to fill, never
    // null; pDataBuffer holds unBufferLen bytes and may be null when that is 0.
    virtual std::uint32_t GetMCImage(std::uint32_t *pImgWidth, std::uint32_t *pImgHeight,
                                     std::uint32_t *pChannels, void *pDataBuffer,
                                     std::uint32_t unBufferLen) = 0;            // slot 5
};

}  // namespace vr
