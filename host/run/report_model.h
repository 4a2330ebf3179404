// What one run of a module showed: the host's own copy of everything, filled
// by the supervisor from what the worker streams, and read by the renderers.
// Nothing here points into the module, which lives in another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/common/names.h"
#include "host/supervisor/outcome.h"
#include "host/worker/job.h"
#include "runtime/records.h"

namespace host {


// The first and the last lines of a stream that may be endless, and how
// many came between them: whatever a module sends, memory stays bounded.
template <typename Line>
class BoundedLines {
public:
    explicit BoundedLines(std::size_t keepFirst = 1000, std::size_t keepLast = 1000)
        : keepFirst(keepFirst), keepLast(keepLast) {}

    void Add(Line line) {
        ++total;
        if (first.size() < keepFirst) {
            first.push_back(std::move(line));
            return;
        }
        if (keepLast == 0) return;
        if (last.size() == keepLast) last.pop_front();
        last.push_back(std::move(line));
    }

    std::uint64_t Total() const { return total; }
    std::uint64_t LeftOut() const { return total - first.size() - last.size(); }
    bool Empty() const { return total == 0; }
    const std::vector<Line> &First() const { return first; }
    const std::deque<Line> &Last() const { return last; }

    // Every kept line in order; LeftOut() of them are missing after First().
    template <typename Visit>
    void ForEach(Visit visit) const {
        for (const Line &line : first) visit(line);
        for (const Line &line : last) visit(line);
    }

private:
    std::size_t keepFirst;
    std::size_t keepLast;
    std::uint64_t total = 0;
    std::vector<Line> first;
    std::deque<Line> last;
};

struct LogLine {
    std::uint32_t frame;  // the frame being run, or the frames run so far outside the frame loop
    Phase phase;
    std::string text;     // exactly as the module sent it
};

// What the module wrote to its own standard output or error.
struct OutputLine {
    bool standardError = false;
    std::uint32_t frame = 0;
    Phase phase = Phase::Init;
    std::string text;  // one line, without its newline; raw bytes
};



// A bool that crossed the boundary, kept as the byte the module wrote: any
// byte but 0 and 1 is the module's fault and is shown as it is.
struct BoolByte {
    std::uint8_t byte = 0;
    bool IsBool() const { return byte <= 1; }
    bool operator==(const BoolByte &other) const { return byte == other.byte; }
};

struct PropertyReading {
    std::int32_t id;
    const char *name;  // the runtime's name; empty for an id it does not name here
    PropertyType type;
    std::variant<BoolByte, float, std::int32_t, std::uint64_t, vr::HmdMatrix34_t, std::string> value;
    std::uint32_t stringSize = 0;  // string queries: the size the module answered, terminator included
    std::int32_t error = kErrorNotWritten;
};

inline std::string ReadingMeaning(const PropertyReading &reading) {
    std::uint64_t value = 0;
    if (const auto *number = std::get_if<std::int32_t>(&reading.value)) value = static_cast<std::uint32_t>(*number);
    if (const auto *number = std::get_if<std::uint64_t>(&reading.value)) value = *number;
    return PropertyMeaning(reading.id, reading.type, reading.error, value);
}

struct ControllerReading {
    bool present = false;  // whether GetComponent handed out the component
    vr::VRControllerState_t state{};
    std::uint32_t hapticAxis = 0;
    std::uint16_t hapticMicroseconds = 0;
    BoolByte hapticPlayed;
};

struct DeviceRecord {
    std::string serial;
    std::uint32_t announcedInFrame = 0;
    bool found = false;                       // FindTrackedDeviceDriver gave a device
    std::optional<std::uint32_t> sameAs;      // the object id of an earlier announcement of this device
    bool waited = false;                      // on-announce wait: the host only noted it
    std::uint32_t objectId = 0;
    std::int32_t activateCode = 0;
    std::optional<std::int32_t> deviceClass;  // from its device class property, when answered
    std::vector<PropertyReading> properties;
    ControllerReading controller;
};

// A pose as the module's bytes give it: the four flags as bytes, since a
// module may write any byte there.
struct PoseFields {
    double poseTimeOffset = 0.0;
    vr::HmdQuaternion_t qWorldFromDriverRotation{};
    double vecWorldFromDriverTranslation[3] = {};
    vr::HmdQuaternion_t qDriverFromHeadRotation{};
    double vecDriverFromHeadTranslation[3] = {};
    double vecPosition[3] = {};
    double vecVelocity[3] = {};
    double vecAcceleration[3] = {};
    vr::HmdQuaternion_t qRotation{};
    double vecAngularVelocity[3] = {};
    double vecAngularAcceleration[3] = {};
    std::int32_t result = 0;
    BoolByte poseIsValid;
    BoolByte willDriftInYaw;
    BoolByte shouldApplyHeadModel;
    BoolByte deviceIsConnected;
};

// Reads the record's bytes field by field, at the runtime's offsets.
inline PoseFields DecodePose(const unsigned char (&bytes)[sizeof(vr::DriverPose_t)]) {
    PoseFields pose;
    const auto at = [&](std::size_t offset, auto &field) { std::memcpy(&field, bytes + offset, sizeof field); };
    at(offsetof(vr::DriverPose_t, poseTimeOffset), pose.poseTimeOffset);
    at(offsetof(vr::DriverPose_t, qWorldFromDriverRotation), pose.qWorldFromDriverRotation);
    at(offsetof(vr::DriverPose_t, vecWorldFromDriverTranslation), pose.vecWorldFromDriverTranslation);
    at(offsetof(vr::DriverPose_t, qDriverFromHeadRotation), pose.qDriverFromHeadRotation);
    at(offsetof(vr::DriverPose_t, vecDriverFromHeadTranslation), pose.vecDriverFromHeadTranslation);
    at(offsetof(vr::DriverPose_t, vecPosition), pose.vecPosition);
    at(offsetof(vr::DriverPose_t, vecVelocity), pose.vecVelocity);
    at(offsetof(vr::DriverPose_t, vecAcceleration), pose.vecAcceleration);
    at(offsetof(vr::DriverPose_t, qRotation), pose.qRotation);
    at(offsetof(vr::DriverPose_t, vecAngularVelocity), pose.vecAngularVelocity);
    at(offsetof(vr::DriverPose_t, vecAngularAcceleration), pose.vecAngularAcceleration);
    at(offsetof(vr::DriverPose_t, result), pose.result);
    at(offsetof(vr::DriverPose_t, poseIsValid), pose.poseIsValid.byte);
    at(offsetof(vr::DriverPose_t, willDriftInYaw), pose.willDriftInYaw.byte);
    at(offsetof(vr::DriverPose_t, shouldApplyHeadModel), pose.shouldApplyHeadModel.byte);
    at(offsetof(vr::DriverPose_t, deviceIsConnected), pose.deviceIsConnected.byte);
    return pose;
}

// Per object id: counts and the latest pose, never every pose.
struct PoseRecord {
    std::uint64_t updates = 0;
    std::uint32_t firstFrame = 0;
    std::uint32_t lastFrame = 0;
    std::uint32_t mostInOneFrame = 0;
    std::uint32_t inLastFrame = 0;
    PoseFields latest;
};

// One call a statement made into the module, or a run of the same call with
// the same answer one after another (a frames statement's RunFrame calls).
struct StatementCall {
    std::uint8_t level = 0;       // 0: the statement's own call; more: from inside another call
    worker::Op op = worker::Op::Load;
    std::string call;             // the call, its arguments and its object: "Activate(1) on device 1"
    std::string result;           // what came back, in words; raw bytes where the module gave text
    std::uint64_t count = 1;
    std::uint32_t firstFrame = 0;  // the frame it was made in, or the frames run before it
    std::uint32_t lastFrame = 0;
};

// A statement of the script as it was played, with the calls it made on
// the runtime's thread, the first and the last ones kept.
struct StatementRecord {
    std::uint32_t line = 0;
    std::string text;
    BoundedLines<StatementCall> calls{50, 50};
};

// The runtime's stop as the script made it: each provider's Cleanup since
// its last Init, and an unload since the last load.
struct StopSeen {
    bool serverCleanup = false, clientCleanup = false, unload = false;
};

struct ProviderRecord {
    bool present = false;
    std::int32_t returnCode = 0;     // written by the factory; meaningful when wroteReturnCode
    bool wroteReturnCode = false;
    std::optional<std::int32_t> initCode;  // none: Init was not called
};

struct Report {
    std::string modulePath;
    std::vector<std::string> exports;
    ProviderRecord server;
    ProviderRecord client;
    std::vector<std::string> interfaceVersions;
    bool versionListEnded = true;  // false: no null entry within the host's limit
    BoundedLines<LogLine> log;
    BoundedLines<OutputLine> moduleOutput;
    // What the host refused or noticed (a re-entrant announcement, say), one line each.
    BoundedLines<std::string> notes{100, 100};
    std::vector<DeviceRecord> devices;
    std::map<std::uint32_t, PoseRecord> poses;  // by object id
    // Past the host's limits, only counted: announcements beyond the first
    // ones kept, and pose updates for object ids beyond the first ones kept.
    std::uint64_t devicesLeftOut = 0;
    std::uint64_t poseUpdatesLeftOut = 0;
    // What of the runtime's stop the script made, as the stream showed it;
    // none for a report made by hand, whose stop follows from its outcome.
    std::optional<StopSeen> stopSeen;
    bool unloadAccepted = false;
    bool stillResident = false;
    bool unloadLineReachedSink = false;
    // The script's statements as they were played, the first and the last ones kept.
    BoundedLines<StatementRecord> statements{200, 200};
    std::uint64_t statementsNotPlayed = 0;  // after the run ended early
    std::uint32_t framesRequested = 0;
    std::uint32_t framesRun = 0;
    std::optional<double> hz;
    double seconds = 0.0;
    bool interrupted = false;
    RunOutcome outcome;
};

}  // namespace host
