// What one run of a module showed: the host's own copy of everything, filled
// by the supervisor from what the worker streams, and read by the renderers.
// Nothing here points into the module, which lives in another process.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// Whether a string answer's size and bytes tell the same: the size answered
// counts the terminator, so a text of n bytes is answered n + 1.
enum class StringFit : std::uint8_t {
    Agrees,
    NoTerminator,  // no terminator within the size answered (or within the buffer)
    SizePastText,  // the size answered runs past the text's terminator
};

// The fit of a text the module wrote into buffer, answering size.
inline StringFit StringFitOf(std::string_view buffer, std::uint32_t size) {
    const std::size_t within = std::min<std::size_t>(size, buffer.size());
    const std::size_t end = buffer.substr(0, within).find('\0');
    if (end == std::string_view::npos) return StringFit::NoTerminator;
    return end + 1 == size ? StringFit::Agrees : StringFit::SizePastText;
}

struct PropertyReading {
    std::int32_t id;
    const char *name;  // the runtime's name; empty for an id it does not name here
    PropertyType type;
    std::variant<BoolByte, float, std::int32_t, std::uint64_t, vr::HmdMatrix34_t, std::string> value;
    std::uint32_t stringSize = 0;  // string queries: the size the module answered, terminator included
    std::int32_t error = kErrorNotWritten;
    // String queries answered with success into a buffer: whether the size fits the text.
    StringFit fit = StringFit::Agrees;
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

// The sixteen fields of a pose in the record's order, with the names every
// renderer and the CSV give them. A field of numbers has 1, 3 (x y z) or 4
// (w x y z) of them; the result and the four flags have none.
struct PoseFieldName {
    const char *key;    // JSON's and the CSV's
    const char *label;  // the text's and the page's
    std::size_t numbers;
};
inline constexpr PoseFieldName kPoseFields[] = {
    {"time_offset", "time offset", 1},
    {"world_from_driver_rotation", "world from driver rotation", 4},
    {"world_from_driver_translation", "world from driver translation", 3},
    {"driver_from_head_rotation", "driver from head rotation", 4},
    {"driver_from_head_translation", "driver from head translation", 3},
    {"position", "position", 3},
    {"velocity", "velocity", 3},
    {"acceleration", "acceleration", 3},
    {"rotation", "rotation", 4},
    {"angular_velocity", "angular velocity", 3},
    {"angular_acceleration", "angular acceleration", 3},
    {"result", "result", 0},
    {"valid", "valid", 0},
    {"will_drift_in_yaw", "will drift in yaw", 0},
    {"should_apply_head_model", "should apply head model", 0},
    {"connected", "connected", 0},
};
inline constexpr std::size_t kPoseNumbers = 34;  // the doubles of the first eleven fields
inline constexpr std::size_t kPoseFlags = 4;
inline constexpr const char *kQuaternionParts[] = {"w", "x", "y", "z"};
inline constexpr const char *kVectorParts[] = {"x", "y", "z"};

// The part names of a field with `numbers` numbers: none for a single one.
inline const char *const *PartNames(std::size_t numbers) {
    return numbers == 4 ? kQuaternionParts : numbers == 3 ? kVectorParts : nullptr;
}

// The pose's doubles in the record's order, quaternions as w x y z.
inline std::array<double, kPoseNumbers> PoseNumbers(const PoseFields &pose) {
    std::array<double, kPoseNumbers> numbers{};
    std::size_t at = 0;
    const auto put = [&](const auto &... values) { ((numbers[at++] = values), ...); };
    const auto quaternion = [&](const vr::HmdQuaternion_t &q) { put(q.w, q.x, q.y, q.z); };
    const auto vector = [&](const double (&v)[3]) { put(v[0], v[1], v[2]); };
    put(pose.poseTimeOffset);
    quaternion(pose.qWorldFromDriverRotation);
    vector(pose.vecWorldFromDriverTranslation);
    quaternion(pose.qDriverFromHeadRotation);
    vector(pose.vecDriverFromHeadTranslation);
    vector(pose.vecPosition);
    vector(pose.vecVelocity);
    vector(pose.vecAcceleration);
    quaternion(pose.qRotation);
    vector(pose.vecAngularVelocity);
    vector(pose.vecAngularAcceleration);
    return numbers;
}

// The four flags in the record's order, as kPoseFields names them.
inline std::array<BoolByte, kPoseFlags> PoseFlags(const PoseFields &pose) {
    return {pose.poseIsValid, pose.willDriftInYaw, pose.shouldApplyHeadModel, pose.deviceIsConnected};
}

// The least and the most a number took; NaN, which has no place between
// them, is counted apart.
struct NumberRange {
    double least = 0.0;
    double most = 0.0;
    std::uint64_t numbers = 0;  // those not NaN
    std::uint64_t nans = 0;
    void Add(double value) {
        if (std::isnan(value)) {
            ++nans;
        } else if (numbers++ == 0) {
            least = most = value;
        } else {
            least = std::min(least, value);
            most = std::max(most, value);
        }
    }
};

// Which of the 256 bytes a flag was seen as.
struct ByteSet {
    std::uint64_t words[4] = {};
    void Add(std::uint8_t byte) { words[byte / 64] |= std::uint64_t{1} << (byte % 64); }
    bool Has(std::uint8_t byte) const { return (words[byte / 64] >> (byte % 64) & 1) != 0; }
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> bytes;
        for (int byte = 0; byte < 256; ++byte) {
            if (Has(static_cast<std::uint8_t>(byte))) bytes.push_back(static_cast<std::uint8_t>(byte));
        }
        return bytes;
    }
};

