// The built module, loaded the way the runtime loads it: by path, with only
// the factory looked up by name and every other call made through the tables.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "runtime/driver_factory.h"
#include "runtime/interface_versions.h"
#include "runtime/server_tracked_device_provider.h"
#include "runtime/client_tracked_device_provider.h"
#include "runtime/controller_component.h"
#include "tests/support/dynamic_library.h"
#include "tests/support/expected_pose.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_log.h"

#if !defined(_WIN32)
#include <poll.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#endif

namespace {

using Lines = std::vector<std::string>;

// Gives each test its own load of the module, since the frame count and the device live as long as
// one load. Unloading writes a line to a sink that is still attached, and a test's locals are gone
// before TearDown runs. A test that attaches a local sink must therefore call Cleanup, or close
// the module itself, before it ends.
class ModuleBoundary : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading a module that is still mapped would hand back the same image with its old state,
        // so the test would not start from nothing.
        ASSERT_FALSE(DynamicLibrary::IsLoaded(kModulePath)) << "a previous test left the module loaded";
        // Last on purpose: a fatal failure inside Load only returns from Load, and gtest then
        // skips the test body.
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
        // Tests that closed the module themselves pass through here as well, so Close must also
        // answer true for a library already closed.
        EXPECT_TRUE(module.Close());
        // A successful close may only drop a reference, so whether the image is gone is asked
        // separately.
        EXPECT_FALSE(DynamicLibrary::IsLoaded(kModulePath)) << "the module must really unload";
    }

    // The factory gives the same object for the same name, so calling this twice in one load
    // yields one provider. The pointer dies with the load and must be fetched again after a
    // reload.
    vr::IServerTrackedDeviceProvider *Server() {
        int code = -1;
        auto *server = static_cast<vr::IServerTrackedDeviceProvider *>(
            factory(vr::IServerTrackedDeviceProvider_Version, &code));
        // The factory writes the code only on failure, so the -1 put in beforehand must survive a
        // successful lookup.
        EXPECT_EQ(code, -1);
        return server;
    }

    // Init with the given sink and host, then the 2001 frames that end with
    // the device added. Returns the device, or null.
    vr::ITrackedDeviceServerDriver *StartWithDevice(vr::IServerTrackedDeviceProvider *server, vr::IDriverLog *log,
                                                    RecordingHost &host) {
        server->Init(log, &host, "", "");
        // Counting from 0 up to and including 2000 makes 2001 calls: 2000 quiet ones, then the one
        // that adds the device.
        for (int frame = 0; frame <= kFramesBeforeDevice; ++frame) server->RunFrame();
        return server->GetTrackedDeviceDriver(0);
    }

    // Must equal the number of frames the module itself lets pass. Loops that start at 1 stop just
    // short of the device; loops that start at 0 include the frame that adds it.
    static constexpr int kFramesBeforeDevice = 2000;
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
    // The deleter closes the pipe on every way out, including the early return of a failed
    // assertion; it is not run for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    Lines names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        char type = 0;
        char name[256] = {};
        // A line reads address, type letter, name. The address is skipped and not counted, so a
        // full match gives 2, and 255 leaves room for the terminator in name.
        if (std::sscanf(line, "%*s %c %255s", &type, name) == 2) names.emplace_back(name);
    }
#endif
    // If nm cannot run, the list is empty and this fails, so a missing tool does not pass for a
    // clean export table.
    EXPECT_EQ(names, (Lines{"HmdDriverFactory"}));

    for (const char *hidden : {"AttachDriverLog", "WriteDriverLog", "HandleModuleNotification", "kInterfaceVersions"}) {
        EXPECT_EQ(module.Symbol<void *>(hidden), nullptr) << hidden;
    }
}

