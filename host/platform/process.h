// The worker process and the supervisor's view of it: starting a worker with
// its pipes and shared region, reading the pipes, seeing how it ended, and
// ending it and everything it started. Also the stop signals as the
// supervisor takes them, and the few things a process asks of itself. One
// source file per platform defines what is declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host::process {

// How the worker process ended, as the system tells it.
struct WorkerEnd {
    bool exited = false;              // ended by its own exit, with status
    int status = 0;                   // exited: the exit status
    int signal = 0;                   // POSIX: the signal that ended it
    std::uint32_t exceptionCode = 0;  // Windows: the exception that ended it
    bool killedByUs = false;          // the supervisor ended it by force
};

enum class Stream { Records, Output, Error };

// The worker's own side: the region and the records pipe.
class WorkerSide {
public:
    // Windows: the worker started anew finds them on its command line (the
    // words after the worker flag). Null when they are not valid.
    static std::unique_ptr<WorkerSide> Connect(int argc, char **argv);
    virtual ~WorkerSide() = default;
    virtual void *Region() = 0;
    virtual std::size_t RegionBytes() const = 0;
    // The whole of bytes or nothing more: false once the supervisor is gone.
    virtual bool Write(const char *bytes, std::size_t size) = 0;
    // Windows: the job the supervisor placed in the region, wiped there once
    // taken. Empty elsewhere: a forked worker has its job in memory.
    virtual std::string TakeJob() { return {}; }
};

struct WorkerStart {
    // POSIX: what the forked child runs, with context, once it may go; its
    // result is the child's exit status.
    int (*entry)(WorkerSide &side, const void *context) = nullptr;
    const void *context = nullptr;
    // Windows: the job, placed after the region's tail for the worker to
    // take (and wipe) before it loads anything.
    std::string job;
    std::size_t regionBytes = 0;
    // The words the worker started anew gets after its flag and handles.
    std::string workerFlag;
    // The most memory the worker may take; 0: no limit.
    std::uint64_t memoryLimit = 0;
};

class Worker {
public:
    // Starts the worker: in its own session with no controlling terminal,
    // standard input empty, standard output and error pipes of their own, and
    // no descriptor or handle but those it needs. It waits at the start
    // until Go(), so that a supervisor can start several while it has no
    // threads of its own. Null on failure, with error saying why.
    static std::unique_ptr<Worker> Start(const WorkerStart &start, std::string &error);

    virtual ~Worker() = default;

    virtual void *Region() = 0;
    virtual void Go() = 0;
    // Blocks until bytes come; 0 at the end of the stream. [one thread per stream]
    virtual std::size_t Read(Stream stream, char *buffer, std::size_t size) = 0;
    // Never blocks: the end once the process has ended.
    virtual std::optional<WorkerEnd> Poll() = 0;
    // Whether something other than the supervisor has stopped it (SIGSTOP).
    virtual bool StoppedFromOutside() = 0;
    // Ends it at once; Poll() then gives the end.
    virtual void Kill() = 0;
    // While the supervisor itself is stopped (Ctrl-Z), so is the worker.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Ends every process the worker started that still runs, wherever it
    // went (its own session, a double fork); returns how many.
    virtual std::size_t EndDescendants() = 0;
    // Whether the worker reached its memory limit, where the system says so.
    virtual bool HitMemoryLimit() = 0;
};

// This process's id, as the system names it.
std::uint32_t OwnProcessId();

// The path of this program, to start it again as the worker.
std::string OwnProgramPath();

// Standard input, output and error open (on the null device where closed),
// before any pipe or file is made: otherwise one of them would land on
// descriptor 0, 1 or 2 and be taken for a standard stream.
void EnsureStandardStreams();

// Adopts whatever a worker leaves behind when its parent goes, so that it
// can be found and ended. [once, before the first worker]
void AdoptOrphans();

// Keeps this process's descriptors and memory out of its workers' reach: a
// module of the same user could otherwise open the host's terminal through
// its descriptors in /proc. A worker is made reachable again, for a
// debugger. [once, before the first worker]
void KeepFromWorkers();

// The modes of the terminal the host was started on, kept as they were at
// its start: a module that opens the terminal by its name could turn off its
// echo or its Ctrl-C; the supervisor puts them back as it watches, and at its
// end. Nothing where the host has no terminal.
void SaveTerminalModes();  // [once, at the start]
void RestoreTerminalModes();

// Prepares the worker process: its standard output unbuffered enough that a
// crash loses none of the module's lines, and stop signals not its business.
void PrepareWorkerProcess();

// Ends the worker process at once, with what it printed flushed and nothing
// of the module's run (no teardown, no notification).
[[noreturn]] void EndWorkerProcess(int status);

// Reads or writes this process's own memory without faulting where it is not
// mapped; false then.
bool ReadOwnMemory(const void *at, void *out, std::size_t size);
void WriteOwnMemory(void *at, const void *bytes, std::size_t size);

// What the calling thread has had so far: its CPU time, and how long it was
// ready to run but waited for a processor (-1 where the system does not say:
// Windows outside wine, or a kernel without scheduler statistics).
struct ThreadUsage {
    std::int64_t cpuNs = 0;
    std::int64_t readyNs = -1;
};
ThreadUsage OwnThreadUsage();

// The threads of this process by name ("" where none is known).
std::vector<std::string> ThreadNames();

// Fills out with bytes no other process can guess.
void RandomBytes(void *out, std::size_t size);

// Takes Ctrl-C (and SIGTERM, SIGHUP on POSIX) from now on: each one counts.
// Ctrl-Z stops the supervisor only once it has paused its workers.
void TakeStopSignals();
void ReleaseStopSignals();
// Takes them for as long as it lives.
class StopSignalScope {
public:
    StopSignalScope() { TakeStopSignals(); }
    ~StopSignalScope() { ReleaseStopSignals(); }
    StopSignalScope(const StopSignalScope &) = delete;
    StopSignalScope &operator=(const StopSignalScope &) = delete;
};
// How many have come, and the last one's signal number (SIGINT for Ctrl-C).
struct StopSignals {
    unsigned count = 0;
    int signal = 0;
};
StopSignals StopSignalsSoFar();
// Whether a Ctrl-Z (SIGTSTP) came that the supervisor has not yet acted on;
// it then pauses its workers and calls StopSelf, which returns once the
// shell continues it.
bool SuspendAsked();
void StopSelf();

}  // namespace host::process
