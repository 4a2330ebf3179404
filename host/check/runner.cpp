#include "host/check/runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/check/probe.h"
#include "host/module_file/module_file.h"
#include "host/platform/process.h"
#include "host/supervisor/outcome.h"
#include "host/worker/calls.h"
#include "host/worker/protocol.h"
#include "host/worker/worker.h"
#include "runtime/driver_factory.h"

namespace host::check {

namespace {

using Clock = std::chrono::steady_clock;
using worker::Call;
using worker::Hex;
using worker::Record;
using worker::Unhex;

constexpr char kCheckWord[] = "check";
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kDrainAllowance = std::chrono::seconds(1);

// The check's own records, numbered apart from the run's.
constexpr auto kBegin = static_cast<Record>(100);
constexpr auto kResult = static_cast<Record>(101);
constexpr auto kTiming = static_cast<Record>(102);
constexpr auto kEscaped = static_cast<Record>(103);
constexpr auto kDone = static_cast<Record>(104);

// The rule a call belongs to, for a crash or hang outside any rule's own probing.
const char *OwnerOf(Call call) {
    switch (call) {
    case Call::Factory: return "factory.providers";
    case Call::ServerInit:
    case Call::ClientInit: return "providers.init";
    case Call::GetInterfaceVersions: return "versions.terminated";
    case Call::RunFrame: return "frames.no-crash";
    case Call::FindTrackedDeviceDriver: return "announce.find";
    case Call::Activate: return "announce.activate";
    case Call::GetTrackedDeviceCount:
    case Call::GetTrackedDeviceDriver: return "announce.count";
    case Call::GetProperty: return "properties.error-code";
    case Call::GetPose: return "poses.get-pose";
    case Call::Deactivate: return "poses.after-deactivate";
    case Call::GetComponent: return "components.unknown-names";
    case Call::GetControllerState: return "components.records";
    case Call::ServerCleanup:
    case Call::ClientCleanup: return "providers.cleanup";
    case Call::Unload: return "unload.threads";
    case Call::ClientQuery: return "providers.client-answers";
    default: return "";
    }
}

void PutTiming(worker::Writer &out, const Timing &timing) {
    out.Text(timing.name).F64(timing.p50).F64(timing.p99).F64(timing.most).U32(timing.count);
    out.U32(static_cast<std::uint32_t>(timing.bins.size()));
    for (const std::uint32_t bin : timing.bins) out.U32(bin);
}

Timing GetTiming(worker::Reader &in) {
    Timing timing;
    timing.name = in.Text();
    timing.p50 = in.F64();
    timing.p99 = in.F64();
    timing.most = in.F64();
    timing.count = in.U32();
    const std::uint32_t bins = std::min<std::uint32_t>(in.U32(), 64);
    for (std::uint32_t index = 0; index < bins && in.Ok(); ++index) timing.bins.push_back(in.U32());
    return timing;
}

// The worker's sink: every record goes out at once, so a crash loses nothing.
class RecordSink final : public Sink {
public:
    explicit RecordSink(process::WorkerSide &side) : side(side) {}
    void Send(worker::Writer &record) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!side.Write(record.Framed())) process::EndWorkerProcess(3);
    }
    void Begin(const std::string &rule) override {
        worker::Writer record(kBegin);
        record.Text(rule);
        Send(record);
    }
    void Give(const RuleResult &result) override {
        worker::Writer record(kResult);
        record.Text(result.name).U8(static_cast<std::uint8_t>(result.result)).Text(result.evidence);
        Send(record);
    }
    void GiveTiming(const Timing &timing) override {
        worker::Writer record(kTiming);
        PutTiming(record, timing);
        Send(record);
    }

private:
    process::WorkerSide &side;
    std::mutex mutex;
};

void EscapedInWorker(void *context, Call, const std::string &type, const std::string *what) {
    worker::Writer record(kEscaped);
    record.Text(type).Text(what != nullptr ? *what : std::string());
    static_cast<RecordSink *>(context)->Send(record);
    process::EndWorkerProcess(4);
}

// What one group's worker told, shared with the thread reading its records.
struct GroupState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RuleResult> results;
    std::vector<Timing> timings;
    std::string current;
    std::string escapedType, escapedWhat;
    bool escaped = false;
    bool done = false;
    bool broken = false;
    bool recordsOpen = true;
    int open = 3;  // the records and the module's two outputs, for the final drain
    bool finished = false;
    std::unique_ptr<process::Worker> worker;
};

