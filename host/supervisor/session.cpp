/*
 * Runs a module in a separate worker process, so that a crash or a hang there leaves the host able
 * to report it. Three threads read the worker's record, output and error pipes into one Shared
 * object under its mutex. Meanwhile RunSession polls the worker, passes on stop signals, times the
 * running call through a shared page, and kills the worker when a limit runs out. Once the worker
 * has ended, the pipes get a short time to drain, the readers are shut out, and the outcome is
 * chosen from the host's own kill, the records and the process's end, in that order.
 */
#include "host/supervisor/session.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/module_file/module_file.h"
#include "host/platform/process.h"
#include "host/render/progress.h"
#include "host/common/text_escape.h"
#include "host/worker/protocol.h"
#include "host/worker/worker.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;
using worker::Record;

// A run keeps this many announcements and pose summaries; the rest are counted.
constexpr std::size_t kMostDevices = 1000;
constexpr std::size_t kMostPosedIds = 1000;
// How long a stop request may take to end the frames before the worker is ended by force.
constexpr auto kStopAllowance = std::chrono::seconds(1);
// How long the pipes may stay open once the worker has ended (a process the
// module started may hold them), and the worker may live on once its stream ended.
constexpr auto kDrainAllowance = std::chrono::seconds(1);
// The longest wait between two looks at the signals and time limits while the record stream is
// open.
constexpr auto kTick = std::chrono::milliseconds(20);

std::string DeviceShown(const Report &report) {
    for (const DeviceRecord &device : report.devices) {
        if (device.found && !device.sameAs) {
            return ProgressDeviceLabel(device.serial, device.objectId);
        }
    }
    return "none yet";
}

// What the reading threads and the supervising one share; owned by all of
// them, so that a reader left blocked on a pipe held open by some other
// process can be left behind safely.
struct Shared {
    // The progress line is enabled only for a paced run, as it needs a rate to estimate the time
    // left.
    explicit Shared(const SessionOptions &options)
        : options(options), progress(options.progress && options.hz.has_value(), stderr) {}

    // A copy, not a reference: a reader left behind may outlive the caller's options.
    const SessionOptions options;
    // Set before the readers start and not replaced afterwards, which is why they use it without
    // the mutex.
    std::unique_ptr<process::Worker> worker;

    // Guards the fields below. The readers hold it while they change them but not while they block
    // in Read.
    std::mutex mutex;
    std::condition_variable changed;
    Report report;
    ProgressLine progress;
    bool finished = false;  // the supervisor has stopped listening
    // Indexed by process::Stream; each reader clears its own entry when its pipe ends.
    bool streamsOpen[3] = {true, true, true};
    // The worker's script reached its end. From then on records are ignored, and a worker that
    // lingers is ended without spoiling the outcome.
    bool done = false;
    bool brokenStream = false;
    // Switches off the stop allowance, so that a slow Cleanup after a stop request is bound by the
    // call timeout instead.
    bool framesEnded = false;
    // Taken on the host's clock, to work out the running time when no FramesEnd record arrives.
    std::optional<Clock::time_point> framesBegan;
    std::optional<Failure> failure;
    bool exceptionEscaped = false;

    // Applies one record. [mutex held]
    void Apply(Record type, worker::Reader &in);
    void AddPose(std::uint32_t objectId, std::uint32_t frame, const unsigned char (&bytes)[sizeof(vr::DriverPose_t)]);
    void AddOutputLine(bool standardError, std::string text);
};

