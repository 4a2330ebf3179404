// The worker's side of a check: plays the runtime for one group of rules and
// judges them as it goes, telling a sink which rule it is probing (so that a
// crash or a hang inside is that rule's) and each result.
#pragma once

#include <cstdint>
#include <string>

#include "host/check/rules.h"
#include "host/worker/calls.h"
#include "host/worker/protocol.h"

namespace host::check {

class Sink {
public:
    // The rule whose calls run from now on; empty: the group's own setup.
    virtual void Begin(const std::string &rule) = 0;
    virtual void Give(const RuleResult &result) = 0;
    virtual void GiveTiming(const Timing &timing) = 0;

protected:
    ~Sink() = default;
};

struct ProbeJob {
    std::string moduleFile;
    std::string installFolder;
    std::uint32_t frames = 3000;
    double frameBudgetUs = 1000.0;
    bool keepLoaded = true;  // false in-process, where the groups follow each other
};

// Runs the group's probes against a module already checked to be a loadable file.
void RunGroup(Group group, const ProbeJob &job, Sink &sink, worker::Calls &calls, worker::Page &page);

}  // namespace host::check
