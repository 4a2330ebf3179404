#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/module_log.h"
#include "driver/interface_version_list.h"
#include "driver/entry/module_notification.h"
#include "driver/providers/client_provider.h"
#include "driver/providers/server_provider.h"
#include "tests/support/recording_log.h"
#include "tests/support/returns_within.h"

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

// A line with no conversion is copied rather than formatted, and must reach
// the sink exactly as formatting would have made it, cut at 1023 characters.
TEST_F(ModuleLog, FixedTextsArriveWholeAndLongOnesAreCutAt1023) {
    ASSERT_TRUE(AttachDriverLog(&a));
    const std::string fill1022(1022, 'a'), fill1023(1023, 'b'), fill1024(1024, 'c'), fill3000(3000, 'd');
    // A '%' after the cut is never reached, so it cannot change the line.
    const std::string percentPastCut = std::string(1023, 'e') + "%d";
    const struct {
        int line;
        std::string text;
        std::string expected;
    } cases[] = {
        {__LINE__, "", ""},
        {__LINE__, "CSampleDeviceDriver::PowerOff\n", "CSampleDeviceDriver::PowerOff\n"},
        {__LINE__, fill1022, fill1022},
        {__LINE__, fill1023, fill1023},
        {__LINE__, fill1024, std::string(1023, 'c')},
        {__LINE__, fill3000, std::string(1023, 'd')},
        {__LINE__, percentPastCut, std::string(1023, 'e')},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.line);
        a.Clear();
        WriteDriverLog("%s", each.text.c_str());
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
        WriteDriverLog(each.text.c_str());  // NOLINT: a fixed text, as the module's own are
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
        ASSERT_EQ(a.Lines().size(), 2u);
        EXPECT_EQ(a.Lines()[0], each.expected) << "formatted";
        EXPECT_EQ(a.Lines()[1], each.expected) << "copied";
    }
}

// The copy looks for a '%' many bytes a step: one anywhere in a text, in a
// first step, a middle one or a last that overlaps, must still be formatted.
TEST_F(ModuleLog, APercentAnywhereIsFormattedAndTextsOfEveryLengthAreCopiedWhole) {
    ASSERT_TRUE(AttachDriverLog(&a));
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    for (std::size_t length = 1; length <= 50; ++length) {
        std::string text;
        for (std::size_t at = 0; at < length; ++at) text += static_cast<char>('A' + at % 26);
        a.Clear();
        WriteDriverLog(text.c_str());  // NOLINT: a fixed text, as the module's own are
        ASSERT_EQ(a.Lines(), std::vector<std::string>{text}) << "copied, length " << length;
        for (std::size_t at = 0; at + 1 < length; ++at) {
            std::string escaped = text, expected = text;
            escaped.replace(at, 2, "%%");
            expected.replace(at, 2, "%");
            a.Clear();
            WriteDriverLog(escaped.c_str());  // NOLINT: as above
            ASSERT_EQ(a.Lines(), std::vector<std::string>{expected}) << "'%%' at " << at << " of " << length;
        }
    }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

TEST_F(ModuleLog, ConversionsAreStillFormatted) {
    ASSERT_TRUE(AttachDriverLog(&a));
    WriteDriverLog("frame %d of %s\n", 7, "ten");
    WriteDriverLog("100%% sure\n");
    WriteDriverLog("%s", std::string(2000, 'x').c_str());
    ASSERT_EQ(a.Lines().size(), 3u);
    EXPECT_EQ(a.Lines()[0], "frame 7 of ten\n");
    EXPECT_EQ(a.Lines()[1], "100% sure\n");
    EXPECT_EQ(a.Lines()[2], std::string(1023, 'x'));
}

// The unload is left to the child processes below: once the process is
// ending a detach no longer waits, for the rest of the process.
TEST_F(ModuleLog, ModuleNotificationWritesMainCalledAndAccepts) {
    ASSERT_TRUE(AttachDriverLog(&a));
    for (std::uint32_t reason : {1u, 2u, 3u, 0xFFFFFFFFu}) {
        int reserved = 0;
        EXPECT_TRUE(HandleModuleNotification(&reserved, reason, &reserved));
        EXPECT_TRUE(HandleModuleNotification(nullptr, reason, nullptr));
    }
    EXPECT_EQ(a.Lines(), std::vector<std::string>(8, "Main Called\n"));
}

// A sink whose Log writes again, nested, down to a depth, and detaches there.
class DetachingSink final : public vr::IDriverLog {
public:
    explicit DetachingSink(int detachAtDepth, std::function<void()> detach)
        : detachAtDepth(detachAtDepth), detach(std::move(detach)) {}

    void Log(const char *pchLogMessage) override {
        lines.emplace_back(pchLogMessage);
        ++depth;
        if (depth < detachAtDepth) {
            WriteDriverLog("depth %d\n", depth);
        } else {
            detach();
            WriteDriverLog("after the detach\n");
        }
        --depth;
    }

    std::vector<std::string> lines;

private:
    int depth = 0;
    int detachAtDepth;
    std::function<void()> detach;
};

// A detach never waits for a write of its own thread, however deep: that
// write cannot end before the detach returns.
TEST_F(ModuleLog, DetachFromInsideLogReturnsAtEveryDepth) {
    const struct {
        int line;
        int depth;
    } rows[] = {{__LINE__, 1}, {__LINE__, 2}, {__LINE__, 5}};
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ", depth " << row.depth);
        ModuleLogDetach outcome = ModuleLogDetach::GaveUp;
        DetachingSink sink(row.depth, [&] { outcome = DetachDriverLog(); });
        ASSERT_TRUE(AttachDriverLog(&sink));
        ExpectReturns("a write whose sink detaches", [] { WriteDriverLog("outer\n"); });
        EXPECT_EQ(outcome, ModuleLogDetach::Quiet) << "it must not wait out the bound for its own thread";
        std::vector<std::string> expected{"outer\n"};
        for (int d = 1; d < row.depth; ++d) expected.push_back("depth " + std::to_string(d) + "\n");
        EXPECT_EQ(sink.lines, expected) << "nothing reaches the sink after its detach";
        EXPECT_TRUE(AttachDriverLog(&a)) << "the sink is really detached";
        DetachDriverLog();
    }
}