// Folds one pose into the summary of its object. Updates in frames 5, 5 and 6 leave updates at 3,
// firstFrame at 5, inLastFrame at 1 and mostInOneFrame at 2.
void Shared::AddPose(std::uint32_t objectId, std::uint32_t frame,
                     const unsigned char (&bytes)[sizeof(vr::DriverPose_t)]) {
    auto known = report.poses.find(objectId);
    if (known == report.poses.end()) {
        if (report.poses.size() >= kMostPosedIds) {
            // The counter is still 0 at the first pose left out, so the note is added once. Ids
            // already known keep being updated after the limit is reached.
            if (report.poseUpdatesLeftOut++ == 0) {
                report.notes.Add("poses came for more than " + std::to_string(kMostPosedIds) +
                                 " object ids; those for the others are only counted");
            }
            return;
        }
        known = report.poses.emplace(objectId, PoseRecord{}).first;
    }
    PoseRecord &record = known->second;
    if (record.updates == 0) record.firstFrame = frame;
    // The test for the first update is needed because lastFrame holds no real frame yet and could
    // match by chance.
    if (record.updates == 0 || frame != record.lastFrame) record.inLastFrame = 0;
    ++record.updates;
    ++record.inLastFrame;
    if (record.inLastFrame > record.mostInOneFrame) record.mostInOneFrame = record.inLastFrame;
    record.lastFrame = frame;
    record.latest = DecodePose(bytes);
}

void Shared::AddOutputLine(bool standardError, std::string text) {
    const worker::Page &page = worker->SharedPage();
    OutputLine line;
    line.standardError = standardError;
    // The place is the worker's at the time the host takes the line from the pipe, so output that
    // waited there can be labelled with a later frame.
    line.frame = page.frame.load(std::memory_order_relaxed);
    line.phase = static_cast<Phase>(page.phase.load(std::memory_order_relaxed));
    line.text = std::move(text);
    report.moduleOutput.Add(std::move(line));
}

// Each case must read its fields in the order in which the worker wrote them. A record too short
// for its fields is noticed by the Ok test after the switch, when earlier fields may already be
// stored.
void Shared::Apply(Record type, worker::Reader &in) {
    if (done) return;  // what a module left resident does at the process's exit is past the run
    switch (type) {
    case Record::Provider: {
        const auto which = static_cast<worker::Which>(in.U8());
        ProviderRecord &provider = which == worker::Which::Server ? report.server : report.client;
        provider.present = in.U8() != 0;
        provider.wroteReturnCode = in.U8() != 0;
        provider.returnCode = in.I32();
        break;
    }
    case Record::InitCode: {
        const auto which = static_cast<worker::Which>(in.U8());
        (which == worker::Which::Server ? report.server : report.client).initCode = in.I32();
        break;
    }
    case Record::Versions: {
        report.versionListEnded = in.U8() != 0;
        const std::uint32_t count = in.U32();
        // The Ok test ends the loop when the count promises more names than the record holds.
        for (std::uint32_t index = 0; index < count && in.Ok(); ++index) report.interfaceVersions.push_back(in.Text());
        break;
    }
    case Record::Log: {
        LogLine line;
        line.frame = in.U32();
        line.phase = static_cast<Phase>(in.U8());
        line.text = in.Text();
        // Done before the phase is used below: a value past the last phase is stored as Unload and
        // counts as such.
        if (line.phase > Phase::Unload) line.phase = Phase::Unload;
        report.unloadLineReachedSink = report.unloadLineReachedSink || line.phase == Phase::Unload;
        report.log.Add(std::move(line));
        break;
    }
    case Record::Device: {
        DeviceRecord device;
        if (!worker::GetDevice(in, device)) break;
        if (report.devices.size() >= kMostDevices) {
            if (report.devicesLeftOut++ == 0) {
                report.notes.Add("more than " + std::to_string(kMostDevices) +
                                 " announcements; the later ones are only counted");
            }
            break;
        }
        report.devices.push_back(std::move(device));
        break;
    }
    case Record::Pose: {
        const std::uint32_t objectId = in.U32();
        const std::uint32_t frame = in.U32();
        unsigned char bytes[sizeof(vr::DriverPose_t)];
        // The pose travels as the raw bytes of the structure, so worker and host must be built
        // with the same layout of DriverPose_t.
        if (in.Raw(bytes, sizeof bytes)) AddPose(objectId, frame, bytes);
        break;
    }
    case Record::FramesBegin: framesBegan = Clock::now(); break;
    case Record::FrameDone: {
        const std::uint32_t frame = in.U32();
        // Sent on every paced frame; looked at only where a progress line is drawn.
        if (!finished && options.progress && options.hz) {
            progress.Show(frame, options.frames, (options.frames - frame) / *options.hz, DeviceShown(report));
        }
        break;
    }
    case Record::FramesEnd:
        // The worker's own figures; they take the place of the estimates RunSession makes when
        // this record is missing.
        report.framesRun = in.U32();
        report.seconds = in.F64();
        report.interrupted = in.U8() != 0;
        framesEnded = true;
        break;
    case Record::Unloaded:
        report.unloadAccepted = in.U8() != 0;
        report.stillResident = in.U8() != 0;
        break;
    case Record::Note: report.notes.Add(in.Text()); break;
    case Record::Exception:
        report.outcome.exceptionType = in.Text();
        // This byte is not used, but it must be read to bring the reader to the text that follows.
        in.U8();
        report.outcome.exceptionWhat = in.Text();
        exceptionEscaped = true;
        break;
    // A failure sent by the worker makes RunSession return it in place of the report, however the
    // process then ended.
    case Record::Failure: {
        const auto code = static_cast<ExitCode>(in.I32());
        failure = Failure{code, in.Text()};
        break;
    }
    case Record::Done: done = true; break;
    default: brokenStream = true; break;
    }
    if (!in.Ok()) brokenStream = true;
}

