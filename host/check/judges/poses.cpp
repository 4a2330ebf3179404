// Poses, as the module pushes them and as GetPose answers: their numbers,
// their ids and how often.
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "host/check/judging.h"
#include "host/common/names.h"
#include "runtime/records.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// The quaternions' bound: a length farther from 1 skews the runtime's orientation.
constexpr double kMostQuaternionError = 1e-6;

// A pose the module pushed; GetPose's answers are poses.get-pose's.
bool IsPose(const Event &event) { return event.op == Op::TrackedDevicePoseUpdated && event.bytes.size() == sizeof(vr::DriverPose_t); }

// A GetPose answer is named by its call, a pushed pose by its id. The cast shows the id as the
// unsigned 32-bit number it is: a stored -1 reads 4294967295.
std::string Whose(const Event &event) {
    return event.op == Op::GetPose ? std::string("GetPose") : "the pose under id " + std::to_string(static_cast<std::uint32_t>(event.a));
}

// The pose's double at a byte offset, by the record's own names: "qRotation.x", "vecVelocity[2]".
std::string DoubleName(std::size_t at) {
    // The search below needs these in ascending order of offset, so a field added to the record
    // must be put in at its place here.
    const struct {
        std::size_t offset;
        const char *name;
        bool quaternion;
    } fields[] = {
        {offsetof(vr::DriverPose_t, poseTimeOffset), "poseTimeOffset", false},
        {offsetof(vr::DriverPose_t, qWorldFromDriverRotation), "qWorldFromDriverRotation", true},
        {offsetof(vr::DriverPose_t, vecWorldFromDriverTranslation), "vecWorldFromDriverTranslation", false},
        {offsetof(vr::DriverPose_t, qDriverFromHeadRotation), "qDriverFromHeadRotation", true},
        {offsetof(vr::DriverPose_t, vecDriverFromHeadTranslation), "vecDriverFromHeadTranslation", false},
        {offsetof(vr::DriverPose_t, vecPosition), "vecPosition", false},
        {offsetof(vr::DriverPose_t, vecVelocity), "vecVelocity", false},
        {offsetof(vr::DriverPose_t, vecAcceleration), "vecAcceleration", false},
        {offsetof(vr::DriverPose_t, qRotation), "qRotation", true},
        {offsetof(vr::DriverPose_t, vecAngularVelocity), "vecAngularVelocity", false},
        {offsetof(vr::DriverPose_t, vecAngularAcceleration), "vecAngularAcceleration", false},
    };
    // Moves on while the next field starts at or before the byte, and so stops on the field that
    // holds it. The last field has no next and takes whatever lies beyond its start.
    std::size_t field = 0;
    while (field + 1 < std::size(fields) && fields[field + 1].offset <= at) ++field;
    // With qRotation at byte 192, byte 200 gives (200 - 192) / 8 = 1, which is "qRotation.x",
    // since w is stored first.
    const std::size_t index = (at - fields[field].offset) / sizeof(double);
    // The one field that is a single number, so it gets no index.
    if (fields[field].offset == offsetof(vr::DriverPose_t, poseTimeOffset)) return fields[field].name;
    if (fields[field].quaternion) return std::string(fields[field].name) + "." + "wxyz"[index % 4];
    return std::string(fields[field].name) + "[" + std::to_string(index) + "]";
}

// What is wrong with one pose's numbers, by rule: finite, unit quaternions, result.
std::string NotFinite(const Event &event) {
    // The record opens with nothing but doubles up to result, so steps of eight bytes meet each of
    // them. There is no size check here: a caller must have made sure that the bytes are a whole
    // record.
    for (std::size_t at = 0; at < offsetof(vr::DriverPose_t, result); at += sizeof(double)) {
        double value = 0;
        // Copied out, since the bytes of a string are neither aligned for a double nor allowed to
        // be read as one in place.
        std::memcpy(&value, event.bytes.data() + at, sizeof value);
        if (!std::isfinite(value)) {
            char text[64];
            std::snprintf(text, sizeof text, "%g", value);
            // Stops at the first bad number, so a pose full of NaN is one fault and not dozens.
            // The byte offset is given beside the name for whoever looks at the raw record.
            return Whose(event) + " has " + text + " in " + DoubleName(at) + " (byte " + std::to_string(at) + ")";
        }
    }
    return "";
}

