// The built module, loaded the way the runtime loads it: by path, with only
// the factory looked up by name and every other call made through the tables.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module_path.h"
#include "runtime/driver_factory.h"
#include "runtime/interface_versions.h"
#include "runtime/server_tracked_device_provider.h"
#include "runtime/client_tracked_device_provider.h"
#include "runtime/controller_component.h"
#include "tests/support/dynamic_library.h"
#include "tests/support/expected_pose.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_log.h"

namespace {

using Lines = std::vector<std::string>;

class ModuleBoundary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(DynamicLibrary::IsLoaded(kModulePath)) << "a previous test left the module loaded";
        Load();
    }

    // Loads the module afresh and looks up its factory, as the runtime does.
    void Load() {
        module = DynamicLibrary(kModulePath);
        ASSERT_TRUE(module) << module.Error();
        factory = module.Symbol<vr::HmdDriverFactoryFn>(vr::HmdDriverFactory_SymbolName);
        ASSERT_NE(factory, nullptr);
    }

    void TearDown() override {
        EXPECT_TRUE(module.Close());
        EXPECT_FALSE(DynamicLibrary::IsLoaded(kModulePath)) << "the module must really unload";
    }

    vr::IServerTrackedDeviceProvider *Server() {
        int code = -1;
        auto *server = static_cast<vr::IServerTrackedDeviceProvider *>(
            factory(vr::IServerTrackedDeviceProvider_Version, &code));
        EXPECT_EQ(code, -1);
        return server;
    }

    DynamicLibrary module;
    vr::HmdDriverFactoryFn factory = nullptr;
};

TEST_F(ModuleBoundary, ExportsTheFactoryAndNothingElse) {
#if defined(_WIN32)
    // The export directory of the image the loader mapped.
    const Lines names = module.ExportedNames();
#else
    // What the module itself defines in its dynamic symbol table.
    const std::string command = "nm -D --defined-only '" + std::string(kModulePath) + "'";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    Lines names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        char type = 0;
        char name[256] = {};
        if (std::sscanf(line, "%*s %c %255s", &type, name) == 2) names.emplace_back(name);
    }
#endif
    EXPECT_EQ(names, (Lines{"HmdDriverFactory"}));

    for (const char *hidden : {"AttachDriverLog", "WriteDriverLog", "HandleModuleNotification", "k_InterfaceVersions"}) {
        EXPECT_EQ(module.Symbol<void *>(hidden), nullptr) << hidden;
    }
}

TEST_F(ModuleBoundary, FactoryAnswersByNameAcrossTheBoundary) {
    int code = 0;
    void *server = factory("IServerTrackedDeviceProvider_003", &code);
    void *client = factory("IClientTrackedDeviceProvider_003", &code);
    EXPECT_NE(server, nullptr);
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(factory("IServerTrackedDeviceProvider_002", &code), nullptr);
    EXPECT_EQ(code, 105);
}

TEST_F(ModuleBoundary, WholeLifecycle) {
    RecordingLog log;
    RecordingHost host;
    vr::IServerTrackedDeviceProvider *server = Server();
    ASSERT_NE(server, nullptr);
    auto *client = static_cast<vr::IClientTrackedDeviceProvider *>(
        factory(vr::IClientTrackedDeviceProvider_Version, nullptr));
    ASSERT_NE(client, nullptr);

    // As the runtime does: announce, look up, activate, then read the device.
    vr::ITrackedDeviceServerDriver *device = nullptr;
    host.onDeviceAdded = [&](const char *serial) {
        device = server->FindTrackedDeviceDriver(serial);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->Activate(1), vr::VRInitError_None);
    };

    EXPECT_EQ(server->Init(&log, &host, "", ""), vr::VRInitError_None);
    EXPECT_EQ(client->Init(&log, nullptr, "", ""), vr::VRInitError_None);
    const char *const *versions = server->GetInterfaceVersions();
    EXPECT_STREQ(versions[5], "IServerTrackedDeviceProvider_003");
    EXPECT_EQ(versions[7], nullptr);

    for (int frame = 1; frame <= 2000; ++frame) server->RunFrame();
    EXPECT_TRUE(host.calls.empty());
    server->RunFrame();
    ASSERT_NE(device, nullptr);
    for (int frame = 0; frame < 9; ++frame) server->RunFrame();

    ASSERT_EQ(host.calls.size(), 11u);
    EXPECT_EQ(host.calls[0].kind, HostCall::Kind::DeviceAdded);
    EXPECT_EQ(host.calls[0].serial, "Zendrel");
    for (std::size_t i = 1; i < host.calls.size(); ++i) {
        EXPECT_EQ(host.calls[i].kind, HostCall::Kind::PoseUpdated);
        EXPECT_EQ(host.calls[i].objectId, 1u);
        EXPECT_TRUE(SamePose(host.calls[i].pose, ExpectedPose()));
    }

    EXPECT_EQ(server->GetTrackedDeviceCount(), 1u);
    EXPECT_EQ(server->GetTrackedDeviceDriver(0), device);
    vr::ETrackedPropertyError error{};
    EXPECT_EQ(device->GetUint64TrackedDeviceProperty(vr::Prop_SupportedButtons_Uint64, &error), 0x300000387u);
    char model[32] = {};
    EXPECT_EQ(device->GetStringTrackedDeviceProperty(vr::Prop_ModelNumber_String, model, sizeof model, &error), 15u);
    EXPECT_STREQ(model, "Zendrel Device");
    EXPECT_TRUE(SamePose(device->GetPose(), ExpectedPose()));
    auto *controller = static_cast<vr::IVRControllerComponent *>(device->GetComponent("IVRControllerComponent_001"));
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->TriggerHapticPulse(0, 100));

    server->Cleanup();
    client->Cleanup();
    server->RunFrame();
    EXPECT_EQ(log.Lines(), (Lines{"Adding virtual device\n", "FindTrackedDeviceDriver\n",
                                  "CSampleDeviceDriver::Activate\n", "GetTrackedDeviceCount\n",
                                  "GetTrackedDeviceCount returned 1\n", "GetTrackedDeviceDriver\n"}))
        << "the first Init's line and everything after Cleanup reach no sink";
}

