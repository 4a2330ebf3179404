#include "host/worker/allocation_count.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZENDREL_FOREIGN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENDREL_FOREIGN_ALLOCATOR 1
#endif
#if defined(__linux__) && defined(__GLIBC__) && !defined(ZENDREL_FOREIGN_ALLOCATOR) && !defined(ZENDREL_NO_ALLOCATION_HOOKS)
#define ZENDREL_ALLOCATION_HOOKS 1
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};
thread_local std::uint32_t countedHere = 0;  // this thread's, for the hooks' own test
// Only the thread that counts: what another thread allocates meanwhile (a
// thread of the module's, the host answering it) is not on the frame loop.
thread_local bool countingHere = false;

std::atomic<std::atomic<std::uint32_t> *> allocationFailed{nullptr};
std::atomic<std::atomic<std::uint32_t> *> signalRaised{nullptr};

[[maybe_unused]] inline void *Noted(void *block, std::size_t size) {
    if (block == nullptr && size != 0) {
        if (std::atomic<std::uint32_t> *word = allocationFailed.load(std::memory_order_relaxed)) word->store(1, std::memory_order_relaxed);
    }
    return block;
}

inline void Count() {
    if (counting.load(std::memory_order_relaxed) && countingHere) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        ++countedHere;
    }
}

}  // namespace

namespace host::worker {

bool CanCountAllocations() {
#if defined(ZENDREL_ALLOCATION_HOOKS)
    // A tool that puts its own allocator in front (valgrind does, for the
    // executable's definitions too) leaves the hooks uncalled, and every
    // count would read 0: they must be seen to count, once, on this thread.
    static const bool live = [] {
        void *(*volatile allocate)(std::size_t) = &std::malloc;
        void *(*volatile create)(std::size_t) = &::operator new;
        const std::uint32_t before = countedHere;
        countingHere = true;
        counting.store(true, std::memory_order_seq_cst);
        std::free(allocate(16));
        ::operator delete(create(16));
        counting.store(false, std::memory_order_seq_cst);
        countingHere = false;
        return countedHere - before == 2;
    }();
    return live;
#else
    return false;
#endif
}

void StartCountingAllocations() {
    allocations.store(0, std::memory_order_relaxed);
    countingHere = true;
    counting.store(true, std::memory_order_seq_cst);
}

void WatchFailures(std::atomic<std::uint32_t> *failed, std::atomic<std::uint32_t> *raised) {
    allocationFailed.store(failed);
    signalRaised.store(raised);
}

std::uint64_t StopCountingAllocations() {
    counting.store(false, std::memory_order_seq_cst);
    countingHere = false;
    return allocations.load(std::memory_order_relaxed);
}

bool PauseCountingHere() {
    const bool counted = countingHere;
    countingHere = false;
    return counted;
}

void ResumeCountingHere(bool counted) { countingHere = counted; }

}  // namespace host::worker

#if defined(__linux__) && defined(__GLIBC__)
// The executable's definitions come first in the loader's lookup, so the
// module's own kill and raise land here, with or without a sanitizer.
extern "C" {
// A signal the module sends its own process is noted before it goes.
int kill(pid_t pid, int signal) {  // NOLINT(readability-inconsistent-declaration-parameter-name)
    if ((pid == getpid() || pid == 0 || pid == -getpgrp()) && signal != 0) {
        if (std::atomic<std::uint32_t> *word = signalRaised.load(std::memory_order_relaxed)) word->store(static_cast<std::uint32_t>(signal));
    }
    return static_cast<int>(syscall(SYS_kill, pid, signal));
}
int raise(int signal) {
    if (std::atomic<std::uint32_t> *word = signalRaised.load(std::memory_order_relaxed)) word->store(static_cast<std::uint32_t>(signal));
    return static_cast<int>(syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal));
}
}
#endif

#if defined(ZENDREL_ALLOCATION_HOOKS)
// The executable's definitions come first in the loader's lookup, so the
// module's calls (and the C++ library's) land here; glibc's own entry points
// do the work, so free and the rest stay glibc's.
extern "C" {
void *__libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier): glibc's own
void *__libc_calloc(std::size_t count, std::size_t size);  // NOLINT(bugprone-reserved-identifier)
void *__libc_realloc(void *block, std::size_t size);  // NOLINT(bugprone-reserved-identifier)

void *malloc(std::size_t size) {
    Count();
    return Noted(__libc_malloc(size), size);
}
void *calloc(std::size_t count, std::size_t size) {
    Count();
    return Noted(__libc_calloc(count, size), count * size);
}
void *realloc(void *block, std::size_t size) {
    Count();
    return Noted(__libc_realloc(block, size), size);
}

}

namespace {
void *NewOrThrow(std::size_t size) {
    for (;;) {
        if (void *block = __libc_malloc(size == 0 ? 1 : size)) return block;
        Noted(nullptr, 1);
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
}  // namespace

void *operator new(std::size_t size) {
    Count();
    return NewOrThrow(size);
}
void *operator new[](std::size_t size) {
    Count();
    return NewOrThrow(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    Count();
    return Noted(__libc_malloc(size == 0 ? 1 : size), 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    Count();
    return Noted(__libc_malloc(size == 0 ? 1 : size), 1);
}
#endif
