// The worker's half of the event stream: each record is written into the
// tail in the shared region (no system call, no allocation, so the frame path
// stays as it was), and the tail goes out on the records pipe in batches:
// when it fills, when records have waited a few milliseconds, when the
// runtime's thread is about to sleep, and at each statement's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "host/worker/protocol.h"

namespace host::worker {

class Recorder {
public:
    // Writes all of bytes to the records pipe, or returns false once the
    // supervisor is gone.
    using Write = bool (*)(void *context, const char *bytes, std::size_t size);

    Recorder(void *region, const RecordKey &key, Write write, void *context);
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // [any thread] Fills in parts' sequence number, and its time when 0, and
    // writes the record. A record that cannot reach the supervisor ends the
    // worker: nobody is left to report to. insideCall: made from inside a
    // call into the module, whose time a send (which may wait for the
    // supervisor) would add to: the tail is then sent only when a record no
    // longer fits, which a frame's few records never reach.
    void Record(EventParts &parts, bool insideCall = false);
    // [any thread] Sends what the tail holds now.
    void Flush();
    // A process the module forks shares the region and the pipe: from the
    // fork on, the child writes no record.
    void ForgetInForkedChildren();

    // The steady clock, as records carry it.
    static std::int64_t Now();

private:
    void FlushLocked();

    Control &control;
    char *tail;
    RecordKey key;
    Write write;
    void *context;
    std::mutex mutex;
    std::uint64_t nextSeq = 1;
    std::size_t used = 0;
    std::int64_t lastSent = 0;
    // A process forked from the worker shares the region and the pipe; the stream is not its to write.
    std::atomic<bool> disabled{false};
};

}  // namespace host::worker
