#include "bench/hardened_limits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <pthread.h>

#include "bench/frame_kernels.h"

namespace {

// RunFrame is the one member that does work; the rest give empty answers. The host must be set
// before the first frame, as LimitFrame calls through it without a null test.
class LimitProvider final : public vr::IServerTrackedDeviceProvider {
public:
    vr::EVRInitError Init(vr::IDriverLog *, vr::IServerDriverHost *, const char *, const char *) noexcept override {
        return vr::VRInitError_None;
    }
    void Cleanup() noexcept override {}
    const char *const *GetInterfaceVersions() noexcept override { return nullptr; }
    std::uint32_t GetTrackedDeviceCount() noexcept override { return 0; }
    vr::ITrackedDeviceServerDriver *GetTrackedDeviceDriver(std::uint32_t) noexcept override { return nullptr; }
    vr::ITrackedDeviceServerDriver *FindTrackedDeviceDriver(const char *) noexcept override { return nullptr; }
    void RunFrame() noexcept override { LimitFrame(host, kBenchObjectId); }
    bool ShouldBlockStandbyMode() noexcept override { return false; }
    void EnterStandby() noexcept override {}
    void LeaveStandby() noexcept override {}

    vr::IServerDriverHost *host = nullptr;
};

class ModelNumberQuery final : public StringQuery {
public:
    std::uint32_t Get(vr::ETrackedDeviceProperty prop, char *pchValue, std::uint32_t unBufferSize,
                      vr::ETrackedPropertyError *pError) noexcept override {
        static constexpr char kText[] = "Zendrel Device";
        if (prop != vr::Prop_ModelNumber_String) {
            *pError = vr::TrackedProp_ValueNotProvidedByDevice;
            return 0;
        }
        // The text is 14 characters and a terminator, so 15 bytes fit exactly. With 14 the buffer
        // stays untouched, and the returned 15 tells the caller what size to bring.
        if (pchValue == nullptr || unBufferSize < sizeof kText) {
            *pError = vr::TrackedProp_BufferTooSmall;
            return sizeof kText;
        }
        std::memcpy(pchValue, kText, sizeof kText);
        *pError = vr::TrackedProp_Success;
        return sizeof kText;
    }
};

std::atomic<vr::IDriverLog *> limitSink{nullptr};
// The module log's own accounting (driver/module_log.cpp), the least a write
// can do and still be waited for by a detach: a slot naming the thread and
// its generation.
struct LimitSlot {
    // Zero marks a free slot; otherwise this holds the pthread_self value of the thread writing.
    std::atomic<std::uintptr_t> owner{0};
    std::atomic<std::uint32_t> generation{0};
};
std::atomic<std::uint32_t> limitGeneration{0};
std::array<LimitSlot, 64> limitSlots{};
std::atomic<std::uint32_t> limitUnslotted{0};

}  // namespace

const char kLimitLogText[] = "CSampleDeviceDriver::PowerOff\n";

vr::IServerTrackedDeviceProvider &HardenedLimitProvider(vr::IServerDriverHost *host) {
    static LimitProvider provider;
    provider.host = host;
    return provider;
}

StringQuery &StringPropertyLimit() {
    static ModelNumberQuery query;
    return query;
}

// Swaps the pointer without waiting for writes under way, so the old sink has to outlive them.
void SetLimitLogSink(vr::IDriverLog *sink) noexcept { limitSink.store(sink); }

void LimitLogWrite() noexcept {
    char buffer[1024];
    std::memcpy(buffer, kLimitLogText, sizeof kLimitLogText);
    const auto self = static_cast<std::uintptr_t>(pthread_self());
    const std::uint32_t generation = limitGeneration.load();
    LimitSlot *held = nullptr;
    for (LimitSlot &slot : limitSlots) {
        std::uintptr_t expected = 0;
        // The plain load passes over taken slots without the cost of an exchange. A failed
        // exchange overwrites expected, which is why it is reset for each slot.
        if (slot.owner.load(std::memory_order_relaxed) == 0 && slot.owner.compare_exchange_strong(expected, self)) {
            slot.generation.store(generation);
            held = &slot;
            break;
        }
    }
    // With all 64 slots taken the write goes ahead, counted here instead of named in a slot.
    if (held == nullptr) limitUnslotted.fetch_add(1);
    // Read only after the write is registered: in the other order, a detach could find no writer
    // while this thread already held the old sink.
    vr::IDriverLog *sink = limitSink.load();
    if (sink != nullptr) sink->Log(buffer);
    // Released after Log returns, so the registration covers the whole use of the sink.
    if (held != nullptr) {
        held->owner.store(0);
    } else {
        limitUnslotted.fetch_sub(1);
    }
}
