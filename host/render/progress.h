// The one-line progress display of a paced run: frame, seconds left and
// whether a device has appeared. Drawn on standard error only when that is a
// terminal, redrawn in place, and erased at the end, so it leaves no trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/supervisor/supervisor.h"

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

// Draws the progress line of a paced run from its events: the frame, the
// time left and the devices activated so far.
class ProgressListener final : public supervisor::Listener {
public:
    ProgressListener(bool enabled, std::FILE *out, std::uint32_t frames, double hz)
        : enabled(enabled), line(enabled, out), frames(frames), hz(hz) {}
    void Event(const worker::Event &event) override;
    void Erase() { line.Erase(); }

private:
    std::string Devices() const;

    bool enabled;
    ProgressLine line;
    std::uint32_t frames;
    double hz;
    std::uint32_t framesRun = 0;
    std::vector<std::pair<std::string, std::uint32_t>> devices;  // serial, object id
    std::map<std::uint8_t, std::string> announcing;             // serial, by thread
};

}  // namespace host