void ReadRecords(const std::shared_ptr<GroupState> &state) {
    std::string pending;
    std::vector<char> buffer(std::size_t{64} * 1024);
    for (;;) {
        const std::size_t got = state->worker->Read(process::Stream::Records, buffer.data(), buffer.size());
        if (got == 0) break;
        pending.append(buffer.data(), got);
        const std::lock_guard<std::mutex> lock(state->mutex);
        if (state->finished) return;
        if (!state->broken && !worker::TakeRecords(pending, [&](Record type, worker::Reader &in) {
                if (type == kBegin) {
                    state->current = in.Text();
                } else if (type == kResult) {
                    RuleResult result;
                    result.name = in.Text();
                    result.result = static_cast<Result>(std::min<std::uint8_t>(in.U8(), 3));
                    result.evidence = in.Text();
                    state->results.push_back(std::move(result));
                } else if (type == kTiming) {
                    state->timings.push_back(GetTiming(in));
                } else if (type == kEscaped) {
                    state->escapedType = in.Text();
                    state->escapedWhat = in.Text();
                    state->escaped = true;
                } else if (type == kDone) {
                    state->done = true;
                } else {
                    state->broken = true;
                }
                if (!in.Ok()) state->broken = true;
                return !state->broken;
            })) {
            state->broken = true;
        }
        // A broken stream is read no further: what follows is not kept.
        if (state->broken) pending.clear();
        state->changed.notify_all();
    }
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->recordsOpen = false;
    --state->open;
    state->changed.notify_all();
}

// The module's own output is not the check's business, but its pipes must not fill.
void Drain(const std::shared_ptr<GroupState> &state, process::Stream stream) {
    std::vector<char> buffer(std::size_t{16} * 1024);
    while (state->worker->Read(stream, buffer.data(), buffer.size()) != 0) {
    }
    const std::lock_guard<std::mutex> lock(state->mutex);
    --state->open;
    state->changed.notify_all();
}

struct GroupOutcome {
    std::vector<RuleResult> results;
    std::vector<Timing> timings;
    std::string current;
    std::string ended;  // how the worker ended when it did not finish, for the rule's evidence
};

GroupOutcome RunInWorker(Group group, const ProbeJob &job, double timeoutSeconds) {
    GroupOutcome outcome;
    const auto state = std::make_shared<GroupState>();
    char budget[64];
    std::snprintf(budget, sizeof budget, "%a", job.frameBudgetUs);
    std::string error;
    state->worker = process::Worker::Start({kCheckWord, std::to_string(static_cast<int>(group)), Hex(job.moduleFile),
                                            Hex(job.installFolder), std::to_string(job.frames), budget},
                                           error);
    if (!state->worker) {
        outcome.ended = "the worker could not start: " + error;
        return outcome;
    }
    worker::Page &page = state->worker->SharedPage();
    std::vector<std::thread> readers;
    readers.emplace_back(ReadRecords, state);
    readers.emplace_back(Drain, state, process::Stream::Output);
    readers.emplace_back(Drain, state, process::Stream::Error);

    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    std::uint32_t watchedSerial = page.callSerial.load();
    Clock::time_point watchedSince = Clock::now();
    std::optional<Clock::time_point> streamEnded, doneAt;
    std::optional<process::WorkerEnd> end;
    RunOutcome killed;
    bool timedOut = false;
    const auto where = [&](RunOutcome &into) {
        into.phase = static_cast<Phase>(page.phase.load(std::memory_order_acquire));
        into.frame = into.phase == Phase::Frames ? page.frame.load(std::memory_order_relaxed) : 0;
        const auto call = static_cast<Call>(page.call.load(std::memory_order_relaxed));
        into.call = page.inCall.load(std::memory_order_acquire) != 0 ? worker::CallName(call) : "";
        return call;
    };
    Call killedIn = Call::None;
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!(end = state->worker->Poll())) {
        // Once the records have ended the process is about to: look again soon.
        state->changed.wait_for(lock, state->recordsOpen ? kTick : std::chrono::milliseconds(1));
        if (timedOut) continue;
        const auto now = Clock::now();
        const std::uint32_t serial = page.callSerial.load(std::memory_order_relaxed);
        if (serial != watchedSerial || page.inCall.load(std::memory_order_acquire) == 0) {
            watchedSerial = serial;
            watchedSince = now;
        } else if (now - watchedSince > timeout) {
            killedIn = where(killed);
            timedOut = true;
            state->worker->Kill();
            continue;
        }
        // The module may close its own outputs; only the records tell the worker is done.
        if (!state->recordsOpen) {
            if (!streamEnded) streamEnded = now;
            if (now - *streamEnded > kDrainAllowance) state->worker->Kill();
        }
        // Its results are in: a worker that then does not end (the process's
        // own exit can hang under wine) is ended, results kept.
        if (state->done) {
            if (!doneAt) doneAt = now;
            if (now - *doneAt > kDrainAllowance) state->worker->Kill();
        }
    }
    state->changed.wait_for(lock, kDrainAllowance, [&] { return state->open == 0; });
    const bool drained = state->open == 0;
    state->finished = true;
    lock.unlock();
    for (std::thread &reader : readers) {
        if (drained) {
            reader.join();
        } else {
            reader.detach();
        }
    }
    lock.lock();
    outcome.results = state->results;
    outcome.timings = state->timings;
    outcome.current = state->current;
    if (state->done && !timedOut) return outcome;

    RunOutcome how;
    Call call = Call::None;
    if (timedOut) {
        how = killed;
        call = killedIn;
        how.end = RunEnd::TimedOut;
        how.timeoutSeconds = timeoutSeconds;
    } else {
        call = where(how);
        if (state->escaped) {
            how.end = RunEnd::ExceptionEscaped;
            how.exceptionType = state->escapedType;
            how.exceptionWhat = state->escapedWhat;
        } else if (end->exited) {
            how.end = RunEnd::ModuleExited;
            how.exitStatus = end->status;
        } else {
            how.end = RunEnd::Crashed;
            how.signal = end->signal;
            how.exceptionCode = end->exceptionCode;
        }
    }
    outcome.ended = DescribeEnd(how);
    if (outcome.ended.empty()) outcome.ended = "the worker ended early";
    // A call another group's rule checks fails that rule there; here it is setup.
    const Rule *owner = FindRule(OwnerOf(call));
    if (owner != nullptr && owner->group != group) outcome.current.clear();
    else if (outcome.current.empty()) outcome.current = OwnerOf(call);
    return outcome;
}

