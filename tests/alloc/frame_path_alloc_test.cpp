// Counts every heap allocation made in this process, through operator new and
// through malloc, and checks that the frame path and the queries make none.
// The same allocator can refuse the next nothrow allocation, which is how the
// device's creation is made to fail.
#include <gtest/gtest.h>

// This file is the allocator: operator new and delete pair with malloc and
// free by design, which gcc cannot see through inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdlib>
#include <new>

#include "driver/device/sample_device_driver.h"
#include "driver/module_log.h"
#include "driver/providers/server_provider.h"
#include "runtime/property_ids.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_log.h"

namespace {
std::atomic<long> allocations{0};
std::atomic<bool> refuseNextNothrowNew{false};
}  // namespace

// Sanitizers bring their own malloc; there only operator new is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENDREL_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZENDREL_COUNT_MALLOC 0
#endif
#endif
#if !defined(ZENDREL_COUNT_MALLOC) && defined(__GLIBC__)
#define ZENDREL_COUNT_MALLOC 1
#endif
#if !defined(ZENDREL_COUNT_MALLOC)
#define ZENDREL_COUNT_MALLOC 0
#endif

#if ZENDREL_COUNT_MALLOC
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);

void *malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
void *memalign(std::size_t alignment, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace {
// Takes memory without counting it again as a malloc.
void *Uncounted(std::size_t size) {
#if ZENDREL_COUNT_MALLOC
    return __libc_malloc(size == 0 ? 1 : size);
#else
    return std::malloc(size == 0 ? 1 : size);
#endif
}
}  // namespace

void *operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = Uncounted(size)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    if (refuseNextNothrowNew.exchange(false)) return nullptr;
    allocations.fetch_add(1, std::memory_order_relaxed);
    return Uncounted(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// A host that reads the pose and keeps nothing, so it allocates nothing itself.
class CountingHost final : public vr::IServerDriverHost {
public:
    bool TrackedDeviceAdded(const char *) override { return true; }
    void TrackedDevicePoseUpdated(std::uint32_t id, const vr::DriverPose_t &pose) override {
        ++reports;
        lastId = id;
        valid = pose.poseIsValid;
    }
    long reports = 0;
    std::uint32_t lastId = 0;
    bool valid = false;
};

class NullLog final : public vr::IDriverLog {
public:
    void Log(const char *) override { ++lines; }
    long lines = 0;
};

class FramePath : public ::testing::Test {
protected:
    void SetUp() override {
        DetachDriverLog();
        provider.Init(&log, &host, "", "");
        for (int i = 0; i <= CServerDriver_Sample::kFramesBeforeDevice; ++i) provider.RunFrame();
        device = provider.GetTrackedDeviceDriver(0);
        ASSERT_NE(device, nullptr);
        device->Activate(1);
    }
    void TearDown() override { DetachDriverLog(); }

    NullLog log;
    CountingHost host;
    CServerDriver_Sample provider;
    vr::ITrackedDeviceServerDriver *device = nullptr;
};

TEST(AllocationCounter, SeesAllocationsThroughNewAndMalloc) {
    const long before = allocations.load();
    int *volatile counted = new int(1);  // volatile: the pair may not be elided
    delete counted;
    EXPECT_EQ(allocations.load() - before, 1);
#if ZENDREL_COUNT_MALLOC
    void *volatile p = std::malloc(8);
    std::free(p);
    EXPECT_EQ(allocations.load() - before, 2);
#endif
}

TEST_F(FramePath, TenThousandActiveFramesAllocateNothing) {
    const long before = allocations.load();
    for (int i = 0; i < 10000; ++i) provider.RunFrame();
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(host.reports, 10000) << "one report per frame";
    EXPECT_TRUE(host.valid);
}

TEST_F(FramePath, QueriesAllocateNothing) {
    const long before = allocations.load();
    vr::ETrackedPropertyError error{};
    char text[64];
    const auto queryAll = [&](std::int32_t prop) {
        const auto id = static_cast<vr::ETrackedDeviceProperty>(prop);
        device->GetBoolTrackedDeviceProperty(id, &error);
        device->GetFloatTrackedDeviceProperty(id, &error);
        device->GetInt32TrackedDeviceProperty(id, &error);
        device->GetUint64TrackedDeviceProperty(id, &error);
        device->GetMatrix34TrackedDeviceProperty(id, &error);
        for (std::uint32_t size : {0u, 1u, 7u, 64u}) device->GetStringTrackedDeviceProperty(id, text, size, &error);
    };
    // Every named id and the ids beside each, so that the answers for an
    // unknown property are taken too.
    queryAll(0);
    for (const vr::TrackedDevicePropertyName &named : vr::k_TrackedDevicePropertyNames) {
        for (std::int32_t offset : {-1, 0, 1}) queryAll(static_cast<std::int32_t>(named.id) + offset);
    }
    const vr::DriverPose_t pose = device->GetPose();
    EXPECT_TRUE(pose.poseIsValid);
    for (const char *name : {"IVRControllerComponent_001", "ivrcontrollercomponent_001", "IVRDisplayComponent_001"}) {
        device->GetComponent(name);
    }
    auto *controller = static_cast<vr::IVRControllerComponent *>(device->GetComponent("IVRControllerComponent_001"));
    controller->GetControllerState();
    controller->TriggerHapticPulse(0, 10);
    device->DebugRequest("", text, sizeof text);
    // Lookups, the count and the activation log through the sink.
    provider.GetTrackedDeviceCount();
    provider.FindTrackedDeviceDriver("Zendrel");
    device->Activate(2);
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_GT(log.lines, 0);
}

// Creating the device is the one allocation after load; when it fails, the
// provider stays without a device for good and says so once.
TEST(DeviceCreation, OutOfMemoryLeavesNoDeviceAndIsNotRetried) {
    DetachDriverLog();
    RecordingLog log;
    RecordingHost host;
    CServerDriver_Sample provider;
    provider.Init(&log, &host, "", "");
    for (int i = 0; i < CServerDriver_Sample::kFramesBeforeDevice; ++i) provider.RunFrame();
    refuseNextNothrowNew = true;
    provider.RunFrame();
    refuseNextNothrowNew = false;
    for (int i = 0; i < 100; ++i) provider.RunFrame();

    EXPECT_TRUE(host.calls.empty()) << "nothing announced";
    EXPECT_EQ(provider.GetTrackedDeviceCount(), 0u);
    EXPECT_EQ(provider.GetTrackedDeviceDriver(0), nullptr);
    EXPECT_EQ(provider.FindTrackedDeviceDriver("Zendrel"), nullptr);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Adding virtual device\n",
                                                     "Could not create the virtual device: out of memory\n",
                                                     "GetTrackedDeviceCount\n", "GetTrackedDeviceDriver\n",
                                                     "FindTrackedDeviceDriver\n"}));
    DetachDriverLog();
}

}  // namespace
