#include "host/worker/worker.h"

#include <exception>
#include <new>
#include <string>
#include <thread>

#include "host/common/exit_codes.h"
#include "host/worker/allocation_count.h"
#include "host/worker/calls.h"
#include "host/worker/job.h"
#include "host/worker/player.h"
#include "host/worker/recorder.h"
#include "zendrel_version.h"

namespace host::worker {

namespace {

// Exit statuses of the worker itself, for a supervisor that got no Done.
constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusBadJob = 2;

bool WriteToSupervisor(void *context, const char *bytes, std::size_t size) {
    return static_cast<process::WorkerSide *>(context)->Write(bytes, size);
}

// The worker's parts, never destroyed, held where a leak checker looks;
// volatile, as nothing reads them and the stores would be dropped.
struct Parts {
    Recorder *volatile recorder = nullptr;
    RunPlace *volatile place = nullptr;
    Calls *volatile calls = nullptr;
    Player *volatile player = nullptr;
} parts;

}  // namespace

int Entry(process::WorkerSide &side, const void *context) {
    const Job &job = *static_cast<const Job *>(context);
    process::PrepareWorkerProcess();
    // The first reading opens and calibrates what later ones read: done
    // here, on the runtime's thread, it is in no frame's time.
    (void)process::OwnThreadUsage();
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer starts a thread of its own at the process's first
    // thread: started here, it is among the threads counted before the load.
    std::thread([] {}).join();
#endif
    // Never destroyed: a module left resident still runs its teardown at the
    // process's exit, and may log then.
    WatchFailures(&ControlOf(side.Region()).allocationFailed, &ControlOf(side.Region()).signalRaised);
    auto *const recorder = parts.recorder = new Recorder(side.Region(), job.key, WriteToSupervisor, &side);
    recorder->ForgetInForkedChildren();
    auto *const place = parts.place = new RunPlace;
    auto *const calls = parts.calls = new Calls(*recorder, *place, ControlOf(side.Region()));
    CallRecord hello;
    hello.a = static_cast<std::int64_t>(process::OwnProcessId());
    hello.text = kZendrelVersion;
    hello.bytes = job.moduleFile;
    calls->Whole(Op::Hello, ObjectRef{}, hello);
    try {
        auto *const player = parts.player = new Player(*calls, job, ControlOf(side.Region()));
        player->Run();
    } catch (const std::exception &error) {
        CallRecord failure;
        failure.a = static_cast<int>(ExitCode::Internal);
        const std::string message = dynamic_cast<const std::bad_alloc *>(&error) != nullptr
                                        ? std::string("the worker ran out of memory")
                                        : std::string("the worker failed: ") + error.what();
        failure.text = message;
        calls->Whole(Op::Failure, ObjectRef{}, failure);
        calls->Whole(Op::Done, ObjectRef{}, CallRecord{});
        recorder->Flush();
        return kStatusFailed;
    }
    return kStatusDone;
}

int RunWorker(int argc, char **argv) {
    // Kept to the end of the process: the recorder writes through it.
    process::WorkerSide *const side = process::WorkerSide::Connect(argc, argv).release();
    if (side == nullptr) return kStatusBadJob;
    static Job job;
    if (!Deserialize(side->TakeJob(), job)) return kStatusBadJob;
    return Entry(*side, &job);
}

}  // namespace host::worker
