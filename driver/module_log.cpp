#include "driver/module_log.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <ctime>
#endif

namespace {

// Constant-initialised, so it is null before any of the module's code runs.
std::atomic<vr::IDriverLog *> logSink{nullptr};

// The runtime may free its sink as soon as Cleanup returns, so a detach waits
// for the writes still holding the sink it removed. Each write holds a slot
// naming its thread and the detach generation it began in; a detach starts a
// new generation and waits for the slots of older ones, so writes that begin
// after it never hold it up, and the detaching thread's own writes (a Log
// that detaches) are known and passed over.
using ThreadTag = std::uintptr_t;  // never 0 for a running thread

struct WriteSlot {
    std::atomic<ThreadTag> owner{0};
    std::atomic<std::uint32_t> generation{0};
};

// Far more than the threads that ever log at once; a write finding none free
// is counted below instead, where it can never be told from another thread's.
std::array<WriteSlot, 64> writeSlots{};
std::atomic<std::uint32_t> unslottedWrites{0};

std::atomic<std::uint32_t> detachGeneration{0};
std::atomic<bool> processEnding{false};

#if defined(_WIN32)
ThreadTag CurrentThread() noexcept { return GetCurrentThreadId(); }
std::uint64_t NowMs() noexcept { return GetTickCount64(); }
void Pause(unsigned round) noexcept {
    if (round < 64) {
        SwitchToThread();
    } else {
        Sleep(1);
    }
}

// At process exit the loader ends every other thread, without notice, before
// any module hears of it: a write it ended is never finished. Asked of the
// loader itself, so that a detach called from a module torn down before this
// one still knows. Looked up once, at load: ntdll is in every process.
using ShutdownProbe = BOOLEAN(NTAPI *)();
ShutdownProbe LookUpShutdownProbe() noexcept {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr
               ? nullptr
               : reinterpret_cast<ShutdownProbe>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
}
const ShutdownProbe shutdownInProgress = LookUpShutdownProbe();

bool ProcessIsEnding() noexcept {
    return processEnding.load() || (shutdownInProgress != nullptr && shutdownInProgress() != 0);
}
#else
ThreadTag CurrentThread() noexcept { return static_cast<ThreadTag>(pthread_self()); }
std::uint64_t NowMs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}
void Pause(unsigned round) noexcept {
    if (round < 64) {
        sched_yield();
    } else {
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
}
bool ProcessIsEnding() noexcept { return processEnding.load(); }
#endif

// Generations wrap; a slot's is older when it lies behind in modular order.
bool Older(std::uint32_t generation, std::uint32_t than) noexcept {
    return static_cast<std::int32_t>(generation - than) < 0;
}

WriteSlot *ClaimSlot(ThreadTag self, std::uint32_t generation) noexcept {
    for (WriteSlot &slot : writeSlots) {
        ThreadTag expected = 0;
        // The relaxed look only spares a taken slot the exchange; the
        // exchange alone claims it, in the one order with everything else.
        if (slot.owner.load(std::memory_order_relaxed) == 0 && slot.owner.compare_exchange_strong(expected, self)) {
            slot.generation.store(generation);
            return &slot;
        }
    }
    unslottedWrites.fetch_add(1);
    return nullptr;
}

void ReleaseSlot(WriteSlot *slot) noexcept {
    // In the one order with the detach's reads: a write that this same
    // thread begins next is then seen to belong to the new generation.
    if (slot != nullptr) {
        slot->owner.store(0);
    } else {
        unslottedWrites.fetch_sub(1);
    }
}

// Waits, within one bound for all, until no write of another thread that
// began before generation `current` is still running.
ModuleLogDetach WaitForOlderWrites(std::uint32_t current) noexcept {
    const ThreadTag self = CurrentThread();
    const std::uint64_t start = NowMs();
    unsigned round = 0;
    // Checked before every pause: the process may begin to end mid-wait.
    auto keepWaiting = [&](ModuleLogDetach &outcome) noexcept {
        if (ProcessIsEnding()) {
            outcome = ModuleLogDetach::ProcessEnding;
        } else if (NowMs() - start >= kModuleLogDetachWaitMs) {
            outcome = ModuleLogDetach::GaveUp;
        } else {
            Pause(round++);
            return true;
        }
        return false;
    };
    ModuleLogDetach outcome = ModuleLogDetach::Quiet;
    if (ProcessIsEnding()) return ModuleLogDetach::ProcessEnding;
    for (WriteSlot &slot : writeSlots) {
        const ThreadTag owner = slot.owner.load();
        if (owner == 0 || owner == self) continue;
        // Until the write ends: its slot is freed, or taken again by a write
        // that began in the new generation.
        while (slot.owner.load() == owner && Older(slot.generation.load(), current)) {
            if (!keepWaiting(outcome)) return outcome;
        }
    }
    while (unslottedWrites.load() != 0) {
        if (!keepWaiting(outcome)) return outcome;
    }
    return outcome;
}

// Copies text's first `length` bytes to `to` unless one of them is a '%',
// the start of every conversion; then it says so, and what was copied is of
// no use. One pass, sixteen bytes a step where the baseline has SSE2, reading
// nothing past the length.
bool CopyUnlessConversion(char *to, const char *text, std::size_t length) noexcept {
    std::size_t at = 0;
#if defined(__SSE2__) || defined(_M_X64)
    if (length >= 16) {
        const __m128i percent = _mm_set1_epi8('%');
        __m128i found = _mm_setzero_si128();
        // The last step may overlap the one before it: it ends at the length.
        for (;; at += 16) {
            if (at > length - 16) at = length - 16;
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
            found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, percent));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + at), bytes);
            if (at + 16 == length) break;
        }
        return _mm_movemask_epi8(found) == 0;
    }
