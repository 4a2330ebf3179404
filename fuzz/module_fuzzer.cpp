// Drives everything that reaches the module from outside, in any order: the
// factory's names, provider start and stop, frames, activation, component
// names, property queries of every type, debug requests and the client's
// queries. Every buffer the module writes into sits between guard bytes, and
// each answer is checked against what the runtime may rely on; a breach
// aborts the run so that libFuzzer keeps the input.
//
// An input is a sequence of operations: one byte picks the operation, the
// bytes after it are its arguments (a text is a length byte and that many
// bytes). A short input simply ends the sequence.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "driver/device/sample_device_driver.h"
#include "driver/entry/module_entry.h"
#include "driver/entry/module_notification.h"
#include "driver/module_log.h"
#include "driver/providers/client_provider.h"
#include "driver/providers/server_provider.h"
#include "fuzz/abort_unless.h"
#include "runtime/interface_versions.h"
#include "runtime/property_ids.h"
#include "tests/support/guarded_buffer.h"

namespace {

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : next(data), end(data + size) {}
    bool Empty() const { return next == end; }
    std::uint8_t Byte() { return next == end ? 0 : *next++; }
    std::uint32_t U32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
        return value;
    }
    // Arbitrary bytes, zero bytes included; the module sees them up to the first.
    std::string Text() {
        const std::size_t length = std::min<std::size_t>(Byte(), static_cast<std::size_t>(end - next));
        std::string text(reinterpret_cast<const char *>(next), length);
        next += length;
        return text;
    }

private:
    const std::uint8_t *next;
    const std::uint8_t *end;
};

// The largest caller's buffer tried.
constexpr std::size_t kMaxBuffer = 64;

// The module log attaches the first sink since the last detach; each sink
// checks that it is that one whenever it is called.
vr::IDriverLog *expectedSink = nullptr;

class CheckingSink final : public vr::IDriverLog {
public:
    void Log(const char *pchLogMessage) override {
        ABORT_UNLESS(this == expectedSink);
        const std::size_t length = std::strlen(pchLogMessage);
        ABORT_UNLESS(length > 0 && length <= 1023);
        ABORT_UNLESS(pchLogMessage[length - 1] == '\n');
    }
};

void ModelAttach(vr::IDriverLog *sink) {
    if (expectedSink == nullptr) expectedSink = sink;
}

// What a device may report: the id of its latest Activate, until a
// Deactivate, and never the "not active" id.
struct DeviceModel {
    bool given = false;
    std::uint32_t id = 0;
    bool reportedThisFrame = false;

    void Activated(std::uint32_t objectId) {
        given = true;
        id = objectId;
    }
    void Deactivated() { given = false; }
    void Report(std::uint32_t objectId, const vr::DriverPose_t &pose) {
        ABORT_UNLESS(objectId != CSampleDeviceDriver::kInvalidObjectId);
        ABORT_UNLESS(given && objectId == id);
        ABORT_UNLESS(!reportedThisFrame);
        reportedThisFrame = true;
        ABORT_UNLESS(pose.poseIsValid && pose.deviceIsConnected && pose.qRotation.w == 1.0);
    }
};

class CheckingHost final : public vr::IServerDriverHost {
public:
    explicit CheckingHost(DeviceModel &model) : model(model) {}
    bool TrackedDeviceAdded(const char *pchDeviceSerialNumber) override {
        ABORT_UNLESS(std::strcmp(pchDeviceSerialNumber, "Zendrel") == 0);
        return true;
    }
    void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) override {
        model.Report(unWhichDevice, newPose);
    }
    DeviceModel &model;
};