// In this process, for a debugger: a crash ends the check.
class CollectingSink final : public Sink {
public:
    explicit CollectingSink(GroupOutcome &outcome) : outcome(outcome) {}
    void Begin(const std::string &rule) override { outcome.current = rule; }
    void Give(const RuleResult &result) override { outcome.results.push_back(result); }
    void GiveTiming(const Timing &timing) override { outcome.timings.push_back(timing); }

private:
    GroupOutcome &outcome;
};

void EscapedInProcess(void *, Call call, const std::string &type, const std::string *what) {
    std::fprintf(stderr, "zendrel-host: an exception escaped the module (%s%s%s) in %s\n", type.c_str(), what != nullptr ? ": " : "",
                 what != nullptr ? what->c_str() : "", worker::CallName(call));
    std::abort();
}

GroupOutcome RunHere(Group group, ProbeJob job) {
    GroupOutcome outcome;
    static worker::Page page{};
    static worker::Calls calls(page, EscapedInProcess, nullptr);
    CollectingSink sink(outcome);
    job.keepLoaded = false;
    RunGroup(group, job, sink, calls, page);
    return outcome;
}

int Rank(Result result) {
    switch (result) {
    case Result::Fail: return 3;
    case Result::Warn: return 2;
    case Result::Pass: return 1;
    case Result::Skip: return 0;
    }
    return 0;
}

}  // namespace

bool Selected(const CheckOptions &options, const std::string &rule) {
    if (options.only && !std::regex_search(rule, std::regex(*options.only))) return false;
    if (options.skip && std::regex_search(rule, std::regex(*options.skip))) return false;
    return true;
}

