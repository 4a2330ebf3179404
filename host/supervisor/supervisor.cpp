#include "host/supervisor/supervisor.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/common/text_escape.h"
#include "host/platform/process.h"
#include "host/worker/worker.h"

namespace host::supervisor {

namespace {

using Clock = std::chrono::steady_clock;
using worker::Event;
using worker::Mark;
using worker::Op;

// How long a stop request may take to end the frames before the worker is ended by force.
constexpr std::int64_t kStopAllowanceNs = 1'000'000'000;
// How long the pipes may stay open once the worker has ended (a process the
// module started may hold them), and the worker may live on once its records ended.
constexpr auto kDrainAllowance = std::chrono::seconds(1);
constexpr auto kTick = std::chrono::milliseconds(20);
// The recorder sends within a few milliseconds; a little more for a loaded machine.
constexpr std::int64_t kSendSlackNs = 200'000'000;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The worker on a thread of this process: its records through a queue.
class InProcess final : public process::Worker, public process::WorkerSide {
public:
    explicit InProcess(const void *job) : region(worker::kRegionBytes), job(job) {}
    ~InProcess() override {
        if (thread.joinable()) thread.detach();
    }
    // Worker
    void *Region() override { return region.data(); }
    void Go() override {
        thread = std::thread([this] {
            const int status = worker::Entry(*this, job);
            const std::lock_guard<std::mutex> lock(mutex);
            ended = process::WorkerEnd{true, status, 0, 0, false};
            changed.notify_all();
        });
    }
    std::size_t Read(process::Stream stream, char *buffer, std::size_t size) override {
        if (stream != process::Stream::Records) return 0;  // the module's output is this process's own
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !bytes.empty() || ended; });
        const std::size_t count = std::min(size, bytes.size());
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }
    std::optional<process::WorkerEnd> Poll() override {
        const std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }
    bool StoppedFromOutside() override { return false; }
    void Kill() override {}  // there is no killing a thread: a hang waits for the debugger
    void Pause() override {}
    void Resume() override {}
    std::size_t EndDescendants() override { return 0; }
    bool HitMemoryLimit() override { return false; }
    // WorkerSide
    std::size_t RegionBytes() const override { return region.size(); }
    bool Write(const char *data, std::size_t size) override {
        const std::lock_guard<std::mutex> lock(mutex);
        bytes.insert(bytes.end(), data, data + size);
        changed.notify_all();
        return true;
    }

private:
    std::vector<char> region;
    const void *job;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<char> bytes;
    std::optional<process::WorkerEnd> ended;
};

}  // namespace

struct Supervisor::State {
    State(const Settings &settings, Listener &listener) : settings(settings), listener(listener) {}

    const Settings settings;
    Listener &listener;
    worker::Job job;
    std::unique_ptr<process::Worker> worker;
    std::string startError;
    std::vector<std::thread> readers;

    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;  // the supervisor has stopped listening
    bool streamsOpen[3] = {true, true, true};
    std::uint64_t nextSeq = 1;
    std::optional<std::string> forged;
    std::uint64_t pageMark = 0;
    bool pageWritten = false;
    // The page as the supervisor left it; else the module wrote over it.
    void CheckPage() {
        if (!forged && !settings.inProcess &&
            worker::ControlOf(worker->Region()).pageMark.load(std::memory_order_relaxed) != pageMark) {
            forged = "the host's shared page was written over";
            pageWritten = true;
        }
    }
    bool done = false;
    bool recordsEndedEarly = false;  // the records pipe closed before the worker ended
    std::int64_t lastArrival = 0;
    std::int64_t paceUntil = 0;
    // When the supervisor (Ctrl-Z) or the worker (from outside) was stopped:
    // no call's time.
    std::vector<std::pair<std::int64_t, std::int64_t>> pauses;
    std::int64_t pausedSince(std::int64_t since) const {
        std::int64_t total = 0;
        for (const auto &[from, to] : pauses) {
            if (to > since) total += to - std::max(from, since);
        }
        return total;
    }
    void Paused(std::int64_t from, std::int64_t to) {
        if (pauses.size() >= 256) pauses.erase(pauses.begin());
        pauses.emplace_back(from, to);
    }
    // Since when a call into the module runs on each thread, by the records;
    // 0: none. The runtime's thread writes no record while a call runs there
    // without calling back, so its silence counts from its last record's end.
    std::map<std::uint8_t, std::int64_t> runningSince;
    std::map<std::uint8_t, Event> moduleThreadCall;  // the call open on a thread of the module's, to name it
    std::int64_t runtimeQuietSince = 0;
    std::uint32_t frame = 0;
    std::uint32_t line = 0;
    Phase phase = Phase::Init;
    bool framesRan = false;
    std::optional<Event> exception;
    std::optional<Event> failure;
    std::size_t processesEnded = 0;

