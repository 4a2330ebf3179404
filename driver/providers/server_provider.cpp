#include "driver/providers/server_provider.h"

#include <limits>
#include <new>

#include "driver/device/device_frame.h"
#include "driver/module_log.h"
#include "driver/interface_version_list.h"

namespace {
constexpr char kDeviceSerial[] = "Zendrel";
}

vr::EVRInitError CServerDriver_Sample::Init(vr::IDriverLog *pDriverLog, vr::IServerDriverHost *pDriverHost,
                                            const char * /*pchUserDriverConfigDir*/,
                                            const char * /*pchDriverInstallDir*/) noexcept {
    WriteDriverLog("Init called\n");
    host = pDriverHost;
    if (device != nullptr && device->Host() != pDriverHost) {
        // A new server side: the old host may already be freed, so the device
        // leaves it now and is announced to the new one on the next frame.
        device->MoveToHost(pDriverHost);
        announcePending = pDriverHost != nullptr;
    }
    AttachDriverLog(pDriverLog);
    return vr::VRInitError_None;
}

void CServerDriver_Sample::Cleanup() noexcept { DetachDriverLog(); }

const char *const *CServerDriver_Sample::GetInterfaceVersions() noexcept { return kInterfaceVersions; }

std::uint32_t CServerDriver_Sample::GetTrackedDeviceCount() noexcept {
    WriteDriverLog("GetTrackedDeviceCount\n");
    if (device == nullptr) return 0;
    WriteDriverLog("GetTrackedDeviceCount returned 1\n");
    return 1;
}

vr::ITrackedDeviceServerDriver *CServerDriver_Sample::GetTrackedDeviceDriver(std::uint32_t /*unWhich*/) noexcept {
    WriteDriverLog("GetTrackedDeviceDriver\n");
    return device;
}

vr::ITrackedDeviceServerDriver *CServerDriver_Sample::FindTrackedDeviceDriver(const char * /*pchId*/) noexcept {
    WriteDriverLog("FindTrackedDeviceDriver\n");
    return device;
}

ZENDREL_ALWAYS_INLINE void CServerDriver_Sample::RunDeviceFrame() noexcept {
    // The device's host is the provider's host, moved along with it by Init;
    // a null one is never called.
    if (device != nullptr && host != nullptr) device->RunFrameExpectingHost(host);
}

// Kept out of line and away from the hot code, so that the frame that runs
// every time keeps none of its registers and fetches none of its lines.
ZENDREL_RARELY_RUN void CServerDriver_Sample::CountAddOrAnnounceThenRunDevice() noexcept {
    if (!deviceAdded) {
        if (frameCount < std::numeric_limits<std::int32_t>::max()) ++frameCount;
        // Without a host there is nobody to announce to: the addition waits.
        if (frameCount > kFramesBeforeDevice && host != nullptr) AddDevice();
    } else if (announcePending) {
        announcePending = false;
        host->TrackedDeviceAdded(kDeviceSerial);
    }
    RunDeviceFrame();
}

ZENDREL_FRAME_PATH void CServerDriver_Sample::RunFrame() noexcept {
    if (ZENDREL_RARELY(!deviceAdded) || ZENDREL_RARELY(announcePending)) return CountAddOrAnnounceThenRunDevice();
    RunDeviceFrame();
}

void CServerDriver_Sample::AddDevice() noexcept {
    deviceAdded = true;
    WriteDriverLog("Adding virtual device\n");
    device = new (std::nothrow) CSampleDeviceDriver(host);
    if (device == nullptr) {
        // No retry: the runtime simply sees no device for this load.
        WriteDriverLog("Could not create the virtual device: out of memory\n");
        return;
    }
    // Recorded first, so that lookups made during the announcement find it.
    host->TrackedDeviceAdded(kDeviceSerial);
}

bool CServerDriver_Sample::ShouldBlockStandbyMode() noexcept { return false; }

void CServerDriver_Sample::EnterStandby() noexcept {}

void CServerDriver_Sample::LeaveStandby() noexcept {}
