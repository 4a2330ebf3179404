// Counts allocations (malloc, calloc, realloc and operator new) made by any
// code on the thread that turned counting on, while it is on: the runtime's
// frame loop, not the module's own threads. Only a check worker turns it on;
// otherwise each allocation pays one relaxed load of a flag that is off.
#pragma once

#include <atomic>
#include <cstdint>

namespace host::worker {

// Whether counting works here: a Linux build without a sanitizer (which brings
// its own allocator), and not run under a tool that puts its own in front.
bool CanCountAllocations();
// Counts on this thread, from now.
void StartCountingAllocations();
// The allocations since the start; counting stops.
std::uint64_t StopCountingAllocations();
// Leaves this thread's allocations uncounted (the host's own, answering the
// module from inside a frame) until ResumeCountingHere; whether it counted.
bool PauseCountingHere();
void ResumeCountingHere(bool counted);

// Where the hooks leave word of what the supervisor cannot see from outside:
// an allocation that failed (the worker met its memory limit) and the last
// signal the module sent its own process with kill or raise (a SIGKILL it
// raised itself is no SIGKILL from outside). Words of the shared region.
void WatchFailures(std::atomic<std::uint32_t> *allocationFailed, std::atomic<std::uint32_t> *signalRaised);

}  // namespace host::worker
