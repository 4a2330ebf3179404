// The worker process and the supervisor's view of it: starting this same
// program again in worker mode with its pipes and shared page, reading the
// pipes, seeing how it ended, and ending it by force. Also the stop signals
// (Ctrl-C and the like) as the supervisor takes them. One source file per
// platform defines what is declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/worker/protocol.h"

namespace host::process {

// How the worker process ended.
struct WorkerEnd {
    bool exited = false;              // ended by its own exit, with status
    int status = 0;                   // exited: the exit status
    int signal = 0;                   // POSIX: the signal that ended it
    std::uint32_t exceptionCode = 0;  // Windows: the exception that ended it
};

enum class Stream { Records, Output, Error };

class Worker {
public:
    // Starts this program as "--zendrel-worker <records> <page> args...";
    // its standard output and error are pipes of their own, its standard
    // input is empty, and it takes no Ctrl-C from the terminal. Null on
    // failure, with error saying why.
    static std::unique_ptr<Worker> Start(const std::vector<std::string> &args, std::string &error);

    virtual ~Worker() = default;

    virtual worker::Page &SharedPage() = 0;
    // Blocks until bytes come; 0 at the end of the stream. [one thread per stream]
    virtual std::size_t Read(Stream stream, char *buffer, std::size_t size) = 0;
    // Never blocks: the end once the process has ended.
    virtual std::optional<WorkerEnd> Poll() = 0;
    // Ends it at once; Poll() then gives the end.
    virtual void Kill() = 0;
};

// The worker's own side: the page and the records pipe named on its command
// line. Null when they are not valid.
class WorkerSide {
public:
    static std::unique_ptr<WorkerSide> Connect(const std::string &records, const std::string &page);
    virtual ~WorkerSide() = default;
    virtual worker::Page &SharedPage() = 0;
    // The whole record or nothing more: false once the supervisor is gone.
    virtual bool Write(const std::string &bytes) = 0;
};

// The path of this program, to start it again as the worker.
std::string OwnProgramPath();

// Prepares the worker process: its standard output unbuffered enough that a
// crash loses none of the module's lines, and stop signals not its business.
void PrepareWorkerProcess();

// Ends the worker process at once, with what it printed flushed.
[[noreturn]] void EndWorkerProcess(int status);

// Takes Ctrl-C (and SIGTERM, SIGHUP on POSIX) from now on: each one counts.
void TakeStopSignals();
void ReleaseStopSignals();
// How many have come, and the last one's signal number (SIGINT for Ctrl-C).
struct StopSignals {
    unsigned count = 0;
    int signal = 0;
};
StopSignals StopSignalsSoFar();

}  // namespace host::process