// Bytes gather in pending because a read can end in the middle of a record; the rest comes with a
// later read.
void ReadRecords(const std::shared_ptr<Shared> &shared) {
    std::string pending;
    std::vector<char> buffer(std::size_t{64} * 1024);
    for (;;) {
        const std::size_t got = shared->worker->Read(process::Stream::Records, buffer.data(), buffer.size());
        if (got == 0) break;
        pending.append(buffer.data(), got);
        const std::lock_guard<std::mutex> lock(shared->mutex);
        // The supervisor may already be moving the report out, so nothing in it may be touched
        // after this flag is set.
        if (shared->finished) return;
        if (!shared->brokenStream && !worker::TakeRecords(pending, [&](Record type, worker::Reader &in) {
                shared->Apply(type, in);
                return true;
            })) {
            shared->brokenStream = true;
        }
        // After a break the pipe is still read and its bytes dropped, since a worker writing to a
        // full pipe would block.
        if (shared->brokenStream) pending.clear();
        shared->changed.notify_all();
    }
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->streamsOpen[static_cast<int>(process::Stream::Records)] = false;
    shared->changed.notify_all();
}

// The module's own standard output or error, line by line, each cut at the
// host's limit.
void ReadOutput(const std::shared_ptr<Shared> &shared, process::Stream stream) {
    const bool standardError = stream == process::Stream::Error;
    std::string line;
    bool cut = false;
    std::vector<char> buffer(std::size_t{64} * 1024);
    for (;;) {
        const std::size_t got = shared->worker->Read(stream, buffer.data(), buffer.size());
        if (got == 0) break;
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->finished) return;
        for (std::size_t at = 0; at < got; ++at) {
            const char c = buffer[at];
            if (c == '\n') {
                // Windows line ends leave a carriage return before the newline; it is not part of
                // the text.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                shared->AddOutputLine(standardError, std::move(line));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // line is gathered.
                line.clear();
                cut = false;
            } else if (!cut) {
                line += c;
                // Once the limit is reached, further characters are dropped until the next
                // newline, so an endless line cannot grow the host's memory.
                cut = line.size() >= worker::kMostTextBytes;
            }
        }
    }
    const std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->finished) return;
    // Text with no final newline, such as a message printed just before a crash, is kept as a line
    // of its own.
    if (!line.empty()) shared->AddOutputLine(standardError, std::move(line));
    shared->streamsOpen[static_cast<int>(stream)] = false;
    shared->changed.notify_all();
}

// Where the worker was, for a run that ended inside it.
void NameWhere(RunOutcome &outcome, const worker::Page &page) {
    outcome.phase = static_cast<Phase>(page.phase.load(std::memory_order_acquire));
    // Outside the frame loop the frame is set to 0, and without a running call the name is empty;
    // the description then falls back to the phase.
    outcome.frame = outcome.phase == Phase::Frames ? page.frame.load(std::memory_order_relaxed) : 0;
    outcome.call = page.inCall.load(std::memory_order_acquire) != 0
                       ? worker::CallName(static_cast<worker::Call>(page.call.load(std::memory_order_relaxed)))
                       : "";
}

