/*
 * Runs a module inside the host's own process and turns what it does into a report. RunSession
 * checks the file before the loader sees it, gets the server and client provider objects from the
 * module's factory, and drives both through their life on the calling thread. The log and the
 * server host are built on one run clock, so the session moves that clock to the next phase or
 * frame before calling into the module. Errors up to the server's Init return a Failure at once;
 * what happens later is recorded in the report.
 */
#include "host/session.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/platform/loaded_module.h"
#include "host/progress.h"
#include "host/runtime_host.h"
#include "host/names.h"
#include "host/text_escape.h"
#include "runtime/client_tracked_device_provider.h"
#include "runtime/driver_factory.h"
#include "runtime/interface_versions.h"
#include "runtime/server_tracked_device_provider.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// The factory's return code before the call, to tell "wrote nothing" apart.
constexpr int kReturnCodeUnset = std::numeric_limits<int>::min();
// A version list that does not end by then is reported as cut short.
constexpr std::size_t kMostInterfaceVersions = 64;
// A name with no terminator within this many bytes is cut here, which bounds the read as well as
// the report.
constexpr std::size_t kMostVersionNameBytes = 256;

// The runtime's objects as the module sees them. They must outlive every
// module: one that cannot be unloaded still runs its teardown at process
// exit, and may log then. So they are never destroyed, and stay reachable.
struct RuntimeSide {
    // Declared first because members are built in order of declaration, and log and serverHost
    // take the clock in their initializers.
    RunClock clock;
    HostLog log{clock};
    ServerHost serverHost{clock};
    ClientHost clientHost;
};

RuntimeSide &NewRuntimeSide() {
    // Each set sits behind its own unique_ptr, so references returned earlier stay valid when the
    // vector grows. The vector itself is reached through a static pointer that no destructor
    // frees.
    static auto *const kept = new std::vector<std::unique_ptr<RuntimeSide>>();
    kept->push_back(std::make_unique<RuntimeSide>());
    return *kept->back();
}

// This is the type the language lets a signal handler write and ordinary code read; the handler
// does nothing but set it.
volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void RequestInterrupt(int) { interruptRequested = 1; }

// Ctrl-C ends the frames early; cleanup, unload and the report still follow.
class InterruptScope {
public:
    InterruptScope() {
        // Cleared before the handler goes in: the other order could wipe out an interrupt that
        // arrives between the two steps.
        interruptRequested = 0;
        previous = std::signal(SIGINT, RequestInterrupt);
    }
    // SIG_ERR reports that std::signal failed and is no handler to put back, so the default action
    // is set instead.
    ~InterruptScope() { std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous); }
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;

private:
    void (*previous)(int) = SIG_DFL;
};

// Sleeps in short slices so that an interrupt is seen promptly.
void SleepUntil(Clock::time_point deadline) {
    while (interruptRequested == 0) {
        const auto now = Clock::now();
        // A deadline already past returns without sleeping, so late frames run back to back until
        // the schedule is met again. With 120 ms to go the slices are about 50, 50 and 20 ms.
        if (now >= deadline) return;
        std::this_thread::sleep_until(std::min(deadline, now + std::chrono::milliseconds(50)));
    }
}

// Presets the return code to a marker and compares afterwards. An unchanged marker is reported as
// "not written" with a returnCode of 0, so readers must look at wroteReturnCode before they use
// the number.
ProviderRecord Ask(vr::HmdDriverFactoryFn factory, const char *version, void *&provider) {
    int code = kReturnCodeUnset;
    provider = factory(version, &code);
    ProviderRecord record;
    record.present = provider != nullptr;
    record.wroteReturnCode = code != kReturnCodeUnset;
    record.returnCode = record.wroteReturnCode ? code : 0;
    return record;
}

std::string DeviceShown(const ServerHost &host) {
    const DeviceRecord *device = host.FirstActive();
    if (device == nullptr) return "none yet";
    return "\"" + Printable(device->serial) + "\" (object id " + std::to_string(device->objectId) + ")";
}

}  // namespace