TEST_F(ModuleLog, EitherProvidersCleanupFromInsideLogReturns) {
    CServerDriver_Sample server;
    CClientDriver_Sample client;
    const struct {
        int line;
        const char *name;
        std::function<void()> cleanup;
    } rows[] = {
        {__LINE__, "server", [&] { server.Cleanup(); }},
        {__LINE__, "client", [&] { client.Cleanup(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ", " << row.name << " Cleanup");
        DetachingSink sink(2, row.cleanup);
        ASSERT_TRUE(AttachDriverLog(&sink));
        ExpectReturns("Cleanup called from inside Log", [] { WriteDriverLog("outer\n"); });
        EXPECT_EQ(sink.lines, (std::vector<std::string>{"outer\n", "depth 1\n"}));
        EXPECT_TRUE(AttachDriverLog(&a)) << "the sink is really detached";
        DetachDriverLog();
    }
}

// Once the process is ending a detach waits for no write: the loader may have
// ended a writing thread in the middle of its write. Each row runs in a child
// process, where a write is still inside the sink on another thread when the
// notification comes and the detach follows.
class ParkingSink final : public vr::IDriverLog {
public:
    void Log(const char *pchLogMessage) override {
        if (std::string(pchLogMessage) == "park\n") {
            parked.store(true);
            while (!released.load()) std::this_thread::yield();
            return;
        }
        lines.emplace_back(pchLogMessage);
    }
    std::atomic<bool> parked{false};
    std::atomic<bool> released{false};
    std::vector<std::string> lines;  // from the notifying thread only
};

constexpr int kExitCodeBase = 10;  // plus the detach's outcome

[[noreturn]] void NotifyThenDetach(std::uint32_t reason, bool reserved, bool releaseWhileDetaching) {
    static ParkingSink sink;
    static int reservedValue = 0;
    if (!AttachDriverLog(&sink)) std::_Exit(1);
    std::thread writer([] { WriteDriverLog("park\n"); });
    while (!sink.parked.load()) std::this_thread::yield();
    HandleModuleNotification(nullptr, reason, reserved ? &reservedValue : nullptr);
    if (sink.lines != std::vector<std::string>{"Main Called\n"}) std::_Exit(2);
    // Released a little after the detach began: a detach that waits then
    // sees the write end; one that does not wait has returned already.
    std::thread releaser;
    if (releaseWhileDetaching) {
        releaser = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sink.released.store(true);
        });
    }
    const ModuleLogDetach outcome = DetachDriverLog();
    std::_Exit(kExitCodeBase + static_cast<int>(outcome));
}

TEST(ModuleLogAtProcessEnd, DetachWaitsForNoWriteOnceTheProcessIsEnding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr bool kWindows =
#if defined(_WIN32)
        true;
#else
        false;
#endif
    const struct {
        int line;
        std::uint32_t reason;
        bool reserved;
        ModuleLogDetach outcome;
    } rows[] = {
        // The process is ending: the loader's last notification on Windows,
        // the module's teardown (dlclose or exit alike) elsewhere.
        {__LINE__, kModuleUnload, true, ModuleLogDetach::ProcessEnding},
        {__LINE__, kModuleUnload, false, kWindows ? ModuleLogDetach::Quiet : ModuleLogDetach::ProcessEnding},
        // Load and thread notifications leave the wait in place.
        {__LINE__, 1, true, ModuleLogDetach::Quiet},
        {__LINE__, 2, false, ModuleLogDetach::Quiet},
        {__LINE__, 3, true, ModuleLogDetach::Quiet},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ", reason " << row.reason
                                          << (row.reserved ? ", reserved set" : ", reserved null"));
        const bool waits = row.outcome != ModuleLogDetach::ProcessEnding;
        EXPECT_EXIT(NotifyThenDetach(row.reason, row.reserved, waits),
                    ::testing::ExitedWithCode(kExitCodeBase + static_cast<int>(row.outcome)), "");
    }
}

TEST(InterfaceVersionList, NamesTheSevenVersionsInOrderThenNull) {
    const char *const expected[] = {
        "IVRSettings_001",         "ITrackedDeviceServerDriver_004",   "IVRDisplayComponent_001",
        "IVRControllerComponent_001", "IVRCameraComponent_001",         "IServerTrackedDeviceProvider_003",
        "IClientTrackedDeviceProvider_003",
    };
    for (std::size_t i = 0; i < 7; ++i) {
        ASSERT_NE(kInterfaceVersions[i], nullptr) << "entry " << i;
        EXPECT_STREQ(kInterfaceVersions[i], expected[i]) << "entry " << i;
    }
    EXPECT_EQ(kInterfaceVersions[7], nullptr);
}

}  // namespace
