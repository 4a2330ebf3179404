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

    // Redraws at most ten times a second, and only when the line changed; the
    // last frame always shows. The line is cut to the terminal's width, never
    // wrapped, so that redrawing it in place leaves no rows behind.
    void Show(std::uint32_t frame, std::uint32_t frames, double secondsLeft, const std::string &device);
    void Erase();

private:
    bool enabled;
    std::FILE *out;
    bool drawn = false;
    std::string shown;  // the line on the terminal now
    std::chrono::steady_clock::time_point lastDrawn{};
};

// The device as the progress line names it: a serial of any length costs no
// more than the part a line can show.
std::string ProgressDeviceLabel(const std::string &serial, std::uint32_t objectId);

}  // namespace host
