// The one synthetic hand controller: constant properties, a constant pose and
// an all-zero controller state. The only state that changes is whether the
// device is active, and under which object id.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/controller_component.h"
#include "runtime/server_driver_host.h"
#include "runtime/tracked_device_server_driver.h"

class CSampleDeviceDriver final : public vr::ITrackedDeviceServerDriver, public vr::IVRControllerComponent {
public:
    static constexpr std::uint32_t kInvalidObjectId = 0xFFFFFFFFu;

    // Stores the host; logs nothing and calls nothing.
    explicit CSampleDeviceDriver(vr::IServerDriverHost *driverHost) noexcept : host(driverHost) {}
    CSampleDeviceDriver(const CSampleDeviceDriver &) = delete;
    CSampleDeviceDriver &operator=(const CSampleDeviceDriver &) = delete;
    // Never called by the module, which keeps the device for its whole life.
    // Its entries follow the twelve operations in the device's table: the
    // runtime's interfaces declare no destructor, so none of their slots
    // moves, and the component's table gains nothing.
    virtual ~CSampleDeviceDriver();

    // vr::ITrackedDeviceServerDriver
    vr::EVRInitError Activate(std::uint32_t unObjectId) noexcept override;
    void Deactivate() noexcept override;
    void PowerOff() noexcept override;
    void *GetComponent(const char *pchComponentNameAndVersion) noexcept override;
    void DebugRequest(const char *pchRequest, char *pchResponseBuffer,
                      std::uint32_t unResponseBufferSize) noexcept override;
#if VR_EXPLICIT_RECORD_RETURNS
    using vr::ITrackedDeviceServerDriver::GetPose;
    vr::DriverPose_t *GetPose(vr::DriverPose_t *pResult) noexcept override;
#else
    vr::DriverPose_t GetPose() noexcept override;
#endif
    bool GetBoolTrackedDeviceProperty(vr::ETrackedDeviceProperty prop, vr::ETrackedPropertyError *pError) noexcept override;
    float GetFloatTrackedDeviceProperty(vr::ETrackedDeviceProperty prop, vr::ETrackedPropertyError *pError) noexcept override;
    std::int32_t GetInt32TrackedDeviceProperty(vr::ETrackedDeviceProperty prop,
                                               vr::ETrackedPropertyError *pError) noexcept override;
    std::uint64_t GetUint64TrackedDeviceProperty(vr::ETrackedDeviceProperty prop,
                                                 vr::ETrackedPropertyError *pError) noexcept override;
#if VR_EXPLICIT_RECORD_RETURNS
    using vr::ITrackedDeviceServerDriver::GetMatrix34TrackedDeviceProperty;
    vr::HmdMatrix34_t *GetMatrix34TrackedDeviceProperty(vr::HmdMatrix34_t *pResult, vr::ETrackedDeviceProperty prop,
                                                        vr::ETrackedPropertyError *pError) noexcept override;
#else
    vr::HmdMatrix34_t GetMatrix34TrackedDeviceProperty(vr::ETrackedDeviceProperty prop,
                                                       vr::ETrackedPropertyError *pError) noexcept override;
#endif
    std::uint32_t GetStringTrackedDeviceProperty(vr::ETrackedDeviceProperty prop, char *pchValue,
                                                 std::uint32_t unBufferSize,
                                                 vr::ETrackedPropertyError *pError) noexcept override;

    // vr::IVRControllerComponent
#if VR_EXPLICIT_RECORD_RETURNS
    using vr::IVRControllerComponent::GetControllerState;
    vr::VRControllerState_t *GetControllerState(vr::VRControllerState_t *pResult) noexcept override;
#else
    vr::VRControllerState_t GetControllerState() noexcept override;
#endif
    bool TriggerHapticPulse(std::uint32_t unAxisId, std::uint16_t usPulseDurationMicroseconds) noexcept override;

    // The per-frame work: while active, one pose report to the host under the
    // current object id. Allocates nothing.
    void RunFrame() noexcept;
    // The same frame as the server provider runs it every frame, told which
    // host the caller expects the device to have.
    // The report goes to the device's own host all the same; a right guess
    // lets the host's call start before the device's fields have come in from
    // memory, most of a frame that finds the caches cold. In device_frame.h,
    // so that the provider's frame takes it in whole.
    void RunFrameExpectingHost(vr::IServerDriverHost *expectedHost) noexcept;

    vr::IServerDriverHost *Host() const noexcept { return host; }

    // The runtime's server side restarted with another host: the old one may
    // be gone, so the device reports only to the new one, and only after the
    // new runtime has activated it. A null host is never called.
    void MoveToHost(vr::IServerDriverHost *driverHost) noexcept;

private:
    vr::IServerDriverHost *host;
    // Written by Activate/Deactivate, read once per frame; atomic so that a
    // frame on another thread never reports an id that was never given.
    std::atomic<std::uint32_t> objectId{kInvalidObjectId};
};
