#include "bench/bench_host.h"

#include <cstring>

bool BenchHost::TrackedDeviceAdded(const char * /*pchDeviceSerialNumber*/) { return true; }

void BenchHost::TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&newPose);
    std::uint64_t total = unWhichDevice;
    for (std::size_t at = 0; at < sizeof newPose; at += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        total += word;
    }
    sum += total;
}

bool CopyingHost::TrackedDeviceAdded(const char * /*pchDeviceSerialNumber*/) { return true; }

void CopyingHost::TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t &newPose) {
    lastId = unWhichDevice;
    std::memcpy(&lastPose, &newPose, sizeof lastPose);
    ++reports;
}

void BenchLog::Log(const char *pchLogMessage) { characters += std::strlen(pchLogMessage); }
