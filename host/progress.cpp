#include "host/progress.h"

namespace host {

void ProgressLine::Show(std::uint32_t frame, std::uint32_t frames, double secondsLeft, const std::string &device) {
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn && frame != frames && now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;
    drawn = true;
    // Carriage return, the line, then erase what an older, longer line left.
    std::fprintf(out, "\rframe %u/%u  %.1f s left  device: %s\x1b[K", frame, frames, secondsLeft, device.c_str());
    std::fflush(out);
}

void ProgressLine::Erase() {
    if (!drawn) return;
    drawn = false;
    std::fputs("\r\x1b[K", out);
    std::fflush(out);
}

}  // namespace host
