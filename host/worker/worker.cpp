#include "host/worker/worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "host/check/runner.h"
#include "host/common/exit_codes.h"
#include "host/common/names.h"
#include "host/platform/loaded_module.h"
#include "host/platform/process.h"
#include "host/worker/runtime_host.h"
#include "host/worker/calls.h"
#include "host/worker/protocol.h"
#include "runtime/client_tracked_device_provider.h"
#include "runtime/driver_factory.h"
#include "runtime/interface_versions.h"
#include "runtime/server_tracked_device_provider.h"

namespace host::worker {

namespace {

using Clock = std::chrono::steady_clock;

// The factory's return code before the call, to tell "wrote nothing" apart.
constexpr int kReturnCodeUnset = std::numeric_limits<int>::min();
// A version list that does not end by then is reported as cut short.
constexpr std::size_t kMostInterfaceVersions = 64;
constexpr std::size_t kMostVersionNameBytes = 256;

// Exit statuses of the worker itself; the supervisor goes by the records.
constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusBadCommandLine = 2;
constexpr int kStatusSupervisorGone = 3;
constexpr int kStatusExceptionEscaped = 4;

// Every record goes out whole and at once, so that what came before a
// crash has reached the supervisor. [thread-safe]
class Stream final : public HostEvents {
public:
    explicit Stream(process::WorkerSide &side) : side(side) {}

    void Send(Writer &record) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!side.Write(record.Framed())) process::EndWorkerProcess(kStatusSupervisorGone);
    }

    void Log(const LogLine &line) override {
        Writer record(Record::Log);
        record.U32(line.frame).U8(static_cast<std::uint8_t>(line.phase)).Text(line.text);
        Send(record);
    }
    void Device(const DeviceRecord &device) override {
        Writer record(Record::Device);
        PutDevice(record, device);
        Send(record);
    }
    void Pose(std::uint32_t objectId, std::uint32_t frame, const vr::DriverPose_t &pose) override {
        Writer record(Record::Pose);
        record.U32(objectId).U32(frame).Raw(&pose, sizeof pose);
        Send(record);
    }
    void Note(const std::string &text) override {
        Writer record(Record::Note);
        record.Text(text);
        Send(record);
    }
    void Failure(ExitCode code, const std::string &message) {
        Writer record(Record::Failure);
        record.I32(static_cast<std::int32_t>(code)).Text(message);
        Send(record);
    }
    void Plain(Record type) {
        Writer record(type);
        Send(record);
    }

private:
    process::WorkerSide &side;
    std::mutex mutex;
};

void ExceptionEscaped(void *context, Call, const std::string &type, const std::string *what) {
    Writer record(Record::Exception);
    record.Text(type).U8(what != nullptr ? 1 : 0).Text(what != nullptr ? *what : std::string());
    static_cast<Stream *>(context)->Send(record);
    // The module is in no state to be cleaned up after: what it did so far is the report.
    process::EndWorkerProcess(kStatusExceptionEscaped);
}

// The runtime's objects as the module sees them. They must outlive every
// module: one that cannot be unloaded still runs its teardown at process
// exit, and may log then. So they are never destroyed, and stay reachable.
struct RuntimeSide {
    RuntimeSide(Stream &stream, Calls &calls) : serverHost(clock, stream, calls), log(clock, stream) {}
    RunClock clock;
    ServerHost serverHost;
    ClientHost clientHost;
    HostLog log;
};

ProviderRecord CallFactoryFor(Calls &calls, vr::HmdDriverFactoryFn factory, const char *version, void *&provider) {
    int code = kReturnCodeUnset;
    provider = calls.Run(Call::Factory, [&] { return factory(version, &code); });
    ProviderRecord record;
    record.present = provider != nullptr;
    record.wroteReturnCode = code != kReturnCodeUnset;
    record.returnCode = record.wroteReturnCode ? code : 0;
    return record;
}

void SendProvider(Stream &stream, Which which, const ProviderRecord &provider) {
    Writer record(Record::Provider);
    record.U8(static_cast<std::uint8_t>(which)).U8(provider.present ? 1 : 0).U8(provider.wroteReturnCode ? 1 : 0);
    record.I32(provider.returnCode);
    stream.Send(record);
}

