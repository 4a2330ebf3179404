// The report for scripts: the same content as the text, as one JSON document.
#include <array>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/render/report_json.h"

#include "host/render/json_text.h"

#include "host/common/names.h"
#include "host/supervisor/outcome.h"
#include "host/common/text_escape.h"
#include "runtime/interface_versions.h"
#include "zendrel_version.h"

namespace host {

namespace {

// How many lines came and where the left-out ones were: after the first `kept_first`.
template <typename Line>
Json Counts(const BoundedLines<Line> &lines) {
    // The kept lines are written elsewhere as one unbroken list, so these counts are the only sign
    // of a gap in it. A left_out of 0 means that the list is whole.
    return Json{{"total", lines.Total()},
                {"kept_first", lines.First().size()},
                {"left_out", lines.LeftOut()},
                {"kept_last", lines.Last().size()}};
}

// A completed run gets only how and exit_code. Each other end adds the line, call, phase and
// frame, then the keys that belong to its kind, so a reader should look at how before expecting
// any of them.
Json End(const RunOutcome &outcome) {
    Json out{{"how", EndName(outcome.end)}, {"exit_code", static_cast<int>(ExitCodeFor(outcome))}};
    if (outcome.end == RunEnd::Completed) return out;
    out["line"] = DescribeEnd(outcome);
    PutText(out, "call", outcome.call);
    out["phase"] = PhaseName(outcome.phase);
    out["frame"] = outcome.frame;
    switch (outcome.end) {
    // Already returned above; listed because the switch has no default, which lets a compiler warn
    // when a new RunEnd is not handled here.
    case RunEnd::Completed: break;
    case RunEnd::Interrupted:
    case RunEnd::StoppedByForce: out["signal"] = outcome.signal; break;
    case RunEnd::Crashed:
        // A crash carries one of the two keys: a signal of 0 means that none was recorded, and the
        // exception code is given instead.
        if (outcome.signal != 0) {
            out["signal"] = outcome.signal;
        } else {
            out["exception_code"] = outcome.exceptionCode;
        }
        break;
    case RunEnd::TimedOut: out["timeout_seconds"] = Number(outcome.timeoutSeconds); break;
    case RunEnd::ModuleExited: out["exit_status"] = outcome.exitStatus; break;
    case RunEnd::ExceptionEscaped:
        PutText(out, "exception_type", outcome.exceptionType);
        PutText(out, "exception_what", outcome.exceptionWhat);
        break;
    case RunEnd::KilledFromOutside: out["signal"] = outcome.signal; break;
    case RunEnd::StoppedFromOutside: out["timeout_seconds"] = Number(outcome.timeoutSeconds); break;
    case RunEnd::MemoryLimit: out["memory_limit"] = outcome.memoryLimit; break;
    case RunEnd::StreamForged: PutText(out, "record", outcome.detail); break;
    case RunEnd::CannotRun:
    // These two have no details beyond the common keys; the line describes them.
    case RunEnd::WorkerFailed: break;
    }
    return out;
}

// A bool as JSON's own, or its byte when the module wrote neither 0 nor 1.
Json Byte(BoolByte value) { return value.IsBool() ? Json(value.byte == 1) : Json(value.byte); }

// The number is for comparing and the name for reading; both stay together wherever a code is
// reported.
Json Code(std::int32_t code, const std::string &name) { return Json{{"code", code}, {"name", name}}; }

Json Provider(const char *version, const ProviderRecord &provider) {
    Json out{{"interface", version}, {"present", provider.present}};
    // Null says that the module left the return code unwritten, which a plain 0 could not be told
    // apart from.
    out["return_code"] = provider.wroteReturnCode ? Json(provider.returnCode) : Json(nullptr);
    // Null here means that no init result was recorded, while an init that returned 0 still
    // appears as a code with its name.
    out["init"] = provider.initCode ? Code(*provider.initCode, InitCodeName(*provider.initCode)) : Json(nullptr);
    return out;
}

// The variant must hold the alternative that reading.type names; std::get throws
// std::bad_variant_access when the two disagree. A new property type needs a case here, or its
// value comes out as null.
Json Value(const PropertyReading &reading) {
    switch (reading.type) {
    case PropertyType::Bool: return Byte(std::get<BoolByte>(reading.value));
    case PropertyType::Float: return Number(std::get<float>(reading.value));
    case PropertyType::Int32: return std::get<std::int32_t>(reading.value);
    case PropertyType::Uint64: return std::get<std::uint64_t>(reading.value);
    case PropertyType::Matrix34: {
        Json rows = Json::array();
        // The matrix becomes three lists of four numbers, row by row, so the element at row 1,
        // column 3 is value[1][3].
        for (const auto &row : std::get<vr::HmdMatrix34_t>(reading.value).m) {
            rows.push_back({Number(row[0]), Number(row[1]), Number(row[2]), Number(row[3])});
        }
        return rows;
    }
    case PropertyType::String: break;  // put as text by Property
    }
    // For a string this null only reserves the place of the value key, which Property then fills.
    return nullptr;
}

const char *FitName(StringFit fit) {
    switch (fit) {
    case StringFit::Agrees: return "agrees";
    case StringFit::NoTerminator: return "no_terminator";
    case StringFit::SizePastText: return "size_past_text";
    }
    // Reached only by a value outside the enum, since each named case returns above.
    return "?";
}

Json Property(const PropertyReading &reading) {
    Json out{{"id", reading.id},
             {"name", reading.name},
             {"type", PropertyTypeName(reading.type)},
             {"value", Value(reading)}};
    // The value key already exists as null, and ordered_json keeps a key where it was first put,
    // so the text replaces it right after type. For bytes that are not UTF-8, value_hex follows
    // error-free keys only in order of insertion: after value and before size.
    if (reading.type == PropertyType::String) {
        PutText(out, "value", std::get<std::string>(reading.value));
        out["size"] = reading.stringSize;
        out["size_fit"] = FitName(reading.fit);
    }
    if (const std::string meaning = ReadingMeaning(reading); !meaning.empty()) out["meaning"] = meaning;
    // kErrorNotWritten is the host's mark for an error the module did not set, so its number is
    // not shown as if the module had given it. The name below is still looked up from the same
    // value.
    out["error"] = reading.error == kErrorNotWritten ? Json(nullptr) : Json(reading.error);
    out["error_name"] = PropertyErrorName(reading.error);
    return out;
}

Json Controller(const ControllerReading &controller) {
    Json out{{"component", vr::IVRControllerComponent_Version}, {"present", controller.present}};
    // Without the component there is no state or pulse to report, so both keys are absent rather
    // than filled with zeros.
    if (!controller.present) return out;
    Json axes = Json::array();
    for (const vr::VRControllerAxis_t &axis : controller.state.rAxis) axes.push_back({Number(axis.x), Number(axis.y)});
    out["state"] = {{"packet", controller.state.unPacketNum},
                    {"buttons_pressed", controller.state.ulButtonPressed},
                    {"buttons_touched", controller.state.ulButtonTouched},
                    {"axes", axes}};
    out["haptic_pulse"] = {{"axis", controller.hapticAxis},
                           {"duration_us", controller.hapticMicroseconds},
                           {"played", Byte(controller.hapticPlayed)}};
    return out;
}

// The keys grow with what is known. A device that was not found stops after found and waited, one
// that repeats another object stops after same_as_object_id, and only the rest carry a class, an
// activation, properties and a controller.
Json Device(const DeviceRecord &device) {
    Json out;
    PutText(out, "serial", device.serial);
    out["announced_in_frame"] = device.announcedInFrame;
    out["found"] = device.found;
    // Written only when true; a reader should take a missing key as false.
    if (device.waited) out["waited"] = true;
    if (!device.found) return out;
    // The details stand under the device with that object id, so they are not repeated here.
    if (device.sameAs) {
        out["same_as_object_id"] = *device.sameAs;
        return out;
    }
    out["object_id"] = device.objectId;
    out["class"] = device.deviceClass ? Json(*device.deviceClass) : Json(nullptr);
    out["activate"] = Code(device.activateCode, InitCodeName(device.activateCode));
    Json properties = Json::array();
    for (const PropertyReading &reading : device.properties) properties.push_back(Property(reading));
    out["properties"] = properties;
    out["controller"] = Controller(device.controller);
    return out;
}

// A field of numbers: one, x y z as a list, w x y z as an object.
Json Numbers(const double *values, std::size_t count) {
    // The count picks the shape: 1 gives a bare number, 3 a list, and any other count an object
    // keyed by kQuaternionParts. The count must therefore not exceed the number of names there,
    // and values must point at that many doubles.
    if (count == 1) return Number(values[0]);
    if (count == 3) return Json::array({Number(values[0]), Number(values[1]), Number(values[2])});
    Json out = Json::object();
    for (std::size_t part = 0; part < count; ++part) out[kQuaternionParts[part]] = Number(values[part]);
    return out;
}

// With no number in the range, least and most hold nothing meaningful and are written as null.
// That keeps an update stream of nothing but NaN from showing a made-up range.
Json Range(const NumberRange &range) {
    Json out{{"least", range.numbers > 0 ? Number(range.least) : Json(nullptr)},
             {"most", range.numbers > 0 ? Number(range.most) : Json(nullptr)}};
    out["nan"] = range.nans;
    return out;
}

// Walks kPoseFields with two cursors, one into the flat numbers and one into the flags, and fills
// latest and ranges side by side under the same keys. The order of the fields must match the order
// in which PoseNumbers and PoseFlags give their values, or values land under the wrong names.
Json Pose(std::uint32_t objectId, const PoseRecord &record) {
    const PoseFields &pose = record.latest;
    const std::array<double, kPoseNumbers> numbers = PoseNumbers(pose);
    const std::array<BoolByte, kPoseFlags> flags = PoseFlags(pose);
    Json latest = Json::object();
    Json ranges = Json::object();
    std::size_t number = 0;
    std::size_t flag = 0;
    for (const PoseFieldName &field : kPoseFields) {
        if (field.numbers == 1) {
            latest[field.key] = Number(numbers[number]);
            ranges[field.key] = Range(record.ranges.numbers[number]);
        } else if (field.numbers > 1) {
            latest[field.key] = Numbers(&numbers[number], field.numbers);
            Json parts = Json::object();
            for (std::size_t part = 0; part < field.numbers; ++part) {
                // PartNames must give names for each field of more than one number, as its result
                // is indexed here without a check for null.
                parts[PartNames(field.numbers)[part]] = Range(record.ranges.numbers[number + part]);
            }
            // A field that counts no numbers is either the result, known by its key, or else a
            // flag. A new field of that kind under another key would be read as a flag and move
            // the flag cursor on.
            ranges[field.key] = parts;
        } else if (std::string_view(field.key) == "result") {
            latest[field.key] = Code(pose.result, TrackingResultName(pose.result));
            ranges[field.key] = {{"least", record.ranges.resultLeast}, {"most", record.ranges.resultMost}};
        } else {
            latest[field.key] = Byte(flags[flag]);
            // A flag's range is a list of bytes instead of a least and a most, so a byte other
            // than 0 and 1 stays visible by itself.
            Json bytes = Json::array();
            for (const std::uint8_t byte : record.ranges.flags[flag].Bytes()) bytes.push_back(byte);
            ranges[field.key] = {{"bytes", bytes}};
            ++flag;
        }
        // With the cursor at 1, a field of 4 numbers moves it to 5; the result and the flags count
        // 0 and leave it where it is.
        number += field.numbers;
    }
    return Json{{"object_id", objectId},
                {"updates", record.updates},
                {"first_frame", record.firstFrame},
                {"last_frame", record.lastFrame},
                {"most_in_one_frame", record.mostInOneFrame},
                {"latest", latest},
                {"ranges", ranges}};
}

Json Times(const FrameTimes &times) {
    return Json{{"count", times.count},
                {"p50_us", Number(times.p50Us)},
                {"p99_us", Number(times.p99Us)},
                {"max_us", Number(times.mostUs)},
                {"max_frame", times.mostFrame},
                {"bins", times.bins}};
}

// Bounded on two levels: the list of statements and each statement's list of calls can both have
// lines left out. Each statement therefore carries calls_counts of its own, and the caller adds
// the counts for the statements.
Json Statements(const Report &report) {
    Json statements = Json::array();
    report.statements.ForEach([&](const StatementRecord &statement) {
        Json entry{{"line", statement.line}};
        PutText(entry, "text", statement.text);
        Json calls = Json::array();
        statement.calls.ForEach([&](const StatementCall &call) {
            Json each{{"level", call.level}};
            PutText(each, "call", call.call);
            PutText(each, "result", call.result);
            each["count"] = call.count;
            each["first_frame"] = call.firstFrame;
            each["last_frame"] = call.lastFrame;
            calls.push_back(std::move(each));
        });
        entry["calls"] = std::move(calls);
        entry["calls_counts"] = Counts(statement.calls);
        statements.push_back(std::move(entry));
    });
    return statements;
}

}  // namespace

// Keys appear in the document in the order they are put here, because Json is an ordered_json.
// Text that came from the module goes through PutText or PutTexts, which keep its exact bytes
// beside it when they are not UTF-8.
std::string JsonReport(const Report &report) {
    Json out;
    // First, so that a reader knows what it reads before anything else.
    out["format"] = kRunFormat;
    out["version"] = kZendrelVersion;
    Json module = Json::object();
    PutText(module, "path", report.modulePath);
    PutTexts(module, "exports", report.exports);
    out["module"] = module;
    out["providers"] = {{"server", Provider(vr::IServerTrackedDeviceProvider_Version, report.server)},
                        {"client", Provider(vr::IClientTrackedDeviceProvider_Version, report.client)}};
    PutTexts(out, "interface_versions", report.interfaceVersions);
    out["interface_version_list_ended"] = report.versionListEnded;
    Json log = Json::array();
    report.log.ForEach([&](const LogLine &line) {
        Json entry{{"frame", line.frame}, {"phase", PhaseName(line.phase)}};
        PutText(entry, "text", line.text);
        log.push_back(std::move(entry));
    });
    out["log"] = std::move(log);
    out["log_counts"] = Counts(report.log);
    Json output = Json::array();
    report.moduleOutput.ForEach([&](const OutputLine &line) {
        Json entry{{"stream", line.standardError ? "stderr" : "stdout"},
                   {"frame", line.frame},
                   {"phase", PhaseName(line.phase)}};
        PutText(entry, "text", line.text);
        output.push_back(std::move(entry));
    });
    out["module_output"] = std::move(output);
    out["module_output_counts"] = Counts(report.moduleOutput);
    // Gathered into one vector first, because PutTexts needs the whole list at once to make
    // notes_hex match it entry by entry.
    std::vector<std::string> notes;
    report.notes.ForEach([&](const std::string &note) { notes.push_back(note); });
    PutTexts(out, "notes", notes);
    out["notes_counts"] = Counts(report.notes);
    Json devices = Json::array();
    for (const DeviceRecord &device : report.devices) devices.push_back(Device(device));
    out["devices"] = devices;
    Json poses = Json::array();
    for (const auto &[objectId, record] : report.poses) poses.push_back(Pose(objectId, record));
    out["poses"] = poses;
    Json cleanup = Json::array();
    // What was seen during the stop comes first, and lists each side by itself. Without such a
    // record the list is derived from the outcome: server, plus client when that provider is
    // present. If the outcome did not reach cleanup, the list stays empty.
    if (CleanupReached(report.outcome) && report.stopSeen) {
        if (report.stopSeen->serverCleanup) cleanup.push_back("server");
        if (report.stopSeen->clientCleanup) cleanup.push_back("client");
    } else if (CleanupReached(report.outcome)) {
        cleanup = report.client.present ? Json::array({"server", "client"}) : Json::array({"server"});
    }
    out["statements"] = Statements(report);
    out["statements_counts"] = Counts(report.statements);
    out["statements_not_played"] = report.statementsNotPlayed;
    out["unload"] = {{"cleanup", cleanup},
                     {"unloaded", report.unloadAccepted && !report.stillResident},
                     {"still_resident", report.stillResident},
                     {"unload_line_reached_sink", report.unloadLineReachedSink}};
    out["run"] = {{"frames_requested", report.framesRequested},
                  {"frames_run", report.framesRun},
                  {"hz", report.hz ? Number(*report.hz) : Json(nullptr)},
                  {"seconds", Number(report.seconds)},
                  {"interrupted", report.interrupted},
                  {"frame_times", Times(report.frameTimes)}};
    out["end"] = End(report.outcome);
    return Dumped(out);
}

}  // namespace host
