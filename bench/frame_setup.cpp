/*
 * Brings the module up to an active device, and supplies the ready-made pose and the table-called
 * frame that its own frame is compared with.
 */
#include "bench/frame_kernels.h"
#include "driver/entry/module_entry.h"
#include "driver/providers/server_provider.h"
#include "runtime/interface_versions.h"

const vr::DriverPose_t kConstantPose = PlainPose();

ActiveModule StartModule(vr::IDriverLog &log, vr::IServerDriverHost &host) {
    ActiveModule module;
    module.provider = static_cast<vr::IServerTrackedDeviceProvider *>(
        HmdDriverFactory(vr::IServerTrackedDeviceProvider_Version, nullptr));
    if (module.provider == nullptr) return module;
    module.provider->Init(&log, &host, "", "");
    // Stops at the first frame that yields a device and gives up after kFramesBeforeDevice + 1
    // frames, leaving device null for the caller to test.
    for (int frame = 0; module.device == nullptr && frame <= CServerDriver_Sample::kFramesBeforeDevice; ++frame) {
        module.provider->RunFrame();
        module.device = module.provider->GetTrackedDeviceDriver(0);
    }
    if (module.device != nullptr) module.device->Activate(kBenchObjectId);
    return module;
}

namespace {
class LimitTableFrame final : public TableFrame {
public:
    void RunFrame() noexcept override { LimitFrame(host, kBenchObjectId); }
    vr::IServerDriverHost *host = nullptr;
};
}  // namespace

TableFrame &LimitThroughTable(vr::IServerDriverHost *host) {
    // One object serves every caller, so a later call redirects references handed out earlier to
    // the new host.
    static LimitTableFrame frame;
    frame.host = host;
    return frame;
}