    // Takes one record's event. [mutex held]
    void Apply(Event &event);
    void Deliver(const Event &event) { listener.Event(event); }
    // Reads every whole record at the front of pending. [mutex held]
    void TakeRecords(std::string &pending);
    void ReadRecords();
    void ReadOutput(process::Stream stream);
    void ReadTail();
    // The call that is running, innermost first, on the thread given or, for
    // none, on the runtime's thread or else any. [mutex held]
    void NameWhere(RunOutcome &outcome, std::optional<std::uint8_t> thread) const;
};

void Supervisor::State::Apply(Event &event) {
    if (done) return;  // what a module left resident does at the process's exit is past the run
    frame = event.frame;
    runningSince[event.thread] = event.outerSinceNs;
    if (event.thread == 0) {
        runtimeQuietSince = std::max(runtimeQuietSince, event.timeNs + event.durationNs);
    } else if (worker::DirectionOf(event.op) == worker::Direction::ToModule) {
        if (event.mark == Mark::Call) {
            moduleThreadCall[event.thread] = event;
        } else {
            moduleThreadCall.erase(event.thread);
        }
    }
    switch (event.op) {
    case Op::Statement:
        line = static_cast<std::uint32_t>(event.a);
        phase = worker::PhaseOf(static_cast<worker::StatementOp>(event.b), framesRan);
        break;
    case Op::RunFrame: framesRan = true; break;
    case Op::Pace: paceUntil = event.a; break;
    case Op::Exception: exception = event; break;
    case Op::Failure: failure = event; break;
    case Op::Done: done = true; break;
    default: break;
    }
    if (event.thread == 0 && event.op != Op::Pace) paceUntil = 0;
    Deliver(event);
}

void Supervisor::State::TakeRecords(std::string &pending) {
    std::size_t at = 0;
    Event event;
    while (!forged) {
        std::size_t used = 0;
        const worker::StreamFault fault =
            worker::Decode(std::string_view(pending).substr(at), job.key, nextSeq, event, used);
        if (fault == worker::StreamFault::Incomplete) break;
        if (fault != worker::StreamFault::None) {
            forged = fault == worker::StreamFault::BadTag      ? "a record that is not the host's"
                     : fault == worker::StreamFault::OutOfOrder ? "a record out of its turn"
                     : fault == worker::StreamFault::Oversize   ? "a record longer than any the host writes"
                                                                : "a record whose parts do not add up";
            break;
        }
        ++nextSeq;
        at += used;
        Apply(event);
    }
    pending.erase(0, at);
    if (forged) pending.clear();
}

