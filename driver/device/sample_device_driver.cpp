/*
 * Answers the runtime's queries about one controller from constants and, when a frame runs,
 * reports a fixed pose to the host. String queries go through a table, built when compiling, from
 * property id to the function that copies the text; the numeric getters use a switch or give one
 * fixed answer. The host pointer and the object id are the only state: Activate sets the id,
 * Deactivate and MoveToHost clear it, and a frame that finds it cleared ends before any host call.
 * The property getters write *pError on every path, so it must not be null.
 */
#include "driver/device/sample_device_driver.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "driver/device/device_frame.h"
#include "driver/module_log.h"
#include "runtime/interface_versions.h"

namespace {

// The buttons the controller claims: system, application menu, grip, the
// three face buttons 7 to 9, and the two axis buttons 32 and 33.
constexpr std::uint64_t ButtonBit(unsigned button) { return std::uint64_t{1} << button; }
constexpr std::uint64_t kSupportedButtons = ButtonBit(0) | ButtonBit(1) | ButtonBit(2) | ButtonBit(7) |
                                             ButtonBit(8) | ButtonBit(9) | ButtonBit(32) | ButtonBit(33);
// Buttons 0 to 2 give 0x7, 7 to 9 give 0x380, and 32 and 33 give 0x300000000; a change to the list
// above fails to compile until this sum is changed too.
static_assert(kSupportedButtons == 0x300000387u);

// The six texts, and for each id from the first string property to the last
// the function that answers it: the query is one indexed jump, straight into
// code that tests the buffer, stores the text's bytes and returns.
constexpr char kModelNumber[] = "Zendrel Device";
constexpr char kSerialNumber[] = "123456";
constexpr char kRenderModelName[] = "generic_hmd";
constexpr char kManufacturerName[] = "Halvorn";
constexpr char kTrackingFirmwareVersion[] = "cd.firmware_revision=1";
constexpr char kHardwareRevision[] = "cd.hardware_revision=1";

// The query's own arguments, so that the jump passes them on untouched.
using StringAnswer = std::uint32_t (*)(const void *, std::uint32_t, char *, std::uint32_t,
                                       vr::ETrackedPropertyError *) noexcept;

// One text, terminator included: its length is known when compiling, so the
// copy is a few fixed-size moves.
template <const auto &Text>
std::uint32_t AnswerWith(const void * /*device*/, std::uint32_t /*prop*/, char *pchValue, std::uint32_t unBufferSize,
                         vr::ETrackedPropertyError *pError) noexcept {
    // sizeof counts the terminator: "123456" needs 7, so a 6-byte buffer is refused and a 7-byte
    // one just fits.
    constexpr auto needed = static_cast<std::uint32_t>(sizeof Text);
    // A null buffer holds nothing, whatever size comes with it.
    if (pchValue == nullptr || needed > unBufferSize) {
        *pError = vr::TrackedProp_BufferTooSmall;
        // The size needed is returned on failure as well, with the buffer left as it was, so a
        // caller can ask with a null buffer, allocate and ask again.
        return needed;
    }
    std::memcpy(pchValue, Text, sizeof Text);
    *pError = vr::TrackedProp_Success;
    return needed;
}

// Has the signature of AnswerWith so that it can sit in the same table. It returns 0 and leaves
// the buffer alone, so a caller must look at the error before the text.
std::uint32_t AnswerNotProvided(const void * /*device*/, std::uint32_t /*prop*/, char * /*pchValue*/,
                                std::uint32_t /*unBufferSize*/, vr::ETrackedPropertyError *pError) noexcept {
    *pError = vr::TrackedProp_ValueNotProvidedByDevice;
    return 0;
}

constexpr auto kFirstStringProperty = static_cast<std::uint32_t>(vr::Prop_ModelNumber_String);
constexpr std::size_t kStringSlots = vr::Prop_HardwareRevision_String - vr::Prop_ModelNumber_String + 1;

constexpr std::array<StringAnswer, kStringSlots> kStringAnswers = [] {
    std::array<StringAnswer, kStringSlots> answers{};
    // Every slot gets a function first: an id between the two ends that has no text would
    // otherwise hold a null pointer, and the query calls its slot without a test.
    for (StringAnswer &answer : answers) answer = &AnswerNotProvided;
    const auto at = [](vr::ETrackedDeviceProperty prop) { return static_cast<std::uint32_t>(prop) - kFirstStringProperty; };
    answers[at(vr::Prop_ModelNumber_String)] = &AnswerWith<kModelNumber>;
    answers[at(vr::Prop_SerialNumber_String)] = &AnswerWith<kSerialNumber>;
    answers[at(vr::Prop_RenderModelName_String)] = &AnswerWith<kRenderModelName>;
    answers[at(vr::Prop_ManufacturerName_String)] = &AnswerWith<kManufacturerName>;
    answers[at(vr::Prop_TrackingFirmwareVersion_String)] = &AnswerWith<kTrackingFirmwareVersion>;
    answers[at(vr::Prop_HardwareRevision_String)] = &AnswerWith<kHardwareRevision>;
    return answers;
}();

// The record starts uninitialised, which works only because Write fills every byte of it.
vr::DriverPose_t ConstantPose() noexcept {
    vr::DriverPose_t pose;
    device_pose::Write(pose);
    return pose;
}

vr::HmdMatrix34_t ZeroMatrixNotProvided(vr::ETrackedPropertyError *pError) noexcept {
    // Written so that the caller never reads a stale code from its variable.
    *pError = vr::TrackedProp_ValueNotProvidedByDevice;
    return vr::HmdMatrix34_t{};
}

vr::VRControllerState_t ZeroControllerState() noexcept {
    // Cleared bytewise: on Windows the record has padding, and stray bytes in
    // it would make two "identical" states differ.
    vr::VRControllerState_t state;
    std::memset(&state, 0, sizeof state);
    return state;
}

// Folds only A to Z, by hand, so the locale plays no part. The text must be non-null and
// terminated; GetComponent tests for null first.
bool EqualsIgnoringAsciiCase(const char *text, std::string_view expected) noexcept {
    for (char want : expected) {
        char got = *text++;
        if (got >= 'A' && got <= 'Z') got = static_cast<char>(got - 'A' + 'a');
        if (want >= 'A' && want <= 'Z') want = static_cast<char>(want - 'A' + 'a');
        if (got != want) return false;  // also stops at a terminator that comes early
    }
    // The loop proves only that text begins with expected; a longer text, such as the expected
    // name with one more character, is rejected here.
    return *text == '\0';
}

}  // namespace

