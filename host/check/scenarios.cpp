/*
 * Writes out the check's scenarios as script text, for RunCheck to filter by name and parse before
 * any worker starts. Nearly all are a middle part set between the common start and stop by Around;
 * those that need another order around the load or the unload are pieced together by hand. A bare
 * "frames" leaves the number to the job, while a number after it is fixed in the script.
 */
#include "host/check/scenarios.h"

namespace host::check {

namespace {

// What every scenario starts and ends with: the runtime's start and stop.
constexpr char kStart[] =
    "load\n"
    "factory IServerTrackedDeviceProvider_003\n"
    "factory IClientTrackedDeviceProvider_003\n"
    "init server\n"
    "init client\n"
    "versions\n";
// The runtime unloads a while after Cleanup: a module's threads get that
// time to wind down (a DLL cannot wait for them at its unload), cut short
// once none is left.
constexpr char kStop[] =
    "cleanup server\n"
    "cleanup client\n"
    "settle 100\n"
    "unload\n";

// The middle has to end in a newline, because the stop follows it directly: "frames" without one
// would run into "cleanup server" and make a single line.
std::string Around(const std::string &middle) { return std::string(kStart) + middle + kStop; }

}  // namespace

// The frames given here only shape the scenario called late: 3000 makes it "frames 30000". Up to
// 214748364 the tenfold still fits a signed 32-bit number, as 2147483640; a larger value is used
// as it is.
std::vector<Scenario> Scenarios(std::uint32_t frames) {
    // Devices may come late: one scenario runs ten times as long.
    const std::string late = std::to_string(frames <= 214748364 ? frames * 10 : frames);
    // Two entries depend on how the text is cut. In activate-late, substr(5) drops the five
    // characters of "load\n" that Around puts first, as that entry writes its own load to get
    // on-announce in right behind it; a change to the first line of the start must change that 5
    // too. The unload entry uses the start twice and ends without the common stop, so its second
    // load has no cleanup before the unload.
    return {
        {"factory", "the factory asked for every interface listed, again and again, and for near misses of each",
         Around("probe-factory\n")},
        {"versions", "the version list asked for before frames and after them", Around("frames 10\nversions\nversions\n")},
        {"providers", "both providers started, the client queried, both stopped and started again",
         Around("client\nframes 10\ncleanup server\ncleanup client\nsettle 100\ninit server\ninit client\nframes 10\n")},
        {"frames", "--frames frames, unpaced, with allocations counted and every lookup after them", Around("frames\n")},
        {"properties", "every property id at every type, and every string at size 0 (with a null buffer and without), the size needed and one byte short",
         Around("frames\nprobe-properties all\nprobe-strings all\n")},
        {"poses", "GetPose of every device, and frames after it", Around("frames\npose all\nframes 100\n")},
        {"components", "every component listed, near misses, each asked again; the controller's state and a pulse",
         Around("frames\nprobe-components all\nstate all\nhaptic all 0 1000\n")},
        {"deactivate",
         "every device deactivated twice, frames, then activated again under another id (1000 on), and once more while "
         "active (2000 on)",
         Around("frames\ndeactivate all\ndeactivate all\nframes 20\nactivate all as 1000\nframes 20\nactivate all as 2000\nframes 20\n")},
        {"activate-late", "devices announced and left inactive, deactivated and powered off so, then activated some frames later",
         // After the load, which starts the host's view of the devices afresh.
         "load\non-announce wait\n" + Around("frames\nframes 10\ndeactivate all\npower-off all\nactivate all\nframes 20\n").substr(5)},
        {"standby", "standby entered with devices active, frames in standby, standby left",
         Around("frames\nstandby enter\nblock-standby\nframes 50\nstandby leave\nframes 50\n")},
        {"power-off", "every device powered off, and frames after it", Around("frames\npower-off all\nframes 20\n")},
        {"debug-request", "a debug request with a one-byte buffer, a large one and none",
         Around("frames\ndebug-request all \"\" 1\ndebug-request all \"status\" 4096\ndebug-request all \"\" 0\n")},
        {"restart", "both providers stopped and started again while their devices are active, and the devices looked up before the next frame",
         Around("frames\ncleanup server\ncleanup client\ninit server\ninit client\nlookups\nframes 50\n")},
        {"paced-90", "frames paced at 90 Hz once the devices came, so that a driver's own thread runs",
         Around("frames\nframes 15 at 90\n")},
        {"paced-144", "frames paced at 144 Hz once the devices came", Around("frames\nframes 20 at 144\n")},
        {"late", "ten times --frames, for devices that come late", Around("frames " + late + "\n")},
        {"unload",
         "threads counted before the load and after the unload, then a second load, its frames, and an unload with no "
         "Cleanup before it, as a runtime that stops without one does",
         "threads\n" + std::string(kStart) + "frames\ncleanup server\ncleanup client\nsettle 100\nunload\nthreads\n" + kStart +
             "frames\nunload\n"},
        {"thread-attach", "a thread started and ended while the module is loaded, before frames and after them",
         Around("probe-thread\nframes 10\nprobe-thread\n")},
    };
}

}  // namespace host::check