// Checks the three rotations in record order and reports the first that is off. Like NotFinite, it
// relies on the caller for a whole record.
std::string NotUnit(const Event &event) {
    // A pose that says it is not valid passes here whatever its rotations hold. NotFinite makes no
    // such exception, so a NaN in that pose is still a fault.
    if (event.bytes[offsetof(vr::DriverPose_t, poseIsValid)] == 0) return "";
    const struct {
        std::size_t offset;
        const char *name;
    } quaternions[] = {{offsetof(vr::DriverPose_t, qWorldFromDriverRotation), "qWorldFromDriverRotation"},
                       {offsetof(vr::DriverPose_t, qDriverFromHeadRotation), "qDriverFromHeadRotation"},
                       {offsetof(vr::DriverPose_t, qRotation), "qRotation"}};
    for (const auto &each : quaternions) {
        double q[4];
        std::memcpy(q, event.bytes.data() + each.offset, sizeof q);
        // The order of the four parts does not matter to the length. A rotation left at zeros has
        // length 0 and fails; (1, 0, 0, 0) has length 1 and passes; (1.00001, 0, 0, 0) is off by
        // 1e-5 and fails.
        const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // Written as "not within" on purpose: with a NaN the comparison is false, so the negation
        // makes it a fault, where a plain "greater than" would let it through.
        if (!(std::fabs(length - 1.0) <= kMostQuaternionError)) {
            char text[96];
            // Nine digits are needed to show a small miss: a length of 1.000002 would print as 1
            // with a plain %g.
            std::snprintf(text, sizeof text, ": %s has length %.9g", each.name, length);
            return Whose(event) + text;
        }
    }
    return "";
}

// Known means that TrackingResultName has a name for the number, so a result added to the runtime
// must be added to that table first. The pose's valid flag plays no part.
std::string UnknownResult(const Event &event) {
    std::int32_t result = 0;
    std::memcpy(&result, event.bytes.data() + offsetof(vr::DriverPose_t, result), sizeof result);
    return TrackingResultName(result).empty() ? Whose(event) + " has tracking result " + std::to_string(result) : "";
}

// A rule over every pushed pose's numbers.
std::unique_ptr<Judge> EveryPose(std::string (*fault)(const Event &), const char *passed) {
    // The handlers capture nothing, so the fault function and the closing words travel in the
    // state. The words are held by pointer and must outlive the judge, as the string literals
    // given by PoseRules do.
    struct State {
        std::string (*fault)(const Event &);
        const char *passed;
        Faults faults;
        std::uint64_t judged = 0;
    };
    return Judging(
        State{fault, passed, {}, 0},
        [](State &state, const Event &event, const World &world) {
            if (!IsPose(event)) return;
            ++state.judged;
            // An empty answer from the fault function means that the pose passed. A pose adds at
            // most one fault to a rule, as each fault function returns at its first find.
            if (const std::string wrong = state.fault(event); !wrong.empty()) state.faults.Add(wrong + ", " + world.Where(event));
        },
        [](State &state, const World &) { return state.faults.Give(false, state.judged, Count(state.judged, "pose", "poses") + state.passed, "no pose came"); });
}

// Whether a pushed pose's id was given out: active now, or retired after this frame.
enum class IdState { Active, Retired, NeverGiven };

// The active ids are asked first, so an id in use is Active even if it also has a retired entry.
// An id in neither table is NeverGiven, which poses.object-id reports; Retired is for
// poses.after-deactivate.
IdState StateOf(const Event &event, const World &world) {
    const auto id = static_cast<std::uint32_t>(event.a);
    if (world.activeIds.count(id) != 0) return IdState::Active;
    const auto retired = world.retiredIds.find(id);
    // The frame of the retirement itself still counts as active. With an id retired in frame 12, a
    // pose in frame 12 is Active and one in frame 13 is Retired.
    if (retired != world.retiredIds.end()) return event.frame <= retired->second ? IdState::Active : IdState::Retired;
    return IdState::NeverGiven;
}

}  // namespace