std::variant<CheckReport, Failure> RunCheck(const CheckOptions &options, const LocatedModule &module) {
    const std::string &path = module.file;
    if (std::optional<Failure> failure = ModuleFileFailure(path)) return *std::move(failure);
    const auto started = Clock::now();
    CheckReport report;
    report.modulePath = path;
    report.runs = options.repeat;
    std::map<std::string, std::pair<RuleResult, std::uint32_t>> worst;  // and the run it came in

    ProbeJob job;
    job.moduleFile = path;
    job.installFolder = module.installFolder;
    job.frames = options.frames;
    job.frameBudgetUs = options.frameBudgetUs;

    // Read once: every run loads the same file.
    const std::vector<std::string> exports = ListExports(path);
    const bool hasFactory = std::find(exports.begin(), exports.end(), vr::HmdDriverFactory_SymbolName) != exports.end();
    std::string others;
    for (const std::string &name : exports) {
        if (name != vr::HmdDriverFactory_SymbolName) others += (others.empty() ? "" : ", ") + name;
    }

    for (std::uint32_t run = 1; run <= options.repeat; ++run) {
        std::map<std::string, RuleResult> got;
        const auto give = [&](RuleResult result) { got[result.name] = std::move(result); };
        give({"module.factory-export", hasFactory ? Result::Pass : Result::Fail,
              hasFactory ? "exports HmdDriverFactory" : "HmdDriverFactory is not among its exports"});
        give({"module.other-exports", others.empty() ? Result::Pass : Result::Warn, others.empty() ? "no other export" : "also exports " + others});

        const auto failed = [&](const char *rule) {
            const auto known = got.find(rule);
            return known != got.end() && known->second.result == Result::Fail;
        };
        for (const Group group : {Group::Module, Group::Factory, Group::Versions, Group::Providers, Group::Frames, Group::Announcements,
                                  Group::Properties, Group::Poses, Group::Components, Group::Unload}) {
            std::vector<const Rule *> rules;
            for (const Rule &rule : Rules()) {
                if (rule.group == group && got.count(rule.name) == 0 && Selected(options, rule.name)) rules.push_back(&rule);
            }
            if (rules.empty()) continue;
            std::string needs;
            if (group != Group::Module && failed("module.factory-export")) needs = "module.factory-export";
            const bool afterInit = group == Group::Frames || group == Group::Announcements || group >= Group::Properties;
            if (needs.empty() && afterInit && failed("providers.init")) needs = "providers.init";
            if (needs.empty() && (group == Group::Properties || group == Group::Poses || group == Group::Components)) {
                for (const char *rule : {"frames.no-crash", "announce.find", "announce.activate"}) {
                    if (needs.empty() && failed(rule)) needs = rule;
                }
            }
            if (!needs.empty()) {
                for (const Rule *rule : rules) give({rule->name, Result::Skip, "needs " + needs + ", which failed"});
                continue;
            }
            GroupOutcome outcome = options.inProcess ? RunHere(group, job) : RunInWorker(group, job, options.timeoutSeconds);
            for (RuleResult &result : outcome.results) {
                if (FindRule(result.name) != nullptr && got.count(result.name) == 0) give(std::move(result));
            }
            for (Timing &timing : outcome.timings) {
                if (run == 1) report.timings.push_back(std::move(timing));
            }
            const Rule *owner = FindRule(outcome.current);
            for (const Rule *rule : rules) {
                if (got.count(rule->name) != 0) continue;
                if (!outcome.ended.empty() && owner == rule) {
                    give({rule->name, Result::Fail, outcome.ended});
                } else if (!outcome.ended.empty()) {
                    give({rule->name, Result::Skip,
                          "not judged: " + outcome.ended + (owner != nullptr && owner->group == group ? "" : " (in the group's setup)")});
                } else {
                    give({rule->name, Result::Skip, "not judged"});
                }
            }
        }
        for (auto &[name, result] : got) {
            if (!Selected(options, name)) continue;
            if (options.strict && result.result == Result::Warn) {
                result.result = Result::Fail;
                result.evidence += " (a failure with --strict)";
            }
            const auto known = worst.find(name);
            if (known == worst.end() || Rank(result.result) > Rank(known->second.first.result)) worst[name] = {result, run};
        }
    }
    for (const Rule &rule : Rules()) {
        const auto known = worst.find(rule.name);
        if (known == worst.end()) continue;
        RuleResult result = known->second.first;
        if (options.repeat > 1 && result.result != Result::Pass && result.result != Result::Skip) {
            result.evidence += " (run " + std::to_string(known->second.second) + " of " + std::to_string(options.repeat) + ")";
        }
        report.results.push_back(std::move(result));
    }
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return report;
}

int RunCheckWorker(int argc, char **argv) {
    if (argc != 10) return 2;
    process::WorkerSide *const side = process::WorkerSide::Connect(argv[2], argv[3]).release();
    if (side == nullptr) return 2;
    const auto file = Unhex(argv[6]);
    const auto folder = Unhex(argv[7]);
    char *end = nullptr;
    const long group = std::strtol(argv[5], &end, 10);
    if (!file || !folder || *end != '\0' || group < 0 || group > static_cast<long>(Group::Unload)) return 2;
    ProbeJob job;
    job.moduleFile = *file;
    job.installFolder = *folder;
    job.frames = static_cast<std::uint32_t>(std::strtoul(argv[8], &end, 10));
    job.frameBudgetUs = std::strtod(argv[9], &end);
    process::PrepareWorkerProcess();
    static auto *const sink = new RecordSink(*side);
    worker::Page &page = side->SharedPage();
    static auto *const calls = new worker::Calls(page, EscapedInWorker, sink);
    RunGroup(static_cast<Group>(group), job, *sink, *calls, page);
    worker::Writer done(kDone);
    sink->Send(done);
    // What the module left running is not waited for: its unload is the unload rules' business.
    process::EndWorkerProcess(0);
}

bool IsCheckWorker(int argc, char **argv) { return argc > 4 && std::strcmp(argv[4], kCheckWord) == 0; }

}  // namespace host::check
