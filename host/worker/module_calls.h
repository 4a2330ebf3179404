// The runtime's calls into a loaded module, each made the way the runtime
// makes it and recorded with what it was given and what came back: records
// and buffers cross with guard bytes around them, so that a write past them
// is seen, and a bool comes back as the byte the module left.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/common/names.h"
#include "host/platform/loaded_module.h"
#include "host/worker/calls.h"
#include "host/worker/job.h"
#include "runtime/client_tracked_device_provider.h"
#include "runtime/controller_component.h"
#include "runtime/driver_factory.h"
#include "runtime/server_tracked_device_provider.h"
#include "runtime/tracked_device_server_driver.h"

namespace host::worker {

class ModuleCalls {
public:
    ModuleCalls(Calls &calls, std::string moduleFile, const FileIdentity &identity)
        : calls(calls), moduleFile(std::move(moduleFile)), identity(identity) {}

    // The loader. Load names its refusal in error.
    bool Load(std::string &error);
    void Unload();
    bool Loaded() const { return static_cast<bool>(module); }
    vr::HmdDriverFactoryFn Factory() const { return factory; }

    // code: what the factory wrote through the return-code pointer, if it wrote anything.
    void *AskFactory(const std::string &name, bool withCode, std::optional<int> *code = nullptr);
    std::int32_t Init(Side side, vr::IDriverLog *log, void *host, const std::string &installFolder);
    void Cleanup(Side side);
    // The names the list held, in order; ended: a null entry came within the host's bound.
    std::vector<std::string> Versions(bool *ended = nullptr);
    std::uint32_t Count();
    vr::ITrackedDeviceServerDriver *DriverAt(std::uint32_t index);
    vr::ITrackedDeviceServerDriver *Find(const std::string &serial);
    // measure: the thread's own CPU time, waits and preemptions in the record too.
    void RunFrame(bool countAllocations, bool measure = false);
    void BlockStandby();
    void Standby(bool enter);

    std::int32_t Activate(vr::ITrackedDeviceServerDriver *device, std::uint32_t objectId);
    void Deactivate(vr::ITrackedDeviceServerDriver *device);
    void PowerOff(vr::ITrackedDeviceServerDriver *device);
    void *Component(vr::ITrackedDeviceServerDriver *device, const std::string &name);
    // GetComponent(nullptr), which the runtime may ask: the record has kNullText.
    void *NullComponent(vr::ITrackedDeviceServerDriver *device);
    void DebugRequest(vr::ITrackedDeviceServerDriver *device, const std::string &request, std::uint32_t size);
    void Pose(vr::ITrackedDeviceServerDriver *device);
    // One query of the given type; strings with a buffer of size, or the
    // runtime's two-step read (size 0, then the size needed) without one.
    void Property(vr::ITrackedDeviceServerDriver *device, std::int32_t id, PropertyType type,
                  std::optional<std::uint32_t> size);
    // The answer a string query gave at size 0: the size it needs, or 0.
    // nullBuffer: the buffer is null, as the runtime may pass it at size 0
    // (the record has kNullText); else a pointer to no bytes.
    std::uint32_t StringSize(vr::ITrackedDeviceServerDriver *device, std::int32_t id, bool nullBuffer = false);
    void ControllerState(void *component);
    void Haptic(void *component, std::uint32_t axis, std::uint16_t microseconds);
    void ClientQueries();
    // Starts a thread and waits for it to end: the loader tells the module of both.
    void ThreadAttach();

    vr::IServerTrackedDeviceProvider *server = nullptr;
    vr::IClientTrackedDeviceProvider *client = nullptr;

    // The device's number in the stream, given the first time its pointer is seen.
    ObjectRef DeviceRef(const void *device);
    ObjectRef ComponentRef(const void *component);

private:
    ObjectRef Provider(Side side) const;
    ObjectRef Of(const void *pointer, std::vector<const void *> &seen, ObjectKind kind);

    Calls &calls;
    std::string moduleFile;
    FileIdentity identity;
    LoadedModule module;
    vr::HmdDriverFactoryFn factory = nullptr;
    // The module's own threads may announce, so the tables take a lock.
    std::mutex tablesMutex;
    std::vector<const void *> devices;
    std::vector<const void *> components;
};

}  // namespace host::worker
