// The report for scripts: the same content as the text, as one JSON document.
#include <nlohmann/json.hpp>

#include "host/report_json.h"

#include "host/names.h"
#include "runtime/interface_versions.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// A bool as JSON's own, or its byte when the module wrote neither 0 nor 1.
Json Byte(BoolByte value) { return value.IsBool() ? Json(value.byte == 1) : Json(value.byte); }

// Number and name travel together, so a script can compare the code while a reader gets the word
// for it.
Json Code(std::int32_t code, const std::string &name) { return Json{{"code", code}, {"name", name}}; }

// Null and 0 mean different things here. A null return_code says the factory wrote none, and a
// null init says Init was not called, while a 0 in either place is a code that was really given.
Json Provider(const char *version, const ProviderRecord &provider) {
    Json out{{"interface", version}, {"present", provider.present}};
    out["return_code"] = provider.wroteReturnCode ? Json(provider.returnCode) : Json(nullptr);
    out["init"] = provider.initCode ? Code(*provider.initCode, InitCodeName(*provider.initCode)) : Json(nullptr);
    return out;
}

// The type must match what the variant holds, since std::get throws on a mismatch. A reading
// therefore has to get its type and its value from the same answer.
Json Value(const PropertyReading &reading) {
    switch (reading.type) {
    case PropertyType::Bool: return Byte(std::get<BoolByte>(reading.value));
    case PropertyType::Float: return std::get<float>(reading.value);
    case PropertyType::Int32: return std::get<std::int32_t>(reading.value);
    case PropertyType::Uint64: return std::get<std::uint64_t>(reading.value);
    case PropertyType::Matrix34: {
        Json rows = Json::array();
        // Each row becomes an array of four numbers, so the whole value is three nested arrays in
        // the row order of the struct.
        for (const auto &row : std::get<vr::HmdMatrix34_t>(reading.value).m) rows.push_back({row[0], row[1], row[2], row[3]});
        return rows;
    }
    case PropertyType::String: return std::get<std::string>(reading.value);
    }
    // Reached when the type is a number outside the enumeration; the value is then null.
    return nullptr;
}

Json Property(const PropertyReading &reading) {
    Json out{{"id", reading.id},
             {"name", reading.name},
             {"type", PropertyTypeName(reading.type)},
             {"value", Value(reading)}};
    // Size and meaning are left out when they do not apply, so a script has to test for the key.
    // The error keys are present for every property.
    if (reading.type == PropertyType::String) out["size"] = reading.stringSize;
    if (const std::string meaning = PropertyMeaning(reading); !meaning.empty()) out["meaning"] = meaning;
    // The sentinel -1 would look like a code from the module, so it becomes null. The error_name
    // beside it is made from the same number either way.
    out["error"] = reading.error == kErrorNotWritten ? Json(nullptr) : Json(reading.error);
    out["error_name"] = PropertyErrorName(reading.error);
    return out;
}

// Without the component the state and pulse fields hold nothing but their initial values, so the
// object stops after "present" rather than showing zeros as if they had been read.
Json Controller(const ControllerReading &controller) {
    Json out{{"component", vr::IVRControllerComponent_Version}, {"present", controller.present}};
    if (!controller.present) return out;
    Json axes = Json::array();
    // Two numbers in braces make an array [x, y]; the library makes an object from braces only
    // when the elements are pairs that start with a string.
    for (const vr::VRControllerAxis_t &axis : controller.state.rAxis) axes.push_back({axis.x, axis.y});
    out["state"] = {{"packet", controller.state.unPacketNum},
                    {"buttons_pressed", controller.state.ulButtonPressed},
                    {"buttons_touched", controller.state.ulButtonTouched},
                    {"axes", axes}};
    out["haptic_pulse"] = {{"axis", controller.hapticAxis},
                           {"duration_us", controller.hapticMicroseconds},
                           {"played", Byte(controller.hapticPlayed)}};
    return out;
}

// The object grows with how far the announcement got: three keys when no device was found, one
// more when it repeats an earlier device, and the full set otherwise.
Json Device(const DeviceRecord &device) {
    Json out{{"serial", device.serial}, {"announced_in_frame", device.announcedInFrame}, {"found", device.found}};
    if (!device.found) return out;
    // A repeat refers to the earlier device by its object id and has no activation or properties
    // of its own to show.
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

Json Quaternion(const vr::HmdQuaternion_t &q) { return Json{{"w", q.w}, {"x", q.x}, {"y", q.y}, {"z", q.z}}; }

// The id comes in as a parameter because it is the key of the poses map and the record does not
// hold it. Of the poses themselves just the latest is written; the others show in the counts and
// frame numbers.
Json Pose(std::uint32_t objectId, const PoseRecord &record) {
    const PoseFields &pose = record.latest;
    return Json{{"object_id", objectId},
                {"updates", record.updates},
                {"first_frame", record.firstFrame},
                {"last_frame", record.lastFrame},
                {"most_in_one_frame", record.mostInOneFrame},
                {"latest",
                 {{"position", {pose.vecPosition[0], pose.vecPosition[1], pose.vecPosition[2]}},
                  {"rotation", Quaternion(pose.qRotation)},
                  {"result", Code(pose.result, TrackingResultName(pose.result))},
                  {"valid", Byte(pose.poseIsValid)},
                  {"connected", Byte(pose.deviceIsConnected)},
                  {"will_drift_in_yaw", Byte(pose.willDriftInYaw)},
                  {"should_apply_head_model", Byte(pose.shouldApplyHeadModel)},
                  {"time_offset", pose.poseTimeOffset}}}};
}

}  // namespace

// The ordered JSON type writes keys in the order they are first assigned, so the order of the
// statements below is the order of the document.
std::string JsonReport(const Report &report) {
    Json out;
    out["module"] = {{"path", report.modulePath}, {"exports", report.exports}};
    out["providers"] = {{"server", Provider(vr::IServerTrackedDeviceProvider_Version, report.server)},
                        {"client", Provider(vr::IClientTrackedDeviceProvider_Version, report.client)}};
    out["interface_versions"] = report.interfaceVersions;
    out["interface_version_list_ended"] = report.versionListEnded;
    // Starting from an array makes an empty log come out as []; a plain Json with nothing pushed
    // would be null. The same holds for devices and poses.
    Json log = Json::array();
    report.log.ForEach([&](const LogLine &line) {
        log.push_back({{"frame", line.frame}, {"phase", PhaseName(line.phase)}, {"text", line.text}});
    });
    out["log"] = log;
    Json devices = Json::array();
    for (const DeviceRecord &device : report.devices) devices.push_back(Device(device));
    out["devices"] = devices;
    Json poses = Json::array();
    for (const auto &[objectId, record] : report.poses) poses.push_back(Pose(objectId, record));
    out["poses"] = poses;
    // "unloaded" needs both answers: an unload that was accepted while the module stayed resident
    // gives unloaded false and still_resident true.
    out["unload"] = {{"cleanup", report.client.present ? Json::array({"server", "client"}) : Json::array({"server"})},
                     {"unloaded", report.unloadAccepted && !report.stillResident},
                     {"still_resident", report.stillResident},
                     {"unload_line_reached_sink", report.unloadLineReachedSink}};
    out["run"] = {{"frames_requested", report.framesRequested},
                  {"frames_run", report.framesRun},
                  {"hz", report.hz ? Json(*report.hz) : Json(nullptr)},
                  {"seconds", report.seconds},
                  {"interrupted", report.interrupted}};
    // The module's texts need not be UTF-8; a bad byte must not end the report.
    return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace host
