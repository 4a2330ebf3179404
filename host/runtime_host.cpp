/*
 * Receives the calls a module makes into the host and turns them into records for the report.
 * HostLog stores log lines under a mutex; ServerHost answers an announcement by looking the device
 * up through the provider, activating it and reading its properties and controller, and it tallies
 * pose updates by object id. Records are stamped from the shared RunClock. Serve has to come
 * before the first announcement, or the device is recorded as not found.
 */
#include "host/runtime_host.h"

#include <cstring>
#include <string>

#include "host/property_table.h"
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
        // Built before the lock is taken, so the text is copied outside it and just the append is
        // guarded.
        LogLine line{clock.CurrentFrame(), clock.CurrentPhase(), pchLogMessage != nullptr ? pchLogMessage : ""};
        const std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
    } catch (...) {
    }
}

std::vector<LogLine> HostLog::Lines() const {
    // The copy is made under the lock, so the caller can go through it while the module keeps
    // logging.
    const std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

bool ServerHost::TrackedDeviceAdded(const char *pchDeviceSerialNumber) noexcept {
    try {
        Announce(pchDeviceSerialNumber != nullptr ? pchDeviceSerialNumber : "");
    } catch (...) {
    }
    // True even for a device that was not found; what really happened is in its DeviceRecord.
    return true;
}

void ServerHost::Announce(const char *serial) {
    DeviceRecord record;
    record.serial = serial;
    record.announcedInFrame = clock.CurrentFrame();
    vr::ITrackedDeviceServerDriver *device = provider != nullptr ? provider->FindTrackedDeviceDriver(serial) : nullptr;
    record.found = device != nullptr;
    if (device == nullptr) {
        devices.push_back(std::move(record));
        return;
    }
    if (const auto known = activated.find(device); known != activated.end()) {
        // Announced again: the runtime keeps the id it gave and activates nothing.
        record.sameAs = known->second;
        devices.push_back(std::move(record));
        return;
    }
    record.objectId = nextObjectId++;
    // Entered before Activate runs, so a module that announces the same device again from inside
    // Activate is recorded as a repeat and not activated twice.
    activated.emplace(device, record.objectId);
    record.activateCode = device->Activate(record.objectId);

    // Properties are read whatever code Activate returned.
    for (const PropertyQuery &query : PropertyQueries()) {
        record.properties.push_back(ReadProperty(*device, query));
        const PropertyReading &reading = record.properties.back();
        // These checks come before std::get, which throws if the variant holds another type.
        if (query.id == vr::Prop_DeviceClass_Int32 && query.type == PropertyType::Int32 &&
            reading.error == vr::TrackedProp_Success) {
            record.deviceClass = std::get<std::int32_t>(reading.value);
        }
    }

    auto *controller = static_cast<vr::IVRControllerComponent *>(device->GetComponent(vr::IVRControllerComponent_Version));
    record.controller.present = controller != nullptr;
    if (controller != nullptr) {
        record.controller.state = controller->GetControllerState();
        record.controller.hapticAxis = kHapticAxis;
        record.controller.hapticMicroseconds = kHapticMicroseconds;
        // Read as the byte the module left, since it may be neither 0 nor 1.
        using Pulse = std::uint8_t (*)(void *, std::uint32_t, std::uint16_t);
        // Calls the method through the object's virtual table by position, so index 1 depends on
        // the order of the virtual methods in IVRControllerComponent.
        void **table = *reinterpret_cast<void ***>(controller);
        record.controller.hapticPlayed.byte =
            reinterpret_cast<Pulse>(table[1])(controller, kHapticAxis, kHapticMicroseconds);
    }
    devices.push_back(std::move(record));
}

void ServerHost::TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) noexcept {
    try {
        const std::uint32_t frame = clock.CurrentFrame();
        // Creates the record on first use, even for an id no device was given.
        PoseRecord &record = poses[unWhichDevice];
        if (record.updates == 0) record.firstFrame = frame;
        // Updates in frames 3, 3 and 4 end with updates 3, inLastFrame 1 and mostInOneFrame 2.
        if (record.updates == 0 || frame != record.lastFrame) record.inLastFrame = 0;
        ++record.updates;
        ++record.inLastFrame;
        if (record.inLastFrame > record.mostInOneFrame) record.mostInOneFrame = record.inLastFrame;
        record.lastFrame = frame;
        unsigned char bytes[sizeof(vr::DriverPose_t)];
        std::memcpy(bytes, &newPose, sizeof bytes);
        record.latest = DecodePose(bytes);
    } catch (...) {
    }
}

const DeviceRecord *ServerHost::FirstActive() const {
    // The pointer goes into devices, so a later announcement may invalidate it.
    for (const DeviceRecord &device : devices) {
        if (device.found && !device.sameAs) return &device;
    }
    return nullptr;
}

}  // namespace host
