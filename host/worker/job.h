// What the supervisor hands a worker to run: the module, the script of the
// runtime's calls, and how to play them. On Linux the forked worker reads it
// from memory; on Windows it travels through the shared region once, before
// the module is loaded, and is wiped there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/file_identity.h"
#include "host/worker/protocol.h"

namespace host::worker {

// The statements of a script, and the host's own steps a check adds. The
// first group is what a user's script may say.
enum class StatementOp : std::uint8_t {
    Load = 1,
    Factory,       // name
    Init,          // side
    Cleanup,       // side
    Frames,        // count (none: the run's --frames), hz (none: the run's --hz)
    Activate,      // serial or all, id (none: the serial's place in the order of first announcement;
                   // all with an id: the id for the first serial announced, counting up for the next)
    Deactivate,    // serial or all
    PowerOff,      // serial or all
    Standby,       // enter or leave
    Property,      // serial, property id, type (none: every type), size (none: the runtime's two-step read)
    Component,     // serial, name
    State,         // serial: the controller component's state
    Haptic,        // serial, axis, microseconds
    DebugRequest,  // serial, text, size
    Pose,          // serial: GetPose
    Unload,
    Reload,        // unload, then load
    OnAnnounce,    // activate or wait: what the host does inside TrackedDeviceAdded
    Versions,      // GetInterfaceVersions
    Lookups,       // GetTrackedDeviceCount, GetTrackedDeviceDriver below it and past it, FindTrackedDeviceDriver by serials, near misses
    Client,        // every query of the client provider, with the arguments the runtime passes
    BlockStandby,  // ShouldBlockStandbyMode
    // The check's own steps.
    ProbeFactory,     // the factory: the providers and the version list's names asked again, near misses of each
    ProbeStrings,     // serial or all: every string property at size 0, the size needed and one byte short
    ProbeProperties,  // serial or all: every property id of every type, unknown ids among them
    ProbeComponents,  // serial or all: every component the version list names, near misses and a null name, each asked again
    Threads,          // count the process's threads
    ProbeThread,      // start a thread and end it while the module is loaded
    Sleep,            // milliseconds: what the runtime waits between Cleanup and the unload
    Settle,           // milliseconds at most: Sleep, ended once the module has no thread left
};

enum class Side : std::uint8_t { Server, Client };

// Where in the run a statement stands, for reports that say "frame 17" or "cleanup".
enum class Phase { Init, Frames, Cleanup, Unload };

inline const char *PhaseName(Phase phase) {
    switch (phase) {
    case Phase::Init: return "init";
    case Phase::Frames: return "frames";
    case Phase::Cleanup: return "cleanup";
    case Phase::Unload: return "unload";
    }
    return "?";
}

// The phase a statement puts the run in; framesRun: whether any frame ran before it.
inline Phase PhaseOf(StatementOp op, bool framesRun) {
    switch (op) {
    case StatementOp::Frames: return Phase::Frames;
    case StatementOp::Cleanup: return Phase::Cleanup;
    case StatementOp::Unload:
    case StatementOp::Reload: return Phase::Unload;
    default: return framesRun ? Phase::Frames : Phase::Init;
    }
}

struct Statement {
    StatementOp op = StatementOp::Load;
    std::uint32_t line = 0;     // in the script; 0 for the host's own steps
    std::string source;         // the statement as written, for the report
    Side side = Side::Server;   // Init, Cleanup
    bool enter = true;          // Standby; OnAnnounce: true = activate
    bool all = false;           // a statement naming a serial: every serial announced since load
    std::string serial;
    std::string name;           // Factory, Component; DebugRequest's text
    std::optional<std::uint32_t> count;  // Frames; Sleep's milliseconds
    std::optional<double> hz;            // Frames
    std::optional<std::uint32_t> id;     // Activate
    std::int32_t property = 0;           // Property
    std::optional<std::uint8_t> type;    // Property: host::PropertyType's number
    std::optional<std::uint32_t> size;   // Property, DebugRequest
    std::uint32_t axis = 0;              // Haptic
    std::uint32_t microseconds = 0;      // Haptic (the runtime passes 16 bits)
};

// A property the host reads of every device it activates inside an
// announcement, beyond its own list.
struct ExtraProperty {
    std::int32_t id = 0;
    std::optional<std::uint8_t> type;  // none: every type
};

struct Job {
    RecordKey key;
    std::string moduleFile;
    FileIdentity identity;  // the file as checked: a load of any other is refused
    std::string installFolder;
    std::vector<Statement> script;
    std::uint32_t frames = 0;          // a Frames statement without a count
    std::optional<double> hz;          // and without a rate
    std::vector<ExtraProperty> extraProperties;
    bool countAllocations = false;     // around each RunFrame
    bool lookupsAfterFrames = false;   // a Lookups step after each Frames statement
    bool measureFrames = false;        // each RunFrame's own CPU time, waits and preemptions
};

// The job as bytes, for a worker started anew; false on bytes that are not one.
std::string Serialize(const Job &job);
bool Deserialize(const std::string &bytes, Job &job);

}  // namespace host::worker