TEST_F(ModuleBoundary, UnloadWithASinkAttachedDeliversMainCalledOnce) {
    RecordingLog log;
    RecordingHost host;
    Server()->Init(&log, &host, "", "");
    ASSERT_TRUE(log.Lines().empty());
    ASSERT_TRUE(module.Close());
    EXPECT_EQ(log.Lines(), (Lines{"Main Called\n"}));
}

TEST_F(ModuleBoundary, UnloadAfterCleanupReachesNoSink) {
    RecordingLog log;
    vr::IServerTrackedDeviceProvider *server = Server();
    server->Init(&log, nullptr, "", "");
    server->Cleanup();
    ASSERT_TRUE(module.Close());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ModuleBoundary, EveryLoadStartsAfresh) {
    RecordingHost host;
    vr::IServerTrackedDeviceProvider *server = Server();
    server->Init(nullptr, &host, "", "");
    for (int frame = 0; frame < 2001; ++frame) server->RunFrame();
    ASSERT_EQ(host.Count(HostCall::Kind::DeviceAdded), 1u);

    ASSERT_TRUE(module.Close());
    ASSERT_FALSE(DynamicLibrary::IsLoaded(kModulePath));
    Load();
    server = Server();
    server->Init(nullptr, &host, "", "");
    EXPECT_EQ(server->GetTrackedDeviceCount(), 0u) << "frame count, flag and device belong to one load";
    for (int frame = 0; frame < 2001; ++frame) server->RunFrame();
    EXPECT_EQ(host.Count(HostCall::Kind::DeviceAdded), 2u);
}

// The runtime calls by slot number, so the declared order must be the
// published one. Calling raw slots catches a reordered declaration that
// would still compile and pass every other test.
template <typename R, typename... A>
R CallSlot(void *object, std::size_t slot, A... args) {
    using Fn = R (*)(void *, A...);
    void **table = *static_cast<void ***>(object);
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}

