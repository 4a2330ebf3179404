// A server host that records, in order, what the module called on it, and
// can run the runtime's reaction (lookups, activation) from inside the
// announcement, as the runtime does.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/server_driver_host.h"

// The fields that belong to the other kind stay empty or zero, so two calls of one kind compare by
// what they carry.
struct HostCall {
    enum class Kind { DeviceAdded, PoseUpdated };
    Kind kind;
    std::string serial;       // DeviceAdded
    std::uint32_t objectId;   // PoseUpdated
    vr::DriverPose_t pose;    // PoseUpdated

    // The pose is compared as bytes, so 0.0 and -0.0 count as different.
    bool operator==(const HostCall &other) const {
        return kind == other.kind && serial == other.serial && objectId == other.objectId &&
               std::memcmp(&pose, &other.pose, sizeof pose) == 0;
    }
};

inline std::ostream &operator<<(std::ostream &out, const HostCall &call) {
    if (call.kind == HostCall::Kind::DeviceAdded) return out << "TrackedDeviceAdded(\"" << call.serial << "\")";
    return out << "TrackedDevicePoseUpdated(" << call.objectId << ", pose)";
}

class RecordingHost final : public vr::IServerDriverHost {
public:
    bool TrackedDeviceAdded(const char *pchDeviceSerialNumber) override {
        // Recorded before the reaction runs, so calls made from inside it follow the announcement
        // in the list.
        calls.push_back(HostCall{HostCall::Kind::DeviceAdded, pchDeviceSerialNumber, 0, {}});
        if (onDeviceAdded) onDeviceAdded(pchDeviceSerialNumber);
        // Read after the reaction, which can therefore still change the answer.
        return deviceAddedAnswer;
    }

    void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) override {
        // The pose is copied, as the reference need not outlive the call.
        calls.push_back(HostCall{HostCall::Kind::PoseUpdated, {}, unWhichDevice, newPose});
    }

    std::size_t Count(HostCall::Kind kind) const {
        std::size_t n = 0;
        for (const HostCall &call : calls) n += call.kind == kind ? 1 : 0;
        return n;
    }

    std::vector<HostCall> calls;
    bool deviceAddedAnswer = true;
    // Empty by default, which leaves the announcement without a reaction.
    std::function<void(const char *serial)> onDeviceAdded;
};