void Supervisor::State::ReadRecords() {
    std::string pending;
    std::vector<char> buffer(std::size_t{64} * 1024);
    for (;;) {
        const std::size_t got = worker->Read(process::Stream::Records, buffer.data(), buffer.size());
        if (got == 0) break;
        const std::lock_guard<std::mutex> lock(mutex);
        if (finished) return;
        if (forged) continue;
        lastArrival = NowNs();
        pending.append(buffer.data(), got);
        TakeRecords(pending);
        // A stream that never makes a whole record costs no more than one record.
        if (pending.size() > worker::kMostRecordBytes + buffer.size()) forged = "a record longer than any the host writes";
        changed.notify_all();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    streamsOpen[static_cast<int>(process::Stream::Records)] = false;
    changed.notify_all();
}

void Supervisor::State::ReadOutput(process::Stream stream) {
    const bool standardError = stream == process::Stream::Error;
    std::string line;
    bool cut = false;
    std::vector<char> buffer(std::size_t{64} * 1024);
    const auto give = [&](const std::string &text) { listener.Output(standardError, text, frame, phase); };
    for (;;) {
        const std::size_t got = worker->Read(stream, buffer.data(), buffer.size());
        if (got == 0) break;
        if (!settings.keepModuleOutput) continue;
        const std::lock_guard<std::mutex> lock(mutex);
        if (finished) return;
        for (std::size_t at = 0; at < got; ++at) {
            const char c = buffer[at];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                give(line);
                line.clear();
                cut = false;
            } else if (!cut) {
                line += c;
                cut = line.size() >= worker::kMostTextBytes;
            }
        }
    }
    const std::lock_guard<std::mutex> lock(mutex);
    if (finished) return;
    if (!line.empty()) give(line);
    streamsOpen[static_cast<int>(stream)] = false;
    changed.notify_all();
}

// What the worker wrote into the tail and had not sent when it ended.
void Supervisor::State::ReadTail() {
    worker::Control &control = worker::ControlOf(worker->Region());
    const std::uint32_t version = control.tailVersion.load(std::memory_order_acquire);
    const std::uint32_t bytes = std::min<std::uint32_t>(control.tailBytes.load(std::memory_order_acquire),
                                                        static_cast<std::uint32_t>(worker::kTailBytes));
    std::string tail(worker::TailOf(worker->Region()), bytes);
    // Caught emptying it: what it held was sent.
    if ((version & 1) != 0 || control.tailVersion.load(std::memory_order_acquire) != version) return;
    std::size_t at = 0;
    Event event;
    // Read even after the pipe was forged: the tail's records are tagged, and
    // tell where the run was.
    while (at < tail.size()) {
        std::size_t used = 0;
        // Records already sent are in the tail too, until it is emptied; each is
        // still the host's own, so each is checked, then passed over.
        std::uint64_t seq = 0;
        if (tail.size() - at >= 12) std::memcpy(&seq, tail.data() + at + 4, sizeof seq);
        const worker::StreamFault fault = worker::Decode(std::string_view(tail).substr(at), job.key,
                                                         seq < nextSeq ? seq : nextSeq, event, used);
        if (fault != worker::StreamFault::None) {
            if (!forged) forged = "the tail of the stream was changed";
            break;
        }
        at += used;
        if (seq < nextSeq) continue;
        ++nextSeq;
        Apply(event);
    }
}

void Supervisor::State::NameWhere(RunOutcome &outcome, std::optional<std::uint8_t> thread) const {
    outcome.frame = frame;
    outcome.line = line;
    outcome.phase = phase;
    outcome.call.clear();
    outcome.callOp = 0;
    if (thread && *thread != 0) {
        const auto open = moduleThreadCall.find(*thread);
        if (open != moduleThreadCall.end()) {
            outcome.call = worker::OpName(open->second.op);
            outcome.callOp = static_cast<std::uint8_t>(open->second.op);
            outcome.callA = open->second.a;
            outcome.callB = open->second.b;
            outcome.frame = open->second.frame;
        }
        return;
    }
    // The page names the runtime's call; it names only, and decides nothing.
    const worker::Running &running = worker::ControlOf(worker->Region()).running;
    const auto op = running.op.load(std::memory_order_acquire);
    if (op > 0 && op < static_cast<std::uint32_t>(worker::kOpCount) &&
        worker::DirectionOf(static_cast<Op>(op)) == worker::Direction::ToModule) {
        outcome.call = worker::OpName(static_cast<Op>(op));
        outcome.callOp = static_cast<std::uint8_t>(op);
        outcome.callA = running.a.load(std::memory_order_relaxed);
        outcome.callB = running.b.load(std::memory_order_relaxed);
        outcome.frame = running.frame.load(std::memory_order_relaxed);
        if (op == static_cast<std::uint32_t>(Op::RunFrame)) outcome.phase = Phase::Frames;
    } else if (!thread && !moduleThreadCall.empty()) {
        const Event &call = moduleThreadCall.begin()->second;
        outcome.call = worker::OpName(call.op);
        outcome.callOp = static_cast<std::uint8_t>(call.op);
        outcome.callA = call.a;
        outcome.callB = call.b;
        outcome.frame = call.frame;
    }
}