TEST_F(ModuleBoundary, TablesAreInThePublishedOrder) {
    RecordingLog log;
    RecordingHost host;
    void *server = factory(vr::IServerTrackedDeviceProvider_Version, nullptr);
    void *client = factory(vr::IClientTrackedDeviceProvider_Version, nullptr);

    EXPECT_EQ((CallSlot<int, vr::IDriverLog *, vr::IServerDriverHost *, const char *, const char *>(
                  server, 0, &log, &host, "", "")),
              0);
    auto versions = CallSlot<const char *const *>(server, 2);
    EXPECT_STREQ(versions[0], "IVRSettings_001");
    EXPECT_EQ(CallSlot<std::uint32_t>(server, 3), 0u);
    EXPECT_EQ((CallSlot<void *, std::uint32_t>(server, 4, 0)), nullptr);
    EXPECT_EQ((CallSlot<void *, const char *>(server, 5, "Zendrel")), nullptr);
    for (int frame = 0; frame < 2001; ++frame) CallSlot<void>(server, 6);
    EXPECT_EQ(host.Count(HostCall::Kind::DeviceAdded), 1u);
    EXPECT_FALSE(CallSlot<bool>(server, 7));
    CallSlot<void>(server, 8);
    CallSlot<void>(server, 9);
    EXPECT_EQ(log.Lines(), (Lines{"GetTrackedDeviceCount\n", "GetTrackedDeviceDriver\n", "FindTrackedDeviceDriver\n",
                                  "Adding virtual device\n"}));

    void *device = CallSlot<void *, std::uint32_t>(server, 4, 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ((CallSlot<int, std::uint32_t>(device, 0, 3)), 0);
    CallSlot<void>(server, 6);
    EXPECT_EQ(host.Count(HostCall::Kind::PoseUpdated), 1u);
    CallSlot<void>(device, 2);  // PowerOff
    CallSlot<void>(device, 1);  // Deactivate
    void *component = CallSlot<void *, const char *>(device, 3, "IVRControllerComponent_001");
    EXPECT_NE(component, nullptr);
    char response[4] = {'x', 'x', 'x', 'x'};
    CallSlot<void, const char *, char *, std::uint32_t>(device, 4, "", response, 4);
    EXPECT_EQ(response[0], '\0');
    EXPECT_EQ(response[1], 'x');
    int error = -1;
    EXPECT_FALSE((CallSlot<bool, int, int *>(device, 6, 1004, &error)));
    EXPECT_EQ(error, 0);
    EXPECT_EQ((CallSlot<float, int, int *>(device, 7, 1004, &error)), 0.0f);
    EXPECT_EQ(error, 7);
    EXPECT_EQ((CallSlot<std::int32_t, int, int *>(device, 8, 1029, &error)), 2);
    EXPECT_EQ(error, 0);
    EXPECT_EQ((CallSlot<std::uint64_t, int, int *>(device, 9, 3001, &error)), 0x300000387u);
    char serial[8] = {};
    EXPECT_EQ((CallSlot<std::uint32_t, int, char *, std::uint32_t, int *>(device, 11, 1002, serial, 8, &error)), 7u);
    EXPECT_STREQ(serial, "123456");
    EXPECT_EQ((CallSlot<bool, std::uint32_t, std::uint16_t>(component, 1, 0, 10)), false);
    EXPECT_EQ(log.Lines().back(), "CSampleDeviceDriver::Deactivate\n");

    EXPECT_FALSE((CallSlot<bool, const char *>(client, 2, "")));
    EXPECT_EQ((CallSlot<int, const char *>(client, 3, "display")), 0);
    CallSlot<void>(server, 1);  // Cleanup
}

// A record comes back the way the runtime's compiler returns one from a
// virtual operation: on Windows through a pointer passed after the object,
// and returned; elsewhere as the platform's hidden result. A module built
// with the other order writes the record over its own object.
template <typename R, typename... A>
R CallRecordSlot(void *object, std::size_t slot, A... args) {
#if defined(_WIN32)
    R result;
    std::memset(&result, 0xA5, sizeof result);
    R *returned = CallSlot<R *, R *, A...>(object, slot, &result, args...);
    EXPECT_EQ(returned, &result);
    return result;
#else
    return CallSlot<R, A...>(object, slot, args...);
#endif
}

TEST_F(ModuleBoundary, RecordsComeBackTheRuntimesWay) {
    RecordingHost host;
    vr::IServerTrackedDeviceProvider *server = Server();
    server->Init(nullptr, &host, "", "");
    for (int frame = 0; frame < 2001; ++frame) server->RunFrame();
    void *device = server->GetTrackedDeviceDriver(0);
    ASSERT_NE(device, nullptr);

    EXPECT_TRUE(SamePose(CallRecordSlot<vr::DriverPose_t>(device, 5), ExpectedPose()));

    int error = -1;
    const auto matrix = CallRecordSlot<vr::HmdMatrix34_t, int, int *>(device, 10, 1000, &error);
    const vr::HmdMatrix34_t zero{};
    EXPECT_EQ(std::memcmp(&matrix, &zero, sizeof matrix), 0);
    EXPECT_EQ(error, 7);

    void *component = static_cast<vr::ITrackedDeviceServerDriver *>(device)->GetComponent("IVRControllerComponent_001");
    ASSERT_NE(component, nullptr);
    const auto state = CallRecordSlot<vr::VRControllerState_t>(component, 0);
    const std::array<unsigned char, sizeof state> zeroState{};
    EXPECT_EQ(std::memcmp(&state, zeroState.data(), sizeof state), 0);

    void *client = factory(vr::IClientTrackedDeviceProvider_Version, nullptr);
    const auto mesh = CallRecordSlot<vr::HiddenAreaMesh_t, int>(client, 4, vr::Eye_Right);
    EXPECT_EQ(mesh.pVertexData, nullptr);
    EXPECT_EQ(mesh.unTriangleCount, 0u);

    // The objects are intact: their tables still answer.
    EXPECT_EQ(static_cast<vr::ITrackedDeviceServerDriver *>(device)->Activate(1), vr::VRInitError_None);
    server->RunFrame();
    EXPECT_EQ(host.Count(HostCall::Kind::PoseUpdated), 1u);
    EXPECT_FALSE(static_cast<vr::IVRControllerComponent *>(component)->TriggerHapticPulse(0, 1));
    EXPECT_FALSE(static_cast<vr::IClientTrackedDeviceProvider *>(client)->BIsHmdPresent(""));
}

}  // namespace
