// Counts allocations (malloc, calloc, realloc and operator new) made by any
// code on the thread that turned counting on, while it is on: the runtime's
// frame loop, not the module's own threads. Only a check worker turns it on;
// otherwise each allocation pays one relaxed load of a flag that is off.
#pragma once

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

}  // namespace host::worker
