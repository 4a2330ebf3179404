#include "host/render/progress.h"

#include <algorithm>

#include "host/platform/terminal.h"
#include "host/common/text_escape.h"

namespace host {

namespace {

// For a terminal that does not say how wide it is.
constexpr int kAssumedColumns = 80;
// No terminal is wider, so a longer serial is never shown in full anyway.
constexpr std::size_t kMostLabelColumns = 1000;

}  // namespace

void ProgressLine::Show(std::uint32_t frame, std::uint32_t frames, double secondsLeft, const std::string &device) {
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn && frame != frames && now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;

    const int columns = TerminalColumns(out);
    // One column stays free: a character in the last one leaves many terminals
    // waiting to wrap, and the next redraw would then start a row lower.
    const auto room = static_cast<std::size_t>(columns > 1 ? columns - 1 : columns == 1 ? 1 : kAssumedColumns - 1);
    char text[128];
    std::snprintf(text, sizeof text, "frame %u/%u  %.1f s left  device: ", frame, frames, secondsLeft);
    const std::string head = text;
    std::string line;
    if (head.size() >= room) {
        line = head.substr(0, room);
    } else {
        const std::size_t left = room - head.size();
        bool cut = false;
        std::string label = PrintablePrefix(device, left, &cut);
        if (cut) {
            const std::size_t mark = std::min<std::size_t>(3, left);
            label = PrintablePrefix(device, left - mark) + std::string(mark, '.');
        }
        line = head + label;
    }
    if (drawn && line == shown) return;
    drawn = true;
    shown = line;
    // Carriage return, the line, then erase what an older, longer line left.
    std::fprintf(out, "\r%s\x1b[K", line.c_str());
    std::fflush(out);
}

void ProgressLine::Erase() {
    if (!drawn) return;
    drawn = false;
    shown.clear();
    std::fputs("\r\x1b[K", out);
    std::fflush(out);
}

void ProgressListener::Event(const worker::Event &event) {
    using worker::Op;
    if (!enabled) return;
    if (event.op == Op::TrackedDeviceAdded && event.mark == worker::Mark::Call) announcing[event.thread] = event.text;
    if (event.op == Op::TrackedDeviceAdded && event.mark == worker::Mark::Return) announcing.erase(event.thread);
    if (event.op == Op::Activate && event.mark != worker::Mark::Call && event.result == 0) {
        const auto open = announcing.find(event.thread);
        if (open != announcing.end() && devices.size() < 1000) devices.emplace_back(open->second, static_cast<std::uint32_t>(event.a));
    }
    if (event.op == Op::RunFrame) {
        ++framesRun;
        line.Show(framesRun, frames, frames > framesRun ? (frames - framesRun) / hz : 0.0, Devices());
    }
}

std::string ProgressListener::Devices() const {
    if (devices.empty()) return "none yet";
    if (devices.size() == 1) return ProgressDeviceLabel(devices[0].first, devices[0].second);
    std::string text = std::to_string(devices.size()) + " devices:";
    for (const auto &[serial, id] : devices) {
        text += " " + ProgressDeviceLabel(serial, id);
        if (text.size() > 1000) break;
    }
    return text;
}

std::string ProgressDeviceLabel(const std::string &serial, std::uint32_t objectId) {
    bool cut = false;
    const std::string shown = PrintablePrefix(serial, kMostLabelColumns, &cut);
    return "\"" + shown + (cut ? "...\"" : "\"") + " (object id " + std::to_string(objectId) + ")";
}

}  // namespace host