Supervisor::Supervisor(const Settings &settings, Listener &listener) : state(std::make_shared<State>(settings, listener)) {}

Supervisor::~Supervisor() {
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
}

bool Supervisor::Start(worker::Job job) {
    State &s = *state;
    s.job = std::move(job);
    process::RandomBytes(&s.job.key, sizeof s.job.key);
    if (s.settings.inProcess) {
        s.worker = std::make_unique<InProcess>(&s.job);
        return true;
    }
    process::WorkerStart start;
    start.entry = worker::Entry;
    start.context = &s.job;
#if defined(_WIN32)
    start.job = worker::Serialize(s.job);
#endif
    start.regionBytes = worker::kRegionBytes;
    start.workerFlag = worker::kWorkerFlag;
    start.memoryLimit = s.settings.memoryLimit;
    s.worker = process::Worker::Start(start, s.startError);
    return s.worker != nullptr;
}

void Supervisor::Go() {
    State &s = *state;
    if (!s.worker) return;
    worker::ControlOf(s.worker->Region()).supervisor.store(process::OwnProcessId(), std::memory_order_relaxed);
    process::RandomBytes(&s.pageMark, sizeof s.pageMark);
    worker::ControlOf(s.worker->Region()).pageMark.store(s.pageMark, std::memory_order_relaxed);
    s.lastArrival = NowNs();
    s.worker->Go();
    const std::shared_ptr<State> shared = state;
    s.readers.emplace_back([shared] { shared->ReadRecords(); });
    s.readers.emplace_back([shared] { shared->ReadOutput(process::Stream::Output); });
    s.readers.emplace_back([shared] { shared->ReadOutput(process::Stream::Error); });
}

void Supervisor::RequestStop() {
    if (state->worker) worker::ControlOf(state->worker->Region()).stopRequested.store(1, std::memory_order_relaxed);
}

std::size_t Supervisor::ProcessesEnded() const { return state->processesEnded; }

double Supervisor::OuterBoundSeconds(const worker::Job &job, double timeoutSeconds) {
    double paced = 0;
    double calls = 8;
    for (const worker::Statement &statement : job.script) {
        calls += 1;
        if (statement.op != worker::StatementOp::Frames) continue;
        const double frames = statement.count.value_or(job.frames);
        calls += frames;
        if (const std::optional<double> hz = statement.hz ? statement.hz : job.hz) paced += frames / *hz;
    }
    return paced + calls * timeoutSeconds;
}