// Ties the taking of stop signals to the session, so each return path, including a worker that
// fails to start, releases them.
class StopSignalScope {
public:
    StopSignalScope() { process::TakeStopSignals(); }
    ~StopSignalScope() { process::ReleaseStopSignals(); }
    StopSignalScope(const StopSignalScope &) = delete;
    StopSignalScope &operator=(const StopSignalScope &) = delete;
};

}  // namespace

std::variant<Report, Failure> RunSession(const SessionOptions &options) {
    const std::string &path = options.module.file;
    if (std::optional<Failure> failure = ModuleFileFailure(path)) return *std::move(failure);

    // Held by shared_ptr, and each thread gets its own copy, so the object lives until the last
    // reader is gone.
    const auto shared = std::make_shared<Shared>(options);
    Report &report = shared->report;
    report.modulePath = path;
    report.exports = ListExports(path);
    report.framesRequested = options.frames;
    report.hz = options.hz;

    const StopSignalScope stopSignals;
    worker::Job job;
    job.moduleFile = path;
    job.installFolder = options.module.installFolder;
    job.frames = options.frames;
    job.hz = options.hz;
    std::string error;
    shared->worker = process::Worker::Start(worker::JobWords(job), error);
    if (!shared->worker) return Failure{ExitCode::Internal, "cannot start the worker process: " + error};
    process::Worker &child = *shared->worker;
    worker::Page &page = child.SharedPage();

    std::vector<std::thread> readers;
    readers.emplace_back(ReadRecords, shared);
    readers.emplace_back(ReadOutput, shared, process::Stream::Output);
    readers.emplace_back(ReadOutput, shared, process::Stream::Error);

    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
    // Why the host killed the worker, if it did. It is set once, and it outranks what the
    // process's end looks like.
    enum class Ended { No, ByForce, ByTimeout, AfterRun } ended = Ended::No;
    RunOutcome killedAt;
    int stopSignal = 0;
    std::optional<Clock::time_point> stopAsked;
    std::optional<Clock::time_point> streamEnded;
    std::optional<Clock::time_point> doneAt;
    // The watch is a call's serial together with the time since which that serial has been seen
    // unchanged.
    std::uint32_t watchedSerial = page.callSerial.load();
    Clock::time_point watchedSince = Clock::now();
    std::optional<process::WorkerEnd> end;

    // Held through the whole loop except inside wait_for, which is where the readers get their
    // turn.
    std::unique_lock<std::mutex> lock(shared->mutex);
    const auto killNow = [&](Ended why) {
        // The place is noted before the kill, so that it shows what the worker was doing when the
        // limit ran out.
        NameWhere(killedAt, page);
        ended = why;
        child.Kill();
    };
    while (!(end = child.Poll())) {
        // Once the stream has ended the process is about to: look again soon.
        shared->changed.wait_for(lock, shared->streamsOpen[0] ? kTick : std::chrono::microseconds(100));
        const auto now = Clock::now();
        // Already killed: nothing is left but to wait until Poll reports the end.
        if (ended != Ended::No) continue;

        const process::StopSignals signals = process::StopSignalsSoFar();
        // The first signal only asks, through the page, so that the worker can stop between frames
        // and still clean up.
        if (signals.count > 0 && !stopAsked) {
            stopSignal = signals.signal;
            stopAsked = now;
            page.stopRequested.store(1, std::memory_order_relaxed);
        }
        // A second signal ends the worker at once. After a single one, frames that have not ended
        // within a second do the same.
        if (signals.count > 1 || (stopAsked && !shared->framesEnded && now - *stopAsked > kStopAllowance)) {
            stopSignal = signals.signal;
            killNow(Ended::ByForce);
            continue;
        }

        const std::uint32_t serial = page.callSerial.load(std::memory_order_relaxed);
        // A new serial or a moment outside any call restarts the watch, so the limit applies to
        // one call and many short ones do not add up. With a 10 s timeout, a call first seen at 3
        // s is ended shortly after 13 s.
        if (serial != watchedSerial || page.inCall.load(std::memory_order_acquire) == 0) {
            watchedSerial = serial;
            watchedSince = now;
        } else if (now - watchedSince > timeout) {
            killNow(Ended::ByTimeout);
            continue;
        }

        if (!shared->streamsOpen[static_cast<int>(process::Stream::Records)]) {
            if (!streamEnded) streamEnded = now;
            if (now - *streamEnded > kDrainAllowance) killNow(shared->done ? Ended::AfterRun : Ended::ByForce);
        }
        // No call runs after Done, so the watch above never ends a worker stuck
        // in the module's teardown at its exit: that gets the same bound as a call.
        if (shared->done && ended == Ended::No) {
            if (!doneAt) doneAt = now;
            if (now - *doneAt > timeout) killNow(Ended::AfterRun);
        }
    }

    // What the worker sent before it ended is still on its way.
    const auto drained = [&] { return !shared->streamsOpen[0] && !shared->streamsOpen[1] && !shared->streamsOpen[2]; };
    shared->changed.wait_for(lock, kDrainAllowance, drained);
    const bool allDrained = drained();
    // Set under the lock, and the progress line erased before unlocking, so no reader can change
    // the report or draw the line again.
    shared->finished = true;
    shared->progress.Erase();
    lock.unlock();
    for (std::thread &reader : readers) {
        // With all pipes ended the readers are past their last read and join returns promptly.
        // Otherwise one may be blocked in Read for as long as another process holds the pipe, so
        // it is detached.
        if (allDrained) {
            reader.join();
        } else {
            reader.detach();
        }
    }
    lock.lock();

    if (shared->failure) return *shared->failure;
    if (shared->brokenStream) report.notes.Add("the worker's stream broke off; the report covers what came before");
    // The frames were cut off: the count comes from the shared page, and the time runs from the
    // FramesBegin record to now, the drain included.
    if (!shared->framesEnded) {
        report.framesRun = page.framesRun.load(std::memory_order_relaxed);
        if (shared->framesBegan) report.seconds = std::chrono::duration<double>(Clock::now() - *shared->framesBegan).count();
    }

    RunOutcome &outcome = report.outcome;
    if (ended == Ended::AfterRun) {
        report.notes.Add("the worker did not exit after the run and was ended by force");
    }
    // The host's own kills are tested first, because a worker ended that way would otherwise pass
    // for one that crashed.
    if (ended == Ended::ByForce) {
        outcome = killedAt;
        outcome.end = RunEnd::StoppedByForce;
        outcome.signal = stopSignal;
        report.interrupted = true;
    } else if (ended == Ended::ByTimeout) {
        outcome = killedAt;
        outcome.end = RunEnd::TimedOut;
        outcome.timeoutSeconds = options.timeoutSeconds;
    } else if (shared->exceptionEscaped) {
        // Fills in the place on the existing outcome, which already holds the exception's type and
        // text from its record.
        NameWhere(outcome, page);
        outcome.end = RunEnd::ExceptionEscaped;
    } else if (shared->done) {
        // A finished run that was not interrupted keeps the default outcome, Completed, even when
        // the worker had to be ended after it.
        if (report.interrupted) {
            outcome.end = RunEnd::Interrupted;
            outcome.signal = stopSignal;
            outcome.phase = Phase::Frames;
            outcome.frame = report.framesRun;
        }
    } else {
        // No Done record and no kill by the host: the process ended in the middle of the run, by
        // an exit or by a signal or exception.
        NameWhere(outcome, page);
        if (end->exited) {
            outcome.end = RunEnd::ModuleExited;
            outcome.exitStatus = end->status;
        } else {
            outcome.end = RunEnd::Crashed;
            outcome.signal = end->signal;
            outcome.exceptionCode = end->exceptionCode;
        }
    }
    // The report is a reference into Shared, so without the move it would be copied. The lock is
    // still held and is released before shared is, being declared later.
    return std::move(report);
}

}  // namespace host
