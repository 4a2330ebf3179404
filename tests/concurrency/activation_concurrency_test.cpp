// Activation and deactivation on one thread while another runs the frames:
// every pose report must carry an id the runtime really gave, never the
// "not active" id, and frames must go on reporting while the device is active.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "driver/device/sample_device_driver.h"
#include "driver/module_log.h"
#include "driver/providers/server_provider.h"
#include "tests/support/expected_pose.h"

namespace {

// The ids handed to Activate; the last one means "not active" and must never
// appear in a report.
constexpr std::array<std::uint32_t, 5> kGivenIds = {0u, 1u, 7u, 0xFFFFFFFEu, CSampleDeviceDriver::kInvalidObjectId};

// Called only from the frame thread; read after it has been joined.
class CheckingHost final : public vr::IServerDriverHost {
public:
    bool TrackedDeviceAdded(const char *) override { return true; }
    void TrackedDevicePoseUpdated(std::uint32_t id, const vr::DriverPose_t &pose) override {
        ++reports;
        lastId = id;
        const bool given = std::find(kGivenIds.begin(), kGivenIds.end() - 1, id) != kGivenIds.end() - 1;
        if (!given) ++badIds;
        if (!SamePose(pose, ExpectedPose())) ++badPoses;
    }
    long reports = 0;
    std::uint32_t lastId = 0;
    long badIds = 0;
    long badPoses = 0;
};

TEST(ActivationUnderThreads, FramesReportOnlyIdsReallyGiven) {
    DetachDriverLog();
    CheckingHost host;
    CServerDriver_Sample provider;
    provider.Init(nullptr, &host, "", "");
    for (int i = 0; i <= CServerDriver_Sample::kFramesBeforeDevice; ++i) provider.RunFrame();
    vr::ITrackedDeviceServerDriver *device = provider.GetTrackedDeviceDriver(0);
    ASSERT_NE(device, nullptr);

    std::atomic<bool> activating{true};
    std::thread frames([&] {
        while (activating.load(std::memory_order_relaxed)) provider.RunFrame();
    });
    std::thread activator([&] {
        for (int round = 0; round < 20000; ++round) {
            device->Activate(kGivenIds[static_cast<std::size_t>(round) % kGivenIds.size()]);
            if (round % 3 == 0) device->Deactivate();
        }
        activating.store(false, std::memory_order_relaxed);
    });
    activator.join();
    frames.join();

    EXPECT_EQ(host.badIds, 0) << "of " << host.reports << " reports";
    EXPECT_EQ(host.badPoses, 0);

    // Settled: the id given last is the one reported, once per frame.
    device->Activate(7);
    const long before = host.reports;
    for (int i = 0; i < 10; ++i) provider.RunFrame();
    EXPECT_EQ(host.reports - before, 10);
    EXPECT_EQ(host.lastId, 7u);
    device->Deactivate();
    provider.RunFrame();
    EXPECT_EQ(host.reports - before, 10);
}

}  // namespace