// The rule the runtime relies on, stated on its own: the name up to its first
// zero byte has the version's length, and each byte is the version's or, where
// that is a letter, the same letter in the other case.
bool NamesTheControllerComponent(const std::string &name) {
    const std::string_view seen(name.c_str());
    const std::string_view version = vr::IVRControllerComponent_Version;
    if (seen.size() != version.size()) return false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const char want = version[i];
        const bool letter = (want >= 'A' && want <= 'Z') || (want >= 'a' && want <= 'z');
        if (seen[i] != want && !(letter && seen[i] == static_cast<char>(want ^ 0x20))) return false;
    }
    return true;
}

// Property ids: mostly the ones the runtime's declarations name and their
// neighbours on either side, so that every branch is reached, and otherwise
// any 32-bit value.
vr::ETrackedDeviceProperty PropertyId(Input &in) {
    constexpr std::size_t kNamed = std::size(vr::k_TrackedDevicePropertyNames);
    const std::uint8_t pick = in.Byte();
    if (pick >= 3 * kNamed) return static_cast<vr::ETrackedDeviceProperty>(in.U32());
    const auto named = static_cast<std::int32_t>(vr::k_TrackedDevicePropertyNames[pick / 3].id);
    return static_cast<vr::ETrackedDeviceProperty>(named + pick % 3 - 1);
}

constexpr auto kUnwritten = static_cast<vr::ETrackedPropertyError>(0x7EADBEEF);

bool IsOneOf(vr::ETrackedPropertyError error, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), static_cast<int>(error)) != codes.end();
}

void QueryProperty(CSampleDeviceDriver &device, Input &in) {
    const std::uint8_t type = in.Byte() % 6;
    const vr::ETrackedDeviceProperty prop = PropertyId(in);
    vr::ETrackedPropertyError error = kUnwritten;
    switch (type) {
        case 0:
            device.GetBoolTrackedDeviceProperty(prop, &error);
            ABORT_UNLESS(IsOneOf(error, {0}));
            break;
        case 1:
            ABORT_UNLESS(device.GetFloatTrackedDeviceProperty(prop, &error) == 0.0f);
            ABORT_UNLESS(IsOneOf(error, {7}));
            break;
        case 2: {
            const std::int32_t value = device.GetInt32TrackedDeviceProperty(prop, &error);
            ABORT_UNLESS(IsOneOf(error, {0, 4, 7}));
            ABORT_UNLESS(error == 0 || value == 0);
            break;
        }
        case 3: {
            const std::uint64_t value = device.GetUint64TrackedDeviceProperty(prop, &error);
            ABORT_UNLESS(IsOneOf(error, {0, 7}));
            ABORT_UNLESS(error == 0 || value == 0);
            break;
        }
        case 4: {
            const vr::HmdMatrix34_t matrix = device.GetMatrix34TrackedDeviceProperty(prop, &error);
            for (const auto &row : matrix.m) {
                for (float element : row) ABORT_UNLESS(element == 0.0f);
            }
            ABORT_UNLESS(error == kUnwritten || IsOneOf(error, {0, 7}));
            break;
        }
        default: {
            GuardedBuffer buffer(in.Byte() % (kMaxBuffer + 1));
            // A buffer of size 0 may be null.
            char *data = buffer.Size() == 0 && (in.Byte() & 1) ? nullptr : buffer.Data();
            const std::uint32_t needed = device.GetStringTrackedDeviceProperty(prop, data, buffer.Size(), &error);
            ABORT_UNLESS(buffer.GuardsIntact());
            ABORT_UNLESS(IsOneOf(error, {0, 3, 7}));
            if (error == 0) {
                ABORT_UNLESS(needed >= 2 && needed <= buffer.Size());
                ABORT_UNLESS(std::strlen(buffer.Data()) == needed - 1);
                ABORT_UNLESS(buffer.UntouchedFrom(needed));
            } else {
                ABORT_UNLESS(buffer.UntouchedFrom(0));
                ABORT_UNLESS(error == 7 ? needed == 0 : needed > buffer.Size());
            }
            break;
        }
    }
}