// The names are spelled out instead of taken from the shared constants, so a changed constant
// shows up here.
TEST_F(ModuleBoundary, FactoryAnswersByNameAcrossTheBoundary) {
    int code = 0;
    void *server = factory("IServerTrackedDeviceProvider_003", &code);
    void *client = factory("IClientTrackedDeviceProvider_003", &code);
    EXPECT_NE(server, nullptr);
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(code, 0);
    // One version lower is a different name: the match is on the whole string, and only this miss
    // writes the code, 105.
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
    // Runs inside the RunFrame that announces the device, so the provider must have made it
    // findable before it calls the host.
    host.onDeviceAdded = [&](const char *serial) {
        device = server->FindTrackedDeviceDriver(serial);
        // A failure here leaves only the lambda; the check for a null device after the frame stops
        // the test.
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->Activate(1), vr::VRInitError_None);
    };

    EXPECT_EQ(server->Init(&log, &host, "", ""), vr::VRInitError_None);
    EXPECT_EQ(client->Init(&log, nullptr, "", ""), vr::VRInitError_None);
    const char *const *versions = server->GetInterfaceVersions();
    EXPECT_STREQ(versions[5], "IServerTrackedDeviceProvider_003");
    // Seven names and then the terminator; the server provider's name is the sixth, at index 5.
    EXPECT_EQ(versions[7], nullptr);

    for (int frame = 1; frame <= kFramesBeforeDevice; ++frame) server->RunFrame();
    EXPECT_TRUE(host.calls.empty());
    server->RunFrame();
    ASSERT_NE(device, nullptr);
    for (int frame = 0; frame < 9; ++frame) server->RunFrame();

    // One announcement and ten poses. The device is activated during the announcement, so frame
    // 2001 already sends a pose, and the nine frames after it send the rest.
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
    // The mask has bits above the low 32, so an answer cut to 32 bits would come back as 0x387 and
    // fail.
    EXPECT_EQ(device->GetUint64TrackedDeviceProperty(vr::Prop_SupportedButtons_Uint64, &error), 0x300000387u);
    char model[32] = {};
    // Fourteen characters and the terminator.
    EXPECT_EQ(device->GetStringTrackedDeviceProperty(vr::Prop_ModelNumber_String, model, sizeof model, &error), 15u);
    EXPECT_STREQ(model, "Zendrel Device");
    EXPECT_TRUE(SamePose(device->GetPose(), ExpectedPose()));
    auto *controller = static_cast<vr::IVRControllerComponent *>(device->GetComponent("IVRControllerComponent_001"));
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->TriggerHapticPulse(0, 100));

    server->Cleanup();
    client->Cleanup();
    // The runtime may still call the provider after Cleanup; such a frame must not touch the sink.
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
    // Closed here and not left to TearDown, because log must still exist when the unload writes to
    // it.
    ASSERT_TRUE(module.Close());
    EXPECT_EQ(log.Lines(), (Lines{"Main Called\n"}));
}

TEST_F(ModuleBoundary, UnloadAfterCleanupReachesNoSink) {
    RecordingLog log;
    vr::IServerTrackedDeviceProvider *server = Server();
    // A null host is allowed: Init must accept it.
    server->Init(&log, nullptr, "", "");
    server->Cleanup();
    ASSERT_TRUE(module.Close());
    EXPECT_TRUE(log.Lines().empty());
}

// The host outlives both loads, so its announcements add up from 1 to 2, while the module's own
// state begins again.
TEST_F(ModuleBoundary, EveryLoadStartsAfresh) {
    RecordingHost host;
    vr::IServerTrackedDeviceProvider *server = Server();
    ASSERT_NE(StartWithDevice(server, nullptr, host), nullptr);
    ASSERT_EQ(host.Count(HostCall::Kind::DeviceAdded), 1u);

    ASSERT_TRUE(module.Close());
    ASSERT_FALSE(DynamicLibrary::IsLoaded(kModulePath));
    Load();
    // The earlier pointer led into the unloaded image.
    server = Server();
    EXPECT_EQ(server->GetTrackedDeviceCount(), 0u) << "frame count, flag and device belong to one load";
    EXPECT_NE(StartWithDevice(server, nullptr, host), nullptr);
    EXPECT_EQ(host.Count(HostCall::Kind::DeviceAdded), 2u);
}

