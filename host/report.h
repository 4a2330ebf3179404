// What one run of a module showed, filled by the session and printed as
// text or JSON. Everything here is the host's own copy: nothing points into
// the module, which is unloaded before the report is printed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/records.h"

namespace host {

// Where in the run a call from the module arrived.
enum class Phase { Init, Frames, Cleanup, Unload };

const char *PhaseName(Phase phase);

struct LogLine {
    std::uint32_t frame;  // the frame being run, or the frames run so far outside the frame loop
    Phase phase;
    std::string text;     // exactly as the module sent it
};

enum class PropertyType { Bool, Float, Int32, Uint64, Matrix34, String };

const char *PropertyTypeName(PropertyType type);

// The value of the error out-parameter before each query: a module that
// leaves it alone is reported as such rather than as a stale code.
inline constexpr std::int32_t kErrorNotWritten = -1;

struct PropertyReading {
    std::int32_t id;
    const char *name;  // the runtime's name; empty for an id it does not name here
    PropertyType type;
    std::variant<bool, float, std::int32_t, std::uint64_t, vr::HmdMatrix34_t, std::string> value;
    std::uint32_t stringSize = 0;  // string queries: the size the module answered, terminator included
    std::int32_t error = kErrorNotWritten;
};

struct ControllerReading {
    bool present = false;  // whether GetComponent handed out the component
    vr::VRControllerState_t state{};
    std::uint32_t hapticAxis = 0;
    std::uint16_t hapticMicroseconds = 0;
    bool hapticPlayed = false;
};

struct DeviceRecord {
    std::string serial;
    std::uint32_t announcedInFrame = 0;
    bool found = false;                       // FindTrackedDeviceDriver gave a device
    std::optional<std::uint32_t> sameAs;      // the object id of an earlier announcement of this device
    std::uint32_t objectId = 0;
    std::int32_t activateCode = 0;
    std::optional<std::int32_t> deviceClass;  // from its device class property, when answered
    std::vector<PropertyReading> properties;
    ControllerReading controller;
};

struct PoseRecord {
    std::uint64_t updates = 0;
    std::uint32_t firstFrame = 0;
    std::uint32_t lastFrame = 0;
    std::uint32_t mostInOneFrame = 0;
    std::uint32_t inLastFrame = 0;
    vr::DriverPose_t latest{};
};

struct ProviderRecord {
    bool present = false;
    std::int32_t returnCode = 0;     // written by the factory; meaningful when wroteReturnCode
    bool wroteReturnCode = false;
    std::optional<std::int32_t> initCode;  // none: Init was not called
};

struct Report {
    std::string modulePath;
    std::vector<std::string> exports;
    ProviderRecord server;
    ProviderRecord client;
    std::vector<std::string> interfaceVersions;
    bool versionListEnded = true;  // false: no null entry within the host's limit
    std::vector<LogLine> log;
    std::vector<DeviceRecord> devices;
    std::map<std::uint32_t, PoseRecord> poses;  // by object id
    bool unloadAccepted = false;
    bool stillResident = false;
    bool unloadLineReachedSink = false;
    std::uint32_t framesRequested = 0;
    std::uint32_t framesRun = 0;
    std::optional<double> hz;
    double seconds = 0.0;
    bool interrupted = false;
};

std::string InitCodeName(std::int32_t code);
std::string PropertyErrorName(std::int32_t code);
std::string DeviceClassName(std::int32_t value);
std::string AxisTypeName(std::int32_t value);
std::string TrackingResultName(std::int32_t value);

// What a property's value stands for ("TrackedDeviceClass_Controller",
// "buttons 0 1 2"), or empty when there is nothing to add.
std::string PropertyMeaning(const PropertyReading &reading);

// Text safe for a terminal: newlines as \n, other control characters as \xNN.
std::string Printable(const std::string &text);

std::string TextReport(const Report &report);
std::string JsonReport(const Report &report);

}  // namespace host
