#include "host/worker/protocol.h"

#include "host/worker/property_table.h"
#include "host/common/text_escape.h"

namespace host::worker {

const char *CallName(Call call) {
    switch (call) {
    case Call::None: return "";
    case Call::Load: return "the module's load";
    case Call::Factory: return "HmdDriverFactory";
    case Call::ServerInit: return "Init of the server provider";
    case Call::ClientInit: return "Init of the client provider";
    case Call::GetInterfaceVersions: return "GetInterfaceVersions";
    case Call::RunFrame: return "RunFrame";
    case Call::FindTrackedDeviceDriver: return "FindTrackedDeviceDriver";
    case Call::Activate: return "Activate";
    case Call::GetProperty: return "a property query";
    case Call::GetComponent: return "GetComponent";
    case Call::GetControllerState: return "GetControllerState";
    case Call::TriggerHapticPulse: return "TriggerHapticPulse";
    case Call::ServerCleanup: return "Cleanup of the server provider";
    case Call::ClientCleanup: return "Cleanup of the client provider";
    case Call::Unload: return "the module's unload";
    case Call::Deactivate: return "Deactivate";
    case Call::GetPose: return "GetPose";
    case Call::GetTrackedDeviceCount: return "GetTrackedDeviceCount";
    case Call::GetTrackedDeviceDriver: return "GetTrackedDeviceDriver";
    case Call::ClientQuery: return "a client provider query";
    }
    return "";
}

void PutDevice(Writer &out, const DeviceRecord &device) {
    out.Text(device.serial).U32(device.announcedInFrame).U8(device.found ? 1 : 0);
    out.U8(device.sameAs ? 1 : 0).U32(device.sameAs.value_or(0));
    out.U32(device.objectId).I32(device.activateCode);
    out.U8(device.deviceClass ? 1 : 0).I32(device.deviceClass.value_or(0));
    out.U32(static_cast<std::uint32_t>(device.properties.size()));
    for (const PropertyReading &reading : device.properties) {
        out.U32(reading.stringSize).I32(reading.error);
        switch (reading.type) {
        case PropertyType::Bool: out.U8(std::get<BoolByte>(reading.value).byte); break;
        case PropertyType::Float: {
            const float value = std::get<float>(reading.value);
            out.Raw(&value, sizeof value);
            break;
        }
        case PropertyType::Int32: out.I32(std::get<std::int32_t>(reading.value)); break;
        case PropertyType::Uint64: out.U64(std::get<std::uint64_t>(reading.value)); break;
        case PropertyType::Matrix34: {
            const auto &value = std::get<vr::HmdMatrix34_t>(reading.value);
            out.Raw(&value, sizeof value);
            break;
        }
        case PropertyType::String: out.Text(std::get<std::string>(reading.value)); break;
        }
    }
    const ControllerReading &controller = device.controller;
    out.U8(controller.present ? 1 : 0).Raw(&controller.state, sizeof controller.state);
    out.U32(controller.hapticAxis).U32(controller.hapticMicroseconds).U8(controller.hapticPlayed.byte);
}

bool GetDevice(Reader &in, DeviceRecord &device) {
    device.serial = in.Text();
    device.announcedInFrame = in.U32();
    device.found = in.U8() != 0;
    const bool sameAs = in.U8() != 0;
    const std::uint32_t sameAsId = in.U32();
    if (sameAs) device.sameAs = sameAsId;
    device.objectId = in.U32();
    device.activateCode = in.I32();
    const bool hasClass = in.U8() != 0;
    const std::int32_t deviceClass = in.I32();
    if (hasClass) device.deviceClass = deviceClass;
    // The readings come in the order of the host's own queries.
    const std::vector<PropertyQuery> &queries = PropertyQueries();
    const std::uint32_t count = in.U32();
    if (!in.Ok() || count > queries.size()) return false;
    device.properties.clear();
    for (std::uint32_t index = 0; index < count; ++index) {
        const PropertyQuery &query = queries[index];
        PropertyReading reading{query.id, query.name, query.type, BoolByte{}, 0, kErrorNotWritten};
        reading.stringSize = in.U32();
        reading.error = in.I32();
        switch (query.type) {
        case PropertyType::Bool: reading.value = BoolByte{in.U8()}; break;
        case PropertyType::Float: {
            float value = 0;
            in.Raw(&value, sizeof value);
            reading.value = value;
            break;
        }
        case PropertyType::Int32: reading.value = in.I32(); break;
        case PropertyType::Uint64: reading.value = in.U64(); break;
        case PropertyType::Matrix34: {
            vr::HmdMatrix34_t value{};
            in.Raw(&value, sizeof value);
            reading.value = value;
            break;
        }
        case PropertyType::String: reading.value = in.Text(); break;
        }
        device.properties.push_back(std::move(reading));
    }
    ControllerReading &controller = device.controller;
    controller.present = in.U8() != 0;
    in.Raw(&controller.state, sizeof controller.state);
    controller.hapticAxis = in.U32();
    controller.hapticMicroseconds = static_cast<std::uint16_t>(in.U32());
    controller.hapticPlayed.byte = in.U8();
    return in.Ok();
}

std::string Hex(const std::string &bytes) { return bytes.empty() ? "-" : HexBytes(bytes); }

std::optional<std::string> Unhex(const std::string &text) {
    if (text == "-") return std::string();
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int high = digit(text[at]);
        const int low = digit(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

}  // namespace host::worker
