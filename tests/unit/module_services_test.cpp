#include <gtest/gtest.h>

#include <string>

#include "driver/driver_log.h"
#include "driver/interface_version_list.h"
#include "driver/module_notification.h"
#include "tests/support/recording_log.h"

namespace {

// The sink is module-wide: every test starts and ends with none attached.
class ModuleLog : public ::testing::Test {
protected:
    void SetUp() override { DetachDriverLog(); }
    void TearDown() override { DetachDriverLog(); }
    RecordingLog a, b;
};

TEST_F(ModuleLog, WritesWithoutASinkAreDropped) {
    WriteDriverLog("nobody hears this\n");
    EXPECT_TRUE(HandleModuleNotification(nullptr, 1, nullptr));
    ASSERT_TRUE(AttachDriverLog(&a));
    EXPECT_TRUE(a.Lines().empty());
}

TEST_F(ModuleLog, FirstSinkWinsUntilDetach) {
    EXPECT_TRUE(AttachDriverLog(&a));
    EXPECT_FALSE(AttachDriverLog(&b));
    EXPECT_FALSE(AttachDriverLog(&a)) << "re-attaching the attached sink is refused too";
    WriteDriverLog("one\n");
    DetachDriverLog();
    WriteDriverLog("dropped\n");
    EXPECT_TRUE(AttachDriverLog(&b));
    WriteDriverLog("two\n");
    EXPECT_EQ(a.Lines(), (std::vector<std::string>{"one\n"}));
    EXPECT_EQ(b.Lines(), (std::vector<std::string>{"two\n"}));
}

TEST_F(ModuleLog, NullSinkIsRefusedAndLeavesTheLogEmpty) {
    EXPECT_FALSE(AttachDriverLog(nullptr));
    WriteDriverLog("dropped\n");
    EXPECT_TRUE(AttachDriverLog(&a));
    WriteDriverLog("kept\n");
    EXPECT_EQ(a.Lines(), (std::vector<std::string>{"kept\n"}));
}

TEST_F(ModuleLog, DetachWithNothingAttachedHasNoEffect) {
    DetachDriverLog();
    DetachDriverLog();
    EXPECT_TRUE(AttachDriverLog(&a));
}

TEST_F(ModuleLog, DeliversTheTextUnchangedInOneCall) {
    ASSERT_TRUE(AttachDriverLog(&a));
    WriteDriverLog("GetTrackedDeviceCount returned 1\n");
    ASSERT_EQ(a.Lines().size(), 1u);
    EXPECT_EQ(a.Lines()[0], "GetTrackedDeviceCount returned 1\n");
    EXPECT_EQ(a.Lines()[0].size(), 33u);
}

TEST_F(ModuleLog, FormatsConversionsPrintfStyle) {
    ASSERT_TRUE(AttachDriverLog(&a));
    WriteDriverLog("%s=%d %05.1f %x\n", "frame", 2001, 3.25, 255u);
    EXPECT_EQ(a.Lines(), (std::vector<std::string>{"frame=2001 003.2 ff\n"}));
}

TEST_F(ModuleLog, TextOf1023CharactersArrivesWhole) {
    ASSERT_TRUE(AttachDriverLog(&a));
    const std::string text(1023, 'x');
    WriteDriverLog("%s", text.c_str());
    ASSERT_EQ(a.Lines().size(), 1u);
    EXPECT_EQ(a.Lines()[0], text);
}

TEST_F(ModuleLog, LongerTextIsCutAt1023Characters) {
    ASSERT_TRUE(AttachDriverLog(&a));
    const std::string text = std::string(1023, 'x') + "past the buffer";
    WriteDriverLog("%s", text.c_str());
    ASSERT_EQ(a.Lines().size(), 1u);
    EXPECT_EQ(a.Lines()[0], std::string(1023, 'x'));
}

TEST_F(ModuleLog, ModuleNotificationWritesMainCalledAndAccepts) {
    ASSERT_TRUE(AttachDriverLog(&a));
    for (std::uint32_t reason : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
        int reserved = 0;
        EXPECT_TRUE(HandleModuleNotification(&reserved, reason, &reserved));
    }
    EXPECT_EQ(a.Lines(), std::vector<std::string>(5, "Main Called\n"));
}

TEST(InterfaceVersionList, NamesTheSevenVersionsInOrderThenNull) {
    const char *const expected[] = {
        "IVRSettings_001",         "ITrackedDeviceServerDriver_004",   "IVRDisplayComponent_001",
        "IVRControllerComponent_001", "IVRCameraComponent_001",         "IServerTrackedDeviceProvider_003",
        "IClientTrackedDeviceProvider_003",
    };
    for (std::size_t i = 0; i < 7; ++i) {
        ASSERT_NE(k_InterfaceVersions[i], nullptr) << "entry " << i;
        EXPECT_STREQ(k_InterfaceVersions[i], expected[i]) << "entry " << i;
    }
    EXPECT_EQ(k_InterfaceVersions[7], nullptr);
}

}  // namespace