std::variant<Report, Failure> RunSession(const SessionOptions &options) {
    const std::string &path = options.module.file;
    const FileCheck check = CheckModuleFile(path);
    switch (check.problem) {
    case FileProblem::None: break;
    case FileProblem::Unreadable: return Failure{ExitCode::ModuleUnreadable, path + ": " + check.detail};
    case FileProblem::NotSharedLibrary:
        return Failure{ExitCode::NotSharedLibrary, path + ": not a shared library: " + check.detail};
    case FileProblem::WrongArchitecture:
        return Failure{ExitCode::WrongArchitecture, path + ": wrong architecture: " + check.detail};
    }

    Report report;
    report.modulePath = path;
    report.exports = ListExports(path);
    report.framesRequested = options.frames;
    report.hz = options.hz;

    RuntimeSide &side = NewRuntimeSide();
    RunClock &clock = side.clock;
    HostLog &log = side.log;
    ServerHost &serverHost = side.serverHost;
    ClientHost &clientHost = side.clientHost;

    std::string loaderError;
    LoadedModule module = LoadedModule::Open(path, loaderError);
    if (!module) return Failure{ExitCode::LoaderRefused, path + ": the loader refused it: " + loaderError};
    const auto factory = reinterpret_cast<vr::HmdDriverFactoryFn>(module.Symbol(vr::HmdDriverFactory_SymbolName));
    if (factory == nullptr) {
        return Failure{ExitCode::NoFactory,
                       path + ": exports no " + std::string(vr::HmdDriverFactory_SymbolName) + ", so no runtime can use it"};
    }

    void *serverObject = nullptr;
    void *clientObject = nullptr;
    report.server = Ask(factory, vr::IServerTrackedDeviceProvider_Version, serverObject);
    if (serverObject == nullptr) {
        // The wroteReturnCode test keeps the placeholder 0 from being shown as if the factory had
        // returned it.
        const std::string code = report.server.wroteReturnCode
                                     ? "return code " + std::to_string(report.server.returnCode) + ", " +
                                           InitCodeName(report.server.returnCode)
                                     : "it wrote no return code";
        return Failure{ExitCode::NoServerProvider, path + ": " + vr::HmdDriverFactory_SymbolName +
                                                       " gave no server provider for " +
                                                       vr::IServerTrackedDeviceProvider_Version + " (" + code + ")"};
    }
    report.client = Ask(factory, vr::IClientTrackedDeviceProvider_Version, clientObject);
    // The factory hands back untyped pointers, so these casts rest on the version string passed to
    // Ask: each must name the interface cast to here. The client may be null, and its later calls
    // are guarded for that.
    auto *server = static_cast<vr::IServerTrackedDeviceProvider *>(serverObject);
    auto *client = static_cast<vr::IClientTrackedDeviceProvider *>(clientObject);

    const char *installFolder = options.module.installFolder.c_str();
    // Comes before Init, which hands serverHost to the module, so that calls made back from inside
    // Init find the provider already set.
    serverHost.Serve(server);
    report.server.initCode = server->Init(&log, &serverHost, "", installFolder);
    if (*report.server.initCode != vr::VRInitError_None) {
        return Failure{ExitCode::ServerInitFailed, path + ": the server provider's Init failed with " +
                                                       InitCodeName(*report.server.initCode)};
    }
    // A failing client Init is recorded but does not end the session, and the client still gets
    // its Cleanup.
    if (client != nullptr) report.client.initCode = client->Init(&log, &clientHost, "", installFolder);

    if (const char *const *versions = server->GetInterfaceVersions(); versions != nullptr) {
        std::size_t index = 0;
        // The list ends at a null pointer. Three names stop the loop at index 3 and count as
        // ended; 64 non-null entries stop it at 64, without reading further, and count as not
        // ended.
        for (; index < kMostInterfaceVersions && versions[index] != nullptr; ++index) {
            report.interfaceVersions.emplace_back(versions[index], strnlen(versions[index], kMostVersionNameBytes));
        }
        report.versionListEnded = index < kMostInterfaceVersions;
    }

    clock.Enter(Phase::Frames);
    {
        // The inner block limits the handler to the frames: the previous one is back before
        // Cleanup starts.
        const InterruptScope interrupts;
        ProgressLine progress(options.progress && options.hz.has_value(), stderr);
        const auto start = Clock::now();
        for (std::uint32_t frame = 1; frame <= options.frames && interruptRequested == 0; ++frame) {
            clock.SetFrame(frame);
            server->RunFrame();
            report.framesRun = frame;
            if (options.hz) {
                const double hz = *options.hz;
                progress.Show(frame, options.frames, (options.frames - frame) / hz, DeviceShown(serverHost));
                // Deadlines are measured from the start rather than from the previous frame, so
                // oversleeping does not add up. At 90 Hz, frame 45 ends 0.5 s after the start.
                SleepUntil(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame / hz)));
            }
        }
        // Includes the wait after the last frame: 90 paced frames at 90 Hz come to about one
        // second.
        report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        report.interrupted = interruptRequested != 0;
        if (report.interrupted) {
            report.outcome.end = RunEnd::Interrupted;
            report.outcome.signal = SIGINT;
            report.outcome.frame = report.framesRun;
        }
    }

    clock.Enter(Phase::Cleanup);
    server->Cleanup();
    if (client != nullptr) client->Cleanup();

    // Entered before Close so that lines logged during the module's teardown carry the Unload
    // phase, which the loop below looks for.
    clock.Enter(Phase::Unload);
    report.unloadAccepted = module.Close();
    report.stillResident = LoadedModule::IsResident(path);

    // Collected after Close, since unloading can still add lines. They are moved out, which leaves
    // the kept log with emptied entries.
    for (LogLine &line : log.Lines()) {
        report.unloadLineReachedSink = report.unloadLineReachedSink || line.phase == Phase::Unload;
        report.log.Add(std::move(line));
    }
    report.devices = serverHost.Devices();
    report.poses = serverHost.Poses();
    return report;
}

}  // namespace host