CSampleDeviceDriver::~CSampleDeviceDriver() { host = nullptr; }

vr::EVRInitError CSampleDeviceDriver::Activate(std::uint32_t unObjectId) noexcept {
    WriteDriverLog("CSampleDeviceDriver::Activate\n");
    // A frame that reads this id passes its test and reports under it; kInvalidObjectId given as
    // the argument would leave the device silent.
    objectId.store(unObjectId, std::memory_order_relaxed);
    return vr::VRInitError_None;
}

void CSampleDeviceDriver::Deactivate() noexcept {
    WriteDriverLog("CSampleDeviceDriver::Deactivate\n");
    objectId.store(kInvalidObjectId, std::memory_order_relaxed);
}

// Logs only: the object id stays, so an active device goes on reporting poses until Deactivate.
void CSampleDeviceDriver::PowerOff() noexcept { WriteDriverLog("CSampleDeviceDriver::PowerOff\n"); }

void *CSampleDeviceDriver::GetComponent(const char *pchComponentNameAndVersion) noexcept {
    if (pchComponentNameAndVersion != nullptr &&
        EqualsIgnoringAsciiCase(pchComponentNameAndVersion, vr::IVRControllerComponent_Version)) {
        // The cast must come before the conversion to void *: the component is the second base, at
        // another address than the device, and a bare this would hand out the device's table
        // instead.
        return static_cast<vr::IVRControllerComponent *>(this);
    }
    return nullptr;
}

void CSampleDeviceDriver::DebugRequest(const char * /*pchRequest*/, char *pchResponseBuffer,
                                       std::uint32_t unResponseBufferSize) noexcept {
    if (unResponseBufferSize >= 1 && pchResponseBuffer != nullptr) pchResponseBuffer[0] = '\0';
}

#if VR_EXPLICIT_RECORD_RETURNS
// pResult is written without a test, so it must point to a record; the same address is handed
// back, here and in the two calls below.
vr::DriverPose_t *CSampleDeviceDriver::GetPose(vr::DriverPose_t *pResult) noexcept {
    *pResult = ConstantPose();
    return pResult;
}

vr::HmdMatrix34_t *CSampleDeviceDriver::GetMatrix34TrackedDeviceProperty(vr::HmdMatrix34_t *pResult,
                                                                         vr::ETrackedDeviceProperty /*prop*/,
                                                                         vr::ETrackedPropertyError *pError) noexcept {
    *pResult = ZeroMatrixNotProvided(pError);
    return pResult;
}