void DebugRequest(CSampleDeviceDriver &device, Input &in) {
    const std::string request = in.Text();
    GuardedBuffer buffer(in.Byte() % (kMaxBuffer + 1));
    char *data = buffer.Size() == 0 && (in.Byte() & 1) ? nullptr : buffer.Data();
    device.DebugRequest(request.c_str(), data, buffer.Size());
    ABORT_UNLESS(buffer.GuardsIntact());
    if (buffer.Size() > 0) ABORT_UNLESS(buffer.Data()[0] == '\0');
    ABORT_UNLESS(buffer.UntouchedFrom(buffer.Size() > 0 ? 1 : 0));
}

void Factory(Input &in) {
    const std::string name = in.Text();
    const bool withCode = in.Byte() & 1;
    int code = 12345;
    void *provider = HmdDriverFactory(name.c_str(), withCode ? &code : nullptr);
    const bool server = std::strcmp(name.c_str(), vr::IServerTrackedDeviceProvider_Version) == 0;
    const bool client = std::strcmp(name.c_str(), vr::IClientTrackedDeviceProvider_Version) == 0;
    ABORT_UNLESS((provider != nullptr) == (server || client));
    ABORT_UNLESS(code == (provider != nullptr || !withCode ? 12345 : 105));
}

void ClientQuery(CClientDriver_Sample &client, Input &in) {
    switch (in.Byte() % 4) {
        case 0: ABORT_UNLESS(!client.BIsHmdPresent(in.Text().c_str())); break;
        case 1: ABORT_UNLESS(client.SetDisplayId(in.Text().c_str()) == vr::VRInitError_None); break;
        case 2: {
            const vr::HiddenAreaMesh_t mesh = client.GetHiddenAreaMesh(static_cast<vr::EVREye>(in.U32()));
            ABORT_UNLESS(mesh.pVertexData == nullptr && mesh.unTriangleCount == 0);
            break;
        }
        default: {
            std::uint32_t width = 0xA5A5A5A5u, height = 0xA5A5A5A5u, channels = 0xA5A5A5A5u;
            GuardedBuffer buffer(in.Byte() % (kMaxBuffer + 1));
            ABORT_UNLESS(client.GetMCImage(&width, &height, &channels, buffer.Data(), buffer.Size()) == 0);
            ABORT_UNLESS(width == 0xA5A5A5A5u && height == 0xA5A5A5A5u && channels == 0xA5A5A5A5u);
            ABORT_UNLESS(buffer.GuardsIntact() && buffer.UntouchedFrom(0));
            break;
        }
    }
}

