// The client side of the module: a stub that reports no headset, no display
// and no image, so that the runtime's client side finds an object to talk to.
#pragma once

#include <cstdint>

#include "runtime/client_tracked_device_provider.h"

class CClientDriver_Sample final : public vr::IClientTrackedDeviceProvider {
public:
    constexpr CClientDriver_Sample() noexcept = default;
    CClientDriver_Sample(const CClientDriver_Sample &) = delete;
    CClientDriver_Sample &operator=(const CClientDriver_Sample &) = delete;

    vr::EVRInitError Init(vr::IDriverLog *pDriverLog, vr::IClientDriverHost *pDriverHost,
                          const char *pchUserDriverConfigDir, const char *pchDriverInstallDir) noexcept override;
    void Cleanup() noexcept override;
    bool BIsHmdPresent(const char *pchUserConfigDir) noexcept override;
    vr::EVRInitError SetDisplayId(const char *pchDisplayId) noexcept override;
#if VR_EXPLICIT_RECORD_RETURNS
    using vr::IClientTrackedDeviceProvider::GetHiddenAreaMesh;
    vr::HiddenAreaMesh_t *GetHiddenAreaMesh(vr::HiddenAreaMesh_t *pResult, vr::EVREye eEye) noexcept override;
#else
    vr::HiddenAreaMesh_t GetHiddenAreaMesh(vr::EVREye eEye) noexcept override;
#endif
    std::uint32_t GetMCImage(std::uint32_t *pImgWidth, std::uint32_t *pImgHeight, std::uint32_t *pChannels,
                             void *pDataBuffer, std::uint32_t unBufferLen) noexcept override;

private:
    // Kept for the runtime's sake; nothing here calls it.
    vr::IClientDriverHost *host = nullptr;
};
