// A fixed number of frames of each kernel, each batch in a function of its
// own, so that a profiler that counts instructions per function can count
// those of the frames alone. Usage: zendrel_frame_loop [frames]
#include <cstdio>
#include <cstdlib>

#include "bench/bench_host.h"
#include "bench/frame_kernels.h"

namespace {

// Kept out of line, so that each kernel's frame is one call in the profile.
[[gnu::noinline]] void LimitKernel(vr::IServerDriverHost *host, std::uint32_t id) { LimitFrame(host, id); }
[[gnu::noinline]] void NaiveKernel(vr::IServerDriverHost *host, std::uint32_t id) { NaiveFrame(host, id); }
[[gnu::noinline]] void FloorKernel(vr::IServerDriverHost *host, std::uint32_t id) { FloorFrame(host, id); }

[[gnu::noinline]] void MeasuredModuleFrames(vr::IServerTrackedDeviceProvider *provider, long frames) {
    for (long i = 0; i < frames; ++i) provider->RunFrame();
}

template <void (*Kernel)(vr::IServerDriverHost *, std::uint32_t)>
[[gnu::noinline]] void MeasuredKernelFrames(vr::IServerDriverHost *host, long frames) {
    for (long i = 0; i < frames; ++i) Kernel(host, kBenchObjectId);
}

}  // namespace

int main(int argc, char **argv) {
    const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: %s [frames]\n", argv[0]);
        return 2;
    }
    static BenchLog log;
    static BenchHost host;
    const ActiveModule module = StartModule(log, host);
    if (module.device == nullptr) {
        std::fprintf(stderr, "the module did not provide an active device\n");
        return 1;
    }
    vr::IServerDriverHost *const opaqueHost = [] {
        vr::IServerDriverHost *volatile launder = &host;
        return launder;
    }();
    MeasuredModuleFrames(module.provider, frames);
    MeasuredKernelFrames<LimitKernel>(opaqueHost, frames);
    MeasuredKernelFrames<NaiveKernel>(opaqueHost, frames);
    MeasuredKernelFrames<FloorKernel>(opaqueHost, frames);
    // Printed, so that no report can be dropped as unread.
    std::printf("%ld frames, host sum %llu\n", frames, static_cast<unsigned long long>(host.sum));
    return 0;
}
