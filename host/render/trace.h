// The worker's stream of events as a trace that timeline viewers open (the
// Trace Event Format's JSON array: the Perfetto UI, chrome://tracing). Each
// worker is a process of the trace, each of its threads a thread; every call
// into the module is a slice, every word of the module's an instant.
//
// Written as the events come, one event a line: `[` and the first event, then
// one event and a comma a line, and at a normal end the last event and `]`.
// The viewers take an array without its closing bracket, so a host that is
// killed still leaves a file they open, short of what its buffer held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/common/exit_codes.h"
#include "host/supervisor/outcome.h"
#include "host/supervisor/supervisor.h"
#include "host/worker/protocol.h"

namespace host {

// How much a trace may hold: a count of events, or the file's size.
struct TraceBound {
    enum class Unit { Events, Bytes };
    Unit unit = Unit::Events;
    std::uint64_t amount = 1000000;  // at least 1
};

class TraceWriter;

// One trace file, and the writers of every worker that goes into it. Its
// first event names the host's version and the module; the first write that
// fails stops it, and Close says why. [thread-safe: writers of workers that
// run at once may share it]
class TraceFile {
public:
    // Creates the file (emptying one that is there) and writes the first
    // event. The Failure (ExitCode::Usage) names the path and the system's
    // reason; a path that is the module's own file is refused too, before
    // anything is written to it.
    static std::variant<std::unique_ptr<TraceFile>, Failure> Open(const std::string &path, const std::string &modulePath,
                                                                  TraceBound bound);
    // Closes the file as Close does, for a caller that returns early.
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // Ends the array and closes the file. The last event is the end of the
    // worker that finished last, with how many events the limit left out, or
    // an end of its own when no worker finished. Then nothing more is
    // written: a writer's events after it are dropped, so every writer
    // finishes first. The reason of the first write that failed, or none;
    // the same again when called again.
    std::optional<std::string> Close();

    const std::string &Path() const;

    struct State;

private:
    TraceFile();
    friend class TraceWriter;
    std::unique_ptr<State> state;
};

// One worker's events as one process of the trace. The check gives each
// scenario a writer of its own on the same file, each with its own pid; the
// file outlives its writers. [called one at a time, as a Listener is]
class TraceWriter final : public supervisor::Listener {
public:
    // pid: the process's number in the trace, from 1, one per writer of a
    // file; it orders the processes too. name: what the viewers call it.
    // Writes the process's name and its runtime thread's at once.
    TraceWriter(TraceFile &file, std::uint32_t pid, const std::string &name);

    void Event(const worker::Event &event) override;
    // A line of the module's standard output or error, as an instant on the
    // runtime's thread at the time it arrived.
    void Output(bool standardError, const std::string &line, std::uint32_t frame, Phase phase) override;
    // What waited 5 ms or more goes out, with or without more events.
    void Idle() override;

    // How the worker ended, as a global instant named as standard error
    // names it (DescribeEnd), with the details as args; the writer's last
    // event. Flushes the file.
    void Finish(const RunOutcome &outcome);
    // The same for a module that could not be run at all.
    void Finish(const Failure &failure);

private:
    TraceFile::State &file;
    std::uint32_t pid;
    std::uint64_t named[4] = {};  // the threads whose thread_name is written, one bit each
    bool finished = false;
    std::string buffer;  // the event being written

    void NameThread(std::uint8_t thread, const std::string *osName);
};

}  // namespace host
