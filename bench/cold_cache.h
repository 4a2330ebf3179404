// What a call costs when its code and data have left every cache, as at 90
// to 144 frames a second, with the rest of the runtime running in between.
#pragma once

#include <cstdint>
#include <string>

// Touches every cache line of a buffer twice the size of the last-level cache
// (at least 64 MiB), which pushes everything else out of every cache level.
void EvictCaches();

// A time stamp as cheap and as short as the processor has, for timing one
// call; and its length in nanoseconds, measured against the steady clock.
std::uint64_t Ticks() noexcept;
double NanosecondsPerTick();

// The processor's model as the system names it, with family and model
// numbers where it gives them.
std::string ProcessorModel();