void SendInitCode(Stream &stream, Which which, std::int32_t code) {
    Writer record(Record::InitCode);
    record.U8(static_cast<std::uint8_t>(which)).I32(code);
    stream.Send(record);
}

// Sleeps in short slices so that a stop request is seen promptly.
void SleepUntil(const Page &page, Clock::time_point deadline) {
    while (page.stopRequested.load(std::memory_order_relaxed) == 0) {
        const auto now = Clock::now();
        if (now >= deadline) return;
        std::this_thread::sleep_until(std::min(deadline, now + std::chrono::milliseconds(20)));
    }
}

void Run(const Job &job, Stream &stream, Page &page, Calls &calls) {
    const std::string &path = job.moduleFile;
    static auto *const kept = new RuntimeSide(stream, calls);
    RuntimeSide &side = *kept;
    RunClock &clock = side.clock;
    HostLog &log = side.log;
    ServerHost &serverHost = side.serverHost;
    ClientHost &clientHost = side.clientHost;
    const auto enter = [&](Phase phase) {
        clock.Enter(phase);
        page.phase.store(static_cast<std::uint32_t>(phase), std::memory_order_relaxed);
    };

    std::string loaderError;
    LoadedModule module = calls.Run(Call::Load, [&] { return LoadedModule::Open(path, loaderError); });
    if (!module) return stream.Failure(ExitCode::LoaderRefused, path + ": the loader refused it: " + loaderError);
    const auto factory = reinterpret_cast<vr::HmdDriverFactoryFn>(module.Symbol(vr::HmdDriverFactory_SymbolName));
    if (factory == nullptr) {
        return stream.Failure(ExitCode::NoFactory, path + ": exports no " + std::string(vr::HmdDriverFactory_SymbolName) +
                                                       ", so no runtime can use it");
    }

    void *serverObject = nullptr;
    void *clientObject = nullptr;
    const ProviderRecord server = CallFactoryFor(calls, factory, vr::IServerTrackedDeviceProvider_Version, serverObject);
    SendProvider(stream, Which::Server, server);
    if (serverObject == nullptr) {
        const std::string code = server.wroteReturnCode ? "return code " + std::to_string(server.returnCode) + ", " +
                                                              InitCodeName(server.returnCode)
                                                        : "it wrote no return code";
        return stream.Failure(ExitCode::NoServerProvider, path + ": " + vr::HmdDriverFactory_SymbolName +
                                                              " gave no server provider for " +
                                                              vr::IServerTrackedDeviceProvider_Version + " (" + code + ")");
    }
    SendProvider(stream, Which::Client, CallFactoryFor(calls, factory, vr::IClientTrackedDeviceProvider_Version, clientObject));
    auto *serverProvider = static_cast<vr::IServerTrackedDeviceProvider *>(serverObject);
    auto *clientProvider = static_cast<vr::IClientTrackedDeviceProvider *>(clientObject);

    const char *installFolder = job.installFolder.c_str();
    serverHost.Serve(serverProvider);
    const std::int32_t serverInit =
        calls.Run(Call::ServerInit, [&] { return serverProvider->Init(&log, &serverHost, "", installFolder); });
    SendInitCode(stream, Which::Server, serverInit);
    if (serverInit != vr::VRInitError_None) {
        return stream.Failure(ExitCode::ServerInitFailed,
                              path + ": the server provider's Init failed with " + InitCodeName(serverInit));
    }
    if (clientProvider != nullptr) {
        SendInitCode(stream, Which::Client,
                     calls.Run(Call::ClientInit, [&] { return clientProvider->Init(&log, &clientHost, "", installFolder); }));
    }

    {
        const char *const *versions = calls.Run(Call::GetInterfaceVersions, [&] { return serverProvider->GetInterfaceVersions(); });
        Writer record(Record::Versions);
        std::vector<std::string> names;
        std::size_t index = 0;
        if (versions != nullptr) {
            for (; index < kMostInterfaceVersions && versions[index] != nullptr; ++index) {
                names.emplace_back(versions[index], strnlen(versions[index], kMostVersionNameBytes));
            }
        }
        record.U8(index < kMostInterfaceVersions ? 1 : 0).U32(static_cast<std::uint32_t>(names.size()));
        for (const std::string &name : names) record.Text(name);
        stream.Send(record);
    }

    enter(Phase::Frames);
    stream.Plain(Record::FramesBegin);
    std::uint32_t framesRun = 0;
    const auto start = Clock::now();
    for (std::uint32_t frame = 1; frame <= job.frames && page.stopRequested.load(std::memory_order_relaxed) == 0; ++frame) {
        clock.SetFrame(frame);
        page.frame.store(frame, std::memory_order_relaxed);
        calls.Run(Call::RunFrame, [&] { serverProvider->RunFrame(); });
        framesRun = frame;
        page.framesRun.store(frame, std::memory_order_relaxed);
        if (job.hz) {
            Writer done(Record::FrameDone);
            done.U32(frame);
            stream.Send(done);
            SleepUntil(page, start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame / *job.hz)));
        }
    }
    {
        Writer record(Record::FramesEnd);
        record.U32(framesRun).F64(std::chrono::duration<double>(Clock::now() - start).count());
        record.U8(page.stopRequested.load(std::memory_order_relaxed) != 0 ? 1 : 0);
        stream.Send(record);
    }

    enter(Phase::Cleanup);
    calls.Run(Call::ServerCleanup, [&] { serverProvider->Cleanup(); });
    if (clientProvider != nullptr) calls.Run(Call::ClientCleanup, [&] { clientProvider->Cleanup(); });

    enter(Phase::Unload);
    const bool accepted = calls.Run(Call::Unload, [&] { return module.Close(); });
    Writer record(Record::Unloaded);
    record.U8(accepted ? 1 : 0).U8(LoadedModule::IsResident(path) ? 1 : 0);
    stream.Send(record);
}

}  // namespace

