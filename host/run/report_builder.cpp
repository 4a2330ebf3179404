/*
 * Builds the report of a run from the worker's events, taken one at a time in the order they
 * happened. Event hands each one to the parts that need it: the announcement open on its thread,
 * the calls of the statement playing, the frame times, the poses and the plain fields of the
 * report. Announcements and statements are held in members while they are open and join the report
 * when they close. The helpers at the top turn the numbered fields of an event into readings and
 * words, and what those fields mean depends on the op. Finish closes the last statement and works
 * out the figures that need the whole run, so it has to come after the last event.
 */
#include "host/run/report_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/worker/property_table.h"
#include "runtime/interface_versions.h"
#include "runtime/property_ids.h"

namespace host::run {

namespace {

using worker::Event;
using worker::Mark;
using worker::ObjectKind;
using worker::Op;

// A run keeps this many announcements and pose summaries; the rest are counted.
constexpr std::size_t kMostDevices = 1000;
constexpr std::size_t kMostPosedIds = 1000;
// Paths for plotting: the first object ids posed, each in at most this many points.
constexpr std::size_t kMostTrails = 16;
constexpr std::size_t kMostTrailPoints = 4096;
// Frame times kept, at most; past it every other one is dropped, which keeps the shape.
constexpr std::size_t kMostFrameTimes = 200000;
// Each bin covers one sixteenth of the longest frame time, so the scale follows the run and not a
// fixed number of microseconds.
constexpr std::size_t kFrameTimeBins = 16;

// A call reported as one event (Mark::Whole) counts as returned, just as the closing half of a
// pair does. Handlers that test this skip the opening half and so take each result once.
bool Returned(const worker::Event &event) { return event.mark != Mark::Call; }

std::string Count(std::uint64_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// For a property query a is the id, b the type, c the buffer size and d the error code. The result
// holds the value itself, or for a string the size answered; a matrix or a text comes in bytes.
// The BoolByte given first is a placeholder that the switch replaces.
PropertyReading Reading(const worker::Event &event) {
    const auto type = static_cast<PropertyType>(event.b);
    const auto id = static_cast<std::int32_t>(event.a);
    PropertyReading reading{id, PropertyName(id, type), type, BoolByte{}, 0, kErrorNotWritten};
    switch (type) {
    case PropertyType::Bool: reading.value = BoolByte{static_cast<std::uint8_t>(event.result)}; break;
    case PropertyType::Float: {
        // The float travels as its 32 bits, so it is copied and not converted: 0x3F800000 becomes
        // 1.0, where a conversion would give 1065353216.
        const auto bits = static_cast<std::uint32_t>(event.result);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        reading.value = value;
        break;
    }
    case PropertyType::Int32: reading.value = static_cast<std::int32_t>(event.result); break;
    case PropertyType::Uint64: reading.value = static_cast<std::uint64_t>(event.result); break;
    case PropertyType::Matrix34: {
        vr::HmdMatrix34_t matrix{};
        // Bytes of another length are not copied, which leaves the zero matrix.
        if (event.bytes.size() == sizeof matrix) std::memcpy(&matrix, event.bytes.data(), sizeof matrix);
        reading.value = matrix;
        break;
    }
    case PropertyType::String: {
        reading.stringSize = static_cast<std::uint32_t>(event.result);
        // The text ends at its terminator within the buffer; without one
        // there, it is what the size answered covers.
        const std::string_view buffer = event.bytes;
        std::size_t end = buffer.find('\0');
        // With no terminator in a buffer of 8 bytes, an answered size of 5 gives 5 bytes of text
        // and an answered size of 20 gives 8, so the answer cannot lead past the buffer.
        if (end == std::string_view::npos) end = std::min<std::size_t>(buffer.size(), reading.stringSize);
        reading.value = std::string(buffer.substr(0, end));
        break;
    }
    }
    // Two like names meet here: the worker's is a flag on the event, the host's is the -1 stored
    // in the reading. When the flag is set, d is not used.
    reading.error = event.Has(worker::kErrorNotWritten) ? kErrorNotWritten : static_cast<std::int32_t>(event.d);
    // Only an answer of success into a buffer given has a text to fit; the size query has none.
    if (type == PropertyType::String && event.c > 0 && reading.error == vr::TrackedProp_Success) {
        reading.fit = StringFitOf(event.bytes, reading.stringSize);
    }
    return reading;
}

// A byte other than 0 and 1 is shown as it is, so 2 gives "byte 0x02" and does not pass for yes.
std::string BoolWords(std::int64_t byte, const char *yes, const char *no) {
    if (byte == 0) return no;
    if (byte == 1) return yes;
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(byte & 0xFF));
    return text;
}

std::string Found(std::int64_t packed, const char *none = "null") {
    const worker::ObjectRef found = worker::ObjectRef::FromPacked(static_cast<std::uint32_t>(packed));
    return found.kind == ObjectKind::None ? std::string(none) : worker::ObjectName(found);
}

// The section keeps a little of each text the module gave, whatever its length.
constexpr std::size_t kMostCallTextBytes = 200;

// The cut counts bytes, not characters. A text of 250 bytes shows its first 200 and then "(250
// bytes)", so a cut text can be told from a short one.
std::string Quote(const std::string &text) {
    if (text.size() <= kMostCallTextBytes) return "\"" + text + "\"";
    return "\"" + text.substr(0, kMostCallTextBytes) + "\"... (" + std::to_string(text.size()) + " bytes)";
}

// An event whose object has no name gives an empty string, so callers can append the result
// without a test.
std::string On(const worker::Event &event) {
    const std::string object = worker::ObjectName(event.object);
    return object.empty() ? "" : " on " + object;
}

// A property's answer as the statements section shows it: its value and its error code.
std::string PropertyWords(const worker::Event &event) {
    // Decoding goes through Reading, as it does for the device record, so both sections show the
    // same value for the same answer.
    const PropertyReading reading = Reading(event);
    std::string value;
    char text[64];
    switch (reading.type) {
    case PropertyType::Bool: value = BoolWords(std::get<BoolByte>(reading.value).byte, "true", "false"); break;
    case PropertyType::Float:
        std::snprintf(text, sizeof text, "%g", static_cast<double>(std::get<float>(reading.value)));
        value = text;
        break;
    case PropertyType::Int32: value = std::to_string(std::get<std::int32_t>(reading.value)); break;
    case PropertyType::Uint64:
        // Buttons read as bits; every other number as a number.
        std::snprintf(text, sizeof text, reading.id == vr::Prop_SupportedButtons_Uint64 ? "0x%llX" : "%llu",
                      static_cast<unsigned long long>(std::get<std::uint64_t>(reading.value)));
        value = text;
        break;
    case PropertyType::Matrix34: {
        const auto &matrix = std::get<vr::HmdMatrix34_t>(reading.value);
        // The comparison is with 0.0, so a negative zero still counts as zero, while a NaN
        // anywhere makes it "a matrix".
        bool zero = true;
        for (const auto &row : matrix.m) {
            for (const float element : row) zero = zero && element == 0.0f;
        }
        value = zero ? "zero matrix" : "a matrix";
        break;
    }
    case PropertyType::String:
        // The text only where the module said it wrote one.
        value = reading.error == vr::TrackedProp_Success ? Quote(std::get<std::string>(reading.value)) + " (size " + std::to_string(reading.stringSize) + ")"
                                                          : "size " + std::to_string(reading.stringSize);
        break;
    }
    std::string words = value + ", " + PropertyErrorName(reading.error);
    if (event.Has(worker::kGuardBroken)) words += ", wrote past its buffer";
    return words;
}

// StatementCallOf folds calls by these words and by SameWords. A field newly used here must also
// be compared in SameWords, or calls that differ in it would be folded into one.
std::string CallWords(const worker::Event &event) {
    switch (event.op) {
    case Op::Load:
    case Op::Unload:
    case Op::ThreadAttach: return worker::OpName(event.op);
    // Here a tells whether the factory was given a place for its return code. Event fills the
    // provider records just from calls where it is 1.
    case Op::Factory: return std::string("HmdDriverFactory(") + Quote(event.text) + (event.a != 0 ? ", a code pointer)" : ", null)");
    case Op::GetTrackedDeviceDriver: return "GetTrackedDeviceDriver(" + std::to_string(event.a) + ")" + On(event);
    case Op::FindTrackedDeviceDriver:
    case Op::GetComponent:
    case Op::TrackedDeviceAdded: return std::string(worker::OpName(event.op)) + "(" + Quote(event.text) + ")" + On(event);
    case Op::Activate: return "Activate(" + std::to_string(static_cast<std::uint32_t>(event.a)) + ")" + On(event);
    case Op::DebugRequest: return "DebugRequest(" + Quote(event.text) + ", size " + std::to_string(event.a) + ")" + On(event);
    case Op::GetProperty: {
        const auto id = static_cast<std::int32_t>(event.a);
        const auto type = static_cast<PropertyType>(event.b);
        const char *name = PropertyName(id, type);
        // The number of the type is the index, so this order must stay that of PropertyType: Bool
        // is 0 and gives GetBoolTrackedDeviceProperty.
        static const char *const kTypes[] = {"Bool", "Float", "Int32", "Uint64", "Matrix34", "String"};
        std::string call = std::string("Get") + kTypes[static_cast<int>(type) % kPropertyTypeCount] + "TrackedDeviceProperty(" +
                           std::to_string(id) + (*name ? " " + std::string(name) : "");
        if (type == PropertyType::String) call += ", size " + std::to_string(event.c);
        return call + ")" + On(event);
    }
    case Op::TriggerHapticPulse:
        return "TriggerHapticPulse(" + std::to_string(event.a) + ", " + std::to_string(event.b) + " us)" + On(event);
    case Op::GetHiddenAreaMesh: return "GetHiddenAreaMesh(eye " + std::to_string(event.a) + ")" + On(event);
    case Op::GetMCImage: return "GetMCImage(size " + std::to_string(event.a) + ")" + On(event);
    default: return worker::OpName(event.op) + On(event);
    }
}

// Whether two calls have the same CallWords and ResultWords, by the fields
// those read; the times, frame and thread may differ.
bool SameWords(const worker::Event &one, const worker::Event &other) {
    // These fields come before the shortcut for frames because a frame's result words use a and
    // the flags: while allocations are counted, a frame with 0 and one with 3 must stay apart.
    if (one.op != other.op || one.object != other.object || one.a != other.a || one.flags != other.flags) return false;
    // A frame's b, c and d are its times, which its words leave out.
    if (one.op == Op::RunFrame) return true;
    return one.b == other.b && one.c == other.c && one.d == other.d && one.result == other.result && one.text == other.text &&
           one.bytes == other.bytes;
}

// Each op keeps its answer in fields of its own, so a case here has to agree with how the worker
// fills the event for that op. The "broken" words are added for ops that were given memory to
// write to.
std::string ResultWords(const worker::Event &event) {
    const std::string broken = event.Has(worker::kGuardBroken) ? ", wrote past what it was given" : "";
    switch (event.op) {
    case Op::Load:
        if (event.result != 0) return "loaded";
        // A refused load carries the reason as text in bytes, unless the flag says that the file
        // was replaced.
        return event.Has(worker::kReplaced) ? "refused: the file is no longer the one checked" : "refused: " + Quote(event.bytes);
    case Op::Unload:
        return std::string(event.result != 0 ? "unloaded" : "refused") + (event.Has(worker::kStillMapped) ? ", still mapped" : "");
    case Op::ThreadAttach: return "ended";
    case Op::Factory: {
        std::string words = event.c != 0 ? "an object" : "null";
        // A code the factory did not write is left out, since a 0 in its place would read as
        // success.
        if (event.Has(worker::kReturnCodeWritten)) {
            words += ", return code " + std::to_string(event.b) + " (" + InitCodeName(static_cast<std::int32_t>(event.b)) + ")";
        }
        return words;
    }
    case Op::Init:
    case Op::Activate:
    case Op::SetDisplayId: return InitCodeName(static_cast<std::int32_t>(event.result));
    case Op::GetInterfaceVersions:
        return std::to_string(event.result) + (event.result == 1 ? " name" : " names") +
               (event.Has(worker::kListEnded) ? "" : ", no end within the host's bound");
    case Op::GetTrackedDeviceCount: return std::to_string(event.result);
    case Op::GetTrackedDeviceDriver:
    case Op::FindTrackedDeviceDriver: return Found(event.result);
    // The count in a means something only while allocations were being counted; otherwise "0
    // allocations" would claim a measurement that was not made.
    case Op::RunFrame: return event.Has(worker::kCounting) ? Count(event.a, "allocation", "allocations") : "returned";
    case Op::ShouldBlockStandbyMode:
    case Op::BIsHmdPresent: return BoolWords(event.result, "true", "false");
    case Op::GetComponent:
        // The flags are asked before the packed reference, so a pointer to the device or to a
        // provider is named for what it is.
        if (event.Has(worker::kIsDevice)) return "the device itself";
        if (event.Has(worker::kIsProvider)) return "a provider";
        return Found(event.result);
    case Op::DebugRequest: {
        // With a size of 0 there is no room for an answer, so the words tell just whether the
        // module wrote all the same.
        if (event.a == 0) return event.Has(worker::kGuardBroken) ? "wrote past its buffer" : "no buffer";
        const std::size_t end = event.bytes.find('\0');
        return (end == std::string::npos ? "an answer with no end" : Quote(event.bytes.substr(0, end))) + broken;
    }
    case Op::GetPose: {
        // The buffer starts as zeros and takes at most the size of the struct, so a short event
        // leaves the remaining fields zero and a long one cannot overrun it.
        unsigned char bytes[sizeof(vr::DriverPose_t)] = {};
        std::copy_n(event.bytes.begin(), std::min(event.bytes.size(), sizeof bytes), bytes);
        // The decoded fields keep the flags as bytes; reading a byte such as 2 through a C++ bool
        // would be undefined.
        const PoseFields pose = DecodePose(bytes);
        const std::string name = TrackingResultName(pose.result);
        return "result " + std::to_string(pose.result) + (name.empty() ? "" : " (" + name + ")") + ", valid " +
               BoolWords(pose.poseIsValid.byte, "yes", "no") + ", connected " + BoolWords(pose.deviceIsConnected.byte, "yes", "no") + broken;
    }
    case Op::GetProperty: return PropertyWords(event);
    case Op::GetControllerState: {
        vr::VRControllerState_t state{};
        std::memcpy(&state, event.bytes.data(), std::min(event.bytes.size(), sizeof state));
        char text[96];
        // At its longest this is 73 characters: ten digits for the packet and sixteen for each
        // mask. The 96 bytes hold it with the terminator.
        std::snprintf(text, sizeof text, "packet %u, pressed 0x%llX, touched 0x%llX", state.unPacketNum,
                      static_cast<unsigned long long>(state.ulButtonPressed), static_cast<unsigned long long>(state.ulButtonTouched));
        return text + broken;
    }
    case Op::TriggerHapticPulse: return BoolWords(event.result, "played", "refused");
    case Op::GetHiddenAreaMesh: return Count(static_cast<std::uint64_t>(event.result), "triangle", "triangles") + broken;
    case Op::GetMCImage: return Count(static_cast<std::uint64_t>(event.result), "byte", "bytes") + broken;
    case Op::TrackedDeviceAdded: return event.Has(worker::kRefused) ? "refused: made inside another announcement" : "from the module";
    default: return "returned" + broken;
    }
}

}  // namespace

// Worked out afresh from the statement playing and whether a frame has run, so a log line gets the
// phase that holds when its event arrives.
Phase ReportBuilder::PhaseNow() const { return worker::PhaseOf(statement, framesRun > 0); }

// Output of the module does not come as an event, so the caller gives the frame and the phase;
// neither is taken from the state kept here.
void ReportBuilder::Output(bool standardError, const std::string &text, std::uint32_t frame, Phase phase) {
    OutputLine line;
    line.standardError = standardError;
    line.frame = frame;
    line.phase = phase;
    line.text = text;
    report.moduleOutput.Add(std::move(line));
}

// The limit applies to new ids. An id that already has a record goes on being updated after the
// map is full.
void ReportBuilder::AddPose(const worker::Event &event) {
    const auto objectId = static_cast<std::uint32_t>(event.a);
    auto known = report.poses.find(objectId);
    if (known == report.poses.end()) {
        if (report.poses.size() >= kMostPosedIds) {
            // The count is tested before it is raised, so the note is added once, at the first
            // update left out. What is counted is updates, not ids.
            if (report.poseUpdatesLeftOut++ == 0) {
                report.notes.Add("poses came for more than " + std::to_string(kMostPosedIds) +
                                 " object ids; those for the others are only counted");
            }
            return;
        }
        PoseRecord record;
        // The size is read before the new record goes in, so sizes 0 to 15 get a trail: the first
        // 16 ids. Later ids keep their summary without a path.
        if (report.poses.size() < kMostTrails) record.trail = PoseTrail(kMostTrailPoints);
        known = report.poses.emplace(objectId, std::move(record)).first;
    }
    unsigned char bytes[sizeof(vr::DriverPose_t)] = {};
    std::copy_n(event.bytes.data(), std::min(event.bytes.size(), sizeof bytes), reinterpret_cast<char *>(bytes));
    known->second.Add(event.frame, DecodePose(bytes));
}

// Announcements inside a frame must arrive before the frame's own event, which subtracts the time
// they took. A frame of 5,000,000 ns with an announcement open from 1,000,000 to 3,000,000 ns
// counts as 3000 microseconds.
void ReportBuilder::AddFrameTime(const worker::Event &event) {
    // The host's own answer to an announcement inside the frame is not the module's time.
    if (event.op == Op::TrackedDeviceAdded && event.thread == 0 && event.within == Op::RunFrame) {
        if (event.mark == Mark::Call) announcedAt = event.timeNs;
        // Zero in announcedAt means that none is open, so a return without its call adds nothing.
        // A refused announcement comes as one event and changes nothing here.
        if (event.mark == Mark::Return && announcedAt != 0) {
            hostNs += event.timeNs - announcedAt;
            announcedAt = 0;
        }
        return;
    }
    if (event.op != Op::RunFrame || event.thread != 0) return;
    // The floor of zero keeps the time from going negative when the host's share is larger than
    // the frame's duration.
    const double micros = static_cast<double>(std::max<std::int64_t>(0, event.durationNs - hostNs)) / 1000.0;
    hostNs = 0;
    ++frameCount;
    // The first frame is taken even at 0 microseconds, and on a tie the earlier frame stays. The
    // longest time is kept apart from the list, so thinning the list cannot lose it.
    if (micros > mostFrameUs || frameCount == 1) {
        mostFrameUs = micros;
        mostFrame = event.frame;
    }
    if (frameTimes.size() >= kMostFrameTimes) {
        // Entries 0, 2, 4 and so on move to the front. Each is read from its own place or further
        // on, so nothing is overwritten before it is read; 200000 entries become 100000.
        for (std::size_t at = 0; at < frameTimes.size() / 2; ++at) frameTimes[at] = frameTimes[at * 2];
        frameTimes.resize(frameTimes.size() / 2);
    }
    frameTimes.push_back(micros);
}

// The call opens a record, InsideAnnouncement fills it, and the return moves it to the report.
// Open records are kept by thread, so announcements made on different threads at the same time do
// not mix.
void ReportBuilder::Announcement(const worker::Event &event) {
    if (event.mark == Mark::Whole) {
        // Refused: made from inside another announcement on this thread.
        std::string note = "TrackedDeviceAdded(\"" + event.text + "\") was called from inside " + worker::OpName(event.within) +
                           " during another announcement";
        if (PhaseNow() == Phase::Frames) note += ", frame " + std::to_string(event.frame);
        report.notes.Add(note + "; refused (answered false)");
        return;
    }
    if (event.mark == Mark::Call) {
        DeviceRecord device;
        device.serial = event.text;
        device.announcedInFrame = event.frame;
        device.waited = waiting;
        announcing[event.thread] = std::move(device);
        // Forgets the device of the thread's previous announcement. Otherwise an announcement that
        // finds nothing would still have that one on hand when it closes.
        announcedDevice.erase(event.thread);
        return;
    }
    const auto open = announcing.find(event.thread);
    if (open == announcing.end()) return;
    DeviceRecord device = std::move(open->second);
    announcing.erase(open);
    const auto found = announcedDevice.find(event.thread);
    // An objectId of 0 is read as no Activate seen. The id given earlier is then looked up by the
    // index of the device object, not by the serial.
    if (device.found && device.objectId == 0 && found != announcedDevice.end()) {
        // Announced again: the runtime keeps the id it gave and activates nothing.
        const auto known = activated.find(found->second.index);
        if (known != activated.end()) device.sameAs = known->second;
    }
    // The limit is tested when an announcement closes, so records stand in the order of their
    // returns. The ids of devices left out are still remembered, and a later repeat can be matched
    // to them.
    if (report.devices.size() >= kMostDevices) {
        if (report.devicesLeftOut++ == 0) {
            report.notes.Add("more than " + std::to_string(kMostDevices) + " announcements; the later ones are only counted");
        }
        return;
    }
    report.devices.push_back(std::move(device));
}

// Adds what a returned call showed to the record open on the same thread. Without an open record
// the event changes nothing here.
void ReportBuilder::InsideAnnouncement(const worker::Event &event) {
    const auto open = announcing.find(event.thread);
    if (open == announcing.end() || !Returned(event)) return;
    DeviceRecord &device = open->second;
    switch (event.op) {
    case Op::FindTrackedDeviceDriver: {
        const worker::ObjectRef found = worker::ObjectRef::FromPacked(static_cast<std::uint32_t>(event.result));
        device.found = found.kind == ObjectKind::Device;
        if (device.found) announcedDevice[event.thread] = found;
        break;
    }
    case Op::Activate:
        device.objectId = static_cast<std::uint32_t>(event.a);
        device.activateCode = static_cast<std::int32_t>(event.result);
        // Kept whatever code Activate returned, so a repeat is recognised even after a failed
        // activation.
        activated[event.object.index] = device.objectId;
        break;
    case Op::GetProperty: {
        PropertyReading reading = Reading(event);
        bool replaced = false;
        // A later answer for the same id and type takes the place of the earlier one. After a size
        // query and then a query with a buffer, the record holds the text, at the position of the
        // first query. The same id asked as another type gets an entry of its own.
        for (PropertyReading &known : device.properties) {
            if (known.id == reading.id && known.type == reading.type) {
                known = reading;
                replaced = true;
            }
        }
        if (!replaced) device.properties.push_back(reading);
        // A failed query leaves a class learned earlier as it was.
        if (reading.id == vr::Prop_DeviceClass_Int32 && reading.type == PropertyType::Int32 &&
            reading.error == vr::TrackedProp_Success) {
            device.deviceClass = std::get<std::int32_t>(reading.value);
        }
        break;
    }
    case Op::GetComponent:
        // Requests for other components do not touch the controller reading.
        if (event.text == vr::IVRControllerComponent_Version) {
            device.controller.present = worker::ObjectRef::FromPacked(static_cast<std::uint32_t>(event.result)).kind ==
                                        ObjectKind::Component;
        }
        break;
    case Op::GetControllerState:
        std::memcpy(&device.controller.state, event.bytes.data(), std::min(event.bytes.size(), sizeof device.controller.state));
        break;
    case Op::TriggerHapticPulse:
        device.controller.hapticAxis = static_cast<std::uint32_t>(event.a);
        device.controller.hapticMicroseconds = static_cast<std::uint16_t>(event.b);
        device.controller.hapticPlayed.byte = static_cast<std::uint8_t>(event.result);
        break;
    default: break;
    }
}

// The last call is held back so that equal ones can be counted into it. It is reset even after the
// move, since a moved-from optional still counts as filled; with no statement playing the call is
// dropped.
void ReportBuilder::FlushCall() {
    if (pendingCall && playing) playing->calls.Add(std::move(*pendingCall));
    pendingCall.reset();
}

// The held call goes in first, because FlushCall adds it to the statement that is moved away here.
void ReportBuilder::CloseStatement() {
    FlushCall();
    if (playing) report.statements.Add(std::move(*playing));
    playing.reset();
}

// Folds neighbouring calls with the same words and level into one entry with a count and a frame
// range. Calls A, B, A stay three entries, since just the one held in pendingCall is compared.
void ReportBuilder::StatementCallOf(const worker::Event &event) {
    // The module's own threads call when they will; a statement's calls are the runtime thread's.
    if (event.thread != 0 || !playing) return;
    const bool announcement = event.op == Op::TrackedDeviceAdded;
    if (announcement && event.mark == Mark::Return) {
        // The count starts again at 0 with each statement, so a return whose call came before that
        // must not take it below zero.
        if (openAnnouncements > 0) --openAnnouncements;
        return;
    }
    // An announcement is taken at its call, so that it stands before the calls made inside it.
    // Other ops count if they go to the module and have returned, when their result is known.
    if (!announcement && (worker::DirectionOf(event.op) != worker::Direction::ToModule || !Returned(event))) return;
    // The level has to fit a byte, and past 255 it stays there; 260 would otherwise wrap to 4. A
    // depth of 1 with one announcement open gives level 2.
    const auto level = static_cast<std::uint8_t>(std::min(255, event.depth + openAnnouncements));
    // Raised after the level is taken, so the announcement stands one step above what happens
    // inside it.
    if (announcement && event.mark == Mark::Call) ++openAnnouncements;
    // Comparing the raw fields first saves building the words for a plain repeat.
    if (pendingCall && pendingCall->level == level && SameWords(pendingEvent, event)) {
        ++pendingCall->count;
        pendingCall->lastFrame = event.frame;
        return;
    }
    StatementCall call;
    call.level = level;
    call.op = event.op;
    call.call = CallWords(event);
    call.result = ResultWords(event);
    call.firstFrame = call.lastFrame = event.frame;
    pendingEvent = event;
    // Events that differ can still read the same: two poses with other positions but the same
    // result and flags give the same words. They are folded here, and pendingEvent is already the
    // newer one for the next comparison.
    if (pendingCall && pendingCall->level == call.level && pendingCall->op == call.op && pendingCall->call == call.call &&
        pendingCall->result == call.result) {
        ++pendingCall->count;
        pendingCall->lastFrame = call.lastFrame;
        return;
    }
    FlushCall();
    pendingCall = std::move(call);
}

// The event reaches the open announcement and the statement's calls before the switch changes any
// state. An event belongs to an announcement when it was made directly within one, or at some
// depth on a thread that has one open.
void ReportBuilder::Event(const worker::Event &event) {
    if (event.within == Op::TrackedDeviceAdded || (event.depth > 0 && announcing.count(event.thread) != 0)) {
        InsideAnnouncement(event);
    }
    StatementCallOf(event);
    switch (event.op) {
    case Op::Statement:
        statement = static_cast<worker::StatementOp>(event.b);
        line = static_cast<std::uint32_t>(event.a);
        // The choice holds until the next on-announce statement; each announcement copies it when
        // it opens.
        if (statement == worker::StatementOp::OnAnnounce) waiting = event.text == "on-announce wait";
        // The statement before has to be stored before playing is replaced, or its calls would be
        // lost.
        CloseStatement();
        playing = StatementRecord{};
        playing->line = line;
        playing->text = event.text;
        openAnnouncements = 0;
        break;
    case Op::Factory:
        // A later call for the same interface replaces what an earlier one left, so the record
        // shows the last such call.
        if (!Returned(event) || event.a != 1) break;
        if (event.text == vr::IServerTrackedDeviceProvider_Version || event.text == vr::IClientTrackedDeviceProvider_Version) {
            ProviderRecord &provider = event.text == vr::IServerTrackedDeviceProvider_Version ? report.server : report.client;
            provider.present = event.c != 0;
            provider.wroteReturnCode = event.Has(worker::kReturnCodeWritten);
            provider.returnCode = provider.wroteReturnCode ? static_cast<std::int32_t>(event.b) : 0;
        }
        break;
    case Op::Cleanup:
        if (Returned(event)) {
            // The record of stopping is made at the first stop step seen, whichever that is; Load
            // and Init below change it only if it exists.
            if (!report.stopSeen) report.stopSeen = StopSeen{};
            (event.object.kind == ObjectKind::ServerProvider ? report.stopSeen->serverCleanup : report.stopSeen->clientCleanup) = true;
        }
        break;
    case Op::Load:
        // A module loaded again has not been stopped yet, so the steps seen for the earlier load
        // are cleared.
        if (Returned(event) && event.result != 0 && report.stopSeen) report.stopSeen = StopSeen{};
        break;
    case Op::Init:
        // Init after Cleanup puts that provider back in use, so its cleanup counts as not done
        // until it comes again. The other provider's mark stays.
        if (Returned(event) && report.stopSeen) {
            (event.object.kind == ObjectKind::ServerProvider ? report.stopSeen->serverCleanup : report.stopSeen->clientCleanup) = false;
        }
        if (Returned(event)) {
            (event.object.kind == ObjectKind::ServerProvider ? report.server : report.client).initCode =
                static_cast<std::int32_t>(event.result);
        }
        break;
    case Op::GetInterfaceVersions:
        // The first list that has names is kept, and later calls do not add to it.
        if (Returned(event) && report.interfaceVersions.empty()) {
            report.versionListEnded = event.Has(worker::kListEnded);
            // The names lie one after another, each with its terminator: "A\0B\0" gives A and B. A
            // last piece without a terminator is dropped.
            for (std::size_t at = 0; at < event.bytes.size();) {
                const std::size_t end = event.bytes.find('\0', at);
                if (end == std::string::npos) break;
                report.interfaceVersions.push_back(event.bytes.substr(at, end - at));
                at = end + 1;
            }
        }
        break;
    case Op::RunFrame:
        AddFrameTime(event);
        if (!firstFrameAt) firstFrameAt = event.timeNs;
        ++framesRun;
        // A frame's event carries its start and its duration, so its end is their sum.
        lastFrameAt = event.timeNs + event.durationNs;
        break;
    case Op::Log: {
        LogLine logged{event.frame, PhaseNow(), event.text};
        report.unloadLineReachedSink = report.unloadLineReachedSink || logged.phase == Phase::Unload;
        report.log.Add(std::move(logged));
        break;
    }
    case Op::TrackedDeviceAdded:
        AddFrameTime(event);
        Announcement(event);
        break;
    case Op::TrackedDevicePoseUpdated: AddPose(event); break;
    case Op::Unload:
        if (Returned(event)) {
            if (!report.stopSeen) report.stopSeen = StopSeen{};
            report.stopSeen->unload = true;
            report.unloadAccepted = event.result != 0;
            report.stillResident = event.Has(worker::kStillMapped);
        }
        break;
    case Op::Pace: lastPaceUntil = event.a; break;
    case Op::Note: report.notes.Add(event.text); break;
    default: break;
    }
}

// No further Statement event comes to close the last statement, so that is done here first. The
// stop record is also made if no stop step was seen, so it is set in the finished report.
void ReportBuilder::Finish(const RunOutcome &outcome) {
    CloseStatement();
    if (!report.stopSeen) report.stopSeen = StopSeen{};
    report.framesRun = framesRun;
    // A paced run's time includes the wait after its last frame, as its rate gives it.
    if (firstFrameAt && lastFrameAt) {
        // With the first frame at 1.0 s, the last one ending at 3.0 s and the pace reaching 3.5 s,
        // this gives 2.5. Without a frame the field keeps its initial value.
        report.seconds = static_cast<double>(std::max(*lastFrameAt, lastPaceUntil) - *firstFrameAt) / 1e9;
    }
    FrameTimes &times = report.frameTimes;
    // This counts every frame timed, also those whose times were dropped from the list; the
    // percentiles and bins below come from the times kept.
    times.count = frameCount;
    times.mostUs = mostFrameUs;
    times.mostFrame = mostFrame;
    if (!frameTimes.empty()) {
        // Two ranks, not an order: each is found in place.
        std::vector<double> ranked = frameTimes;
        const auto at = [&](double share) {
            // The share picks an index: with 50 times, 0.99 gives 49, the longest, and 0.5 gives
            // 25, the 26th shortest. The cap keeps the index inside the list.
            const auto nth = ranked.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min(ranked.size() - 1, static_cast<std::size_t>(share * static_cast<double>(ranked.size()))));
            std::nth_element(ranked.begin(), nth, ranked.end());
            return *nth;
        };
        times.p99Us = at(0.99);
        times.p50Us = at(0.5);
        times.bins.assign(kFrameTimeBins, 0);
        for (const double value : frameTimes) {
            // The longest frame has share 1.0 and would land in bin 16, so it is put in the last
            // one, 15. With a longest of 800 microseconds, 400 goes to bin 8. If all times are
            // zero they go to bin 0.
            const double share = mostFrameUs > 0 ? value / mostFrameUs : 0.0;
            ++times.bins[std::min(kFrameTimeBins - 1, static_cast<std::size_t>(share * kFrameTimeBins))];
        }
    }
    report.interrupted = outcome.end == RunEnd::Interrupted || outcome.end == RunEnd::StoppedByForce;
    // For a run that ended otherwise the detail is not made a note; it stays in the outcome, which
    // is stored whole below.
    if (!outcome.detail.empty() && outcome.end == RunEnd::Completed) report.notes.Add(outcome.detail);
    report.outcome = outcome;
}

// Passes over announcements that found nothing and repeats. The pointer leads into the report's
// list, so it holds until another announcement is added; it is null when no device fits.
const DeviceRecord *ReportBuilder::FirstDevice() const {
    for (const DeviceRecord &device : report.devices) {
        if (device.found && !device.sameAs) return &device;
    }
    return nullptr;
}

}  // namespace host::run
