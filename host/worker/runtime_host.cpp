/*
 * Turns what the module calls on the host into events: log lines, announcements and poses are
 * stamped from the run clock and passed to HostEvents. An announcement takes the longest path:
 * under the lock, Announce calls back into the module through Calls to find, activate and question
 * the device, then sends one DeviceRecord. Serve must have set the provider before that, or the
 * device is reported as not found. Poses take the same lock, so those from other threads wait
 * until a running announcement ends.
 */
#include "host/worker/runtime_host.h"

#include <cstring>
#include <string>

#include "host/worker/property_table.h"
#include "runtime/controller_component.h"
#include "runtime/interface_versions.h"

namespace host {

namespace {

// The pulse the host asks the controller for, to show the answer.
constexpr std::uint32_t kHapticAxis = 0;
constexpr std::uint16_t kHapticMicroseconds = 1000;

}  // namespace

void HostLog::Log(const char *pchLogMessage) noexcept {
    // Nothing may be thrown back into the module.
    try {
        // The copy stops at kMostTextBytes, so a text without an end is not read past that bound;
        // null becomes an empty line.
        events.Log(LogLine{clock.CurrentFrame(), clock.CurrentPhase(),
                           pchLogMessage != nullptr ? std::string(pchLogMessage, strnlen(pchLogMessage, worker::kMostTextBytes))
                                                    : std::string()});
    } catch (...) {
    }
}

bool ServerHost::TrackedDeviceAdded(const char *pchDeviceSerialNumber) noexcept {
    try {
        const std::string serial =
            pchDeviceSerialNumber != nullptr ? std::string(pchDeviceSerialNumber, strnlen(pchDeviceSerialNumber, worker::kMostTextBytes))
                                             : std::string();
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        if (announcing) {
            // Only this thread can be here while the flag is up: the others wait on the lock.
            std::string note = "TrackedDeviceAdded(\"" + serial + "\") was called from inside " +
                               worker::CallName(calls.Current()) + " during another announcement";
            if (clock.CurrentPhase() == Phase::Frames) note += ", frame " + std::to_string(clock.CurrentFrame());
            events.Note(note + "; refused (answered false)");
            return false;
        }
        announcing = true;
        // Lowers the flag on every way out, a throw included; left up, it would have each later
        // announcement refused. Declared after the lock, it runs before the lock is released.
        struct Lower {
            bool &flag;
            ~Lower() { flag = false; }
        } lower{announcing};
        Announce(serial.c_str());
    } catch (...) {
    }
    return true;
}

void ServerHost::Announce(const char *serial) {
    DeviceRecord record;
    record.serial = serial;
    record.announcedInFrame = clock.CurrentFrame();
    vr::ITrackedDeviceServerDriver *device =
        provider != nullptr
            ? calls.Run(worker::Call::FindTrackedDeviceDriver, [&] { return provider->FindTrackedDeviceDriver(serial); })
            : nullptr;
    record.found = device != nullptr;
    if (device == nullptr) {
        events.Device(record);
        return;
    }
    // Known by pointer, not by serial: two serials answered with the same device share one id, and
    // the second record carries it in sameAs.
    if (const auto known = activated.find(device); known != activated.end()) {
        // Announced again: the runtime keeps the id it gave and activates nothing.
        record.sameAs = known->second;
        events.Device(record);
        return;
    }
    // Ids start at 1 and are used up even when Activate returns an error. Announcing devices A, B,
    // then A again gives 1, 2, and sameAs 1.
    record.objectId = nextObjectId++;
    activated.emplace(device, record.objectId);
    record.activateCode = calls.Run(worker::Call::Activate, [&] { return device->Activate(record.objectId); });

    for (const PropertyQuery &query : PropertyQueries()) {
        record.properties.push_back(calls.Run(worker::Call::GetProperty, [&] { return ReadProperty(*device, query); }));
        const PropertyReading &reading = record.properties.back();
        // The type is checked along with the id because std::get throws when the value holds
        // another alternative, which would lose the whole record.
        if (query.id == vr::Prop_DeviceClass_Int32 && query.type == PropertyType::Int32 &&
            reading.error == vr::TrackedProp_Success) {
            record.deviceClass = std::get<std::int32_t>(reading.value);
        }
    }

    auto *controller = static_cast<vr::IVRControllerComponent *>(
        calls.Run(worker::Call::GetComponent, [&] { return device->GetComponent(vr::IVRControllerComponent_Version); }));
    record.controller.present = controller != nullptr;
    if (controller != nullptr) {
        record.controller.state = calls.Run(worker::Call::GetControllerState, [&] { return controller->GetControllerState(); });
        record.controller.hapticAxis = kHapticAxis;
        record.controller.hapticMicroseconds = kHapticMicroseconds;
        // Read as the byte the module left, since it may be neither 0 nor 1.
        using Pulse = std::uint8_t (*)(void *, std::uint32_t, std::uint16_t);
        // The object's first word points to its function table; entry 1 is called with the
        // controller passed explicitly as the first argument.
        void **table = *reinterpret_cast<void ***>(controller);
        record.controller.hapticPlayed.byte = calls.Run(worker::Call::TriggerHapticPulse, [&] {
            return reinterpret_cast<Pulse>(table[1])(controller, kHapticAxis, kHapticMicroseconds);
        });
    }
    events.Device(record);
}

void ServerHost::TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) noexcept {
    try {
        // Recursive, so a pose sent from inside Activate on the announcing thread gets through,
        // and reaches events before that device's record.
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        events.Pose(unWhichDevice, clock.CurrentFrame(), newPose);
    } catch (...) {
    }
}

}  // namespace host