std::vector<std::string> JobWords(const Job &job) {
    char hz[64] = "-";
    if (job.hz) std::snprintf(hz, sizeof hz, "%a", *job.hz);
    return {Hex(job.moduleFile), Hex(job.installFolder), std::to_string(job.frames), hz};
}

int RunWorker(int argc, char **argv) {
    // A check's worker runs one group of rules instead.
    if (check::IsCheckWorker(argc, argv)) return check::RunCheckWorker(argc, argv);
    if (argc != 8) return kStatusBadCommandLine;
    // Kept to the end of the process, with the stream below: a module left
    // resident logs from its teardown at exit.
    process::WorkerSide *const side = process::WorkerSide::Connect(argv[2], argv[3]).release();
    if (side == nullptr) return kStatusBadCommandLine;
    Job job;
    const auto file = Unhex(argv[4]);
    const auto folder = Unhex(argv[5]);
    char *end = nullptr;
    const unsigned long long frames = std::strtoull(argv[6], &end, 10);
    if (!file || !folder || *end != '\0' || frames > std::numeric_limits<std::uint32_t>::max()) return kStatusBadCommandLine;
    job.moduleFile = *file;
    job.installFolder = *folder;
    job.frames = static_cast<std::uint32_t>(frames);
    if (std::strcmp(argv[7], "-") != 0) {
        job.hz = std::strtod(argv[7], &end);
        if (*end != '\0' || !(*job.hz > 0.0)) return kStatusBadCommandLine;
    }

    process::PrepareWorkerProcess();
    static auto *const stream = new Stream(*side);
    Page &page = side->SharedPage();
    static auto *const calls = new Calls(page, ExceptionEscaped, stream);
    try {
        Run(job, *stream, page, *calls);
    } catch (const std::bad_alloc &) {
        stream->Failure(ExitCode::Internal, "the worker ran out of memory");
        stream->Plain(Record::Done);
        return kStatusFailed;
    } catch (const std::exception &error) {
        stream->Failure(ExitCode::Internal, std::string("the worker failed: ") + error.what());
        stream->Plain(Record::Done);
        return kStatusFailed;
    }
    stream->Plain(Record::Done);
    return kStatusDone;
}

}  // namespace host::worker
