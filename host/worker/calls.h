// Every call across the boundary, recorded once: the runtime's calls into the
// module as one record when they return (on the runtime's thread, named on
// the shared page while they run, so that a crash or a hang inside is named;
// on a thread of the module's, with a Call record before too), the module's
// calls into the runtime as one record. No exception gets out of a call into
// the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/platform/process.h"
#include "host/worker/protocol.h"
#include "host/worker/recorder.h"

namespace host::worker {

// Where the run is: written by the runtime's thread, read by every record.
struct RunPlace {
    std::atomic<std::uint32_t> frame{0};
    std::atomic<std::uint16_t> statement{0};
};

// One call into the module as its records carry it. The call fills in what
// came back: result, flags, bytes, and any field the operation's table gives
// to the return.
struct CallRecord {
    std::int64_t a = 0, b = 0, c = 0, d = 0;
    std::string_view text;
    std::int64_t result = 0;
    std::uint32_t flags = 0;
    std::string_view bytes;
};

class Calls {
public:
    // The thread that makes the Calls is the runtime's: thread 0.
    Calls(Recorder &recorder, RunPlace &place, Control &control);

    // [any thread] Runs call(record) as op on object, recorded before and after.
    // Measured, the record's c and d also get the time the thread waited for
    // a processor and its processor time over the whole call, both read
    // outside the call's own begin and end: a wait at either edge is then
    // the machine's, never the module's.
    template <typename Function>
    auto Into(Op op, ObjectRef object, CallRecord record, Function &&call, bool measured = false) -> decltype(call(record)) {
        const Scope scope(*this, op, object, record, measured);
        try {
            return call(record);
        } catch (...) {
            Escaped(op);
        }
    }

    // [any thread] One of the module's calls into the runtime that calls
    // nothing back, or one of the host's own words.
    void Whole(Op op, ObjectRef object, const CallRecord &record);

    // [any thread] The module's call into the runtime that calls back into
    // the module (TrackedDeviceAdded): Begin, then the calls it makes, then End.
    void Begin(Op op, ObjectRef object, const CallRecord &record);
    void End(Op op, ObjectRef object, const CallRecord &record);

    // The thread calling now: 0 for the runtime's, else its number, given
    // (and recorded with a ThreadSeen) the first time it calls.
    std::uint8_t Thread();
    // Whether a call into the module runs on this thread now.
    static bool InsideCall();

    // [any thread] Held while the host answers one of the module's calls to
    // it (a log line, a pose, an announcement with what it calls back), so
    // that a call into the module can tell its own time from the host's
    // (recording, a full pipe, a lock another thread holds), and its own
    // allocations from the host's.
    class HostTime {
    public:
        HostTime();
        ~HostTime();
        HostTime(const HostTime &) = delete;
        HostTime &operator=(const HostTime &) = delete;

    private:
        std::int64_t began;
        bool counted;
    };
    // The nanoseconds this thread has spent in HostTime inside calls into the module, so far.
    static std::int64_t HostNanoseconds();

    Recorder &Records() { return recorder; }
    RunPlace &Place() { return place; }

private:
    class Scope {
    public:
        Scope(Calls &calls, Op op, ObjectRef object, CallRecord &record, bool measured);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        void Returned(const CallRecord &record);

    private:
        Calls &calls;
        Op op;
        ObjectRef object;
        CallRecord &record;
        bool measured;
        process::ThreadUsage usageBefore;
        std::int64_t began;
        bool announced;  // a Call record went out first: not on the runtime's thread
        std::uint32_t before[4];
        std::int64_t beforeArgs[2];
    };

    void Put(Op op, Mark mark, ObjectRef object, const CallRecord &record, std::int64_t timeNs, std::int64_t durationNs);
    [[noreturn]] void Escaped(Op op);

    Recorder &recorder;
    RunPlace &place;
    Running &running;
    std::atomic<std::uint8_t> nextThread{1};
};

}  // namespace host::worker