vr::VRControllerState_t *CSampleDeviceDriver::GetControllerState(vr::VRControllerState_t *pResult) noexcept {
    *pResult = ZeroControllerState();
    return pResult;
}
#else
vr::DriverPose_t CSampleDeviceDriver::GetPose() noexcept { return ConstantPose(); }

vr::HmdMatrix34_t CSampleDeviceDriver::GetMatrix34TrackedDeviceProperty(vr::ETrackedDeviceProperty /*prop*/,
                                                                        vr::ETrackedPropertyError *pError) noexcept {
    return ZeroMatrixNotProvided(pError);
}

vr::VRControllerState_t CSampleDeviceDriver::GetControllerState() noexcept { return ZeroControllerState(); }
#endif

// Success with false for every property, so unlike the float query this never tells the caller
// that a property is missing.
bool CSampleDeviceDriver::GetBoolTrackedDeviceProperty(vr::ETrackedDeviceProperty /*prop*/,
                                                       vr::ETrackedPropertyError *pError) noexcept {
    *pError = vr::TrackedProp_Success;
    return false;
}

float CSampleDeviceDriver::GetFloatTrackedDeviceProperty(vr::ETrackedDeviceProperty /*prop*/,
                                                         vr::ETrackedPropertyError *pError) noexcept {
    *pError = vr::TrackedProp_ValueNotProvidedByDevice;
    return 0.0f;
}

std::int32_t CSampleDeviceDriver::GetInt32TrackedDeviceProperty(vr::ETrackedDeviceProperty prop,
                                                                vr::ETrackedPropertyError *pError) noexcept {
    // Axes 2 to 4 are known properties without a value, while an id not listed is unknown: two
    // different errors, both with 0.
    switch (prop) {
        case vr::Prop_DeviceClass_Int32: *pError = vr::TrackedProp_Success; return vr::TrackedDeviceClass_Controller;
        case vr::Prop_Axis0Type_Int32: *pError = vr::TrackedProp_Success; return vr::k_eControllerAxis_Joystick;
        case vr::Prop_Axis1Type_Int32: *pError = vr::TrackedProp_Success; return vr::k_eControllerAxis_Trigger;
        case vr::Prop_Axis2Type_Int32:
        case vr::Prop_Axis3Type_Int32:
        case vr::Prop_Axis4Type_Int32: *pError = vr::TrackedProp_ValueNotProvidedByDevice; return 0;
        default: *pError = vr::TrackedProp_UnknownProperty; return 0;
    }
}

std::uint64_t CSampleDeviceDriver::GetUint64TrackedDeviceProperty(vr::ETrackedDeviceProperty prop,
                                                                  vr::ETrackedPropertyError *pError) noexcept {
    switch (prop) {
        case vr::Prop_HardwareRevision_Uint64:
        case vr::Prop_FirmwareVersion_Uint64: *pError = vr::TrackedProp_Success; return 1;
        case vr::Prop_SupportedButtons_Uint64: *pError = vr::TrackedProp_Success; return kSupportedButtons;
        default: *pError = vr::TrackedProp_ValueNotProvidedByDevice; return 0;
    }
}

std::uint32_t CSampleDeviceDriver::GetStringTrackedDeviceProperty(vr::ETrackedDeviceProperty prop, char *pchValue,
                                                                  std::uint32_t unBufferSize,
                                                                  vr::ETrackedPropertyError *pError) noexcept {
    // The unsigned subtraction wraps: an id one below the first becomes 0xFFFFFFFF, so the single
    // test against the slot count turns away ids on both sides of the range.
    const std::uint32_t slot = static_cast<std::uint32_t>(prop) - kFirstStringProperty;
    if (slot >= kStringAnswers.size()) return AnswerNotProvided(this, prop, pchValue, unBufferSize, pError);
    return kStringAnswers[slot](this, prop, pchValue, unBufferSize, pError);
}

bool CSampleDeviceDriver::TriggerHapticPulse(std::uint32_t /*unAxisId*/,
                                             std::uint16_t /*usPulseDurationMicroseconds*/) noexcept {
    return false;
}

void CSampleDeviceDriver::RunFrame() noexcept { RunFrameExpectingHost(host); }

void CSampleDeviceDriver::MoveToHost(vr::IServerDriverHost *driverHost) noexcept {
    host = driverHost;
    // The old id belongs to the runtime before the move; a frame that reads the cleared one calls
    // no host, until Activate gives another.
    objectId.store(kInvalidObjectId, std::memory_order_relaxed);
}
