/*
 * Checks the sample device driver from the outside: what it reports per frame, the pose and
 * components it hands out, and its answers to debug and property requests. The fixture attaches a
 * recording log to the module and gives the device a recording host, so a test acts on the device
 * and then compares the calls and lines that were kept. Tests with several cases run tables of
 * rows, and those that replay activation steps build a new host and device for each row. The log
 * sink is shared by the whole module, so it has to be detached before the sink object dies.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/device/device_frame.h"
#include "driver/device/sample_device_driver.h"
#include "driver/module_log.h"
#include "tests/support/expected_pose.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_log.h"

namespace {

using vr::ETrackedDeviceProperty;
using vr::ETrackedPropertyError;

// Preset before a property query. It differs from the codes the tests expect, so a getter that
// leaves the error unwritten fails the comparison.
constexpr auto kSentinelError = static_cast<ETrackedPropertyError>(-1);

// Lets the tables use raw numbers, including ids such as -1 that stand for no property.
ETrackedDeviceProperty Prop(int id) { return static_cast<ETrackedDeviceProperty>(id); }

// GoogleTest builds a new fixture for each test, so the log, the host and the device start fresh
// every time.
class Device : public ::testing::Test {
protected:
    // Detaching first gives the same starting state whatever ran before. If the attach fails, the
    // ASSERT keeps the test body from running, since its log checks would mean nothing.
    void SetUp() override {
        DetachDriverLog();
        ASSERT_TRUE(AttachDriverLog(&log));
    }
    // Runs before the members are destroyed, so the module does not keep a pointer to a log that
    // is gone.
    void TearDown() override { DetachDriverLog(); }

    RecordingLog log;
    RecordingHost host;
    // Declared after the host it points to, and so destroyed before it.
    CSampleDeviceDriver device{&host};
};

// Activation and the per-frame report.

enum class Step { Activate, Deactivate, PowerOff, Frame };
// One step of a scripted sequence, which lets a table row hold a whole history of calls as data.
struct Call {
    Step step;
    std::uint32_t id = 0;  // Activate
};
constexpr Call Activate(std::uint32_t id) { return {Step::Activate, id}; }
constexpr Call kDeactivate{Step::Deactivate};
constexpr Call kPowerOff{Step::PowerOff};
constexpr Call kFrame{Step::Frame};

// The expected lines include the trailing newline, as log lines are compared whole.
const std::string kActivateLine = "CSampleDeviceDriver::Activate\n";
const std::string kDeactivateLine = "CSampleDeviceDriver::Deactivate\n";
const std::string kPowerOffLine = "CSampleDeviceDriver::PowerOff\n";

// Each row replays its steps and then compares both the reported ids and the log. A second
// Activate replaces the id without a Deactivate between, so 5 then 9 reports 9. PowerOff logs but
// leaves the device active, so the frame after it still reports 3. Rows with frames and no
// matching log line also show that a frame logs nothing.
TEST_F(Device, ActivationDecidesUnderWhichIdEachFrameReports) {
    const struct {
        int line;
        std::vector<Call> calls;
        std::vector<std::uint32_t> reported;  // the id of each pose report, in order
        std::vector<std::string> lines;
    } rows[] = {
        {__LINE__, {kFrame, kFrame, kFrame}, {}, {}},
        {__LINE__, {Activate(5), kFrame, kFrame, kDeactivate, kFrame}, {5, 5}, {kActivateLine, kDeactivateLine}},
        {__LINE__, {Activate(5), Activate(9), kFrame}, {9}, {kActivateLine, kActivateLine}},
        // 0 means "every id" to the runtime, and is an id like any other here.
        {__LINE__, {Activate(0), kFrame, kFrame}, {0, 0}, {kActivateLine}},
        {__LINE__, {Activate(0xFFFFFFFEu), kFrame}, {0xFFFFFFFEu}, {kActivateLine}},
        // The one id that means "not active" is accepted and reports nothing.
        {__LINE__, {Activate(CSampleDeviceDriver::kInvalidObjectId), kFrame}, {}, {kActivateLine}},
        {__LINE__, {Activate(3), kPowerOff, kFrame}, {3}, {kActivateLine, kPowerOffLine}},
        {__LINE__, {Activate(1), kDeactivate, Activate(2), kFrame}, {2}, {kActivateLine, kDeactivateLine, kActivateLine}},
        {__LINE__, {kDeactivate, kFrame}, {}, {kDeactivateLine}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line);
        RecordingHost rowHost;
        CSampleDeviceDriver rowDevice{&rowHost};
        // The log belongs to the fixture and outlives the row, so lines of the previous row have
        // to be dropped here.
        log.Clear();
        for (const Call &call : row.calls) {
            switch (call.step) {
                // Success is expected for every id in the table, the invalid one included.
                case Step::Activate: EXPECT_EQ(rowDevice.Activate(call.id), vr::VRInitError_None); break;
                case Step::Deactivate: rowDevice.Deactivate(); break;
                case Step::PowerOff: rowDevice.PowerOff(); break;
                case Step::Frame: rowDevice.RunFrame(); break;
            }
        }
        std::vector<std::uint32_t> reported;
        // Any call other than a pose report fails here, so activation may not announce the device
        // to the host.
        for (const HostCall &call : rowHost.calls) {
            EXPECT_EQ(call.kind, HostCall::Kind::PoseUpdated);
            EXPECT_TRUE(SamePose(call.pose, ExpectedPose()));
            reported.push_back(call.objectId);
        }
        EXPECT_EQ(reported, row.reported);
        EXPECT_EQ(log.Lines(), row.lines);
    }
}

// Activate and Deactivate log first and change the id after: a frame run from
// inside that Log call still sees the state from before the call.
TEST_F(Device, ActivationLogsBeforeItChangesTheId) {
    const struct {
        int line;
        std::vector<Call> before;
        Call call;
        std::vector<std::uint32_t> reportedInsideLog;
    } rows[] = {
        {__LINE__, {}, Activate(5), {}},
        {__LINE__, {Activate(5)}, Activate(9), {5}},
        {__LINE__, {Activate(5)}, kDeactivate, {5}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line);
        RecordingHost rowHost;
        CSampleDeviceDriver rowDevice{&rowHost};
        for (const Call &call : row.before) rowDevice.Activate(call.id);
        // Activation alone reports nothing. With the list empty at this point, whatever it holds
        // later came from a frame run inside Log.
        ASSERT_TRUE(rowHost.calls.empty());

        // Runs a frame for each line logged, which makes the device's state at the moment of
        // logging visible as a report. This does not recurse, because RunFrame itself logs
        // nothing.
        class FrameInLog final : public vr::IDriverLog {
        public:
            explicit FrameInLog(CSampleDeviceDriver &device) : device(device) {}
            void Log(const char *) override { device.RunFrame(); }
            CSampleDeviceDriver &device;
        } sink{rowDevice};
        // The preparing steps above logged to the fixture's log. The sink is swapped in only now,
        // so that just the step under test triggers a frame.
        DetachDriverLog();
        ASSERT_TRUE(AttachDriverLog(&sink));
        if (row.call.step == Step::Activate) {
            rowDevice.Activate(row.call.id);
        } else {
            rowDevice.Deactivate();
        }
        // The sink is local to this pass of the loop, so waiting for TearDown to detach it would
        // leave the module with a dangling pointer.
        DetachDriverLog();
        std::vector<std::uint32_t> reported;
        for (const HostCall &call : rowHost.calls) reported.push_back(call.objectId);
        // For Activate(9) on a device active as 5, the frame inside Log reports 5; had the id
        // changed first, it would report 9. For Deactivate the report is again 5, where the other
        // order would give none.
        EXPECT_EQ(reported, row.reportedInsideLog);
    }
}

// The device is active as 4 when it moves, so the frame right after the move would report if the
// id were carried over. No frame runs before the move, hence the old host must end with no calls
// at all.
TEST_F(Device, MovingToAnotherHostDeactivatesAndNeverCallsTheOldOne) {
    RecordingHost next;
    device.Activate(4);
    device.MoveToHost(&next);
    device.RunFrame();
    EXPECT_TRUE(next.calls.empty()) << "inactive until the new runtime activates it";
    device.Activate(1);
    device.RunFrame();
    EXPECT_TRUE(host.calls.empty());
    ASSERT_EQ(next.calls.size(), 1u);
    EXPECT_EQ(next.calls[0].objectId, 1u);
}

// The provider's form of the frame guesses the host; the report follows the
// device's own host whatever the guess.
TEST_F(Device, FrameGivenAHostReportsToTheDevicesOwnHostWhateverTheGuess) {
    RecordingHost other;
    device.Activate(3);
    // The first guess is right and the second wrong. Both frames must reach host under id 3, which
    // makes the two calls counted further down.
    for (vr::IServerDriverHost *guess : {static_cast<vr::IServerDriverHost *>(&host),
                                         static_cast<vr::IServerDriverHost *>(&other)}) {
        device.RunFrameExpectingHost(guess);
    }
    device.MoveToHost(&other);
    device.Activate(4);
    // After the move the old host is the wrong guess. The report must go to other under id 4, and
    // host must stay at two calls.
    device.RunFrameExpectingHost(&host);
    // The size is tested first, so an empty list fails the check without being indexed.
    EXPECT_TRUE(other.calls.size() == 1 && other.calls[0].objectId == 4u) << "a wrong guess after a move";
    ASSERT_EQ(host.calls.size(), 2u);
    for (const HostCall &call : host.calls) {
        EXPECT_EQ(call.objectId, 3u);
        EXPECT_TRUE(SamePose(call.pose, ExpectedPose()));
    }
}

// The pose.

TEST_F(Device, PoseIsTheConstantRecordByteForByte) {
    const vr::DriverPose_t first = device.GetPose();
    const vr::DriverPose_t second = device.GetPose();
    EXPECT_TRUE(SamePose(first, second));
    EXPECT_TRUE(SamePose(first, ExpectedPose()));

    // The bits are checked directly as well, apart from the expected record. A float has 23
    // fraction bits and a double 52, so a widened float ends in 29 zero bits, as
    // 0x3F90624DE0000000 does. The double nearest to 0.016 has nonzero bits there.
    std::uint64_t offsetBits = 0;
    std::memcpy(&offsetBits, &first.poseTimeOffset, sizeof offsetBits);
    EXPECT_EQ(offsetBits, 0x3F90624DE0000000u) << "the widened float, not the double nearest to 0.016";
    EXPECT_EQ(first.result, vr::TrackingResult_Running_OK);
    EXPECT_TRUE(first.poseIsValid);
    EXPECT_TRUE(first.deviceIsConnected);
    EXPECT_FALSE(first.willDriftInYaw);
    EXPECT_FALSE(first.shouldApplyHeadModel);
}

// The pose is written field by field into the caller's record, with no clear
// first: a field left out would leave the caller's old bytes in the report.
TEST_F(Device, PoseWritesEveryByteOfTheCallersRecord) {
    // Both fills are needed to tell the cases apart: a skipped field whose value should be zero
    // would pass unnoticed over 0x00, but shows as 0xFF bytes over the other.
    for (const unsigned char fill : {0x00, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(fill));
        // An array of unsigned char has no alignment of its own to rely on, so the record's
        // alignment is asked for explicitly.
        alignas(vr::DriverPose_t) unsigned char storage[sizeof(vr::DriverPose_t)];
        std::memset(storage, fill, sizeof storage);
        // Built in place: the record GetPose fills is this storage itself.
        const auto *pose = ::new (static_cast<void *>(storage)) vr::DriverPose_t(device.GetPose());
        EXPECT_TRUE(SamePose(*pose, ExpectedPose()));
    }
}

// Activation changes the id used in reports but must not reach into the pose, which is compared
// before and after it.
TEST_F(Device, PoseIsTheSameInEveryState) {
    const vr::DriverPose_t inactive = device.GetPose();
    device.Activate(7);
    EXPECT_TRUE(SamePose(device.GetPose(), inactive));
}

// Components.

TEST_F(Device, ControllerComponentIsFoundIgnoringAsciiCase) {
    void *exact = device.GetComponent("IVRControllerComponent_001");
    void *lower = device.GetComponent("ivrcontrollercomponent_001");
    void *mixed = device.GetComponent("iVrCoNtRoLlErCoMpOnEnT_001");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact, lower);
    EXPECT_EQ(exact, mixed);
    // The returned void pointer must hold the address of the component base. With several bases
    // that address differs from the device's first base, and a caller casting the pointer back
    // depends on it.
    EXPECT_EQ(exact, static_cast<vr::IVRControllerComponent *>(&device));
    EXPECT_NE(exact, static_cast<void *>(static_cast<vr::ITrackedDeviceServerDriver *>(&device)))
        << "the component is the second base, not the device itself";
}

// Several names are near misses of the accepted one: a character short, a character long, another
// version number and a trailing space. They show that the whole name is compared and not just a
// prefix. A null name is answered with null too.
TEST_F(Device, OtherComponentNamesYieldNull) {
    for (const char *name : {"IVRDisplayComponent_001", "IVRCameraComponent_001", "ITrackedDeviceServerDriver_004", "",
                             "IVRControllerComponent_00", "IVRControllerComponent_0011", "IVRControllerComponent_002",
                             "IVRControllerComponent_001 "}) {
        EXPECT_EQ(device.GetComponent(name), nullptr) << '"' << name << '"';
    }
    EXPECT_EQ(device.GetComponent(nullptr), nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Device, ControllerStateIsAllZeroAndHapticsAreRefused) {
    // The cast from void pointer adjusts nothing. It is valid because GetComponent returns the
    // address of this very base.
    auto *controller = static_cast<vr::IVRControllerComponent *>(device.GetComponent("IVRControllerComponent_001"));
    ASSERT_NE(controller, nullptr);
    // Asked twice, so that a first call which altered the state would show in the second.
    for (int call = 0; call < 2; ++call) {
        const vr::VRControllerState_t state = controller->GetControllerState();
        const std::array<unsigned char, sizeof state> zero{};
        EXPECT_EQ(std::memcmp(&state, zero.data(), sizeof state), 0);
    }
    // Includes the smallest and largest values of both argument types, as the refusal must not
    // depend on them.
    for (std::uint32_t axis : {0u, 1u, 4u, 0xFFFFFFFFu}) {
        for (std::uint16_t duration : {std::uint16_t{0}, std::uint16_t{500}, std::uint16_t{0xFFFF}}) {
            EXPECT_FALSE(controller->TriggerHapticPulse(axis, duration));
        }
    }
}

// Debug requests.

TEST_F(Device, DebugRequestAnswersWithAnEmptyResponseAndTouchesNothingElse) {
    std::array<char, 8> buffer;
    buffer.fill('#');
    // With a size of 0 there is no room even for a terminator, so the buffer must stay as it was.
    device.DebugRequest("anything at all", buffer.data(), 0);
    EXPECT_EQ(buffer, (std::array<char, 8>{'#', '#', '#', '#', '#', '#', '#', '#'}));

    // One byte is the smallest buffer that holds an empty string. The request is null here, so the
    // answer may not depend on reading it.
    device.DebugRequest(nullptr, buffer.data(), 1);
    EXPECT_EQ(buffer, (std::array<char, 8>{'\0', '#', '#', '#', '#', '#', '#', '#'}));

    buffer.fill('#');
    // Only the first byte may change although eight are offered: the response is terminated, not
    // padded.
    device.DebugRequest("reset", buffer.data(), 8);
    EXPECT_EQ(buffer, (std::array<char, 8>{'\0', '#', '#', '#', '#', '#', '#', '#'}));
}

// Property tables. Each row names its own line, so a failing row says which.

template <typename T>
struct PropertyCase {
    int line;
    int prop;
    // Checked on failure too, where the tables expect 0 along with the error.
    T value;
    ETrackedPropertyError error;
};

// The table separates ids that are known but have no value, 3004 to 3006, from ids this getter
// does not know. The latter include 3001, which the 64-bit getter does answer, and the neighbours
// on both sides of the known range.
TEST_F(Device, Int32Properties) {
    const PropertyCase<std::int32_t> cases[] = {
        {__LINE__, 1029, 2, vr::TrackedProp_Success},
        {__LINE__, 3002, 2, vr::TrackedProp_Success},
        {__LINE__, 3003, 3, vr::TrackedProp_Success},
        {__LINE__, 3004, 0, vr::TrackedProp_ValueNotProvidedByDevice},
        {__LINE__, 3005, 0, vr::TrackedProp_ValueNotProvidedByDevice},
        {__LINE__, 3006, 0, vr::TrackedProp_ValueNotProvidedByDevice},
        {__LINE__, 3001, 0, vr::TrackedProp_UnknownProperty},
        {__LINE__, 3007, 0, vr::TrackedProp_UnknownProperty},
        {__LINE__, 1000, 0, vr::TrackedProp_UnknownProperty},
        {__LINE__, 0, 0, vr::TrackedProp_UnknownProperty},
        {__LINE__, -1, 0, vr::TrackedProp_UnknownProperty},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "row at line " << c.line << ", property " << c.prop);
        // Set again for each row, so a code left from the previous row cannot pass for an answer.
        ETrackedPropertyError error = kSentinelError;
        EXPECT_EQ(device.GetInt32TrackedDeviceProperty(Prop(c.prop), &error), c.value);
        EXPECT_EQ(error, c.error);
    }
}

// Unlike the 32-bit getter, this one answers unlisted ids such as 0 and 1029 with
// ValueNotProvidedByDevice and not UnknownProperty. The value for 3001 needs more than 32 bits:
// cut to 32, 0x300000387 would become 0x387.
TEST_F(Device, Uint64Properties) {
    const PropertyCase<std::uint64_t> cases[] = {
        {__LINE__, 1017, 1, vr::TrackedProp_Success},
        {__LINE__, 1018, 1, vr::TrackedProp_Success},
        {__LINE__, 3001, 0x300000387u, vr::TrackedProp_Success},
        {__LINE__, 2004, 0, vr::TrackedProp_ValueNotProvidedByDevice},
        {__LINE__, 2005, 0, vr::TrackedProp_ValueNotProvidedByDevice},
        {__LINE__, 1029, 0, vr::TrackedProp_ValueNotProvidedByDevice},
        {__LINE__, 0, 0, vr::TrackedProp_ValueNotProvidedByDevice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "row at line " << c.line << ", property " << c.prop);
        ETrackedPropertyError error = kSentinelError;
        EXPECT_EQ(device.GetUint64TrackedDeviceProperty(Prop(c.prop), &error), c.value);
        EXPECT_EQ(error, c.error);
    }
}

// The three getters differ in their error: the bool one answers false with success, while the
// float and matrix ones return zero and say that no value is provided. Ids that other getters do
// answer, such as 1029 and 3001, are among those tried.
TEST_F(Device, BoolFloatAndMatrixPropertiesAnswerAlikeForEveryId) {
    for (int prop : {0, 1004, 1029, 3001, 0x7FFFFFFF}) {
        SCOPED_TRACE(::testing::Message() << "property " << prop);
        ETrackedPropertyError error = kSentinelError;
        EXPECT_FALSE(device.GetBoolTrackedDeviceProperty(Prop(prop), &error));
        EXPECT_EQ(error, vr::TrackedProp_Success);

        error = kSentinelError;
        EXPECT_EQ(device.GetFloatTrackedDeviceProperty(Prop(prop), &error), 0.0f);
        EXPECT_EQ(error, vr::TrackedProp_ValueNotProvidedByDevice);

        error = kSentinelError;
        const vr::HmdMatrix34_t matrix = device.GetMatrix34TrackedDeviceProperty(Prop(prop), &error);
        const vr::HmdMatrix34_t zero{};
        EXPECT_EQ(std::memcmp(&matrix, &zero, sizeof matrix), 0) << "the zero matrix, not the identity";
        EXPECT_EQ(error, vr::TrackedProp_ValueNotProvidedByDevice) << "never a stale code from the caller";
    }
}

struct StringCase {
    int line;
    int prop;
    const char *text;  // null: no text for this id
};

TEST_F(Device, StringPropertiesAtEveryBufferSize) {
    const StringCase cases[] = {
        {__LINE__, 1001, "Zendrel Device"},
        {__LINE__, 1002, "123456"},
        {__LINE__, 1003, "generic_hmd"},
        {__LINE__, 1005, "Halvorn"},
        {__LINE__, 1006, "cd.firmware_revision=1"},
        {__LINE__, 1007, "cd.hardware_revision=1"},
        {__LINE__, 1000, nullptr},
        {__LINE__, 1004, nullptr},
        {__LINE__, 1008, nullptr},
        {__LINE__, 0, nullptr},
    };
    for (const StringCase &c : cases) {
        // The longest text has 22 characters and needs 23 bytes, so sizes 0 to 40 take every text
        // through too small, exact and larger than needed.
        for (std::size_t size = 0; size <= 40; ++size) {
            SCOPED_TRACE(::testing::Message() << "row at line " << c.line << ", property " << c.prop
                                              << ", buffer of " << size);
            GuardedBuffer buffer(size);
            ETrackedPropertyError error = kSentinelError;
            const std::uint32_t result =
                device.GetStringTrackedDeviceProperty(Prop(c.prop), buffer.Data(), buffer.Size(), &error);
            EXPECT_TRUE(buffer.GuardsIntact());
            // An id without text returns 0 at every size, even 0, and is never reported as a
            // buffer that is too small.
            if (c.text == nullptr) {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(error, vr::TrackedProp_ValueNotProvidedByDevice);
                EXPECT_TRUE(buffer.Untouched());
                continue;
            }
            // The terminator counts. "123456" needs 7 bytes: a buffer of 6 gets the result 7,
            // BufferTooSmall and no write, while a buffer of 7 succeeds.
            const std::size_t needed = std::strlen(c.text) + 1;
            EXPECT_EQ(result, needed);
            if (size < needed) {
                EXPECT_EQ(error, vr::TrackedProp_BufferTooSmall);
                EXPECT_TRUE(buffer.Untouched()) << "no partial copy";
            } else {
                EXPECT_EQ(error, vr::TrackedProp_Success);
                // The explicit count copies the terminator into the expected string as well. For
                // "123456" in a buffer of 10 that is 7 bytes of text followed by 3 bytes of fill.
                const std::string expected =
                    std::string(c.text, needed) + std::string(size - needed, GuardedBuffer::kFill);
                EXPECT_EQ(buffer.Contents(), expected) << "the rest of the buffer is left as it was";
            }
        }
    }
}

// A caller can ask for the size first and allocate after: the six characters of the serial number
// and the terminator make 7.
TEST_F(Device, StringPropertyWithoutABufferReportsTheSizeNeeded) {
    ETrackedPropertyError error = kSentinelError;
    EXPECT_EQ(device.GetStringTrackedDeviceProperty(vr::Prop_SerialNumber_String, nullptr, 0, &error), 7u);
    EXPECT_EQ(error, vr::TrackedProp_BufferTooSmall);

    // A null buffer holds nothing, whatever size is claimed for it.
    error = kSentinelError;
    EXPECT_EQ(device.GetStringTrackedDeviceProperty(vr::Prop_SerialNumber_String, nullptr, 64, &error), 7u);
    EXPECT_EQ(error, vr::TrackedProp_BufferTooSmall);

    error = kSentinelError;
    // An id without text has no size to report, so the result is 0 and the error differs from the
    // one above.
    EXPECT_EQ(device.GetStringTrackedDeviceProperty(vr::Prop_WillDriftInYaw_Bool, nullptr, 0, &error), 0u);
    EXPECT_EQ(error, vr::TrackedProp_ValueNotProvidedByDevice);
}

// The fixture's log is attached throughout, so a line from any of these queries would be kept and
// fail the final check.
TEST_F(Device, QueriesLogNothing) {
    ETrackedPropertyError error;
    char text[32];
    device.GetPose();
    device.GetBoolTrackedDeviceProperty(vr::Prop_WillDriftInYaw_Bool, &error);
    device.GetStringTrackedDeviceProperty(vr::Prop_ModelNumber_String, text, sizeof text, &error);
    device.GetComponent("IVRControllerComponent_001");
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
