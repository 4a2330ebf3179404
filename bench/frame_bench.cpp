// The server frame against what the same work costs at best, and the other
// calls of the module that the runtime makes often, each beside its limit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/cold_cache.h"
#include "bench/frame_kernels.h"
#include "bench/hardened_limits.h"
#include "driver/module_log.h"

namespace {

// Every byte of the record, padding-free as it is: what the host is handed.
bool SameRecord(const vr::DriverPose_t &a, const vr::DriverPose_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

BenchLog benchLog;
BenchHost benchHost;
ActiveModule module;

// Hidden from the optimiser, so that calls on it stay indirect as they are
// for the module, which never sees the host's class.
template <typename T>
T *Opaque(T *pointer) {
    benchmark::DoNotOptimize(pointer);
    return pointer;
}

constexpr char kLogText[] = "CSampleDeviceDriver::PowerOff\n";

// The kernels, shared by their own benchmarks and by the ratios.
struct Kernels {
    vr::IServerTrackedDeviceProvider *provider;
    vr::IServerDriverHost *host;
    std::uint32_t id;
    TableFrame *limitThroughTable;
    vr::IServerTrackedDeviceProvider *tableLimit;
    vr::ITrackedDeviceServerDriver *device;
    StringQuery *stringLimit;

    void Frame() const { provider->RunFrame(); }
    void Limit() const { LimitFrame(host, id); }
    void Naive() const { NaiveFrame(host, id); }
    void Floor() const { FloorFrame(host, id); }
    void LimitThroughTable() const { limitThroughTable->RunFrame(); }
    void TableLimit() const { tableLimit->RunFrame(); }

    void StringProperty() const {
        char text[64];
        vr::ETrackedPropertyError error{};
        benchmark::DoNotOptimize(
            device->GetStringTrackedDeviceProperty(vr::Prop_ModelNumber_String, text, sizeof text, &error));
        benchmark::DoNotOptimize(text);
    }
    void StringLimit() const {
        char text[64];
        vr::ETrackedPropertyError error{};
        benchmark::DoNotOptimize(stringLimit->Get(vr::Prop_ModelNumber_String, text, sizeof text, &error));
        benchmark::DoNotOptimize(text);
    }
    void Log() const { WriteDriverLog(kLogText); }
    void LogLimit() const { LimitLogWrite(); }
};

Kernels MakeKernels() {
    auto *host = Opaque<vr::IServerDriverHost>(&benchHost);
    return Kernels{module.provider,
                   host,
                   kBenchObjectId,
                   Opaque(&LimitThroughTable(host)),
                   Opaque(&HardenedLimitProvider(host)),
                   Opaque(module.device),
                   Opaque(&StringPropertyLimit())};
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
constexpr int kFramesPerRound = 1000;

template <void (Kernels::*Kernel)() const>
double RoundNanoseconds(const Kernels &kernels) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFramesPerRound; ++i) (kernels.*Kernel)();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kFramesPerRound;
}

// The kernels in turn, round after round, so that a change of clock or load
// on the machine falls on all of them alike; each is judged by its fastest
// round, as interruptions and neighbours only ever add time.
template <void (Kernels::*... Kernel)() const>
std::array<double, sizeof...(Kernel)> FastestRounds(benchmark::State &state) {
    const Kernels kernels = MakeKernels();
    std::array<double, sizeof...(Kernel)> fastest;
    fastest.fill(1e300);
    for (auto _ : state) {
        std::size_t at = 0;
        ((fastest[at] = std::min(fastest[at], RoundNanoseconds<Kernel>(kernels)), ++at), ...);
    }
    return fastest;
}

void Ratios(benchmark::State &state) {
    const auto [frame, limit, naive, floor, limitThroughTable, tableLimit] =
        FastestRounds<&Kernels::Frame, &Kernels::Limit, &Kernels::Naive, &Kernels::Floor,
                      &Kernels::LimitThroughTable, &Kernels::TableLimit>(state);
    state.counters["frame_ns"] = frame;
    state.counters["limit_ns"] = limit;
    state.counters["naive_ns"] = naive;
    state.counters["floor_ns"] = floor;
    state.counters["limit_through_table_ns"] = limitThroughTable;
    state.counters["table_limit_ns"] = tableLimit;
    state.counters["ratio_to_limit"] = frame / limit;
    state.counters["ratio_to_floor"] = frame / floor;
    state.counters["ratio_to_table_limit"] = frame / tableLimit;
}

void StringRatio(benchmark::State &state) {
    const auto [query, limit] = FastestRounds<&Kernels::StringProperty, &Kernels::StringLimit>(state);
    state.counters["string_ns"] = query;
    state.counters["string_limit_ns"] = limit;
    state.counters["ratio_string"] = query / limit;
}

// With a sink when state.range(0) is 1, without one when 0.
void LogRatio(benchmark::State &state) {
    const bool withSink = state.range(0) != 0;
    DetachDriverLog();
    if (withSink) AttachDriverLog(&benchLog);
    SetLimitLogSink(withSink ? &benchLog : nullptr);
    const auto [write, limit] = FastestRounds<&Kernels::Log, &Kernels::LogLimit>(state);
    AttachDriverLog(&benchLog);
    SetLimitLogSink(&benchLog);
    state.counters["log_ns"] = write;
    state.counters["log_limit_ns"] = limit;
    state.counters["ratio_log"] = write / limit;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each iteration empties the caches before each of three timed calls: the
// frame, the hardened limit entered the same way, and nothing, whose time
// (the clock's own, cold) is taken off both. Medians, as a cold call's time
// scatters widely.
void ColdRatio(benchmark::State &state) {
    const Kernels kernels = MakeKernels();
    const double perTick = NanosecondsPerTick();
    std::vector<double> frame, limit, empty;
    const auto cold = [perTick](std::vector<double> &samples, auto kernel) {
        EvictCaches();
        const std::uint64_t start = Ticks();
        kernel();
        samples.push_back(static_cast<double>(Ticks() - start) * perTick);
    };
    for (auto _ : state) {
        cold(frame, [&] { kernels.Frame(); });
        cold(limit, [&] { kernels.TableLimit(); });
        cold(empty, [] {});
    }
    const double clock = Median(empty);
    state.counters["frame_cold_ns"] = Median(frame) - clock;
    state.counters["limit_cold_ns"] = Median(limit) - clock;
    state.counters["clock_cold_ns"] = clock;
    state.counters["ratio_cold"] = (Median(frame) - clock) / (Median(limit) - clock);
}

void GetPose(benchmark::State &state) {
    vr::ITrackedDeviceServerDriver *device = module.device;
    for (auto _ : state) {
        vr::DriverPose_t pose = device->GetPose();
        benchmark::DoNotOptimize(pose);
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
    for (auto _ : state) WriteDriverLog(kLogText);
    AttachDriverLog(&benchLog);
}

void LogWithSink(benchmark::State &state) {
    DetachDriverLog();
    AttachDriverLog(&benchLog);
    for (auto _ : state) WriteDriverLog(kLogText);
}

bool Same(const char *what, const CopyingHost &copy, long reports) {
    if (copy.reports == reports && copy.lastId == kBenchObjectId && SameRecord(copy.lastPose, PlainPose())) {
        return true;
    }
    std::fprintf(stderr, "%s: not the module's report (reports %ld, id %u)\n", what, copy.reports, copy.lastId);
    return false;
}

// Keeps every line whole, to compare what two writers deliver.
class RecordingLog final : public vr::IDriverLog {
public:
    void Log(const char *pchLogMessage) override { lines.emplace_back(pchLogMessage); }
    std::vector<std::string> lines;
};

bool SameAnswer(const char *what, std::uint32_t size, vr::ETrackedPropertyError error, const char (&text)[64]) {
    static constexpr char kExpected[] = "Zendrel Device";
    if (size == sizeof kExpected && error == vr::TrackedProp_Success && std::memcmp(text, kExpected, size) == 0) {
        return true;
    }
    std::fprintf(stderr, "%s: not the module's answer (size %u, error %d)\n", what, size, static_cast<int>(error));
    return false;
}

// Timing a kernel that delivers other bytes than the module would compare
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
    LimitFrame(&copy, kBenchObjectId);
    same &= Same("limit", copy, 2);
    NaiveFrame(&copy, kBenchObjectId);
    same &= Same("naive", copy, 3);
    FloorFrame(&copy, kBenchObjectId);
    same &= Same("floor", copy, 4);
    LimitThroughTable(&copy).RunFrame();
    same &= Same("limit_through_table", copy, 5);
    HardenedLimitProvider(&copy).RunFrame();
    same &= Same("table_limit", copy, 6);
    if (!SameRecord(module.device->GetPose(), PlainPose())) {
        std::fprintf(stderr, "GetPose: not the module's pose\n");
        same = false;
    }

    for (const std::uint32_t size : {64u, 15u, 14u}) {
        char moduleText[64], limitText[64];
        std::memset(moduleText, 0x5A, sizeof moduleText);
        std::memset(limitText, 0x5A, sizeof limitText);
        vr::ETrackedPropertyError moduleError{}, limitError{};
        const std::uint32_t moduleSize =
            module.device->GetStringTrackedDeviceProperty(vr::Prop_ModelNumber_String, moduleText, size, &moduleError);
        const std::uint32_t limitSize =
            StringPropertyLimit().Get(vr::Prop_ModelNumber_String, limitText, size, &limitError);
        if (moduleSize != limitSize || moduleError != limitError ||
            std::memcmp(moduleText, limitText, sizeof moduleText) != 0) {
            std::fprintf(stderr, "string limit: not the module's answer for a %u-byte buffer\n", size);
            same = false;
        }
        if (size == 64) same &= SameAnswer("string property", moduleSize, moduleError, moduleText);
    }

    RecordingLog moduleLines, limitLines;
    DetachDriverLog();
    AttachDriverLog(&moduleLines);
    WriteDriverLog(kLogText);
    DetachDriverLog();
    SetLimitLogSink(&limitLines);
    LimitLogWrite();
    SetLimitLogSink(&benchLog);
    if (moduleLines.lines != std::vector<std::string>{kLogText} || limitLines.lines != moduleLines.lines) {
        std::fprintf(stderr, "log limit: not the module's line\n");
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
    benchmark::AddCustomContext("processor", ProcessorModel());
    benchmark::AddCustomContext("code_padding", std::to_string(ZENDREL_BENCH_CODE_PADDING));

    benchmark::RegisterBenchmark("frame", Run<&Kernels::Frame>);
    benchmark::RegisterBenchmark("limit", Run<&Kernels::Limit>);
    benchmark::RegisterBenchmark("naive", Run<&Kernels::Naive>);
    benchmark::RegisterBenchmark("floor", Run<&Kernels::Floor>);
    benchmark::RegisterBenchmark("limit_through_table", Run<&Kernels::LimitThroughTable>);
    benchmark::RegisterBenchmark("table_limit", Run<&Kernels::TableLimit>);
    benchmark::RegisterBenchmark("ratios", Ratios);
    // A fixed number of cold calls: each costs the eviction of a buffer
    // larger than the last-level cache.
    benchmark::RegisterBenchmark("ratio_cold", ColdRatio)->Iterations(201);
    benchmark::RegisterBenchmark("GetPose", GetPose);
    benchmark::RegisterBenchmark("GetStringTrackedDeviceProperty/1001", Run<&Kernels::StringProperty>);
    benchmark::RegisterBenchmark("GetStringTrackedDeviceProperty/limit", Run<&Kernels::StringLimit>);
    benchmark::RegisterBenchmark("string_ratio", StringRatio);
    benchmark::RegisterBenchmark("GetUint64TrackedDeviceProperty/3001", Uint64Property);
    benchmark::RegisterBenchmark("log/without_sink", LogWithoutSink);
    benchmark::RegisterBenchmark("log/with_sink", LogWithSink);
    benchmark::RegisterBenchmark("log_ratio/with_sink", LogRatio)->Arg(1);
    benchmark::RegisterBenchmark("log_ratio/without_sink", LogRatio)->Arg(0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