// What every field of a device's poses took over the run, in a fixed size.
struct PoseRanges {
    std::array<NumberRange, kPoseNumbers> numbers;
    std::int32_t resultLeast = 0;
    std::int32_t resultMost = 0;
    std::array<ByteSet, kPoseFlags> flags;
    std::uint64_t poses = 0;

    void Add(const PoseFields &pose) {
        const std::array<double, kPoseNumbers> values = PoseNumbers(pose);
        for (std::size_t at = 0; at < kPoseNumbers; ++at) numbers[at].Add(values[at]);
        resultLeast = poses == 0 ? pose.result : std::min(resultLeast, pose.result);
        resultMost = poses == 0 ? pose.result : std::max(resultMost, pose.result);
        const std::array<BoolByte, kPoseFlags> bytes = PoseFlags(pose);
        for (std::size_t at = 0; at < kPoseFlags; ++at) flags[at].Add(bytes[at].byte);
        ++poses;
    }
};

// A point of a device's path for plotting.
struct PoseSample {
    std::uint32_t frame = 0;
    double position[3] = {};
    double rotation[4] = {};  // w x y z
};

// A device's path over the run in at most `most` points: every pose until
// it is full, then every other one of those kept and of those to come, and
// so on, so the points stay evenly spread over the whole run.
class PoseTrail {
public:
    explicit PoseTrail(std::size_t most = 0) : most(most & ~std::size_t{1}) {}

    void Add(std::uint32_t frame, const PoseFields &pose) {
        if (seen++ % stride != 0 || most == 0) return;
        PoseSample sample;
        sample.frame = frame;
        std::copy(std::begin(pose.vecPosition), std::end(pose.vecPosition), sample.position);
        sample.rotation[0] = pose.qRotation.w;
        sample.rotation[1] = pose.qRotation.x;
        sample.rotation[2] = pose.qRotation.y;
        sample.rotation[3] = pose.qRotation.z;
        samples.push_back(sample);
        if (samples.size() < most) return;
        for (std::size_t at = 0; at < samples.size() / 2; ++at) samples[at] = samples[at * 2];
        samples.resize(samples.size() / 2);
        stride *= 2;
    }

    const std::vector<PoseSample> &Samples() const { return samples; }
    std::uint64_t Seen() const { return seen; }
    std::uint64_t Stride() const { return stride; }  // one kept in this many

private:
    std::size_t most;
    std::uint64_t seen = 0;
    std::uint64_t stride = 1;
    std::vector<PoseSample> samples;
};

// Per object id: counts, the latest pose, each field's range and a thinned
// path, never every pose.
struct PoseRecord {
    std::uint64_t updates = 0;
    std::uint32_t firstFrame = 0;
    std::uint32_t lastFrame = 0;
    std::uint32_t mostInOneFrame = 0;
    std::uint32_t inLastFrame = 0;
    PoseFields latest;
    PoseRanges ranges;
    PoseTrail trail;

    void Add(std::uint32_t frame, const PoseFields &pose) {
        if (updates == 0) firstFrame = frame;
        if (updates == 0 || frame != lastFrame) inLastFrame = 0;
        ++updates;
        ++inLastFrame;
        mostInOneFrame = std::max(mostInOneFrame, inLastFrame);
        lastFrame = frame;
        latest = pose;
        ranges.Add(pose);
        trail.Add(frame, pose);
    }
};

// RunFrame's own times (the host's answer to an announcement made inside a
// frame is not the module's), summarised as the check summarises them.
struct FrameTimes {
    std::uint64_t count = 0;
    double p50Us = 0.0, p99Us = 0.0, mostUs = 0.0;
    std::uint32_t mostFrame = 0;
    std::vector<std::uint32_t> bins;  // sixteen of equal width from 0 to mostUs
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
    FrameTimes frameTimes;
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