#endif
    for (; at < length; ++at) {
        if (text[at] == '%') return false;
        to[at] = text[at];
    }
    return true;
}

// The module's own lines are fixed texts: one with no conversion in it is
// copied as it is, which is what vsnprintf would make of it, at a fraction of
// the cost. Either way the line ends within the buffer, so an over-long text is
// cut at 1023 characters.
template <std::size_t Size>
void FormatLine(char (&buffer)[Size], const char *format, va_list args) noexcept {
    // A '%' past the cut changes none of the bytes kept.
    const std::size_t length = std::strlen(format);
    const std::size_t kept = length < Size ? length : Size - 1;
    if (!CopyUnlessConversion(buffer, format, kept)) {
        std::vsnprintf(buffer, Size, format, args);
        return;
    }
    buffer[kept] = '\0';
}

void LogVarArgs(const char *format, va_list args) noexcept {
    char buffer[1024];
    FormatLine(buffer, format, args);
    // The slot is held, and says which generation, before the sink is read:
    // a detach that finds the slot free or in its own generation thus began
    // before this read, which then sees its empty sink or a newer one.
    WriteSlot *slot = ClaimSlot(CurrentThread(), detachGeneration.load());
    // One read serves both the test and the call, so a detach on another
    // thread can never make this call through a null pointer.
    vr::IDriverLog *sink = logSink.load();
    if (sink != nullptr) sink->Log(buffer);
    ReleaseSlot(slot);
}

}  // namespace

bool AttachDriverLog(vr::IDriverLog *sink) noexcept {
    vr::IDriverLog *expected = nullptr;
    // Test and store in one step: two racing attaches cannot both win.
    return logSink.compare_exchange_strong(expected, sink) && sink != nullptr;
}

ModuleLogDetach DetachDriverLog() noexcept {
    logSink.store(nullptr);
    const std::uint32_t current = detachGeneration.fetch_add(1) + 1;
    return WaitForOlderWrites(current);
}

void MarkModuleLogProcessEnding() noexcept { processEnding.store(true); }

void WriteDriverLog(const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    LogVarArgs(format, args);
    va_end(args);
}