constexpr long kMaxFramesPerInput = 20000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    DetachDriverLog();
    expectedSink = nullptr;
    CheckingSink sinks[2];
    DeviceModel providerModel;
    DeviceModel ownModel;
    CheckingHost hosts[2] = {CheckingHost(providerModel), CheckingHost(providerModel)};
    CheckingHost ownHost(ownModel);
    CServerDriver_Sample server;
    CClientDriver_Sample client;
    // A device of the harness's own, so that queries need not wait 2001 frames.
    CSampleDeviceDriver ownDevice(&ownHost);
    long frames = 0;

    // The device the next operation goes to: the provider's, once it has one
    // and the input asks for it.
    const auto pickDevice = [&](DeviceModel *&model) -> CSampleDeviceDriver & {
        auto *provided = static_cast<CSampleDeviceDriver *>(server.GetTrackedDeviceDriver(0));
        if (provided != nullptr && (in.Byte() & 1)) {
            model = &providerModel;
            return *provided;
        }
        model = &ownModel;
        return ownDevice;
    };
    const auto sinkFor = [&](std::uint8_t pick) -> vr::IDriverLog * { return pick % 3 == 2 ? nullptr : &sinks[pick % 3]; };
    const auto hostFor = [&](std::uint8_t pick) -> vr::IServerDriverHost * { return pick % 3 == 2 ? nullptr : &hosts[pick % 3]; };

    while (!in.Empty()) {
        DeviceModel *model = nullptr;
        switch (in.Byte() % 14) {
            case 0: Factory(in); break;
            case 1: {
                vr::IDriverLog *sink = sinkFor(in.Byte());
                vr::IServerDriverHost *host = hostFor(in.Byte());
                ABORT_UNLESS(server.Init(sink, host, in.Text().c_str(), "") == vr::VRInitError_None);
                ModelAttach(sink);
                break;
            }
            case 2:
                server.Cleanup();
                expectedSink = nullptr;
                break;
            case 3: {
                vr::IDriverLog *sink = sinkFor(in.Byte());
                ABORT_UNLESS(client.Init(sink, nullptr, "", in.Text().c_str()) == vr::VRInitError_None);
                ModelAttach(sink);
                break;
            }
            case 4:
                client.Cleanup();
                expectedSink = nullptr;
                break;
            case 5: {
                const long count = std::min<long>(in.Byte() * 16 + in.Byte(), kMaxFramesPerInput - frames);
                for (long i = 0; i < count; ++i, ++frames) {
                    providerModel.reportedThisFrame = ownModel.reportedThisFrame = false;
                    server.RunFrame();
                    ownDevice.RunFrame();
                }
                break;
            }
            case 6: {
                const std::uint32_t id = in.U32();
                CSampleDeviceDriver &device = pickDevice(model);
                ABORT_UNLESS(device.Activate(id) == vr::VRInitError_None);
                model->Activated(id);
                break;
            }
            case 7:
                pickDevice(model).Deactivate();
                model->Deactivated();
                break;
            case 8: pickDevice(model).PowerOff(); break;
            case 9: {
                CSampleDeviceDriver &device = pickDevice(model);
                const bool null = in.Byte() == 0;
                const std::string name = in.Text();
                void *component = device.GetComponent(null ? nullptr : name.c_str());
                if (!null && NamesTheControllerComponent(name)) {
                    ABORT_UNLESS(component == static_cast<vr::IVRControllerComponent *>(&device));
                    auto *controller = static_cast<vr::IVRControllerComponent *>(component);
                    const vr::VRControllerState_t state = controller->GetControllerState();
                    ABORT_UNLESS(state.unPacketNum == 0 && state.ulButtonPressed == 0 && state.ulButtonTouched == 0);
                    ABORT_UNLESS(!controller->TriggerHapticPulse(in.U32(), static_cast<std::uint16_t>(in.U32())));
                } else {
                    ABORT_UNLESS(component == nullptr);
                }
                break;
            }
            case 10: DebugRequest(pickDevice(model), in); break;
            case 11: QueryProperty(pickDevice(model), in); break;
            case 12: {
                void *device = server.GetTrackedDeviceDriver(0);
                const std::uint32_t count = server.GetTrackedDeviceCount();
                ABORT_UNLESS(count == (device != nullptr ? 1u : 0u));
                ABORT_UNLESS(server.GetTrackedDeviceDriver(in.U32()) == device);
                ABORT_UNLESS(server.FindTrackedDeviceDriver(in.Text().c_str()) == device);
                ABORT_UNLESS(server.GetInterfaceVersions()[7] == nullptr);
                ABORT_UNLESS(!server.ShouldBlockStandbyMode());
                if (in.Byte() & 1) server.EnterStandby(); else server.LeaveStandby();
                break;
            }
            default:
                if (in.Byte() & 1) {
                    ABORT_UNLESS(HandleModuleNotification(nullptr, in.U32(), nullptr));
                } else {
                    ClientQuery(client, in);
                }
                break;
        }
    }
    DetachDriverLog();
    expectedSink = nullptr;
    // The module keeps its device for good; a fresh provider each input would
    // otherwise pile them up.
    delete static_cast<CSampleDeviceDriver *>(server.GetTrackedDeviceDriver(0));
    return 0;
}
