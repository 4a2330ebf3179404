// The one supervisor of a worker, for the run and the check alike: it starts
// the worker, reads its streams, watches every call against --timeout with
// its own clock and the stream's own words (never a word the module can
// write), takes the stop signals, drains what is left, ends what the worker
// started, and says how the worker ended. What differs between a run and a
// check is a setting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/supervisor/outcome.h"
#include "host/worker/job.h"
#include "host/worker/protocol.h"

namespace host::supervisor {

// Where the worker's words go as they arrive. [called one at a time]
class Listener {
public:
    virtual void Event(const worker::Event &event) = 0;
    // A line the module wrote to its standard output or error, when kept:
    // without its newline, cut at the host's bound.
    virtual void Output(bool standardError, const std::string &line, std::uint32_t frame, Phase phase) {
        (void)standardError, (void)line, (void)frame, (void)phase;
    }
    // Now and then while the supervisor watches the worker, with nothing of
    // the worker's: for what must happen in time even when nothing comes,
    // without a thread of its own, which a fork would inherit in the middle
    // of its work.
    virtual void Idle() {}

protected:
    ~Listener() = default;
};

// Passes each word on to several listeners, in order.
class Fanout final : public Listener {
public:
    explicit Fanout(std::vector<Listener *> listeners) : listeners(std::move(listeners)) {}
    void Event(const worker::Event &event) override {
        for (Listener *listener : listeners) listener->Event(event);
    }
    void Output(bool standardError, const std::string &line, std::uint32_t frame, Phase phase) override {
        for (Listener *listener : listeners) listener->Output(standardError, line, frame, phase);
    }
    void Idle() override {
        for (Listener *listener : listeners) listener->Idle();
    }

private:
    std::vector<Listener *> listeners;
};

struct Settings {
    double timeoutSeconds = 10.0;  // for any one call into the module, nested calls included
    bool keepModuleOutput = true;  // the run keeps the module's output; the check drops it
    bool takeStopSignals = true;   // Ctrl-C, SIGTERM and SIGHUP stop the run after the current call
    std::uint64_t memoryLimit = 0;  // bytes; 0: none
    bool inProcess = false;        // the worker on a thread of this process, for a debugger
};

class Supervisor {
public:
    Supervisor(const Settings &settings, Listener &listener);
    ~Supervisor();
    Supervisor(const Supervisor &) = delete;
    Supervisor &operator=(const Supervisor &) = delete;

    // Starts the worker on the job, held at its start; it gets a key of its
    // own for its records. False when it cannot start: Wait() then says why.
    bool Start(worker::Job job);
    // Lets the worker go and starts reading its streams: from here on the
    // supervisor has threads, so every Start of a batch comes first.
    void Go();
    // Watches until the worker has ended and its streams are drained.
    RunOutcome Wait();
    // Asks the worker to stop after its current frame, as a first Ctrl-C does.
    void RequestStop();

    // How many processes the worker left that had to be ended.
    std::size_t ProcessesEnded() const;
    // The whole run's bound: frames at their pace, and --timeout for every
    // statement and every frame, beyond which it is ended whatever it says.
    static double OuterBoundSeconds(const worker::Job &job, double timeoutSeconds);

    struct State;

private:
    std::shared_ptr<State> state;
};

}  // namespace host::supervisor
