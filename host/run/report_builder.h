// Builds the run's report from the one stream of events, as they arrive:
// what a check judges and what the report shows come from the same records.
// Bounded whatever the module sends.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/run/report_model.h"
#include "host/supervisor/supervisor.h"

namespace host::run {

class ReportBuilder final : public supervisor::Listener {
public:
    explicit ReportBuilder(Report &report) : report(report) {}

    void Event(const worker::Event &event) override;
    void Output(bool standardError, const std::string &line, std::uint32_t frame, Phase phase) override;
    // Once the worker has ended: what the stream could not say.
    void Finish(const RunOutcome &outcome);

    // The first device found and activated, for a progress line; null before one.
    const DeviceRecord *FirstDevice() const;

private:
    void Announcement(const worker::Event &event);
    void InsideAnnouncement(const worker::Event &event);
    void AddPose(const worker::Event &event);
    void AddFrameTime(const worker::Event &event);
    Phase PhaseNow() const;
    // The statements section: each call on the runtime's thread, a run of
    // the same one kept as one entry until another comes.
    void StatementCallOf(const worker::Event &event);
    void FlushCall();
    void CloseStatement();

    Report &report;
    // Announcements open on each thread; the host answers them one at a time.
    std::map<std::uint8_t, DeviceRecord> announcing;
    std::map<std::uint8_t, worker::ObjectRef> announcedDevice;
    // The object id each device was activated under, by its number in the stream.
    std::map<std::uint32_t, std::uint32_t> activated;
    std::optional<std::int64_t> firstFrameAt, lastFrameAt;
    std::int64_t lastPaceUntil = 0;
    std::uint32_t framesRun = 0;
    worker::StatementOp statement = worker::StatementOp::Load;
    std::uint32_t line = 0;
    // RunFrame's own times: the frames' durations less the host's inside them.
    std::vector<double> frameTimes;
    std::uint64_t frameCount = 0;
    double mostFrameUs = 0.0;
    std::uint32_t mostFrame = 0;
    std::int64_t announcedAt = 0;
    std::int64_t hostNs = 0;
    std::optional<StatementRecord> playing;
    std::optional<StatementCall> pendingCall;
    // The call the pending call's words were made from: a call with the same
    // fields has the same words, so a run of frames costs no text.
    worker::Event pendingEvent;
    std::uint8_t openAnnouncements = 0;  // on the runtime's thread
    bool waiting = false;                // on-announce wait is in force
};

}  // namespace host::run
