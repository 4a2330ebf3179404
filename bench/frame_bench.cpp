// The server frame against what the same work costs at best, and the other
// calls of the module that the runtime makes often.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/bench_host.h"
#include "bench/frame_kernels.h"
#include "driver/driver_log.h"

namespace {

BenchLog benchLog;
BenchHost benchHost;
ActiveModule module;

// Hidden from the optimiser, so that calls on it stay indirect as they are
// for the module, which never sees the host's class.
vr::IServerDriverHost *OpaqueHost() {
    vr::IServerDriverHost *host = &benchHost;
    benchmark::DoNotOptimize(host);
    return host;
}

// The kernels, shared by their own benchmarks and by the ratios.
struct Kernels {
    vr::IServerTrackedDeviceProvider *provider;
    vr::IServerDriverHost *host;
    std::uint32_t id;
    TableFrame *limitThroughTable;

    void Frame() const { provider->RunFrame(); }
    void Limit() const { LimitFrame(host, id); }
    void Naive() const { NaiveFrame(host, id); }
    void Floor() const { FloorFrame(host, id); }
    void LimitThroughTable() const { limitThroughTable->RunFrame(); }
};

Kernels MakeKernels() {
    vr::IServerDriverHost *host = OpaqueHost();
    return Kernels{module.provider, host, k_BenchObjectId, &LimitThroughTable(host)};
}

// One kernel per frame. The kernel is a template argument, so that each loop
// is compiled around its own kernel, inlined.
template <void (Kernels::*Kernel)() const>
void Run(benchmark::State &state) {
    const Kernels kernels = MakeKernels();
    for (auto _ : state) (kernels.*Kernel)();
}

using Clock = std::chrono::steady_clock;

// Long enough to make the two clock readings negligible, short enough that
// each round sees the same machine.
constexpr int k_FramesPerRound = 1000;

template <typename Kernel>
Clock::duration Timed(Kernel kernel) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < k_FramesPerRound; ++i) kernel();
    return Clock::now() - start;
}

// The kernels in turn, round after round, so that a change of clock or load
// on the machine falls on all of them alike; each is judged by its fastest
// round, as interruptions and neighbours only ever add time.
void Ratios(benchmark::State &state) {
    const Kernels kernels = MakeKernels();
    Clock::duration frame = Clock::duration::max();
    Clock::duration limit = frame, naive = frame, floor = frame, limitThroughTable = frame;
    for (auto _ : state) {
        frame = std::min(frame, Timed([&] { kernels.Frame(); }));
        limit = std::min(limit, Timed([&] { kernels.Limit(); }));
        naive = std::min(naive, Timed([&] { kernels.Naive(); }));
        floor = std::min(floor, Timed([&] { kernels.Floor(); }));
        limitThroughTable = std::min(limitThroughTable, Timed([&] { kernels.LimitThroughTable(); }));
    }
    const auto perFrame = [](Clock::duration round) {
        return std::chrono::duration<double, std::nano>(round).count() / k_FramesPerRound;
    };
    state.counters["frame_ns"] = perFrame(frame);
    state.counters["limit_ns"] = perFrame(limit);
    state.counters["naive_ns"] = perFrame(naive);
    state.counters["floor_ns"] = perFrame(floor);
    state.counters["limit_through_table_ns"] = perFrame(limitThroughTable);
    state.counters["ratio_to_limit"] = perFrame(frame) / perFrame(limit);
    state.counters["ratio_to_floor"] = perFrame(frame) / perFrame(floor);
}

void GetPose(benchmark::State &state) {
    vr::ITrackedDeviceServerDriver *device = module.device;
    for (auto _ : state) {
        vr::DriverPose_t pose = device->GetPose();
        benchmark::DoNotOptimize(pose);
    }
}

void StringProperty(benchmark::State &state) {
    vr::ITrackedDeviceServerDriver *device = module.device;
    char text[64];
    vr::ETrackedPropertyError error{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            device->GetStringTrackedDeviceProperty(vr::Prop_ModelNumber_String, text, sizeof text, &error));
        benchmark::ClobberMemory();
    }
}

void Uint64Property(benchmark::State &state) {
    vr::ITrackedDeviceServerDriver *device = module.device;
    vr::ETrackedPropertyError error{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(device->GetUint64TrackedDeviceProperty(vr::Prop_SupportedButtons_Uint64, &error));
        benchmark::ClobberMemory();
    }
}

void LogWithoutSink(benchmark::State &state) {
    DetachDriverLog();
    for (auto _ : state) WriteDriverLog("CSampleDeviceDriver::PowerOff\n");
    AttachDriverLog(&benchLog);
}

void LogWithSink(benchmark::State &state) {
    DetachDriverLog();
    AttachDriverLog(&benchLog);
    for (auto _ : state) WriteDriverLog("CSampleDeviceDriver::PowerOff\n");
}

bool Same(const char *what, const CopyingHost &copy, long reports) {
    if (copy.reports == reports && copy.lastId == k_BenchObjectId && SameBytes(copy.lastPose, ExpectedPose())) {
        return true;
    }
    std::fprintf(stderr, "%s: not the module's report (reports %ld, id %u)\n", what, copy.reports, copy.lastId);
    return false;
}

// Timing a kernel that reports other bytes than the module would compare
// nothing: each must hand over the module's exact report before any runs.
bool KernelsReportThePose() {
    CopyingHost copy;
    module = StartModule(benchLog, copy);
    if (module.device == nullptr) {
        std::fprintf(stderr, "the module did not provide an active device\n");
        return false;
    }
    bool same = true;
    module.provider->RunFrame();
    same &= Same("frame", copy, 1);
    LimitFrame(&copy, k_BenchObjectId);
    same &= Same("limit", copy, 2);
    NaiveFrame(&copy, k_BenchObjectId);
    same &= Same("naive", copy, 3);
    FloorFrame(&copy, k_BenchObjectId);
    same &= Same("floor", copy, 4);
    LimitThroughTable(&copy).RunFrame();
    same &= Same("limit_through_table", copy, 5);
    if (!SameBytes(module.device->GetPose(), ExpectedPose())) {
        std::fprintf(stderr, "GetPose: not the module's pose\n");
        same = false;
    }
    module = StartModule(benchLog, benchHost);
    return same && module.device != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!KernelsReportThePose()) return 1;

    benchmark::RegisterBenchmark("frame", Run<&Kernels::Frame>);
    benchmark::RegisterBenchmark("limit", Run<&Kernels::Limit>);
    benchmark::RegisterBenchmark("naive", Run<&Kernels::Naive>);
    benchmark::RegisterBenchmark("floor", Run<&Kernels::Floor>);
    benchmark::RegisterBenchmark("limit_through_table", Run<&Kernels::LimitThroughTable>);
    benchmark::RegisterBenchmark("ratios", Ratios);
    benchmark::RegisterBenchmark("GetPose", GetPose);
    benchmark::RegisterBenchmark("GetStringTrackedDeviceProperty/1001", StringProperty);
    benchmark::RegisterBenchmark("GetUint64TrackedDeviceProperty/3001", Uint64Property);
    benchmark::RegisterBenchmark("log/without_sink", LogWithoutSink);
    benchmark::RegisterBenchmark("log/with_sink", LogWithSink);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
