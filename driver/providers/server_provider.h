// The server side of the module: counts frames, creates and announces the one
// controller on the 2001st, and then runs the device's frame every frame.
#pragma once

#include <cstdint>

#include "runtime/server_tracked_device_provider.h"

class CSampleDeviceDriver;

class CServerDriver_Sample final : public vr::IServerTrackedDeviceProvider {
public:
    // Frames that only count; the next one adds the device.
    static constexpr std::int32_t kFramesBeforeDevice = 2000;

    constexpr CServerDriver_Sample() noexcept = default;
    CServerDriver_Sample(const CServerDriver_Sample &) = delete;
    CServerDriver_Sample &operator=(const CServerDriver_Sample &) = delete;

    vr::EVRInitError Init(vr::IDriverLog *pDriverLog, vr::IServerDriverHost *pDriverHost,
                          const char *pchUserDriverConfigDir, const char *pchDriverInstallDir) noexcept override;
    void Cleanup() noexcept override;
    const char *const *GetInterfaceVersions() noexcept override;
    std::uint32_t GetTrackedDeviceCount() noexcept override;
    vr::ITrackedDeviceServerDriver *GetTrackedDeviceDriver(std::uint32_t unWhich) noexcept override;
    vr::ITrackedDeviceServerDriver *FindTrackedDeviceDriver(const char *pchId) noexcept override;
    void RunFrame() noexcept override;
    bool ShouldBlockStandbyMode() noexcept override;
    void EnterStandby() noexcept override;
    void LeaveStandby() noexcept override;

private:
    // A frame before the addition or the first with a new host: counting,
    // adding, announcing, then the device's frame.
    void CountAddOrAnnounceThenRunDevice() noexcept;
    void RunDeviceFrame() noexcept;
    void AddDevice() noexcept;

    CSampleDeviceDriver *device = nullptr;
    vr::IServerDriverHost *host = nullptr;
    bool deviceAdded = false;
    // Stops once the device is added, and saturates while the addition waits
    // for a host, so it can never overflow.
    std::int32_t frameCount = 0;
    // Set when the device has moved to a new host that has not heard of it.
    bool announcePending = false;
};
