/*
 * Asks the factory for the two device providers by name, then drives them as a runtime would,
 * through Init, RunFrame, Activate and Cleanup. The server provider counts its frames and, once
 * past kFramesBeforeDevice and holding a host, creates one device and announces it to that host.
 * Pose reports follow once something activates the device. A recording host and a recording log
 * keep calls and lines in order, and the expectations compare those records. A host is given to
 * one provider, but the log sink is shared by the whole module, so both fixtures detach it around
 * every test.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/device/sample_device_driver.h"
#include "driver/module_log.h"
#include "driver/interface_version_list.h"
#include "driver/providers/client_provider.h"
#include "driver/entry/module_entry.h"
#include "driver/providers/server_provider.h"
#include "tests/support/expected_pose.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_log.h"

namespace {

using Lines = std::vector<std::string>;

// The factory.

TEST(Factory, HandsOutTheTwoSingletonsAndLeavesTheReturnCode) {
    // 42 is a marker: a successful lookup must not write the return code, so the same 42 has to be
    // there after both calls.
    int code = 42;
    void *server = HmdDriverFactory("IServerTrackedDeviceProvider_003", &code);
    void *client = HmdDriverFactory("IClientTrackedDeviceProvider_003", &code);
    ASSERT_NE(server, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_NE(server, client);
    EXPECT_EQ(code, 42);
    // The return code pointer is optional. Equal pointers here show that repeated lookups give the
    // same object rather than a new one.
    EXPECT_EQ(HmdDriverFactory("IServerTrackedDeviceProvider_003", nullptr), server);
    EXPECT_EQ(HmdDriverFactory("IClientTrackedDeviceProvider_003", nullptr), client);

    // Each is usable as the interface it was asked for.
    auto *serverProvider = static_cast<vr::IServerTrackedDeviceProvider *>(server);
    // This compares addresses, not texts: the provider must return the module's own array. The
    // void pointer is cast to exactly the interface it was requested as, since a cast to another
    // base could give a wrong address.
    EXPECT_EQ(serverProvider->GetInterfaceVersions(), kInterfaceVersions);
    EXPECT_FALSE(static_cast<vr::IClientTrackedDeviceProvider *>(client)->BIsHmdPresent(""));
}

TEST(Factory, AnyOtherNameYieldsNullAnd105) {
    // Near misses that a looser comparison would let through: other letter case, neighbouring
    // versions, a trailing space, one character more or less, and the empty name. A prefix match
    // in either direction fails on "_0033" or "_00". The ITrackedDeviceServerDriver and
    // IVRControllerComponent names are in the interface version list, yet the factory does not
    // hand them out.
    for (const char *name : {"iservertrackeddeviceprovider_003", "ISERVERTRACKEDDEVICEPROVIDER_003",
                             "IServerTrackedDeviceProvider_002", "IServerTrackedDeviceProvider_004",
                             "IServerTrackedDeviceProvider_003 ", "IServerTrackedDeviceProvider_0033",
                             "IServerTrackedDeviceProvider_00", "IClientTrackedDeviceProvider_001",
                             "IClientTrackedDeviceProvider_003x", "ITrackedDeviceServerDriver_004",
                             "IVRControllerComponent_001", ""}) {
        // Starting from 0 for every name proves that this very call wrote the error, not an
        // earlier one.
        int code = 0;
        EXPECT_EQ(HmdDriverFactory(name, &code), nullptr) << '"' << name << '"';
        EXPECT_EQ(code, vr::VRInitError_Init_InterfaceNotFound) << '"' << name << '"';
        EXPECT_EQ(HmdDriverFactory(name, nullptr), nullptr) << '"' << name << '"';
    }
}

TEST(Factory, NullNameAnswersAsAnUnknownName) {
    int code = 0;
    // A null name must be caught before any string comparison, which would read through it.
    EXPECT_EQ(HmdDriverFactory(nullptr, &code), nullptr);
    EXPECT_EQ(code, vr::VRInitError_Init_InterfaceNotFound);
    EXPECT_EQ(HmdDriverFactory(nullptr, nullptr), nullptr);
}

// The server provider. Each test has a fresh provider; the log is module-wide.

class ServerProvider : public ::testing::Test {
protected:
    void SetUp() override { DetachDriverLog(); }
    // TearDown runs before the fixture's members are destroyed, so the module never keeps a
    // pointer to a dead `log`.
    void TearDown() override { DetachDriverLog(); }

    void Frames(int n) {
        for (int i = 0; i < n; ++i) provider.RunFrame();
    }

    // Init, then the 2000 frames that only count.
    void StartAndWait() {
        provider.Init(&log, &host, "", "");
        Frames(CServerDriver_Sample::kFramesBeforeDevice);
        // Tests that use this helper count lines from here, so their expected lists hold only what
        // the addition frame and later calls write.
        log.Clear();
    }

    RecordingLog log;
    RecordingHost host;
    // Declared last and so destroyed first: the provider goes away while the fixture's host and
    // log still exist.
    CServerDriver_Sample provider;
};

TEST_F(ServerProvider, FirstInitsLineReachesNoSinkAndAFollowingOneReachesTheFirstSink) {
    RecordingLog other;
    EXPECT_EQ(provider.Init(&log, &host, "cfg", "install"), vr::VRInitError_None);
    EXPECT_TRUE(log.Lines().empty());
    // The sink from the first call is attached by now, so this second call's line is heard. It
    // lands in `log` because an attached sink is not replaced, and the null config and install
    // paths do no harm.
    EXPECT_EQ(provider.Init(&other, &host, nullptr, nullptr), vr::VRInitError_None);
    EXPECT_EQ(log.Lines(), (Lines{"Init called\n"}));
    EXPECT_TRUE(other.Lines().empty()) << "the first sink stays";
}

// An Init with a null sink, on either provider, while a sink is attached
// keeps that sink.
TEST_F(ServerProvider, InitWithANullSinkKeepsTheAttachedSink) {
    CClientDriver_Sample client;
    const struct {
        int line;
        const char *provider;
        std::function<void()> initWithNull;
    } rows[] = {
        {__LINE__, "server", [&] { provider.Init(nullptr, &host, "", ""); }},
        {__LINE__, "client", [&] { client.Init(nullptr, nullptr, "", ""); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ", " << row.provider);
        // Each row attaches `log` afresh, because an attach is refused while any sink, even the
        // same one, is still attached.
        DetachDriverLog();
        log.Clear();
        ASSERT_TRUE(AttachDriverLog(&log));
        row.initWithNull();
        WriteDriverLog("still here\n");
        // Only the last line is compared, since the server's Init writes a line of its own to the
        // attached sink before this one.
        EXPECT_EQ(log.Lines().back(), "still here\n");
    }
}

TEST_F(ServerProvider, InitNeverFails) {
    EXPECT_EQ(provider.Init(nullptr, nullptr, nullptr, nullptr), vr::VRInitError_None);
    // The second call supplies a sink but still no host, so a missing host alone is no error
    // either.
    EXPECT_EQ(provider.Init(&log, nullptr, nullptr, nullptr), vr::VRInitError_None);
}

TEST_F(ServerProvider, First2000FramesOnlyCount) {
    StartAndWait();
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(provider.GetTrackedDeviceCount(), 0u);
    EXPECT_EQ(provider.GetTrackedDeviceDriver(0), nullptr);
    EXPECT_EQ(provider.FindTrackedDeviceDriver("Zendrel"), nullptr);
    // With no device the count query logs just its name. The second line, "GetTrackedDeviceCount
    // returned 1", appears only once there is a device.
    EXPECT_EQ(log.Lines(), (Lines{"GetTrackedDeviceCount\n", "GetTrackedDeviceDriver\n", "FindTrackedDeviceDriver\n"}));
}

TEST_F(ServerProvider, Frame2001AddsAndAnnouncesTheDeviceOnce) {
    StartAndWait();
    provider.RunFrame();
    EXPECT_EQ(log.Lines(), (Lines{"Adding virtual device\n"}));
    // Exactly one call is expected: the announcement with the serial, recorded with id 0 and an
    // empty pose.
    EXPECT_EQ(host.calls, (std::vector<HostCall>{{HostCall::Kind::DeviceAdded, "Zendrel", 0, {}}}));

    Frames(500);
    EXPECT_EQ(log.Lines().size(), 1u) << "later frames log nothing";
    EXPECT_EQ(host.calls.size(), 1u) << "nothing announced again, and no pose before activation";

    log.Clear();
    EXPECT_EQ(provider.GetTrackedDeviceCount(), 1u);
    // The provider looks at neither the index nor the id: index 7, an unknown id and a null id all
    // give its one device.
    vr::ITrackedDeviceServerDriver *device = provider.GetTrackedDeviceDriver(7);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(provider.FindTrackedDeviceDriver("any id at all"), device);
    EXPECT_EQ(provider.FindTrackedDeviceDriver(nullptr), device);
    EXPECT_EQ(log.Lines(), (Lines{"GetTrackedDeviceCount\n", "GetTrackedDeviceCount returned 1\n",
                                  "GetTrackedDeviceDriver\n", "FindTrackedDeviceDriver\n", "FindTrackedDeviceDriver\n"}));
}

TEST_F(ServerProvider, DeviceActivatedDuringTheAnnouncementReportsInThatSameFrame) {
    StartAndWait();
    // 99 is neither 0 nor 1, so the later check for 1 also proves that the callback ran.
    std::uint32_t countSeen = 99;
    // Runs inside RunFrame, while the provider is still announcing, and calls back into it. The
    // provider must therefore have stored the device before it calls the host.
    host.onDeviceAdded = [&](const char *serial) {
        countSeen = provider.GetTrackedDeviceCount();
        vr::ITrackedDeviceServerDriver *device = provider.FindTrackedDeviceDriver(serial);
        ASSERT_NE(device, nullptr) << "the device is recorded before the announcement";
        device->Activate(1);
    };
    provider.RunFrame();
    EXPECT_EQ(countSeen, 1u);
    // One frame makes two calls because the provider runs the device after announcing it, and the
    // callback has activated it by then. Running the device first would delay the pose to the next
    // frame.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].kind, HostCall::Kind::DeviceAdded);
    EXPECT_EQ(host.calls[1].kind, HostCall::Kind::PoseUpdated);
    EXPECT_EQ(host.calls[1].objectId, 1u);
    EXPECT_TRUE(SamePose(host.calls[1].pose, ExpectedPose()));

    Frames(3);
    // One report from the addition frame plus three from these frames makes 4.
    EXPECT_EQ(host.Count(HostCall::Kind::PoseUpdated), 4u) << "one report per frame";
    EXPECT_EQ(log.Lines(), (Lines{"Adding virtual device\n", "GetTrackedDeviceCount\n",
                                  "GetTrackedDeviceCount returned 1\n", "FindTrackedDeviceDriver\n",
                                  "CSampleDeviceDriver::Activate\n"}));
}

TEST_F(ServerProvider, AnnouncementAnsweredFalseChangesNothing) {
    host.deviceAddedAnswer = false;
    StartAndWait();
    // The first of these ten is the addition frame; the other nine would show a retry if the
    // provider made one.
    Frames(10);
    EXPECT_EQ(host.Count(HostCall::Kind::DeviceAdded), 1u) << "not retried";
    ASSERT_NE(provider.GetTrackedDeviceDriver(0), nullptr);
    provider.GetTrackedDeviceDriver(0)->Activate(2);
    provider.RunFrame();
    EXPECT_EQ(host.Count(HostCall::Kind::PoseUpdated), 1u);
}

TEST_F(ServerProvider, DeviceIsCreatedWithTheLatestHostBeforeTheAdditionFrame) {
    RecordingHost second;
    provider.Init(&log, &host, "", "");
    provider.Init(&log, &second, "", "");
    // 2001 frames are the 2000 that only count plus the addition frame. The second Init came
    // before it, so both the announcement and the later poses must go to `second`.
    Frames(2001);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(second.Count(HostCall::Kind::DeviceAdded), 1u);
    provider.GetTrackedDeviceDriver(0)->Activate(3);
    provider.RunFrame();
    EXPECT_EQ(second.Count(HostCall::Kind::PoseUpdated), 1u);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(ServerProvider, CleanupSilencesTheLogButTheDeviceRunsOn) {
    StartAndWait();
    provider.RunFrame();
    provider.GetTrackedDeviceDriver(0)->Activate(1);
    provider.Cleanup();
    log.Clear();
    Frames(5);
    EXPECT_EQ(host.Count(HostCall::Kind::PoseUpdated), 5u);
    EXPECT_EQ(provider.GetTrackedDeviceCount(), 1u);
    // The count query just above writes two lines when a sink is attached, so an empty record
    // shows that the sink is gone.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ServerProvider, CleanupAndInitWithTheSameHostNeverAnnounceAgain) {
    StartAndWait();
    provider.RunFrame();
    provider.Cleanup();
    provider.Init(&log, &host, "", "");
    // 2500 is more than a whole new wait of 2000 frames, so a counter or device reset by Cleanup
    // or Init would show up as a second announcement.
    Frames(2500);
    EXPECT_EQ(host.Count(HostCall::Kind::DeviceAdded), 1u);
}

TEST_F(ServerProvider, StandbyChangesNeitherCountingNorTheDevice) {
    provider.Init(&log, &host, "", "");
    Frames(1000);
    EXPECT_FALSE(provider.ShouldBlockStandbyMode());
    provider.EnterStandby();
    // These frames run during standby and must count: 1000 + 1000 uses up the wait, and the single
    // frame after LeaveStandby brings the device.
    Frames(1000);
    provider.LeaveStandby();
    EXPECT_TRUE(host.calls.empty());
    provider.RunFrame();
    EXPECT_EQ(host.Count(HostCall::Kind::DeviceAdded), 1u);
}

// What the runtime may call on an active device's provider without ending
// its reports: each row's calls come after the device was added and
// activated under id 6.
TEST_F(ServerProvider, AnActiveDeviceKeepsReportingThroughCleanupInitAndStandby) {
    const struct {
        int line;
        const char *calls;
        std::function<void(CServerDriver_Sample &, RecordingLog &, RecordingHost &)> run;
    } rows[] = {
        {__LINE__, "Cleanup, then Init with the same host",
         [](CServerDriver_Sample &p, RecordingLog &l, RecordingHost &h) {
             p.Cleanup();
             p.Init(&l, &h, "", "");
         }},
        {__LINE__, "EnterStandby, LeaveStandby",
         [](CServerDriver_Sample &p, RecordingLog &, RecordingHost &) {
             p.EnterStandby();
             p.LeaveStandby();
         }},
        {__LINE__, "EnterStandby alone", [](CServerDriver_Sample &p, RecordingLog &, RecordingHost &) { p.EnterStandby(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ": " << row.calls);
        CServerDriver_Sample rowProvider;
        RecordingHost rowHost;
        DetachDriverLog();
        rowProvider.Init(&log, &rowHost, "", "");
        // The `<=` is deliberate: it runs 2001 frames, the last of which adds the device.
        for (int i = 0; i <= CServerDriver_Sample::kFramesBeforeDevice; ++i) rowProvider.RunFrame();
        ASSERT_NE(rowProvider.GetTrackedDeviceDriver(0), nullptr);
        rowProvider.GetTrackedDeviceDriver(0)->Activate(6);
        row.run(rowProvider, log, rowHost);
        // Drops the earlier announcement, so that the three frames below must account for every
        // recorded call.
        rowHost.calls.clear();
        for (int i = 0; i < 3; ++i) rowProvider.RunFrame();
        ASSERT_EQ(rowHost.calls.size(), 3u) << "one report a frame, and nothing announced again";
        for (const HostCall &call : rowHost.calls) {
            EXPECT_EQ(call.kind, HostCall::Kind::PoseUpdated);
            EXPECT_EQ(call.objectId, 6u);
            EXPECT_TRUE(SamePose(call.pose, ExpectedPose()));
        }
    }
}

// The frames before the addition are counted across Cleanup and Init: the
// device still comes on the 2001st frame in all.
TEST_F(ServerProvider, CleanupBeforeTheAdditionLeavesTheFrameCountAlone) {
    provider.Init(&log, &host, "", "");
    Frames(1000);
    provider.Cleanup();
    // Frames run between Cleanup and the next Init count too.
    Frames(500);
    provider.Init(&log, &host, "", "");
    // 1000 + 500 frames are done, so 2000 - 1500 = 500 remain. The host must still have no calls
    // after them, and the next frame is number 2001.
    Frames(CServerDriver_Sample::kFramesBeforeDevice - 1500);
    EXPECT_TRUE(host.calls.empty());
    provider.RunFrame();
    EXPECT_EQ(host.calls, (std::vector<HostCall>{{HostCall::Kind::DeviceAdded, "Zendrel", 0, {}}}));
}

// The line is written before the device exists: a count asked from inside
// that Log call gets 0.
TEST_F(ServerProvider, AddingLineComesBeforeTheDeviceExists) {
    // Queries the provider from inside Log. GetTrackedDeviceCount logs as well, so Log is entered
    // again; the comparison with the one exact line is what stops that from recursing without end.
    class CountingSink final : public vr::IDriverLog {
    public:
        explicit CountingSink(CServerDriver_Sample &provider) : provider(provider) {}
        void Log(const char *pchLogMessage) override {
            if (std::string(pchLogMessage) == "Adding virtual device\n") counts.push_back(provider.GetTrackedDeviceCount());
        }
        CServerDriver_Sample &provider;
        std::vector<std::uint32_t> counts;
    } sink{provider};
    provider.Init(&sink, &host, "", "");
    Frames(CServerDriver_Sample::kFramesBeforeDevice + 1);
    // A single entry shows that the line was written once, and its value 0 that no device was
    // stored yet.
    EXPECT_EQ(sink.counts, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(host.Count(HostCall::Kind::DeviceAdded), 1u);
}

// Regression: reaching the addition frame before any host must not call
// through a null host; the addition waits for one.
TEST_F(ServerProvider, AdditionWaitsForAHost) {
    provider.Init(&log, nullptr, "", "");
    // Well past the 2000 frames, so only the missing host can be holding the addition back.
    Frames(3000);
    EXPECT_EQ(provider.GetTrackedDeviceCount(), 0u);
    log.Clear();

    provider.Init(&log, &host, "", "");
    // The sink is already attached, so the Init above has logged its line; clearing it leaves only
    // what the next frame writes.
    log.Clear();
    // One frame is enough: the count reached its limit long ago and does not start over when a
    // host arrives.
    provider.RunFrame();
    EXPECT_EQ(log.Lines(), (Lines{"Adding virtual device\n"}));
    EXPECT_EQ(host.calls, (std::vector<HostCall>{{HostCall::Kind::DeviceAdded, "Zendrel", 0, {}}}));
    Frames(10);
    EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(ServerProvider, AdditionWaitsWhenInitNeverCame) {
    // A provider that was never initialised must count frames and hold no host, rather than use an
    // unset pointer.
    Frames(2500);
    EXPECT_EQ(provider.GetTrackedDeviceDriver(0), nullptr);
    provider.Init(&log, &host, "", "");
    provider.RunFrame();
    EXPECT_EQ(host.Count(HostCall::Kind::DeviceAdded), 1u);
}

// Regression: after the runtime's server side restarts with a new host, the
// device must never call the old one, which may have been freed.
TEST_F(ServerProvider, NewHostAfterTheAdditionGetsTheDeviceAnnouncedOnce) {
    StartAndWait();
    provider.RunFrame();
    provider.GetTrackedDeviceDriver(0)->Activate(4);
    provider.RunFrame();
    // One announcement and one pose. The old host's total must still be 2 at the end of the test.
    ASSERT_EQ(host.calls.size(), 2u);

    provider.Cleanup();
    RecordingHost restarted;
    provider.Init(&log, &restarted, "", "");
    provider.RunFrame();
    // No pose follows the announcement although the device was active under id 4: changing the
    // host has to clear that activation, or the new host would get reports for an id it never
    // gave.
    EXPECT_EQ(restarted.calls, (std::vector<HostCall>{{HostCall::Kind::DeviceAdded, "Zendrel", 0, {}}}))
        << "announced, and inactive until the new runtime activates it";
    provider.FindTrackedDeviceDriver("Zendrel")->Activate(1);
    Frames(3);
    EXPECT_EQ(restarted.Count(HostCall::Kind::PoseUpdated), 3u);
    EXPECT_EQ(restarted.Count(HostCall::Kind::DeviceAdded), 1u);
    EXPECT_EQ(host.calls.size(), 2u) << "the old host is never called again";
}

TEST_F(ServerProvider, NullHostAfterTheAdditionLeavesTheDeviceSilentUntilAHostComes) {
    StartAndWait();
    provider.RunFrame();
    provider.GetTrackedDeviceDriver(0)->Activate(4);
    provider.Init(&log, nullptr, "", "");
    provider.GetTrackedDeviceDriver(0)->Activate(5);  // a stale activation must not reach a null host
    Frames(10);
    // Only the announcement was recorded: the host was replaced by null after the activation and
    // before another frame could report a pose.
    EXPECT_EQ(host.calls.size(), 1u);

    RecordingHost next;
    provider.Init(&log, &next, "", "");
    provider.RunFrame();
    // The activation under id 5, made while there was no host, must not carry over: this frame
    // announces the device but reports no pose.
    EXPECT_EQ(next.calls, (std::vector<HostCall>{{HostCall::Kind::DeviceAdded, "Zendrel", 0, {}}}));
    EXPECT_EQ(host.calls.size(), 1u);
}

// The client provider.

class ClientProvider : public ::testing::Test {
protected:
    void SetUp() override { DetachDriverLog(); }
    void TearDown() override { DetachDriverLog(); }
    RecordingLog log;
    CClientDriver_Sample provider;
};

TEST_F(ClientProvider, InitAttachesTheSinkAndLogsNothing) {
    EXPECT_EQ(provider.Init(&log, nullptr, nullptr, nullptr), vr::VRInitError_None);
    WriteDriverLog("through the client's sink\n");
    // The text written by the test is the only line, so the client's Init, unlike the server's,
    // added none after attaching.
    EXPECT_EQ(log.Lines(), (Lines{"through the client's sink\n"}));
}

// Whichever provider attached the sink, a Cleanup of either detaches it.
TEST_F(ClientProvider, CleanupOfEitherProviderSilencesBoth) {
    CServerDriver_Sample server;
    RecordingHost host;
    // Covers all four pairs of attacher and cleaner, since the sink has no owner among the
    // providers.
    const struct {
        int line;
        const char *attacher;
        const char *cleaner;
        std::function<void()> attach;
        std::function<void()> cleanup;
    } rows[] = {
        {__LINE__, "client", "server", [&] { provider.Init(&log, nullptr, "", ""); }, [&] { server.Cleanup(); }},
        {__LINE__, "server", "client", [&] { server.Init(&log, &host, "", ""); }, [&] { provider.Cleanup(); }},
        {__LINE__, "client", "client", [&] { provider.Init(&log, nullptr, "", ""); }, [&] { provider.Cleanup(); }},
        {__LINE__, "server", "server", [&] { server.Init(&log, &host, "", ""); }, [&] { server.Cleanup(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ", attached by the " << row.attacher
                                          << ", Cleanup of the " << row.cleaner);
        // The row before left its own `next` attached, which would make this row's attach be
        // refused.
        DetachDriverLog();
        log.Clear();
        row.attach();
        WriteDriverLog("kept\n");
        row.cleanup();
        WriteDriverLog("dropped\n");
        EXPECT_EQ(log.Lines(), (Lines{"kept\n"}));
        RecordingLog next;
        // An attach succeeds only when no sink is attached, so this tells a real detach from a
        // sink that merely went quiet.
        EXPECT_TRUE(AttachDriverLog(&next)) << "nothing is left attached";
    }
}

TEST_F(ClientProvider, ServersLineGoesToTheClientsSink) {
    CServerDriver_Sample server;
    RecordingHost host;
    provider.Init(&log, nullptr, "", "");
    server.Init(nullptr, &host, "", "");
    // The server was given no sink of its own, and its first Init is heard here only because the
    // client had attached one beforehand.
    EXPECT_EQ(log.Lines(), (Lines{"Init called\n"}));
}

TEST_F(ClientProvider, AnswersEveryQueryWithNothing) {
    provider.Init(&log, nullptr, "", "");
    EXPECT_FALSE(provider.BIsHmdPresent(nullptr));
    EXPECT_FALSE(provider.BIsHmdPresent("/some/folder"));
    EXPECT_EQ(provider.SetDisplayId("display 1"), vr::VRInitError_None);
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        const vr::HiddenAreaMesh_t mesh = provider.GetHiddenAreaMesh(eye);
        EXPECT_EQ(mesh.pVertexData, nullptr);
        EXPECT_EQ(mesh.unTriangleCount, 0u);
    }
    // Distinct markers in the sizes and a filled buffer reveal any write: the call must return 0
    // and leave all its outputs as they were.
    std::uint32_t width = 11, height = 22, channels = 33;
    std::array<unsigned char, 16> data;
    data.fill(0xA5);
    EXPECT_EQ(provider.GetMCImage(&width, &height, &channels, data.data(), data.size()), 0u);
    EXPECT_EQ(width, 11u);
    EXPECT_EQ(height, 22u);
    EXPECT_EQ(channels, 33u);
    for (unsigned char byte : data) EXPECT_EQ(byte, 0xA5);
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