// The runtime calls by slot number, so the declared order must be the
// published one. Calling raw slots catches a reordered declaration that
// would still compile and pass every other test.
template <typename R, typename... A>
R CallSlot(void *object, std::size_t slot, A... args) {
    using Fn = R (*)(void *, A...);
    // An object with virtual methods begins with the address of its table, so the pointer passed
    // in must be the one for the interface whose slots are being numbered.
    void **table = *static_cast<void ***>(object);
    // The object goes in as a plain first argument, where a virtual method expects its own.
    // Callers spell out the argument types so that a literal such as 0 is passed at the declared
    // width.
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
    // The log tells the slots apart: slots 4 and 5 both answer null before the device exists, but
    // each writes its own name. Slots 7, 8 and 9 write nothing.
    EXPECT_EQ(log.Lines(), (Lines{"GetTrackedDeviceCount\n", "GetTrackedDeviceDriver\n", "FindTrackedDeviceDriver\n",
                                  "Adding virtual device\n"}));

    // Device slots 5 and 10 return records and need CallRecordSlot, so they are left to the test
    // of record returns.
    void *device = CallSlot<void *, std::uint32_t>(server, 4, 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ((CallSlot<int, std::uint32_t>(device, 0, 3)), 0);
    CallSlot<void>(server, 6);
    // This host activates nothing during the announcement, so the earlier frames sent no pose and
    // this is the first.
    EXPECT_EQ(host.Count(HostCall::Kind::PoseUpdated), 1u);
    CallSlot<void>(device, 2);  // PowerOff
    CallSlot<void>(device, 1);  // Deactivate
    void *component = CallSlot<void *, const char *>(device, 3, "IVRControllerComponent_001");
    EXPECT_NE(component, nullptr);
    char response[4] = {'x', 'x', 'x', 'x'};
    CallSlot<void, const char *, char *, std::uint32_t>(device, 4, "", response, 4);
    EXPECT_EQ(response[0], '\0');
    // The empty answer is a terminator alone; the x behind it shows that nothing more was written.
    EXPECT_EQ(response[1], 'x');
    int error = -1;
    EXPECT_FALSE((CallSlot<bool, int, int *>(device, 6, 1004, &error)));
    EXPECT_EQ(error, 0);
    EXPECT_EQ((CallSlot<float, int, int *>(device, 7, 1004, &error)), 0.0f);
    // Slots 6 and 7 take the same arguments, and both answers here amount to zero. Only the error
    // separates them: 0 when 1004 is asked for as a bool, 7 as a float.
    EXPECT_EQ(error, 7);
    EXPECT_EQ((CallSlot<std::int32_t, int, int *>(device, 8, 1029, &error)), 2);
    // The 7 left by the float query is gone, so a successful query writes its error code too.
    EXPECT_EQ(error, 0);
    EXPECT_EQ((CallSlot<std::uint64_t, int, int *>(device, 9, 3001, &error)), 0x300000387u);
    char serial[8] = {};
    EXPECT_EQ((CallSlot<std::uint32_t, int, char *, std::uint32_t, int *>(device, 11, 1002, serial, 8, &error)), 7u);
    EXPECT_STREQ(serial, "123456");
    EXPECT_EQ((CallSlot<bool, std::uint32_t, std::uint16_t>(component, 1, 0, 10)), false);
    // Nothing called since Deactivate has written a line.
    EXPECT_EQ(log.Lines().back(), "CSampleDeviceDriver::Deactivate\n");

    EXPECT_FALSE((CallSlot<bool, const char *>(client, 2, "")));
    EXPECT_EQ((CallSlot<int, const char *>(client, 3, "display")), 0);
    // Needed before log goes out of scope: the unload in TearDown would otherwise write to a
    // destroyed sink.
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
    // Filled with a pattern so that a record the module never wrote cannot pass for one of zeros.
    std::memset(&result, 0xA5, sizeof result);
    R *returned = CallSlot<R *, R *, A...>(object, slot, &result, args...);
    EXPECT_EQ(returned, &result);
    return result;
#else
    // With R returned by value, the compiler picks the same way of returning it for this function
    // pointer as for a virtual method.
    return CallSlot<R, A...>(object, slot, args...);
#endif
}

TEST_F(ModuleBoundary, RecordsComeBackTheRuntimesWay) {
    RecordingHost host;
    vr::IServerTrackedDeviceProvider *server = Server();
    void *device = StartWithDevice(server, nullptr, host);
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
    // Compared as bytes, padding included: on Windows four bytes lie between unPacketNum and
    // ulButtonPressed, and they must be zero as well.
    const std::array<unsigned char, sizeof state> zeroState{};
    EXPECT_EQ(std::memcmp(&state, zeroState.data(), sizeof state), 0);

    void *client = factory(vr::IClientTrackedDeviceProvider_Version, nullptr);
    const auto mesh = CallRecordSlot<vr::HiddenAreaMesh_t, int>(client, 4, vr::Eye_Right);
    EXPECT_EQ(mesh.pVertexData, nullptr);
    EXPECT_EQ(mesh.unTriangleCount, 0u);

    // The objects are intact: their tables still answer.
    EXPECT_EQ(static_cast<vr::ITrackedDeviceServerDriver *>(device)->Activate(1), vr::VRInitError_None);
    server->RunFrame();
    // Exactly one, because the device was not activated during the 2001 frames that created it.
    EXPECT_EQ(host.Count(HostCall::Kind::PoseUpdated), 1u);
    EXPECT_FALSE(static_cast<vr::IVRControllerComponent *>(component)->TriggerHapticPulse(0, 1));
    EXPECT_FALSE(static_cast<vr::IClientTrackedDeviceProvider *>(client)->BIsHmdPresent(""));
}

#if !defined(_WIN32)
// The process's exit, in a child process: what its sink wrote to a pipe, and
// whether it exited at all. The module stays loaded to the end, as when the
// runtime exits without unloading it.
struct ChildRun {
    // Set when the pipe reaches its end, which happens once no process holds the write end; stays
    // false on a timeout.
    bool exited = false;
    // The exit code, or -1 when the child timed out or was ended by a signal.
    int status = -1;
    std::string output;
};

// Takes a plain function pointer, so a lambda given here can capture nothing; what a body shares
// with its exit handlers has to be global.
ChildRun RunInChild(void (*body)(int out)) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        // Skips exit handlers and destructors, and keeps the child from returning into the
        // parent's test run.
        std::_Exit(98);  // the body ends with exit()
    }
    // While the parent held its own write end, read would never report the end of the pipe.
    close(fds[1]);
    // Generous: a child whose Cleanup waits for its parked writer never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd in{fds[0], POLLIN, 0};
    for (;;) {
        // Worked out anew each round, so the 60 seconds bound the whole run and not each chunk.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[256];
        const ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got <= 0) {
            run.exited = true;
            break;
        }
        run.output.append(chunk, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    // Without this, waitpid would block for as long as a stuck child lives.
    if (!run.exited) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (run.exited) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Writes every line to the pipe; a line the parking thread writes stays
// inside Log for good.
class PipeLog final : public vr::IDriverLog {
public:
    explicit PipeLog(int out) : out(out) {}
    void Log(const char *pchLogMessage) override {
        // A default thread id matches no running thread, so nobody parks until an id is stored.
        if (std::this_thread::get_id() == parkingThread.load()) {
            // Set before the thread stops, so whoever sees it knows the write is already inside
            // Log.
            parked.store(true);
            // pause returns after a handled signal, hence the loop.
            for (;;) pause();
        }
        const std::string text = pchLogMessage;
        // Goes straight to the descriptor, so no line waits in a buffer that exit would have to
        // flush.
        if (write(out, text.data(), text.size()) < 0) std::_Exit(97);
    }
    int out;
    std::atomic<std::thread::id> parkingThread{};
    std::atomic<bool> parked{false};
};

// Left for the process's exit to find: nothing here is ever freed.
vr::IServerTrackedDeviceProvider *exitServer = nullptr;
vr::IClientTrackedDeviceProvider *exitClient = nullptr;
// Held by pointer, because an object with static storage would be destroyed during the very exit
// these tests look at.
PipeLog *exitLog = nullptr;
DynamicLibrary *exitModule = nullptr;
RecordingHost *exitHost = nullptr;

void StartModuleInChild(int out) {
    exitModule = new DynamicLibrary(kModulePath);
    // A gtest failure in the child would not reach the parent, so the child reports by exit code:
    // 90 for a failed load, 96 and 97 for failed writes, 98 for a body that returned.
    if (!*exitModule) std::_Exit(90);
    auto childFactory = exitModule->Symbol<vr::HmdDriverFactoryFn>(vr::HmdDriverFactory_SymbolName);
    exitServer = static_cast<vr::IServerTrackedDeviceProvider *>(childFactory(vr::IServerTrackedDeviceProvider_Version, nullptr));
    exitClient = static_cast<vr::IClientTrackedDeviceProvider *>(childFactory(vr::IClientTrackedDeviceProvider_Version, nullptr));
    exitLog = new PipeLog(out);
    exitHost = new RecordingHost;
    exitServer->Init(exitLog, exitHost, "", "");
    exitClient->Init(exitLog, nullptr, "", "");
}

TEST(ModuleAtProcessExit, UnloadLineReachesTheAttachedSinkWhenTheProcessExitsWithoutUnloading) {
    const ChildRun run = RunInChild([](int out) {
        StartModuleInChild(out);
        // std::exit, unlike std::_Exit, runs the module's teardown, which writes the line.
        std::exit(0);
    });
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Main Called\n");
}

// The runtime's exit handler calls Cleanup after the module's teardown, with
// a thread still inside Log: the process is ending, so Cleanup does not wait
// for that write, and the process exits.
TEST(ModuleAtProcessExit, CleanupAfterTheModulesTeardownReturnsWithAWriteInsideTheSink) {
    const ChildRun run = RunInChild([](int out) {
        // Registered before the module exists, so it runs after its teardown.
        std::atexit([] {
            exitServer->Cleanup();
            exitClient->Cleanup();
            const char done[] = "Cleanup returned\n";
            if (write(exitLog->out, done, sizeof done - 1) < 0) std::_Exit(96);
        });
        StartModuleInChild(out);
        std::thread writer([] {
            // Must come before the call below, or the line would be written to the pipe and the
            // thread would not park.
            exitLog->parkingThread.store(std::this_thread::get_id());
            // Chosen because it logs a line, which takes the thread into the sink.
            exitServer->GetTrackedDeviceCount();
        });
        while (!exitLog->parked.load()) std::this_thread::yield();
        // The thread never returns from Log, so it cannot be joined.
        writer.detach();
        std::exit(0);
    });
    ASSERT_TRUE(run.exited) << "the process never exited; it wrote: " << run.output;
    EXPECT_EQ(run.status, 0);
    // The order shows that the teardown ran before Cleanup; the parked thread's line is absent
    // because it never got as far as the write.
    EXPECT_EQ(run.output, "Main Called\nCleanup returned\n");
}
#endif

}  // namespace
