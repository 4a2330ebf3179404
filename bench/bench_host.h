// The runtime's side of the frame benchmarks. Compiled in a translation unit
// of its own, so that no call into it is inlined and its reading of the pose
// cannot be dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/driver_log.h"
#include "runtime/records.h"
#include "runtime/server_driver_host.h"

// Reads every byte of each pose, as a runtime that keeps the pose would, and
// keeps only a sum of them.
class BenchHost final : public vr::IServerDriverHost {
public:
    bool TrackedDeviceAdded(const char *pchDeviceSerialNumber) override;
    void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) override;

    std::uint64_t sum = 0;
};

// Keeps the last report whole: used once, before timing, to check that every
// kernel hands over the same id and the same bytes.
class CopyingHost final : public vr::IServerDriverHost {
public:
    bool TrackedDeviceAdded(const char *pchDeviceSerialNumber) override;
    void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) override;

    std::uint32_t lastId = 0;
    vr::DriverPose_t lastPose{};
    long reports = 0;
};

// Reads each message to its end.
class BenchLog final : public vr::IDriverLog {
public:
    void Log(const char *pchLogMessage) override;

    std::size_t characters = 0;
};