RunOutcome Supervisor::Wait() {
    State &s = *state;
    RunOutcome outcome;
    if (!s.worker) {
        outcome.end = RunEnd::WorkerFailed;
        outcome.failure = Failure{ExitCode::Internal, "cannot start the worker process: " + s.startError};
        return outcome;
    }
    process::Worker &child = *s.worker;
    worker::Control &control = worker::ControlOf(child.Region());
    const auto timeout = static_cast<std::int64_t>(s.settings.timeoutSeconds * 1e9);
    const std::int64_t outerBound = NowNs() + static_cast<std::int64_t>(OuterBoundSeconds(s.job, s.settings.timeoutSeconds) * 1e9);

    enum class Ended { No, ByForce, ByTimeout, AfterRun, StoppedOutside, Forged, StreamClosed, OuterBound } ended = Ended::No;
    // The thread whose call was ended; named once the records the worker still held are read.
    std::optional<std::uint8_t> killedOn;
    int stopSignal = 0;
    std::optional<std::int64_t> stopAsked, recordsEnded, doneAt;
    std::int64_t stoppedSince = 0;  // 0: not stopped from outside
    std::optional<process::WorkerEnd> end;

    std::unique_lock<std::mutex> lock(s.mutex);
    const auto killNow = [&](Ended why, std::optional<std::uint8_t> thread = std::nullopt) {
        killedOn = thread;
        ended = why;
        child.Kill();
    };
    while (!(end = child.Poll())) {
        // Once the records have ended the process is about to: look again soon.
        s.changed.wait_for(lock, s.streamsOpen[0] ? kTick : std::chrono::milliseconds(1));
        s.listener.Idle();
        if (ended != Ended::No) continue;
        const std::int64_t now = NowNs();

        s.CheckPage();
        process::RestoreTerminalModes();
        if (s.forged) {
            killNow(Ended::Forged);
            continue;
        }
        if (s.settings.takeStopSignals) {
            if (process::SuspendAsked()) {
                // Ctrl-Z: the worker stops with the supervisor, and the time it
                // was stopped is no call's.
                child.Pause();
                lock.unlock();
                process::StopSelf();
                lock.lock();
                child.Resume();
                s.Paused(now, NowNs());
                continue;
            }
            const process::StopSignals signals = process::StopSignalsSoFar();
            if (signals.count > 0 && !stopAsked) {
                stopSignal = signals.signal;
                stopAsked = now;
                control.stopRequested.store(1, std::memory_order_relaxed);
            }
            const auto running = s.runningSince.find(0);
            const bool frameRunning = stopAsked && (running == s.runningSince.end() || running->second == 0 ||
                                                    running->second < *stopAsked);
            if (signals.count > 1 || (stopAsked && now - *stopAsked > kStopAllowanceNs && frameRunning)) {
                stopSignal = signals.signal;
                killNow(Ended::ByForce);
                continue;
            }
        }
        if (child.StoppedFromOutside()) {
            if (stoppedSince == 0) stoppedSince = now;
            if (now - stoppedSince > timeout) killNow(Ended::StoppedOutside);
            continue;
        }
        if (stoppedSince != 0) {
            // Its time stopped is no call's either.
            s.Paused(stoppedSince, now);
            stoppedSince = 0;
        }
        // Every call's allowance runs from its outermost call on its thread,
        // by the records alone: nested calls renew nothing.
        for (const auto &[thread, since] : s.runningSince) {
            if (since != 0 && now - since - s.pausedSince(since) > timeout) {
                killNow(Ended::ByTimeout, thread);
                break;
            }
        }
        if (ended != Ended::No) continue;
        // Nothing from the runtime's thread while no call is known to run
        // there and no sleep was announced: a call that makes no record hangs.
        const auto runtime = s.runningSince.find(0);
        const bool runtimeInCall = runtime != s.runningSince.end() && runtime->second != 0;
        const std::int64_t quiet = std::max(s.runtimeQuietSince, s.paceUntil);
        if (!runtimeInCall && !s.done && quiet != 0 && now - quiet - s.pausedSince(quiet) > timeout + kSendSlackNs &&
            !s.settings.inProcess) {
            killNow(Ended::ByTimeout);
            continue;
        }
        if (now > outerBound && !s.settings.inProcess) {
            killNow(Ended::OuterBound);
            continue;
        }
        // The module may close its own outputs; only the records tell the worker is done.
        if (!s.streamsOpen[static_cast<int>(process::Stream::Records)]) {
            if (!recordsEnded) recordsEnded = now;
            if (!s.done) s.recordsEndedEarly = true;
            if (now - *recordsEnded > std::chrono::nanoseconds(kDrainAllowance).count()) {
                killNow(s.done ? Ended::AfterRun : Ended::StreamClosed);
            }
        }
        // No call runs after Done, so the watch above never ends a worker stuck
        // in the module's teardown at its exit: that gets the same bound as a call.
        if (s.done && ended == Ended::No) {
            if (!doneAt) doneAt = now;
            if (now - *doneAt > timeout) killNow(Ended::AfterRun);
        }
    }

    // What the module's processes hold open would keep the pipes from
    // closing: they go first. What the worker sent before it ended stays
    // in the pipes, still on its way.
    lock.unlock();
    s.processesEnded = child.EndDescendants();
    lock.lock();
    const auto drained = [&] { return !s.streamsOpen[0] && !s.streamsOpen[1] && !s.streamsOpen[2]; };
    s.changed.wait_for(lock, kDrainAllowance, drained);
    if (!s.streamsOpen[0]) s.ReadTail();
    s.CheckPage();
    const bool allDrained = drained();
    s.finished = true;
    lock.unlock();
    for (std::thread &reader : s.readers) {
        if (allDrained) {
            reader.join();
        } else {
            reader.detach();
        }
    }
    s.readers.clear();
    lock.lock();

    RunOutcome killedAt;
    s.NameWhere(killedAt, killedOn);
    const auto fromRecord = [&](RunOutcome &into) { s.NameWhere(into, std::nullopt); };
    if (ended == Ended::Forged || (s.forged && ended == Ended::No)) {
        outcome = killedAt;
        outcome.end = RunEnd::StreamForged;
        outcome.detail = *s.forged;
        outcome.placeKnown = !s.pageWritten;
    } else if (ended == Ended::ByForce) {
        outcome = killedAt;
        outcome.end = RunEnd::StoppedByForce;
        outcome.signal = stopSignal;
    } else if (ended == Ended::ByTimeout || ended == Ended::OuterBound) {
        outcome = killedAt;
        outcome.end = RunEnd::TimedOut;
        outcome.timeoutSeconds = s.settings.timeoutSeconds;
    } else if (ended == Ended::StoppedOutside) {
        outcome = killedAt;
        outcome.end = RunEnd::StoppedFromOutside;
        outcome.timeoutSeconds = s.settings.timeoutSeconds;
    } else if (ended == Ended::StreamClosed || (end->exited && end->status == worker::kStatusStreamBroken && control.streamBroken.load(std::memory_order_relaxed) != 0)) {
        outcome = killedAt;
        outcome.end = RunEnd::StreamForged;
        outcome.detail = "its record stream was closed while the worker ran";
    } else if (s.settings.memoryLimit != 0 && !s.done &&
               (child.HitMemoryLimit() || control.allocationFailed.load(std::memory_order_relaxed) != 0)) {
        fromRecord(outcome);
        outcome.end = RunEnd::MemoryLimit;
        outcome.memoryLimit = s.settings.memoryLimit;
    } else if (s.exception && end->exited) {
        fromRecord(outcome);
        outcome.end = RunEnd::ExceptionEscaped;
        outcome.exceptionType = s.exception->text;
        outcome.exceptionWhat = s.exception->bytes;
        outcome.call = worker::OpName(static_cast<Op>(s.exception->a));
        outcome.callOp = static_cast<std::uint8_t>(s.exception->a);
    } else if (s.failure && s.done && end->exited) {
        outcome.end = static_cast<ExitCode>(s.failure->a) == ExitCode::Internal ? RunEnd::WorkerFailed : RunEnd::CannotRun;
        outcome.failure = Failure{static_cast<ExitCode>(s.failure->a), s.failure->text};
    } else if (s.done && end->exited && end->status == 0) {
        if (ended == Ended::AfterRun) outcome.detail = "the worker did not exit after the run and was ended by force";
        if (stopAsked) {
            outcome.end = RunEnd::Interrupted;
            outcome.signal = stopSignal;
            outcome.phase = Phase::Frames;
        }
    } else if (s.done && ended == Ended::AfterRun) {
        outcome.detail = "the worker did not exit after the run and was ended by force";
    } else {
        fromRecord(outcome);
        if (s.done) {
            // The records say the run was over; the system says how the process ended after it.
            outcome.call = "the process's exit after the run";
            outcome.phase = Phase::Unload;
        }
        if (end->exited) {
            outcome.end = RunEnd::ModuleExited;
            outcome.exitStatus = end->status;
        } else if (end->signal == 9 && !end->killedByUs && control.signalRaised.load(std::memory_order_relaxed) != 9) {
            outcome.end = RunEnd::KilledFromOutside;
            outcome.signal = end->signal;
        } else {
            outcome.end = RunEnd::Crashed;
            outcome.signal = end->signal;
            outcome.exceptionCode = end->exceptionCode;
        }
    }
    if (outcome.end == RunEnd::Interrupted) outcome.frame = s.frame;
    return outcome;
}

}  // namespace host::supervisor