// The first three rules differ only in the fault function they hand to EveryPose. The id and
// frequency rules read the World's tables as each event comes, so they depend on events arriving
// in order. GetPose's answers go through the same three fault functions in a rule of their own,
// which keeps them out of the pushed poses' counts.
std::vector<Rule> PoseRules() {
    return {
        {"poses.finite", Group::Poses, "Every pose the module reports has finite numbers only: no NaN, no infinity.", kNeedsNothing, false, false, nullptr,
         [](const Settings &) { return EveryPose(NotFinite, ", all finite"); }},
        {"poses.unit-quaternion", Group::Poses,
         "Every valid pose the module reports has unit quaternions (within 1e-6), else the runtime's orientation is skewed.", kNeedsNothing, false, false, nullptr,
         [](const Settings &) { return EveryPose(NotUnit, ", unit quaternions where valid"); }},
        {"poses.tracking-result", Group::Poses, "Every pose the module reports has a tracking result the runtime knows.", kNeedsNothing, false, false, nullptr,
         [](const Settings &) { return EveryPose(UnknownResult, ", each with a known tracking result"); }},
        {"poses.object-id", Group::Poses,
         "Poses come only under object ids the host gave in Activate; any other id (0 among them, and any before its "
         "Activate) names another device or none.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             // A pose from a thread of the module's under an id not yet given:
             // the Activate that gave it may still be running on the runtime's
             // thread, its record to come. It is judged once that thread has
             // moved on to a later call, when any such record is in.
             struct Pending {
                 // The place is kept as finished text, because the World will have moved on by the
                 // time the pose is judged.
                 std::uint32_t id;
                 std::int64_t timeNs;
                 std::string where;
             };
             struct State {
                 std::vector<Pending> pending;
                 Faults faults;
                 std::uint64_t judged = 0;
                 // Judges the waiting poses stamped earlier than "before" and leaves the others
                 // for a later call. With poses at 100 and 250 and a bound of 200, the first is
                 // judged now and the second waits.
                 void Settle(const World &world, std::int64_t before) {
                     std::size_t kept = 0;
                     for (Pending &pose : pending) {
                         if (pose.timeNs >= before) {
                             pending[kept++] = std::move(pose);
                             continue;
                         }
                         const auto given = world.givenAt.find(pose.id);
                         // An id given only after the pose came is as much a fault as one never
                         // given: given at 300, a pose at 250 fails. Equal times pass.
                         if (given == world.givenAt.end() || given->second > pose.timeNs) {
                             faults.Add("a pose under id " + std::to_string(pose.id) + ", which no Activate was given, " + pose.where);
                         }
                     }
                     pending.resize(kept);
                 }
             };
             // Bounds the waiting list, so a module that floods poses under unknown ids cannot
             // grow it without end. Once it is full, a further pose is judged on the spot.
             constexpr std::size_t kMostPending = 64;
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // Thread 0 is the runtime's own. A pushed pose on it proves nothing, as it
                     // can come from inside an Activate still running; another call does. The
                     // bound is when that call began, so poses pushed since then wait on. This
                     // runs before the return below, because the events that settle are not poses.
                     if (!state.pending.empty() && event.thread == 0 && event.op != Op::TrackedDevicePoseUpdated) state.Settle(world, BeganNs(event));
                     if (event.op != Op::TrackedDevicePoseUpdated) return;
                     ++state.judged;
                     // A retired id was given once, so it passes here and is left to
                     // poses.after-deactivate.
                     if (StateOf(event, world) != IdState::NeverGiven) return;
                     const auto id = static_cast<std::uint32_t>(event.a);
                     // On the runtime's own thread the World is already up to date at this event,
                     // so there is no record to wait for and the fault stands at once.
                     if (event.thread == 0 || state.pending.size() >= kMostPending) {
                         // From inside the Activate that gives the id: it is not given until that returns.
                         const std::string early = event.within == Op::Activate ? " yet (Activate had not returned)" : "";
                         state.faults.Add("a pose under id " + std::to_string(id) + ", which no Activate was given" + early + ", " +
                                          world.Where(event));
                     } else {
                         state.pending.push_back(Pending{id, event.timeNs, world.Where(event)});
                     }
                 },
                 [](State &state, const World &world) {
                     // No later call will come to settle what still waits, so the bound is put
                     // past any real time stamp. This must come before Give, or those faults would
                     // be lost.
                     state.Settle(world, std::numeric_limits<std::int64_t>::max());
                     return state.faults.Give(false, state.judged, Count(state.judged, "pose", "poses") + ", each under an id the host gave", "no pose came");
                 });
         }},
        {"poses.once-per-frame", Group::Poses,
         "A device reports at most one pose per frame from inside RunFrame, and none on the runtime's thread outside "
         "RunFrame (from a Deactivate, an Init or a lookup between frames).",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             struct State {
                 std::uint32_t frame = 0;
                 std::map<std::int64_t, std::uint32_t> inFrame;  // poses by id in this frame
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // Poses from the module's own threads are free of the frame rule and do not
                     // enter its count.
                     if (event.op != Op::TrackedDevicePoseUpdated || event.thread != 0) return;
                     // Every call of a frames statement is a RunFrame or made inside one; any other statement's are between frames.
                     if (world.statementOp != worker::StatementOp::Frames) {
                         // A pose between frames is a fault by itself, whatever its number, so it
                         // never reaches the per-frame counts.
                         ++state.judged;
                         state.faults.Add("a pose under id " + std::to_string(static_cast<std::uint32_t>(event.a)) + " from inside " +
                                          worker::OpName(event.within) + ", between frames, " + world.Where(event));
                         return;
                     }
                     // Only poses straight from RunFrame are held to one a frame; one whose
                     // "within" names another call is neither counted nor judged here.
                     if (event.within != Op::RunFrame) return;
                     // Only the present frame's counts are kept: when the number changes, the map
                     // starts afresh.
                     if (event.frame != state.frame) {
                         state.frame = event.frame;
                         state.inFrame.clear();
                     }
                     ++state.judged;
                     // A new id starts at 0 in the map. Testing for exactly 2 reports a device
                     // once a frame: with five poses the fault is added at the second, and the
                     // third to fifth stay silent.
                     if (++state.inFrame[event.a] == 2) {
                         state.faults.Add("2 poses for id " + std::to_string(event.a) + " in one frame, " + world.Where(event));
                     }
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, Count(state.judged, "pose", "poses") + " from RunFrame, one a frame",
                                              "no pose came from RunFrame");
                 });
         }},
        {"poses.get-pose", Group::Poses,
         "GetPose answers with a pose that obeys the same rules, written as the runtime's compiler passes the record "
         "and nothing past it.",
         kNeedsActiveDevice, false, false, OwnsOps<Op::GetPose>,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (event.op != Op::GetPose || !Returned(event)) return;
                     // A record not written where the runtime looks, or not whole, is the abi rules' fault: its bytes are the host's.
                     if (event.Has(worker::kObjectChanged) || event.Has(worker::kUntouched) || event.Has(worker::kRecordPartial)) return;
                     // Counted only past the checks above, so the total holds answers that the
                     // module itself wrote.
                     ++state.second;
                     // Told first and alone: once the write has strayed outside the record, its
                     // numbers add nothing.
                     if (event.Has(worker::kGuardBroken)) return state.first.Add("GetPose wrote outside its 280-byte record, " + world.Where(event));
                     // The fault functions read at fixed offsets without a check of their own, so
                     // anything but a whole record must stop here.
                     if (event.bytes.size() != sizeof(vr::DriverPose_t)) return;
                     // The order matters, as only the first fault is told: a NaN in a rotation is
                     // named with its field and byte by NotFinite, and not as a length of nan by
                     // NotUnit.
                     for (std::string (*fault)(const Event &) : {NotFinite, NotUnit, UnknownResult}) {
                         if (const std::string wrong = fault(event); !wrong.empty()) return state.first.Add(wrong + ", " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "GetPose", "GetPose calls"), "GetPose was never called");
                 });
         }},
        {"poses.after-deactivate", Group::Poses,
         "No pose comes under a device's old id once a frame has begun after its Deactivate (or its next Activate).",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // Poses that come before any id is retired cannot break this rule. Leaving
                     // them out keeps the count honest: zero means that the case never arose.
                     if (event.op != Op::TrackedDevicePoseUpdated || world.retiredIds.empty()) return;
                     ++state.second;
                     // A never-given id is passed over here, as poses.object-id reports it.
                     if (StateOf(event, world) == IdState::Retired) {
                         const auto id = static_cast<std::uint32_t>(event.a);
                         // retiredBy tells what ended the id, such as a next Activate; without an
                         // entry the message falls back to the Deactivate.
                         const auto by = world.retiredBy.find(id);
                         state.first.Add("a pose under id " + std::to_string(id) + " after " +
                                         (by != world.retiredBy.end() ? by->second : std::string("its Deactivate")) + ", " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, "no pose under an old id in " + Count(state.second, "pose", "poses"),
                                             "no device was deactivated while poses came");
                 });
         }},
    };
}

}  // namespace host::check
