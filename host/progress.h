// The one-line progress display of a paced run: frame, seconds left and
// whether a device has appeared. Drawn on standard error only when that is a
// terminal, redrawn in place, and erased at the end, so it leaves no trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

class ProgressLine {
public:
    ProgressLine(bool enabled, std::FILE *out) : enabled(enabled), out(out) {}
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;
    ~ProgressLine() { Erase(); }

    // Redraws at most ten times a second; the last frame always shows.
    void Show(std::uint32_t frame, std::uint32_t frames, double secondsLeft, const std::string &device);
    void Erase();

private:
    bool enabled;
    std::FILE *out;
    bool drawn = false;
    std::chrono::steady_clock::time_point lastDrawn{};
};

}  // namespace host
