// Exploring: random sequences of the calls the runtime may make, each
// played as a scenario of the check with its rules judging, and the first
// that fails shrunk to a short script that fails the same way. Only the
// runtime's legal orders are made, so a failure is the module's fault. Used
// by check --explore alone: a normal run or check never reaches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/check/runner.h"
#include "host/worker/job.h"

namespace host::check {

struct ExploreRun {
    CheckRun check;                // the module, the rules taken, --frames, --timeout, --strict
    std::uint32_t sequences = 0;
    std::uint64_t seed = 0;
};

// The failure the first failing sequence showed, shrunk.
struct ExploreFound {
    std::uint32_t sequence = 0;      // from 1
    const Rule *rule = nullptr;      // the rule it fails; null for an end no rule owns
    Verdict verdict;                 // the rule's verdict in the shrunk script, or the end's words, and how it was found
    std::string evidence;            // the verdict's own words, without how it was found
    RunOutcome outcome;              // how the shrunk script's worker ended
    std::string original;            // the sequence as it was made, one statement a line
    std::string script;              // the shrunk script, one statement a line
    std::size_t originalStatements = 0;
    std::size_t statements = 0;
    std::uint32_t plays = 0;         // scripts played to shrink it
    // For a crash or a hang: whether `zendrel-host --script` ends the same
    // way, and how it ended when it did not.
    bool endsEarly = false;
    bool runReproduces = false;
    std::string runEnd;
};

struct ExploreReport {
    CheckReport check;         // each rule's worst verdict over the sequences played
    std::uint64_t seed = 0;
    std::uint32_t sequences = 0;  // asked for
    std::uint32_t played = 0;
    std::optional<ExploreFound> found;
    // Failures that did not come again when their sequence was played on its own.
    std::vector<std::string> unconfirmed;
};

// Sequence number index (from 1) of seed, as the explorer makes it: the same
// statements for the same seed and index on every machine. frames is what a
// frames statement without a count runs.
std::vector<worker::Statement> ExploreSequence(std::uint64_t seed, std::uint32_t index);

// Whether the runtime could make these statements in this order, as the
// explorer judges them (stricter than the script's own check: a provider
// is stopped before the unload, Init only when stopped, standby left only
// once entered).
bool RuntimeMakes(const std::vector<worker::Statement> &statements);

// The statements as a script: one a line, each as ParseScript reads it back.
std::string ScriptText(const std::vector<worker::Statement> &statements);

// The module file's fault is a Failure before anything runs.
std::variant<ExploreReport, Failure> Explore(const ExploreRun &run);

}  // namespace host::check
