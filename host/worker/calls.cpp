/*
 * Keeps track of the calls running on each thread and turns them into records for the recorder.
 * Per-thread state holds the thread's number, its nesting and its host time, while the shared
 * running words show the call now open on thread 0, the thread that constructed Calls. Scope wraps
 * a call into the module: on thread 0 it fills those words and writes one record at the end, on
 * other threads it writes a Call and a Return. Begin and End bracket other calls, Whole notes one
 * in a single record, and all of them go through Put. Escaped reports an exception and ends the
 * process.
 */
#include "host/worker/calls.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "host/platform/process.h"
#include "host/worker/allocation_count.h"

#if defined(__GNUC__)
#include <cxxabi.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace host::worker {

namespace {

constexpr int kMostDepth = 64;

// This thread's place in the run, kept without a lock or an allocation.
struct ThreadState {
    // False until Thread() has numbered this thread; the Calls constructor sets it for its own
    // thread, which takes 0.
    bool known = false;
    std::uint8_t number = 0;
    std::uint8_t depth = 0;  // calls into the module running here
    std::uint8_t top = 0;    // calls running here, either way
    Op stack[kMostDepth] = {};
    std::int64_t outerSince = 0;  // when the outermost call into the module here began
    int hostSpans = 0;            // HostTime held here, nested
    std::int64_t hostNs = 0;      // spent in the outermost of them inside calls into the module
};
thread_local ThreadState here;

// The exception being handled, by its type's name as the source spells it.
std::string CurrentTypeName() {
#if defined(__GNUC__)
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "an unknown type";
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter; if status is not 0
    // the mangled name is used.
    const std::unique_ptr<char, void (*)(void *)> readable(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                           std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(type->name());
#else
    return "an unknown type";
#endif
}

std::int64_t OsThreadId() {
#if defined(_WIN32)
    return static_cast<std::int64_t>(GetCurrentThreadId());
#else
    return static_cast<std::int64_t>(syscall(SYS_gettid));
#endif
}

void ThreadName(char (&name)[64]) {
    // Stays empty where no name can be read, so the caller always gets a terminated string.
    name[0] = '\0';
#if defined(__linux__)
    pthread_getname_np(pthread_self(), name, sizeof name);
#endif
}

}  // namespace

Calls::Calls(Recorder &recorder, RunPlace &place, Control &control)
    : recorder(recorder), place(place), running(control.running) {
    here.known = true;
    here.number = 0;
}

// Looks at depth, which only Scope raises; a span opened by Begin does not count as inside.
bool Calls::InsideCall() { return here.depth > 0; }

// Only the outermost span inside a module call reads the clock. With two nested, the inner one
// finds hostSpans at 1 and keeps began at 0, so its time is not added twice. Allocation counting
// is paused either way.
Calls::HostTime::HostTime() : began(here.hostSpans++ == 0 && here.depth > 0 ? Recorder::Now() : 0), counted(PauseCountingHere()) {}

Calls::HostTime::~HostTime() {
    // Puts back what was saved instead of turning counting on, so an inner span ending leaves the
    // outer one's pause in force.
    ResumeCountingHere(counted);
    --here.hostSpans;
    if (began != 0) here.hostNs += Recorder::Now() - began;
}

// A running total for the calling thread; a span still open is not in it yet.
std::int64_t Calls::HostNanoseconds() { return here.hostNs; }

std::uint8_t Calls::Thread() {
    if (!here.known) {
        here.known = true;
        // Past 255 threads they share the last number; the supervisor says so.
        std::uint8_t number = nextThread.load(std::memory_order_relaxed);
        // A failed exchange reloads number and tries again. With nextThread at 7, the winner
        // stores 8 and keeps 7; at 255 the loop ends and nothing is stored.
        while (number < 255 && !nextThread.compare_exchange_weak(number, static_cast<std::uint8_t>(number + 1))) {
        }
        // Must be set before the Put below, which stamps the record with here.number.
        here.number = number;
        char name[64];
        ThreadName(name);
        CallRecord record;
        record.a = number;
        record.b = OsThreadId();
        record.text = name;
        Put(Op::ThreadSeen, Mark::Whole, ObjectRef{}, record, 0, 0);
    }
    return here.number;
}

// Takes the thread's number as it stands, so Thread() has to run first; End relies on its Begin
// for that.
void Calls::Put(Op op, Mark mark, ObjectRef object, const CallRecord &record, std::int64_t timeNs,
                std::int64_t durationNs) {
    EventParts parts{};
    parts.timeNs = timeNs;
    parts.durationNs = durationNs;
    parts.outerSinceNs = here.depth > 0 ? here.outerSince : 0;
    parts.op = op;
    parts.mark = mark;
    parts.thread = here.number;
    parts.depth = here.depth;
    parts.within = here.top > 0 ? here.stack[here.top - 1] : Op{};
    parts.frame = place.frame.load(std::memory_order_relaxed);
    parts.statement = place.statement.load(std::memory_order_relaxed);
    parts.object = object.Packed();
    parts.a = record.a;
    parts.b = record.b;
    parts.c = record.c;
    parts.d = record.d;
    parts.result = record.result;
    parts.flags = record.flags;
    parts.text = record.text;
    parts.bytes = record.bytes;
    recorder.Record(parts, here.depth > 0);
}

void Calls::Whole(Op op, ObjectRef object, const CallRecord &record) {
    Thread();
    Put(op, Mark::Whole, object, record, 0, 0);
}

void Calls::Begin(Op op, ObjectRef object, const CallRecord &record) {
    Thread();
    Put(op, Mark::Call, object, record, 0, 0);
    if (here.top < kMostDepth) here.stack[here.top] = op;
    if (here.top < 255) ++here.top;
}

void Calls::End(Op op, ObjectRef object, const CallRecord &record) {
    // Popped before recording, as Begin records before pushing, so both records name the enclosing
    // call as within.
    if (here.top > 0) --here.top;
    Put(op, Mark::Return, object, record, 0, 0);
}

Calls::Scope::Scope(Calls &calls, Op op, ObjectRef object, CallRecord &record, bool measured)
    : calls(calls), op(op), object(object), record(record), measured(measured),
      usageBefore(measured ? process::OwnThreadUsage() : process::ThreadUsage{}), began(Recorder::Now()), announced(calls.Thread() != 0) {
    // Set only by the outermost call; nested ones keep its start, which Put copies into their
    // records.
    if (here.depth == 0) here.outerSince = began;
    if (here.top < kMostDepth) here.stack[here.top] = op;
    if (here.top < 255) ++here.top;
    if (here.depth < 255) ++here.depth;
    if (announced) {
        // Nothing names a call on the module's own thread but its record, sent at once.
        calls.Put(op, Mark::Call, object, record, began, 0);
        calls.recorder.Flush();
        return;
    }
    Running &running = calls.running;
    // Saved so that the destructor can show the enclosing call again when a nested one returns.
    before[0] = running.op.load(std::memory_order_relaxed);
    before[1] = running.frame.load(std::memory_order_relaxed);
    before[2] = running.object.load(std::memory_order_relaxed);
    before[3] = running.line.load(std::memory_order_relaxed);
    beforeArgs[0] = running.a.load(std::memory_order_relaxed);
    beforeArgs[1] = running.b.load(std::memory_order_relaxed);
    running.frame.store(calls.place.frame.load(std::memory_order_relaxed), std::memory_order_relaxed);
    running.object.store(object.Packed(), std::memory_order_relaxed);
    running.line.store(calls.place.statement.load(std::memory_order_relaxed), std::memory_order_relaxed);
    running.a.store(record.a, std::memory_order_relaxed);
    running.b.store(record.b, std::memory_order_relaxed);
    // Stored last with release: a reader that acquires this op also sees the frame, object, line
    // and arguments written above.
    running.op.store(static_cast<std::uint32_t>(op), std::memory_order_release);
}

Calls::Scope::~Scope() {
    // Lowered before Put, so the closing record carries the caller's depth: an outermost call goes
    // from 1 to 0 and is recorded with no outer start.
    if (here.depth > 0) --here.depth;
    if (here.top > 0) --here.top;
    // Read before the usage query, which keeps that query's cost out of the duration.
    const std::int64_t ended = Recorder::Now();
    if (measured) {
        const process::ThreadUsage after = process::OwnThreadUsage();
        record.d = after.cpuNs - usageBefore.cpuNs;
        // A negative reading on either side gives -1 instead of a difference: 500 then 800 gives
        // 300, but -1 then 800 gives -1.
        record.c = after.readyNs < 0 || usageBefore.readyNs < 0 ? -1 : after.readyNs - usageBefore.readyNs;
        record.flags |= kMeasured;
    }
    if (announced) {
        calls.Put(op, Mark::Return, object, record, ended, ended - began);
        return;
    }
    calls.Put(op, Mark::Whole, object, record, began, ended - began);
    // The caller's call runs on.
    Running &running = calls.running;
    running.op.store(before[0], std::memory_order_relaxed);
    running.frame.store(before[1], std::memory_order_relaxed);
    running.object.store(before[2], std::memory_order_relaxed);
    running.line.store(before[3], std::memory_order_relaxed);
    running.a.store(beforeArgs[0], std::memory_order_relaxed);
    running.b.store(beforeArgs[1], std::memory_order_relaxed);
}

// Call only from inside a catch handler: the bare throw below ends the program through
// std::terminate when no exception is being handled.
void Calls::Escaped(Op op) {
    const std::string type = CurrentTypeName();
    std::string what;
    CallRecord record;
    try {
        throw;
    } catch (const std::exception &error) {
        try {
            // what() may be overridden by the module and may itself throw or return null; the text
            // is then left empty and the report still goes out.
            what = error.what() != nullptr ? error.what() : "";
        } catch (...) {
        }
        record.flags = kHasWhat;
    } catch (...) {
    }
    // The record's own op is Exception, so the call it escaped from travels in a.
    record.a = static_cast<std::int64_t>(op);
    record.text = type;
    record.bytes = what;
    Put(Op::Exception, Mark::Whole, ObjectRef{}, record, 0, 0);
    // Has to come before the process ends, which is the next step.
    recorder.Flush();
    // The module is in no state to be cleaned up after: what it did so far is the report.
    process::EndWorkerProcess(4);
}

}  // namespace host::worker
