/*
 * Plays the runtime for a driver module: loads it, hands it a host and a log, calls its operations
 * and gives the sink a verdict for each rule of one group. RunGroup makes a Probe and passes it to
 * the group's function, which takes it through Open, InitProviders, Frame and Cleanup as its rules
 * need. What the module calls in return lands in CheckHost, which judges it on the spot and keeps
 * the first fault of a kind for the group to read later. Calls into the module run through
 * worker::Calls under a tag, and the worker's page is told the phase and the frame. CheckHost's
 * mutex guards what the module's own threads may touch.
 */
#include "host/check/probe.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "host/worker/allocation_count.h"
#include "host/check/module_image.h"
#include "host/common/names.h"
#include "host/platform/loaded_module.h"
#include "host/common/text_escape.h"
#include "runtime/client_tracked_device_provider.h"
#include "runtime/controller_component.h"
#include "runtime/driver_factory.h"
#include "runtime/interface_versions.h"
#include "runtime/property_ids.h"
#include "runtime/server_tracked_device_provider.h"

namespace host::check {

namespace {

using Clock = std::chrono::steady_clock;
using worker::Call;

// Put into a return code before a call, so that "not written" can be told from any code the module
// writes, 0 included.
constexpr int kCodeUnset = 0x7eadbeef;
constexpr std::size_t kMostVersions = 64;
constexpr std::size_t kMostNameBytes = 256;
// Serials are read up to one byte further than this, which is enough to tell a serial of 255 bytes
// from one that is too long.
constexpr std::size_t kMostSerialBytes = 255;
// The size of CheckHost's fixed array. An announcement beyond it is counted, its serial judged and
// the answer is true, but the device is neither looked up nor activated.
constexpr std::size_t kMostDevices = 64;
constexpr std::uint32_t kSettleFrames = 10;
constexpr std::uint32_t kPoseFrames = 100;
constexpr std::uint32_t kAfterDeactivateFrames = 20;
// Guard bytes lie on both sides of a buffer the module writes into; a changed one shows a write
// outside it. kFillByte marks the buffer's own bytes, so that a buffer left alone can be told from
// one written to.
constexpr std::size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;
constexpr unsigned char kFillByte = 0x5A;
constexpr std::uint32_t kMostStringBytes = 65536;
constexpr std::size_t kEvidenceBytes = 200;

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The text is cut to 511 bytes and still terminated, so lists of names are best appended outside,
// as FactoryGroup does with Join.
std::string Format(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The first fault of one kind, kept in place: the pose path must not allocate.
struct FirstFault {
    std::uint64_t count = 0;
    char text[kEvidenceBytes] = {};
    // The implicit this counts as argument 1 for the attribute, so the format is 2 and its values
    // start at 3.
    void Add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        // Later faults only raise the count; their words are neither formatted nor kept.
        if (count++ != 0) return;
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    // Call it only when count is not 0: the subtraction is unsigned and would wrap. A count of 3
    // gives the first fault's words and " (and 2 more)".
    std::string Evidence() const {
        return count == 1 ? std::string(text) : std::string(text) + Format(" (and %llu more)", static_cast<unsigned long long>(count - 1));
    }
};

// Accepts 0x20 to 0x7e, so tabs, line ends and any byte of UTF-8 text beyond ASCII fail. An empty
// text passes, which is why callers test the length for 0 themselves.
bool PrintableAscii(const char *text, std::size_t size) {
    for (std::size_t at = 0; at < size; ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// Takes an integer because the module can leave any 32-bit value in the field, not just one of the
// enumerators.
bool TrackingResultKnown(std::int32_t result) {
    switch (result) {
    case vr::TrackingResult_Uninitialized:
    case vr::TrackingResult_Calibrating_InProgress:
    case vr::TrackingResult_Calibrating_OutOfRange:
    case vr::TrackingResult_Running_OK:
    case vr::TrackingResult_Running_OutOfRange: return true;
    default: return false;
    }
}

// One fault for each of the three rules about a pose's contents. CheckHost has a set for the poses
// sent to it, PosesGroup another for those it asks for.
struct PoseFaults {
    FirstFault finite, quaternion, result;
};

// Judges one pose's bytes as the runtime reads them.
void JudgePose(const vr::DriverPose_t &pose, const char *where, PoseFaults &faults) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&pose);
    // Takes all that lies before result as a row of doubles, so it depends on DriverPose_t keeping
    // other types out of that part. It stops at the first value that is not finite, so a pose adds
    // at most one to the count; "byte 24" in the words means the fourth double.
    for (std::size_t at = 0; at < offsetof(vr::DriverPose_t, result); at += sizeof(double)) {
        double value;
        std::memcpy(&value, bytes + at, sizeof value);
        if (!std::isfinite(value)) {
            faults.finite.Add("%s: the double at byte %llu is %g", where, static_cast<unsigned long long>(at), value);
            break;
        }
    }
    // Copied as a byte, because the module may leave something other than 0 or 1 there, and
    // reading that as a bool is undefined.
    unsigned char valid = 0;
    std::memcpy(&valid, bytes + offsetof(vr::DriverPose_t, poseIsValid), 1);
    // Rotations are judged only in a pose marked valid: one that is not may leave them at zero.
    // The doubles and the tracking result are judged either way.
    if (valid != 0) {
        const struct {
            std::size_t offset;
            const char *name;
        } quaternions[] = {{offsetof(vr::DriverPose_t, qWorldFromDriverRotation), "qWorldFromDriverRotation"},
                           {offsetof(vr::DriverPose_t, qDriverFromHeadRotation), "qDriverFromHeadRotation"},
                           {offsetof(vr::DriverPose_t, qRotation), "qRotation"}};
        for (const auto &each : quaternions) {
            double q[4];
            std::memcpy(q, bytes + each.offset, sizeof q);
            const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            // Written as a negation so that a NaN length, for which any comparison is false, is a
            // fault too. A length of 1.0000005 passes and 0.999 fails. The break keeps a pose with
            // several bad rotations to one fault.
            if (!(std::fabs(length - 1.0) <= 1e-6)) {
                faults.quaternion.Add("%s: %s has length %.9g", where, each.name, length);
                break;
            }
        }
    }
    std::int32_t result = 0;
    std::memcpy(&result, bytes + offsetof(vr::DriverPose_t, result), sizeof result);
    if (!TrackingResultKnown(result)) faults.result.Add("%s: tracking result %d", where, result);
}

// Tells CheckHost how to judge a call that comes in. Cleanup moves on from Running only after both
// providers have returned, so what the module sends from inside its own Cleanup is still accepted.
// Only UnloadGroup uses the last two.
enum class Stage { Running, CleanedUp, Unloading, Unloaded };

// What one driver object has done since it was announced. The serial has room for one byte over
// the limit and a terminator, so an overlong serial is stored cut but still ends in a zero.
struct DeviceSeen {
    char serial[kMostSerialBytes + 2] = {};
    vr::ITrackedDeviceServerDriver *driver = nullptr;
    bool foundInside = false;
    std::uint32_t objectId = 0;
    std::int32_t activateCode = 0;
    bool deactivated = false;
    std::uint32_t lastPoseFrame = 0;
    // Counts the poses that came in lastPoseFrame; a pose of another frame sets it back to 1.
    std::uint32_t posesInFrame = 0;
    std::uint64_t poses = 0;
};

// The runtime's log sink and server host for a check: they judge as they
// go and keep only fixed-size state, so that nothing they do is counted as
// the module's allocation.
class CheckHost final : public vr::IServerDriverHost, public vr::IDriverLog {
public:
    CheckHost(worker::Calls &calls, worker::Page &page) : calls(calls), page(page) {}

    // Must come before Init, where the module may already announce a device: without a provider to
    // ask, the announcement would be noted as a failed lookup.
    void Serve(vr::IServerTrackedDeviceProvider *server) { provider = server; }

    // Takes the lock so that a line from another thread is judged against one settled stage. While
    // Running, lines are only counted. Null is replaced by words, since printing a null pointer
    // with %s is undefined.
    void Log(const char *message) noexcept override {
        const std::lock_guard<std::mutex> lock(mutex);
        ++logLines;
        if (stage == Stage::CleanedUp) afterCleanup.Add("Log(\"%.60s\") after Cleanup", message != nullptr ? message : "(null)");
        if (stage == Stage::Unloading) atUnload.Add("Log(\"%.60s\") during the unload", message != nullptr ? message : "(null)");
        if (stage == Stage::Unloaded) afterCleanup.Add("Log(\"%.60s\") after the unload", message != nullptr ? message : "(null)");
    }

    // Checks the serial, asks the provider for the driver, gives it an id and activates it, all
    // before the module's call returns. announceMutex keeps other threads waiting meanwhile; it is
    // recursive so that an announcement made from inside the lookup or Activate reaches the
    // announcing test and is refused, where a plain mutex would lock up. mutex is let go before
    // the module's code runs, because Activate may send poses or log, and both take it.
    bool TrackedDeviceAdded(const char *serial) noexcept override {
        const std::lock_guard<std::recursive_mutex> announceLock(announceMutex);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stage != Stage::Running) {
                afterCleanup.Add("TrackedDeviceAdded after Cleanup");
                return false;
            }
            if (announcing) return false;  // from inside another announcement: refused, as the host does
            ++announcements;
            // Zero stands for "none yet", but the frame is also 0 during Init, so an announcement
            // from there is stored as frame 1.
            if (firstAnnouncementFrame == 0) firstAnnouncementFrame = std::max<std::uint32_t>(frame, 1);
            if (serial == nullptr) {
                serialFault.Add("TrackedDeviceAdded(null) in frame %u", frame);
                return false;
            }
            // Reads at most 256 bytes, even when the serial has no terminator. A bad serial is
            // noted and the announcement still goes on, so the later rules get their devices.
            const std::size_t length = strnlen(serial, kMostSerialBytes + 1);
            if (length > kMostSerialBytes) serialFault.Add("a serial of more than %llu bytes in frame %u", static_cast<unsigned long long>(kMostSerialBytes), frame);
            else if (length == 0) serialFault.Add("an empty serial in frame %u", frame);
            else if (!PrintableAscii(serial, length)) serialFault.Add("a serial with unprintable bytes in frame %u", frame);
            if (deviceCount >= kMostDevices) return true;
            announcing = true;
        }
        // Clears the flag on each way out below, taking mutex anew because the block above has let
        // it go. It runs before announceLock is released, so the next thread in line finds the
        // flag down.
        struct Lower {
            CheckHost &host;
            ~Lower() {
                const std::lock_guard<std::mutex> lock(host.mutex);
                host.announcing = false;
            }
        } lower{*this};
        // Fills the slot behind the last counted device, which Devices and the pose lookup do not
        // see yet. If the lookup fails or the driver turns out to be known, deviceCount stays and
        // the next announcement overwrites the slot.
        DeviceSeen &seen = devices[deviceCount];
        std::memset(seen.serial, 0, sizeof seen.serial);
        std::memcpy(seen.serial, serial, strnlen(serial, kMostSerialBytes + 1));
        vr::ITrackedDeviceServerDriver *driver =
            provider != nullptr ? calls.Run(Call::FindTrackedDeviceDriver, [&] { return provider->FindTrackedDeviceDriver(serial); })
                                : nullptr;
        if (driver == nullptr) {
            findFault.Add("FindTrackedDeviceDriver(\"%.40s\") gave null inside TrackedDeviceAdded, frame %u", seen.serial, frame);
            return true;
        }
        // Compares driver objects, not serials: the same object under a second serial adds no
        // device and is not activated again.
        for (std::size_t index = 0; index < deviceCount; ++index) {
            if (devices[index].driver == driver) return true;  // announced again: the id stays
        }
        seen.driver = driver;
        seen.foundInside = true;
        // The first device gets id 1, the second 2, so a pose sent under id 0 belongs to no
        // device.
        seen.objectId = static_cast<std::uint32_t>(deviceCount + 1);
        {
            // Counted before Activate, because the module may send poses for the new id from
            // inside it and they must find their device.
            const std::lock_guard<std::mutex> lock(mutex);
            ++deviceCount;
        }
        seen.activateCode = calls.Run(Call::Activate, [&] { return driver->Activate(seen.objectId); });
        // The device stays in the list with its code; the groups that query devices pass over it
        // by that code.
        if (seen.activateCode != vr::VRInitError_None) {
            activateFault.Add("Activate(%u) of \"%.40s\" returned %d", seen.objectId, seen.serial, seen.activateCode);
        }
        return true;
    }

    // Judges one pose the module sends, on whatever thread it comes, holding the lock throughout
    // so that stage, frame and device belong together. The faults do not rule each other out: a
    // pose under an unknown id is still judged for its contents.
    void TrackedDevicePoseUpdated(std::uint32_t id, const vr::DriverPose_t &pose) noexcept override {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stage != Stage::Running) {
            afterCleanup.Add("TrackedDevicePoseUpdated(%u) after Cleanup", id);
            return;
        }
        ++poses;
        char where[64];
        std::snprintf(where, sizeof where, "id %u, frame %u", id, frame);
        DeviceSeen *device = nullptr;
        for (std::size_t index = 0; index < deviceCount; ++index) {
            if (devices[index].objectId == id) device = &devices[index];
        }
        if (device == nullptr) {
            idFault.Add("a pose under id %u, which no Activate was given, frame %u", id, frame);
        } else {
            if (device->deactivated) deactivatedFault.Add("a pose for id %u after its Deactivate, frame %u", id, frame);
            if (device->poses > 0 && device->lastPoseFrame == frame) {
                // Only the step from one to two adds a fault, so three poses for an id in one
                // frame count once, not twice.
                if (++device->posesInFrame == 2) twiceFault.Add("%u poses for id %u in frame %u", 2u, id, frame);
            } else {
                device->posesInFrame = 1;
            }
            device->lastPoseFrame = frame;
            ++device->poses;
        }
        JudgePose(pose, where, poseFaults);
    }

    // Called before RunFrame, so that what the module sends from inside is judged under the new
    // number. The page gets the same number.
    void SetFrame(std::uint32_t value) {
        const std::lock_guard<std::mutex> lock(mutex);
        frame = value;
        page.frame.store(value, std::memory_order_relaxed);
    }
    void SetStage(Stage value) {
        const std::lock_guard<std::mutex> lock(mutex);
        stage = value;
    }
    std::size_t Devices() {
        const std::lock_guard<std::mutex> lock(mutex);
        return deviceCount;
    }
    // Called after Deactivate has returned, so a pose sent from inside Deactivate is no fault.
    void MarkDeactivated(std::size_t index) {
        const std::lock_guard<std::mutex> lock(mutex);
        devices[index].deactivated = true;
    }

    worker::Calls &calls;
    worker::Page &page;
    // Guards the stage, the frame, the counters and the faults that callbacks write. It must not
    // be held during a call into the module, whose callbacks would then block on it.
    std::mutex mutex;
    // Lets one thread's announcement through at a time. Where both are held it is taken first,
    // then mutex; the other order could deadlock.
    std::recursive_mutex announceMutex;
    vr::IServerTrackedDeviceProvider *provider = nullptr;
    Stage stage = Stage::Running;
    bool announcing = false;
    std::uint32_t frame = 0;
    std::uint64_t logLines = 0;
    std::uint64_t announcements = 0;
    std::uint32_t firstAnnouncementFrame = 0;
    std::uint64_t poses = 0;
    DeviceSeen devices[kMostDevices];
    std::size_t deviceCount = 0;
    // afterCleanup gathers the late announcements and poses of any stage past Running, and log
    // lines except those during the unload, which go to atUnload.
    FirstFault afterCleanup, atUnload, serialFault, findFault, activateFault, idFault, deactivatedFault, twiceFault;
    PoseFaults poseFaults;
};

// Adds nothing to the interface; it gives the client provider's Init an object to hold in place of
// null.
class CheckClientHost final : public vr::IClientDriverHost {};

// A record-returning operation called the runtime's way, into a buffer with
// guard bytes on both sides: the result pointer comes after `this` where the
// runtime's compiler puts it (Windows), before it under the Itanium ABI.
template <typename Record, typename... Args>
bool CallIntoGuarded(void *object, std::size_t slot, unsigned char *buffer, Args... args) {
    // Lays out guard, record, guard, so the buffer must hold sizeof(Record) and 32 bytes more: for
    // a 48-byte record that is 80, with the record at byte 16 and the second guard at 64.
    std::memset(buffer, kGuardByte, kGuard);
    std::memset(buffer + kGuard, kFillByte, sizeof(Record));
    std::memset(buffer + kGuard + sizeof(Record), kGuardByte, kGuard);
    // The object starts with a pointer to its table of virtual functions. slot is the operation's
    // place in that table, so it has to follow the order in which the interface declares its
    // operations.
    void **table = *static_cast<void ***>(object);
#if defined(_WIN32)
    using Operation = void *(*)(void *, void *, Args...);
    reinterpret_cast<Operation>(table[slot])(object, buffer + kGuard, args...);
#else
    using Operation = void *(*)(void *, void *, Args...);
    reinterpret_cast<Operation>(table[slot])(buffer + kGuard, object, args...);
#endif
    // One pass looks at both guards; for a 48-byte record it compares bytes 0 and 64, then 1 and
    // 65, and so on.
    for (std::size_t at = 0; at < kGuard; ++at) {
        if (buffer[at] != kGuardByte || buffer[kGuard + sizeof(Record) + at] != kGuardByte) return false;
    }
    return true;
}

// Keeps the length of each call in microseconds. The room is taken at construction; once it is
// full, calls still run but are not recorded, so the vector does not grow in the middle of a
// measurement.
struct Timer {
    std::vector<double> micros;
    explicit Timer(std::size_t most) { micros.reserve(most); }
    template <typename Function>
    void Time(Function &&call) {
        const auto start = Clock::now();
        call();
        if (micros.size() < micros.capacity()) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Sorts a copy and picks by rank: of 200 calls, p50 is the one at index 100 and p99 the one at
    // index 198. With no calls recorded it returns early with a count of 0, which FramesGroup
    // takes as a reason to skip.
    Timing Summary(const std::string &rule) const {
        Timing timing;
        timing.name = rule;
        timing.count = static_cast<std::uint32_t>(micros.size());
        if (micros.empty()) return timing;
        std::vector<double> sorted = micros;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double share) { return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(share * static_cast<double>(sorted.size())))]; };
        timing.p50 = at(0.5);
        timing.p99 = at(0.99);
        timing.most = sorted.back();
        timing.bins.assign(16, 0);
        for (const double value : sorted) {
            // Sixteen equal bins from 0 to the longest call: with a longest of 80 us, a call of 12
            // us gives 12 / 80 * 16 = 2.4 and goes to bin 2. The longest itself would give 16 and
            // is held to bin 15. If the longest is 0, the division is left out and all go to bin
            // 0.
            const std::size_t bin = timing.most > 0 ? std::min<std::size_t>(15, static_cast<std::size_t>(value / timing.most * 16)) : 0;
            ++timing.bins[bin];
        }
        return timing;
    }
};

// One load of the module with the host, the providers and the frame count that belong to it. Open
// must succeed before InitProviders, and that before Frame and Cleanup, since these use server
// without testing it for null.
class Probe {
public:
    Probe(const ProbeJob &job, Sink &sink, worker::Calls &calls, worker::Page &page)
        : job(job), sink(sink), calls(calls), page(page), host(calls, page) {}

    void Give(const char *rule, Result result, std::string evidence) { sink.Give(RuleResult{rule, result, std::move(evidence)}); }
    // Lets a group that cannot start still give a result for each of its rules.
    void SkipAll(std::initializer_list<const char *> rules, const std::string &why) {
        for (const char *rule : rules) Give(rule, Result::Skip, why);
    }

    // Loads the module and asks for its providers.
    bool Open() {
        // On false, openFailure holds the reason. A missing server provider is a failure; a
        // missing client provider is not, and client then stays null.
        Enter(Phase::Init);
        std::string error;
        module = calls.Run(Call::Load, [&] { return LoadedModule::Open(job.moduleFile, error); });
        if (!module) {
            openFailure = "the loader refused it: " + error;
            return false;
        }
        factory = reinterpret_cast<vr::HmdDriverFactoryFn>(module.Symbol(vr::HmdDriverFactory_SymbolName));
        if (factory == nullptr) {
            openFailure = "it exports no HmdDriverFactory";
            return false;
        }
        // Passed because the factory takes it, but not looked at: FactoryGroup judges what is
        // written there.
        int code = 0;
        server = static_cast<vr::IServerTrackedDeviceProvider *>(Ask(vr::IServerTrackedDeviceProvider_Version, &code));
        client = static_cast<vr::IClientTrackedDeviceProvider *>(Ask(vr::IClientTrackedDeviceProvider_Version, &code));
        if (server == nullptr) {
            openFailure = "the factory gives no server provider";
            return false;
        }
        return true;
    }

    // code may be null, which the rule factory.null-return-code makes use of.
    void *Ask(const char *name, int *code) {
        return calls.Run(Call::Factory, [&] { return factory(name, code); });
    }

    // Starts the server and then, if there is one, the client; the first code other than 0 ends
    // it. It may run again on the same load after Cleanup, as providers.reinit does, and setting
    // the stage back to Running makes the host accept calls again. That is done before Init,
    // because the module may announce from there.
    bool InitProviders(std::string &why) {
        host.Serve(server);
        host.SetStage(Stage::Running);
        // CheckHost is both the log and the server host, hence the same pointer twice.
        const std::int32_t serverCode = calls.Run(Call::ServerInit, [&] { return server->Init(&host, &host, "", job.installFolder.c_str()); });
        if (serverCode != vr::VRInitError_None) {
            why = Format("Init of the server provider returned %d", serverCode);
            return false;
        }
        if (client != nullptr) {
            const std::int32_t clientCode =
                calls.Run(Call::ClientInit, [&] { return client->Init(&host, &clientHost, "", job.installFolder.c_str()); });
            if (clientCode != vr::VRInitError_None) {
                why = Format("Init of the client provider returned %d", clientCode);
                return false;
            }
        }
        return true;
    }

    // Open and InitProviders, for a group that judges neither: why not, if not.
    bool OpenAndInit(std::string &why) {
        if (!Open()) {
            why = openFailure;
            return false;
        }
        return InitProviders(why);
    }

    // Ends the providers in the order they were started and leaves the module loaded, so that
    // InitProviders can follow.
    void Cleanup() {
        Enter(Phase::Cleanup);
        calls.Run(Call::ServerCleanup, [&] { server->Cleanup(); });
        if (client != nullptr) calls.Run(Call::ClientCleanup, [&] { client->Cleanup(); });
        host.SetStage(Stage::CleanedUp);
    }

    void Enter(Phase phase) { page.phase.store(static_cast<std::uint32_t>(phase), std::memory_order_relaxed); }

    // Counts up before the call, so the first frame is 1. framesRun follows only once RunFrame has
    // returned: if the module crashes in frame 8, the page shows frame 8 and 7 frames run.
    void Frame(Timer *timer = nullptr) {
        host.SetFrame(++frame);
        if (timer != nullptr) {
            timer->Time([&] { calls.Run(Call::RunFrame, [&] { server->RunFrame(); }); });
        } else {
            calls.Run(Call::RunFrame, [&] { server->RunFrame(); });
        }
        page.framesRun.store(frame, std::memory_order_relaxed);
    }

    // Frames until the first announcement has settled, within --frames.
    bool FramesUntilDevice() {
        // With a first announcement in frame 5 it stops after frame 15. One that comes too late to
        // settle within job.frames still gives true. True means only that something was announced,
        // not that a device was activated, which ReadyDevices tests.
        Enter(Phase::Frames);
        while (frame < job.frames) {
            Frame();
            if (host.firstAnnouncementFrame != 0 && frame >= host.firstAnnouncementFrame + kSettleFrames) return true;
        }
        return host.firstAnnouncementFrame != 0;
    }

    // The devices activated with 0, or a reason to skip.
    bool ReadyDevices(std::string &why) {
        if (!OpenAndInit(why)) return false;
        if (!FramesUntilDevice()) {
            why = Format("no device announced in %u frames", job.frames);
            return false;
        }
        // One activated device is enough to go on, so the groups that rely on this look at
        // activateCode again for each device.
        for (std::size_t index = 0; index < host.Devices(); ++index) {
            if (host.devices[index].activateCode == vr::VRInitError_None) return true;
        }
        why = "no device activated";
        return false;
    }

    const ProbeJob &job;
    Sink &sink;
    worker::Calls &calls;
    worker::Page &page;
    CheckHost host;
    CheckClientHost clientHost;
    // Declared after the hosts and so destroyed before them: code the module runs while it goes
    // away still finds the host it was given.
    LoadedModule module;
    vr::HmdDriverFactoryFn factory = nullptr;
    vr::IServerTrackedDeviceProvider *server = nullptr;
    vr::IClientTrackedDeviceProvider *client = nullptr;
    std::string openFailure;
    // Frames started by this Probe. A second Init does not set it back, so the numbers go on
    // rising.
    std::uint32_t frame = 0;
};

// An empty list becomes "none", so that evidence made from it still reads as a sentence.
std::string Join(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

// Loads the module itself and not through Open, so that a module with no server provider still
// gets its libraries judged. The exported factory serves as the address inside the image. A list
// that cannot be read is a skip, since it says nothing against the module.
void ModuleGroup(Probe &probe) {
    probe.sink.Begin("module.libraries");
    std::string error;
    LoadedModule module = probe.calls.Run(Call::Load, [&] { return LoadedModule::Open(probe.job.moduleFile, error); });
    if (!module) return probe.Give("module.libraries", Result::Fail, "the loader refused it: " + error);
    const void *factory = module.Symbol(vr::HmdDriverFactory_SymbolName);
    const ModuleLibraries libraries = ListLibraries(probe.job.moduleFile, factory);
    if (!libraries.read) return probe.Give("module.libraries", Result::Skip, "its library list could not be read: " + libraries.detail);
    if (!libraries.foreign.empty()) {
        return probe.Give("module.libraries", Result::Fail, "needs " + Join(libraries.foreign) + " (needs " + Join(libraries.needed) + ")");
    }
    probe.Give("module.libraries", Result::Pass, "needs " + Join(libraries.needed));
}

// Gives names close to a real one: "IFoo_005" yields "ifoo_005", "IFOO_005", "IFoo_005x", the name
// with a space behind or in front, "IFoo", "IFoo_006", "IFoo_004" and "IFoo_00". One of them can
// be a name the module does know, so callers drop those they have on their list.
std::vector<std::string> NearMisses(const std::string &name) {
    std::vector<std::string> misses;
    std::string lower = name, upper = name;
    for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (char &c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    misses.push_back(lower);
    misses.push_back(upper);
    misses.push_back(name + "x");
    misses.push_back(name + " ");
    misses.push_back(" " + name);
    const std::size_t underscore = name.rfind('_');
    if (underscore != std::string::npos) {
        misses.push_back(name.substr(0, underscore));
        // atoi gives 0 when no number follows the underscore; "IFoo_bar" then gets the neighbour
        // "IFoo_001" and none below.
        const int version = std::atoi(name.c_str() + underscore + 1);
        misses.push_back(name.substr(0, underscore + 1) + Format("%03d", version + 1));
        if (version > 0) misses.push_back(name.substr(0, underscore + 1) + Format("%03d", version - 1));
    }
    misses.push_back(name.substr(0, name.size() - 1));
    return misses;
}

// Reads the version list's pointers (never its names) up to the limit.
struct VersionList {
    const char *const *address = nullptr;
    // Set once a null entry is met. The groups read the names only when it is true, as without an
    // end the pointers may be no names at all.
    bool ended = false;
    std::vector<const char *> names;
};

// Looks at 64 entries at most, so a list whose null comes only at index 64 counts as not ended. A
// null address leaves ended false and names empty.
VersionList ReadVersions(Probe &probe) {
    VersionList list;
    list.address = probe.calls.Run(Call::GetInterfaceVersions, [&] { return probe.server->GetInterfaceVersions(); });
    if (list.address == nullptr) return list;
    for (std::size_t index = 0; index < kMostVersions; ++index) {
        if (list.address[index] == nullptr) {
            list.ended = true;
            break;
        }
        list.names.push_back(list.address[index]);
    }
    return list;
}

// Judges the factory by known names, unknown names and a null return code. The first rule fills
// given, the names that yield an object, and the other two build on it.
void FactoryGroup(Probe &probe) {
    const auto all = {"factory.providers", "factory.unknown-names", "factory.null-return-code"};
    std::string why;
    if (!probe.OpenAndInit(why)) return probe.SkipAll(all, why);
    probe.sink.Begin("factory.providers");
    // The two provider names are asked for in any case, even when the version list leaves them out
    // or does not end.
    std::vector<std::string> names = {vr::IServerTrackedDeviceProvider_Version, vr::IClientTrackedDeviceProvider_Version};
    const VersionList list = ReadVersions(probe);
    if (list.ended) {
        for (const char *name : list.names) {
            const std::string text(name, strnlen(name, kMostNameBytes));
            if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(text);
        }
    }
    std::string fault;
    std::vector<std::string> given;
    for (const std::string &name : names) {
        int code = kCodeUnset;
        void *first = probe.Ask(name.c_str(), &code);
        // A listed name that gives null is no fault here; it just does not join given.
        if (first == nullptr) continue;
        given.push_back(name);
        // When an object is given, the code must be left alone: even a 0 written there is a fault.
        if (code != kCodeUnset && fault.empty()) fault = Format("\"%s\" gave an object and wrote return code %d", name.c_str(), code);
        // Three more asks after the first make four calls, so again + 2 numbers them 2 to 4. The
        // loop ends at the first fault.
        for (int again = 0; again < 3 && fault.empty(); ++again) {
            code = kCodeUnset;
            void *next = probe.Ask(name.c_str(), &code);
            if (next != first) fault = Format("\"%s\" gave %p, then %p on call %d", name.c_str(), first, next, again + 2);
            else if (code != kCodeUnset) fault = Format("\"%s\" wrote return code %d on call %d", name.c_str(), code, again + 2);
        }
    }
    probe.Give("factory.providers", fault.empty() ? Result::Pass : Result::Fail,
               fault.empty() ? Format("%llu providers, the same object on 4 calls: ", static_cast<unsigned long long>(given.size())) + Join(given) : fault);

    probe.sink.Begin("factory.unknown-names");
    fault.clear();
    std::size_t asked = 0;
    // These are asked even when given is empty, so the rule does not pass without a question put
    // to the factory.
    std::vector<std::string> misses = {"", "IVRNoSuchInterface_001", "ITrackedDeviceServerDriver"};
    for (const std::string &name : given) {
        for (std::string &miss : NearMisses(name)) {
            // A near miss can be a name the module offers: with versions 004 and 005 both given,
            // each is a neighbour of the other and must not be counted as unknown.
            if (std::find(given.begin(), given.end(), miss) == given.end()) misses.push_back(std::move(miss));
        }
    }
    for (const std::string &miss : misses) {
        int code = kCodeUnset;
        void *object = probe.Ask(miss.c_str(), &code);
        ++asked;
        if (object != nullptr) {
            fault = Format("\"%s\" gave an object", miss.c_str());
            break;
        }
        // Null alone is not enough. The code must be the interface-not-found one, which the words
        // call 105, and leaving it unwritten is reported as a fault of its own.
        if (code != vr::VRInitError_Init_InterfaceNotFound) {
            fault = code == kCodeUnset ? Format("\"%s\" gave null but wrote no return code", miss.c_str())
                                       : Format("\"%s\" gave null with return code %d, not 105", miss.c_str(), code);
            break;
        }
    }
    probe.Give("factory.unknown-names", fault.empty() ? Result::Pass : Result::Fail,
               fault.empty() ? Format("%llu near misses: null and 105", static_cast<unsigned long long>(asked)) : fault);

    probe.sink.Begin("factory.null-return-code");
    fault.clear();
    for (const std::string &name : given) {
        int code = kCodeUnset;
        // Asked anew with a code to write to, so the null pointer is the only difference between
        // the two calls compared.
        void *expected = probe.Ask(name.c_str(), &code);
        if (probe.Ask(name.c_str(), nullptr) != expected) fault = Format("\"%s\" gave another object with a null pointer", name.c_str());
    }
    if (fault.empty() && probe.Ask("IVRNoSuchInterface_001", nullptr) != nullptr) fault = "an unknown name gave an object";
    probe.Give("factory.null-return-code", fault.empty() ? Result::Pass : Result::Fail,
               fault.empty() ? "known and unknown names with a null pointer" : fault);
}

// Judges the version list step by step: that it ends, that its address stays the same, then what
// its names say. The last two rules are skipped for a list without an end.
void VersionsGroup(Probe &probe) {
    const auto all = {"versions.terminated", "versions.stable", "versions.printable", "versions.providers"};
    std::string why;
    if (!probe.OpenAndInit(why)) return probe.SkipAll(all, why);
    probe.sink.Begin("versions.terminated");
    const VersionList first = ReadVersions(probe);
    if (first.address == nullptr) probe.Give("versions.terminated", Result::Fail, "GetInterfaceVersions gave null");
    else if (!first.ended) probe.Give("versions.terminated", Result::Fail, Format("no null entry within %llu entries", static_cast<unsigned long long>(kMostVersions)));
    else probe.Give("versions.terminated", Result::Pass, Format("%llu names, then null", static_cast<unsigned long long>(first.names.size())));

    probe.sink.Begin("versions.stable");
    probe.Enter(Phase::Frames);
    const char *const *addresses[3] = {first.address, nullptr, nullptr};
    addresses[1] = ReadVersions(probe).address;
    // Frames run between the second and the third reading, so that a list rebuilt by RunFrame
    // shows up as another address.
    for (int frame = 0; frame < 10; ++frame) probe.Frame();
    addresses[2] = ReadVersions(probe).address;
    if (addresses[1] != addresses[0] || addresses[2] != addresses[0]) {
        probe.Give("versions.stable", Result::Fail,
                   Format("addresses %p, %p, then %p after 10 frames", static_cast<const void *>(addresses[0]),
                          static_cast<const void *>(addresses[1]), static_cast<const void *>(addresses[2])));
    } else {
        probe.Give("versions.stable", Result::Pass, "the same address on 3 calls, before and after frames");
    }

    if (!first.ended) {
        return probe.SkipAll({"versions.printable", "versions.providers"}, "the list does not end, so its names are not read");
    }
    probe.sink.Begin("versions.printable");
    std::string fault;
    std::vector<std::string> names;
    for (std::size_t index = 0; index < first.names.size(); ++index) {
        // One byte past the limit is looked at, which tells a name of 256 bytes from a longer one.
        const std::size_t length = strnlen(first.names[index], kMostNameBytes + 1);
        // Each name is kept, cut to the limit, even after a fault, because versions.providers
        // searches the whole list below.
        names.emplace_back(first.names[index], std::min(length, kMostNameBytes));
        if (!fault.empty()) continue;
        if (length == 0) fault = Format("entry %llu is empty", static_cast<unsigned long long>(index));
        else if (length > kMostNameBytes) fault = Format("entry %llu is longer than %llu bytes", static_cast<unsigned long long>(index), static_cast<unsigned long long>(kMostNameBytes));
        else if (!PrintableAscii(first.names[index], length)) fault = Format("entry %llu has unprintable bytes", static_cast<unsigned long long>(index));
    }
    probe.Give("versions.printable", fault.empty() ? Result::Pass : Result::Fail, fault.empty() ? Join(names) : fault);

    probe.sink.Begin("versions.providers");
    fault.clear();
    for (const char *provider : {vr::IServerTrackedDeviceProvider_Version, vr::IClientTrackedDeviceProvider_Version}) {
        int code = kCodeUnset;
        // The rule goes one way: what the factory gives must be listed, while a provider it does
        // not give is passed over.
        if (probe.Ask(provider, &code) == nullptr) continue;
        if (std::find(names.begin(), names.end(), provider) == names.end()) fault += (fault.empty() ? "" : ", ") + std::string(provider);
    }
    probe.Give("versions.providers", fault.empty() ? Result::Pass : Result::Fail,
               fault.empty() ? "every provider the factory gives is listed" : "the factory gives, the list leaves out: " + fault);
}

// Takes one load through Init, the client's questions, ten frames, Cleanup, a quiet spell and a
// second Init. The quiet rule has to be settled before the second Init, which makes the host
// accept calls again.
void ProvidersGroup(Probe &probe) {
    const auto all = {"providers.init", "providers.cleanup", "providers.reinit", "providers.quiet-after-cleanup", "providers.client-answers"};
    // Open and InitProviders are called apart because they weigh differently here: a module that
    // does not open skips the rules, a failing Init fails providers.init.
    if (!probe.Open()) return probe.SkipAll(all, probe.openFailure);
    probe.sink.Begin("providers.init");
    std::string why;
    if (!probe.InitProviders(why)) {
        probe.Give("providers.init", Result::Fail, why);
        return probe.SkipAll({"providers.cleanup", "providers.reinit", "providers.quiet-after-cleanup", "providers.client-answers"},
                             "needs Init to work");
    }
    probe.Give("providers.init", Result::Pass, probe.client != nullptr ? "server and client: 0" : "server: 0 (no client provider)");

    probe.sink.Begin("providers.client-answers");
    if (probe.client == nullptr) {
        probe.Give("providers.client-answers", Result::Skip, "the module has no client provider");
    } else {
        std::string fault;
        // The answers of these two calls are not judged; the module only has to return from them.
        probe.calls.Run(Call::ClientQuery, [&] { (void)probe.client->BIsHmdPresent(""); });
        probe.calls.Run(Call::ClientQuery, [&] { (void)probe.client->SetDisplayId(""); });
        for (std::int32_t eye : {vr::Eye_Left, vr::Eye_Right}) {
            unsigned char buffer[kGuard * 2 + sizeof(vr::HiddenAreaMesh_t)];
            const bool inside = probe.calls.Run(Call::ClientQuery, [&] {
                return CallIntoGuarded<vr::HiddenAreaMesh_t>(probe.client, 4, buffer, static_cast<vr::EVREye>(eye));
            });
            // Copied out, because the record's place in a byte buffer need not be aligned for its
            // type.
            vr::HiddenAreaMesh_t mesh;
            std::memcpy(&mesh, buffer + kGuard, sizeof mesh);
            if (!inside && fault.empty()) fault = Format("GetHiddenAreaMesh(%d) wrote outside its %llu-byte record", eye, static_cast<unsigned long long>(sizeof mesh));
            // An empty mesh may come with a null pointer; triangles without vertices may not.
            if (fault.empty() && mesh.unTriangleCount != 0 && mesh.pVertexData == nullptr) {
                fault = Format("GetHiddenAreaMesh(%d) gave %u triangles and no vertices", eye, mesh.unTriangleCount);
            }
        }
        // Offers 64 bytes between two guards. The middle holds the guard value too, but only bytes
        // 0 to 15 and 80 to 95 are compared.
        unsigned char image[kGuard * 2 + 64];
        std::memset(image, kGuardByte, sizeof image);
        std::uint32_t width = 0, height = 0, channels = 0;
        const std::uint32_t written = probe.calls.Run(
            Call::ClientQuery, [&] { return probe.client->GetMCImage(&width, &height, &channels, image + kGuard, 64); });
        for (std::size_t at = 0; at < kGuard && fault.empty(); ++at) {
            if (image[at] != kGuardByte || image[kGuard + 64 + at] != kGuardByte) fault = "GetMCImage wrote outside its 64-byte buffer";
        }
        // Claiming more than the 64 bytes offered is a fault even when both guards are intact.
        if (fault.empty() && written > 64) fault = Format("GetMCImage claims %u bytes written into 64", written);
        probe.Give("providers.client-answers", fault.empty() ? Result::Pass : Result::Fail,
                   fault.empty() ? "BIsHmdPresent, SetDisplayId, GetHiddenAreaMesh and GetMCImage" : fault);
    }

    probe.Enter(Phase::Frames);
    for (int frame = 0; frame < 10; ++frame) probe.Frame();
    probe.sink.Begin("providers.cleanup");
    probe.Cleanup();
    // Needs no test: getting here means that Cleanup has returned.
    probe.Give("providers.cleanup", Result::Pass, "both returned");

    probe.sink.Begin("providers.quiet-after-cleanup");
    // Gives the module's threads time to make a late call. The host is in the stage CleanedUp by
    // now, so it notes such a call in afterCleanup as it comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        // A thread of the module may still be adding a fault while the words are read.
        const std::lock_guard<std::mutex> lock(probe.host.mutex);
        probe.Give("providers.quiet-after-cleanup", probe.host.afterCleanup.count == 0 ? Result::Pass : Result::Fail,
                   probe.host.afterCleanup.count == 0 ? "no call in 100 ms after Cleanup" : probe.host.afterCleanup.Evidence());
    }

    probe.sink.Begin("providers.reinit");
    probe.Enter(Phase::Init);
    if (!probe.InitProviders(why)) return probe.Give("providers.reinit", Result::Fail, "after Cleanup: " + why);
    probe.Enter(Phase::Frames);
    for (int frame = 0; frame < 10; ++frame) probe.Frame();
    probe.Cleanup();
    probe.Give("providers.reinit", Result::Pass, "Init 0 again, 10 frames, Cleanup");
}

// Judges three rules from a single run of job.frames frames: that it ends, how long the frames
// take and whether a settled module still allocates.
void FramesGroup(Probe &probe) {
    const auto all = {"frames.no-crash", "frames.budget", "frames.allocations"};
    std::string why;
    if (!probe.OpenAndInit(why)) return probe.SkipAll(all, why);
    probe.sink.Begin("frames.no-crash");
    probe.Enter(Phase::Frames);
    // Takes a place per frame before counting starts, as memory taken later would be counted with
    // the module's.
    Timer timer(probe.job.frames);
    bool counting = false;
    std::uint32_t countedFrom = 0;
    std::uint64_t allocations = 0;
    const bool canCount = CanCountAllocations();
    for (std::uint32_t frame = 1; frame <= probe.job.frames; ++frame) {
        const std::uint32_t announced = probe.host.firstAnnouncementFrame;
        // Settled means more than ten frames after the first announcement or, when there is none,
        // the second half of the run. An announcement in frame 5 starts the count at frame 16; a
        // run of 100 frames without one starts it at 51.
        const bool settled = announced != 0 ? frame > announced + kSettleFrames : frame > probe.job.frames / 2;
        // An announcement after counting began is no steady state yet: start again.
        if (counting && announced != 0 && countedFrom <= announced + kSettleFrames) counting = false;
        // Also starts a count that was dropped above. Of 100 frames with counting since 51 and the
        // first announcement in frame 60, the count is dropped at 61 and begins anew at 71.
        // Announced in frame 95, it does not begin again and the rule is skipped.
        if (canCount && settled && !counting) {
            counting = true;
            countedFrom = frame;
            StartCountingAllocations();
        }
        probe.Frame(&timer);
    }
    if (counting) allocations = StopCountingAllocations();
    probe.Give("frames.no-crash", Result::Pass, Format("%u frames", probe.job.frames));
    const Timing timing = timer.Summary("frames.budget");
    probe.sink.GiveTiming(timing);
    if (timing.count == 0) {
        probe.Give("frames.budget", Result::Skip, "no frames run");
    } else {
        // p99 decides, not the longest frame. In a run of 200 frames that is the second slowest,
        // so one slow frame is let pass; in a run of 100 or fewer it is the slowest itself.
        probe.Give("frames.budget", timing.p99 > probe.job.frameBudgetUs ? Result::Fail : Result::Pass,
                   Format("RunFrame p50 %.1f us, p99 %.1f us, max %.1f us; budget %.0f us", timing.p50, timing.p99, timing.most,
                          probe.job.frameBudgetUs));
    }
    if (!canCount) {
        probe.Give("frames.allocations", Result::Skip, "allocations cannot be counted here: not a Linux build, a sanitizer build, or under a tool with its own allocator");
    } else if (!counting) {
        probe.Give("frames.allocations", Result::Skip, "too few frames to reach a steady state");
    } else {
        // Allocations warn and do not fail, unlike a broken budget.
        probe.Give("frames.allocations", allocations == 0 ? Result::Pass : Result::Warn,
                   Format("%llu allocations in frames %u to %u", static_cast<unsigned long long>(allocations), countedFrom, probe.job.frames));
    }
}

// Most of the work was done while the frames ran: the host judged the serials, looked up the
// drivers and activated them. This reads its notes and then asks the server the same things again
// from outside an announcement.
void AnnouncementsGroup(Probe &probe) {
    const auto all = {"announce.serial", "announce.find", "announce.count", "announce.activate"};
    std::string why;
    if (!probe.OpenAndInit(why)) return probe.SkipAll(all, why);
    if (!probe.FramesUntilDevice()) return probe.SkipAll(all, Format("no device announced in %u frames", probe.job.frames));
    CheckHost &host = probe.host;
    const std::size_t devices = host.Devices();
    probe.Give("announce.serial", host.serialFault.count == 0 ? Result::Pass : Result::Fail,
               host.serialFault.count == 0 ? Format("%llu announcements, first in frame %u", static_cast<unsigned long long>(host.announcements),
                                                    host.firstAnnouncementFrame)
                                           : host.serialFault.Evidence());

    probe.sink.Begin("announce.find");
    // A lookup that failed inside an announcement is reported first. Otherwise each serial is
    // looked up again and must lead to the same object as before.
    std::string fault = host.findFault.count != 0 ? host.findFault.Evidence() : "";
    for (std::size_t index = 0; index < devices && fault.empty(); ++index) {
        const DeviceSeen &seen = host.devices[index];
        vr::ITrackedDeviceServerDriver *again =
            probe.calls.Run(Call::FindTrackedDeviceDriver, [&] { return probe.server->FindTrackedDeviceDriver(seen.serial); });
        if (again != seen.driver) fault = Format("FindTrackedDeviceDriver(\"%.40s\") after the announcement gave %p, inside %p", seen.serial,
                                                 static_cast<void *>(again), static_cast<void *>(seen.driver));
    }
    probe.Give("announce.find", fault.empty() ? Result::Pass : Result::Fail,
               fault.empty() ? Format("%llu devices found inside the announcement and after it", static_cast<unsigned long long>(devices)) : fault);

    probe.sink.Begin("announce.count");
    fault.clear();
    const std::uint32_t count = probe.calls.Run(Call::GetTrackedDeviceCount, [&] { return probe.server->GetTrackedDeviceCount(); });
    // The host's number holds distinct driver objects it could look up, so a device whose lookup
    // gave null is missing from it.
    if (count != devices) fault = Format("GetTrackedDeviceCount gave %u for %llu devices announced", count, static_cast<unsigned long long>(devices));
    // A count that disagrees has already filled fault, so the indexes are walked only when the
    // count matches the host's.
    for (std::uint32_t index = 0; index < count && index < kMostDevices && fault.empty(); ++index) {
        if (probe.calls.Run(Call::GetTrackedDeviceDriver, [&] { return probe.server->GetTrackedDeviceDriver(index); }) == nullptr) {
            fault = Format("GetTrackedDeviceDriver(%u) gave null below a count of %u", index, count);
        }
    }
    probe.Give("announce.count", fault.empty() ? Result::Pass : Result::Fail,
               fault.empty() ? Format("%u devices, each index gives a device", count) : fault);
    probe.Give("announce.activate", host.activateFault.count == 0 ? Result::Pass : Result::Fail,
               host.activateFault.count == 0 ? Format("%llu devices activated with 0", static_cast<unsigned long long>(devices)) : host.activateFault.Evidence());
}

// The host's names for the runtime's types, which come in the same order.
const char *TypeName(vr::EPropertyValueType type) { return PropertyTypeName(static_cast<PropertyType>(type)); }

// Applied to each pairing of id and type, so a property asked for as the wrong type must also end
// in one of these four codes.
bool KnownPropertyError(std::int32_t code) {
    return code == vr::TrackedProp_Success || code == vr::TrackedProp_BufferTooSmall || code == vr::TrackedProp_UnknownProperty ||
           code == vr::TrackedProp_ValueNotProvidedByDevice;
}

struct Property {
    vr::ETrackedDeviceProperty id;
    const char *name;
};

std::vector<Property> AllProperties() {
    std::vector<Property> all;
    for (const vr::TrackedDevicePropertyName &each : vr::k_TrackedDevicePropertyNames) all.push_back({each.id, each.name});
    // Ids no declaration names: the answer must still be a code of the runtime's.
    all.push_back({static_cast<vr::ETrackedDeviceProperty>(0), "id 0"});
    all.push_back({static_cast<vr::ETrackedDeviceProperty>(1000), "id 1000"});
    all.push_back({static_cast<vr::ETrackedDeviceProperty>(-1), "id -1"});
    return all;
}

// Goes over the activated devices twice. The first pass asks for each property as each of six
// types and judges the error code; the second asks for each as a string in up to three sizes. Only
// the first fault of a kind is kept and the passes go on, so one run serves all four rules.
void PropertiesGroup(Probe &probe) {
    const auto all = {"properties.error-code", "properties.string-size", "properties.string-bounds", "properties.string-utf8"};
    std::string why;
    if (!probe.ReadyDevices(why)) return probe.SkipAll(all, why);
    const std::vector<Property> properties = AllProperties();
    const vr::EPropertyValueType types[] = {vr::EPropertyValueType::Bool,   vr::EPropertyValueType::Float,
                                            vr::EPropertyValueType::Int32,  vr::EPropertyValueType::Uint64,
                                            vr::EPropertyValueType::Matrix34, vr::EPropertyValueType::String};
    // Room for the queries of a host full of devices, so that none goes unrecorded.
    Timer timer(properties.size() * std::size(types) * kMostDevices);
    std::string codeFault, sizeFault, boundsFault, utf8Fault;
    std::size_t queries = 0, strings = 0;
    probe.sink.Begin("properties.error-code");
    for (std::size_t index = 0; index < probe.host.Devices(); ++index) {
        vr::ITrackedDeviceServerDriver *device = probe.host.devices[index].driver;
        if (probe.host.devices[index].activateCode != vr::VRInitError_None) continue;
        for (const Property &property : properties) {
            for (const vr::EPropertyValueType type : types) {
                auto error = static_cast<vr::ETrackedPropertyError>(kCodeUnset);
                timer.Time([&] {
                    probe.calls.Run(Call::GetProperty, [&] {
                        switch (type) {
                        case vr::EPropertyValueType::Bool: (void)device->GetBoolTrackedDeviceProperty(property.id, &error); break;
                        case vr::EPropertyValueType::Float: (void)device->GetFloatTrackedDeviceProperty(property.id, &error); break;
                        case vr::EPropertyValueType::Int32: (void)device->GetInt32TrackedDeviceProperty(property.id, &error); break;
                        case vr::EPropertyValueType::Uint64: (void)device->GetUint64TrackedDeviceProperty(property.id, &error); break;
                        case vr::EPropertyValueType::Matrix34: {
                            unsigned char buffer[kGuard * 2 + sizeof(vr::HmdMatrix34_t)];
                            // The matrix is returned through a hidden pointer, which lets
                            // CallIntoGuarded put guards around it; 10 is the operation's slot. A
                            // write outside the record is reported under the error-code rule.
                            if (!CallIntoGuarded<vr::HmdMatrix34_t>(device, 10, buffer, property.id, &error) && codeFault.empty()) {
                                codeFault = Format("%s as matrix34 wrote outside its 48-byte record", property.name);
                            }
                            break;
                        }
                        case vr::EPropertyValueType::String: {
                            // The size passed is 0, so nothing should be written here; whether
                            // that holds is tested with guards in the second pass.
                            char text[kGuard];
                            (void)device->GetStringTrackedDeviceProperty(property.id, text, 0, &error);
                            break;
                        }
                        }
                    });
                });
                ++queries;
                // Ends only the judging of this answer. The queries go on after a fault, so the
                // timing covers them all.
                if (!codeFault.empty()) continue;
                if (error == kCodeUnset) codeFault = Format("%s as %s wrote no error code", property.name, TypeName(type));
                else if (!KnownPropertyError(error)) codeFault = Format("%s as %s gave error code %d", property.name, TypeName(type), error);
            }
        }
    }
    const Timing timing = timer.Summary("properties.error-code");
    probe.sink.GiveTiming(timing);
    probe.Give("properties.error-code", codeFault.empty() ? Result::Pass : Result::Fail,
               codeFault.empty() ? Format("%llu queries; p50 %.1f us, p99 %.1f us, max %.1f us", static_cast<unsigned long long>(queries), timing.p50, timing.p99, timing.most)
                                 : codeFault);

    probe.sink.Begin("properties.string-size");
    // Shared by all string queries: both guards and the largest size that is tried. A property
    // that asks for more is reported and not called again.
    std::vector<unsigned char> buffer(kGuard * 2 + kMostStringBytes);
    // Puts the second guard right behind the size offered, not at the buffer's end, so that a
    // single byte too many shows. For a size of 10, the guards are bytes 0 to 15 and 26 to 41 and
    // the text goes to 16 to 25. Returns the module's answer and whether both guards held.
    const auto ask = [&](vr::ITrackedDeviceServerDriver *device, vr::ETrackedDeviceProperty id, std::uint32_t size,
                         vr::ETrackedPropertyError &error) {
        std::memset(buffer.data(), kGuardByte, kGuard);
        std::memset(buffer.data() + kGuard, kFillByte, size);
        std::memset(buffer.data() + kGuard + size, kGuardByte, kGuard);
        error = static_cast<vr::ETrackedPropertyError>(kCodeUnset);
        const std::uint32_t answer = probe.calls.Run(Call::GetProperty, [&] {
            return device->GetStringTrackedDeviceProperty(id, reinterpret_cast<char *>(buffer.data() + kGuard), size, &error);
        });
        for (std::size_t at = 0; at < kGuard; ++at) {
            if (buffer[at] != kGuardByte || buffer[kGuard + size + at] != kGuardByte) return std::make_pair(answer, false);
        }
        return std::make_pair(answer, true);
    };
    for (std::size_t index = 0; index < probe.host.Devices(); ++index) {
        vr::ITrackedDeviceServerDriver *device = probe.host.devices[index].driver;
        if (probe.host.devices[index].activateCode != vr::VRInitError_None) continue;
        for (const Property &property : properties) {
            vr::ETrackedPropertyError error{};
            // A size of 0 asks how much room is needed, terminator included: for the text "abc"
            // the answer is to be 4.
            const auto [needed, zeroInside] = ask(device, property.id, 0, error);
            if (!zeroInside && boundsFault.empty()) boundsFault = Format("%s with size 0 wrote outside it", property.name);
            if (error != vr::TrackedProp_Success && error != vr::TrackedProp_BufferTooSmall) continue;  // no text to size
            ++strings;
            // Even an empty text needs one byte for its terminator, so a needed size of 0 is a
            // fault.
            if (needed == 0) {
                if (sizeFault.empty()) sizeFault = Format("%s: size 0 gave error %d and a size of 0", property.name, error);
                continue;
            }
            if (needed > kMostStringBytes) {
                if (sizeFault.empty()) sizeFault = Format("%s: needs %u bytes", property.name, needed);
                continue;
            }
            // With exactly the room asked for, the call must succeed, return the same size and end
            // the text at the last byte: for a size of 4, byte 3 must be zero.
            const auto [exact, exactInside] = ask(device, property.id, needed, error);
            if (!exactInside && boundsFault.empty()) boundsFault = Format("%s: wrote past a size of %u", property.name, needed);
            const unsigned char *text = buffer.data() + kGuard;
            if (sizeFault.empty()) {
                if (error != vr::TrackedProp_Success) sizeFault = Format("%s: a buffer of the %u bytes needed gave error %d", property.name, needed, error);
                else if (exact != needed) sizeFault = Format("%s: a buffer of %u bytes returned %u", property.name, needed, exact);
                else if (text[needed - 1] != 0) sizeFault = Format("%s: no terminator at byte %u of %u", property.name, needed - 1, needed);
            }
            if (utf8Fault.empty() && error == vr::TrackedProp_Success) {
                const std::size_t length = strnlen(reinterpret_cast<const char *>(text), needed);
                // Catches a text that ends before the reported size: "ab" and two zeros in a size
                // of 4 have length 2, and 2 + 1 is not 4.
                if (length + 1 != needed) utf8Fault = Format("%s: text of %llu bytes in a reported size of %u", property.name, static_cast<unsigned long long>(length), needed);
                else if (!IsUtf8(std::string_view(reinterpret_cast<const char *>(text), length))) utf8Fault = Format("%s: not valid UTF-8", property.name);
            }
            // needed is at least 1 here, so the subtraction cannot wrap. For an empty text it asks
            // with size 0 once more, now expecting the too-small code.
            const auto [shortAnswer, shortInside] = ask(device, property.id, needed - 1, error);
            if (!shortInside && boundsFault.empty()) boundsFault = Format("%s: wrote past a size of %u", property.name, needed - 1);
            bool untouched = true;
            // Looks at the needed - 1 bytes that were offered. A refused call must leave them all
            // at the fill value, so a text copied in part is a fault.
            for (std::uint32_t at = 0; at + 1 < needed; ++at) untouched = untouched && buffer[kGuard + at] == kFillByte;
            if (sizeFault.empty()) {
                if (error != vr::TrackedProp_BufferTooSmall) sizeFault = Format("%s: one byte short gave error %d, not 3", property.name, error);
                else if (shortAnswer != needed) sizeFault = Format("%s: one byte short returned %u, not %u", property.name, shortAnswer, needed);
                else if (!untouched) sizeFault = Format("%s: one byte short changed the buffer", property.name);
            }
        }
    }
    const std::string counted = Format("%llu string properties", static_cast<unsigned long long>(strings));
    probe.Give("properties.string-size", sizeFault.empty() ? Result::Pass : Result::Fail, sizeFault.empty() ? counted + ", sizes 0, exact, one short" : sizeFault);
    probe.Give("properties.string-bounds", boundsFault.empty() ? Result::Pass : Result::Fail,
               boundsFault.empty() ? counted + ", guard bytes intact" : boundsFault);
    probe.Give("properties.string-utf8", utf8Fault.empty() ? Result::Pass : Result::Fail, utf8Fault.empty() ? counted + ", valid UTF-8" : utf8Fault);
}

// First judges the poses the module sends, then one pose asked of each device, and last
// deactivates the devices and watches for late poses. Deactivation has to come last, because the
// other rules need devices that still run.
void PosesGroup(Probe &probe) {
    const auto all = {"poses.finite", "poses.unit-quaternion", "poses.tracking-result", "poses.object-id", "poses.once-per-frame",
                      "poses.get-pose", "poses.after-deactivate"};
    std::string why;
    if (!probe.ReadyDevices(why)) return probe.SkipAll(all, why);
    // Up to 100 frames more, but within job.frames: at frame 15 of 600 it goes on to 115. If the
    // limit is already reached, the poses that came while the device settled are judged alone.
    const std::uint32_t last = std::min(probe.job.frames, probe.frame + kPoseFrames);
    while (probe.frame < last) probe.Frame();
    CheckHost &host = probe.host;
    {
        // The module's threads may still be sending, so the counts and the words are read under
        // the host's lock.
        const std::lock_guard<std::mutex> lock(host.mutex);
        if (host.poses == 0) {
            for (const char *rule : {"poses.finite", "poses.unit-quaternion", "poses.tracking-result", "poses.object-id", "poses.once-per-frame"}) {
                probe.Give(rule, Result::Skip, Format("no pose came in %u frames", probe.frame));
            }
        } else {
            const std::string counted = Format("%llu poses", static_cast<unsigned long long>(host.poses));
            const auto give = [&](const char *rule, const FirstFault &fault) {
                probe.Give(rule, fault.count == 0 ? Result::Pass : Result::Fail, fault.count == 0 ? counted : fault.Evidence());
            };
            give("poses.finite", host.poseFaults.finite);
            give("poses.unit-quaternion", host.poseFaults.quaternion);
            give("poses.tracking-result", host.poseFaults.result);
            give("poses.object-id", host.idFault);
            give("poses.once-per-frame", host.twiceFault);
        }
    }

    probe.sink.Begin("poses.get-pose");
    // Kept apart from the host's own set, so that a fault in an asked pose is not laid to the
    // poses sent.
    PoseFaults direct;
    std::string fault;
    std::size_t asked = 0;
    for (std::size_t index = 0; index < host.Devices(); ++index) {
        const DeviceSeen &seen = host.devices[index];
        if (seen.activateCode != vr::VRInitError_None) continue;
        unsigned char buffer[kGuard * 2 + sizeof(vr::DriverPose_t)];
        // 5 is the slot of GetPose in the driver's table; the record comes back between guards, as
        // a matrix property does.
        const bool inside = probe.calls.Run(Call::GetPose, [&] { return CallIntoGuarded<vr::DriverPose_t>(seen.driver, 5, buffer); });
        ++asked;
        if (!inside && fault.empty()) fault = Format("GetPose of id %u wrote outside its %llu-byte record", seen.objectId, static_cast<unsigned long long>(sizeof(vr::DriverPose_t)));
        vr::DriverPose_t pose;
        std::memcpy(&pose, buffer + kGuard, sizeof pose);
        char where[48];
        std::snprintf(where, sizeof where, "GetPose of id %u", seen.objectId);
        JudgePose(pose, where, direct);
    }
    // A write outside the record goes before faults in the pose; of those, the first kind in this
    // order gives the words.
    if (fault.empty()) {
        for (const FirstFault *each : {&direct.finite, &direct.quaternion, &direct.result}) {
            if (each->count != 0 && fault.empty()) fault = each->Evidence();
        }
    }
    probe.Give("poses.get-pose", fault.empty() ? Result::Pass : Result::Fail, fault.empty() ? Format("%llu devices asked", static_cast<unsigned long long>(asked)) : fault);

    probe.sink.Begin("poses.after-deactivate");
    for (std::size_t index = 0; index < host.Devices(); ++index) {
        if (host.devices[index].activateCode != vr::VRInitError_None) continue;
        vr::ITrackedDeviceServerDriver *device = host.devices[index].driver;
        probe.calls.Run(Call::Deactivate, [&] { device->Deactivate(); });
        host.MarkDeactivated(index);
    }
    // The module goes on running its frames, so a device that still sends from RunFrame is noticed
    // by the host. These 20 come on top of job.frames.
    for (std::uint32_t frame = 0; frame < kAfterDeactivateFrames; ++frame) probe.Frame();
    const std::lock_guard<std::mutex> lock(host.mutex);
    probe.Give("poses.after-deactivate", host.deactivatedFault.count == 0 ? Result::Pass : Result::Fail,
               host.deactivatedFault.count == 0 ? Format("no pose in %u frames after Deactivate", kAfterDeactivateFrames)
                                                : host.deactivatedFault.Evidence());
}

// Asks each activated device for components by wrong names, by the listed names and repeatedly.
// Faults and names are gathered over all devices and the verdicts given once at the end.
void ComponentsGroup(Probe &probe) {
    const auto all = {"components.unknown-names", "components.records", "components.stable"};
    std::string why;
    if (!probe.ReadyDevices(why)) return probe.SkipAll(all, why);
    const VersionList list = ReadVersions(probe);
    std::vector<std::string> listed;
    if (list.ended) {
        for (const char *name : list.names) {
            const std::string text(name, strnlen(name, kMostNameBytes));
            // The version list mixes interfaces of all kinds; the ones with this part in their
            // name are taken as components.
            if (text.find("Component_") != std::string::npos) listed.push_back(text);
        }
    }
    std::string unknownFault, recordFault, stableFault;
    std::vector<std::string> checked, undeclared;
    for (std::size_t index = 0; index < probe.host.Devices(); ++index) {
        const DeviceSeen &seen = probe.host.devices[index];
        if (seen.activateCode != vr::VRInitError_None) continue;
        vr::ITrackedDeviceServerDriver *device = seen.driver;
        const auto get = [&](const std::string &name) {
            return probe.calls.Run(Call::GetComponent, [&] { return device->GetComponent(name.c_str()); });
        };
        probe.sink.Begin("components.unknown-names");
        std::vector<std::string> misses = {"", "IVRNoSuchComponent_001"};
        for (const std::string &name : listed) {
            for (std::string &miss : NearMisses(name)) {
                // A lookup that ignores case answers the runtime's names all the same.
                const bool caseOnly = miss.size() == name.size() && std::equal(miss.begin(), miss.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                });
                if (!caseOnly && std::find(listed.begin(), listed.end(), miss) == listed.end()) misses.push_back(std::move(miss));
            }
        }
        for (const std::string &miss : misses) {
            if (unknownFault.empty() && get(miss) != nullptr) unknownFault = Format("GetComponent(\"%s\") of id %u gave an object", miss.c_str(), seen.objectId);
        }
        probe.sink.Begin("components.records");
        for (const std::string &name : listed) {
            void *component = get(name);
            // A listed component the device does not have is no fault.
            if (component == nullptr) continue;
            // Only this interface has a record known here. The others cannot be called without
            // knowing what they write, so they are just named in the evidence.
            if (name != vr::IVRControllerComponent_Version) {
                if (std::find(undeclared.begin(), undeclared.end(), name) == undeclared.end()) undeclared.push_back(name);
                continue;
            }
            unsigned char buffer[kGuard * 2 + sizeof(vr::VRControllerState_t)];
            const bool inside = probe.calls.Run(Call::GetControllerState, [&] {
                return CallIntoGuarded<vr::VRControllerState_t>(component, 0, buffer);
            });
            if (!inside && recordFault.empty()) recordFault = Format("GetControllerState of id %u wrote outside its %llu-byte record", seen.objectId, static_cast<unsigned long long>(sizeof(vr::VRControllerState_t)));
            if (std::find(checked.begin(), checked.end(), name) == checked.end()) checked.push_back(name);
            // The repeated lookups belong to another rule, so the sink is told before them, and
            // told back before the next name.
            probe.sink.Begin("components.stable");
            for (int again = 0; again < 3 && stableFault.empty(); ++again) {
                if (get(name) != component) stableFault = Format("GetComponent(\"%s\") of id %u gave another pointer on call %d", name.c_str(), seen.objectId, again + 2);
            }
            probe.sink.Begin("components.records");
        }
        probe.sink.Begin("components.stable");
        for (const std::string &name : listed) {
            // Null is a steady answer as well: a component the device lacks must be null on all
            // four calls.
            void *first = get(name);
            for (int again = 0; again < 3 && stableFault.empty(); ++again) {
                if (get(name) != first) stableFault = Format("GetComponent(\"%s\") of id %u gave another pointer on call %d", name.c_str(), seen.objectId, again + 2);
            }
        }
    }
    probe.Give("components.unknown-names", unknownFault.empty() ? Result::Pass : Result::Fail, unknownFault.empty() ? "near misses give null" : unknownFault);
    if (!recordFault.empty()) {
        probe.Give("components.records", Result::Fail, recordFault);
    } else if (checked.empty()) {
        // Nothing called means nothing judged, so this is a skip and not a pass.
        probe.Give("components.records", Result::Skip, "no component with a declared record was handed out (listed: " + Join(listed) + ")");
    } else {
        std::string text = "first operation of " + Join(checked) + ", guard bytes intact";
        if (!undeclared.empty()) text += "; not called, no declaration: " + Join(undeclared);
        probe.Give("components.records", Result::Pass, text);
    }
    probe.Give("components.stable", stableFault.empty() ? Result::Pass : Result::Fail,
               stableFault.empty() ? Format("%llu names, the same pointer on 4 calls", static_cast<unsigned long long>(listed.size())) : stableFault);
}

// Loads, runs, cleans up and unloads the module, then looks at what stays behind: log lines, the
// mapping and threads. If no thread is left, it loads the module a second time and expects the
// same start.
void UnloadGroup(Probe &probe) {
    const auto all = {"unload.quiet", "unload.gone", "unload.threads", "unload.reload"};
    std::string why;
    // Taken before the module is loaded, so that a thread it starts while loading counts as its
    // own.
    const std::size_t threadsBefore = ThreadCount();
    if (!probe.OpenAndInit(why)) return probe.SkipAll(all, why);
    const bool announced = probe.FramesUntilDevice();
    const std::uint32_t firstAnnounced = probe.host.firstAnnouncementFrame;
    const std::uint32_t framesRun = probe.frame;
    probe.Cleanup();
    // The runtime unloads a while after Cleanup: the module's threads get the
    // time to wind down that the quiet rule gives them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    probe.sink.Begin("unload.threads");
    probe.Enter(Phase::Unload);
    // Set around Close alone, so that a line logged by the module's last code is told from one
    // that comes after it.
    probe.host.SetStage(Stage::Unloading);
    probe.calls.Run(Call::Unload, [&] { probe.module.Close(); });
    probe.host.SetStage(Stage::Unloaded);
    std::size_t threadsAfter = ThreadCount();
    // A thread may need a moment to end. This looks again up to 50 times, 20 ms apart, and stops
    // as soon as the count is back to where it was.
    for (int wait = 0; wait < 50 && threadsAfter > threadsBefore; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        threadsAfter = ThreadCount();
    }
    {
        const std::lock_guard<std::mutex> lock(probe.host.mutex);
        probe.Give("unload.quiet", probe.host.atUnload.count == 0 ? Result::Pass : Result::Warn,
                   probe.host.atUnload.count == 0 ? "no sink written during the unload" : probe.host.atUnload.Evidence());
    }
    const bool resident = LoadedModule::IsResident(probe.job.moduleFile);
    probe.Give("unload.gone", resident ? Result::Fail : Result::Pass, resident ? "still mapped after the unload" : "no longer mapped");
    const bool threadsLeft = threadsAfter > threadsBefore;
    probe.Give("unload.threads", threadsLeft ? Result::Fail : Result::Pass,
               threadsLeft ? Format("%llu threads before the load, %llu a second after the unload", static_cast<unsigned long long>(threadsBefore), static_cast<unsigned long long>(threadsAfter))
                           : Format("%llu threads, as before the load", static_cast<unsigned long long>(threadsAfter)));
    // With a thread of the first load still running, the second would not start from the same
    // state.
    if (threadsLeft) return probe.Give("unload.reload", Result::Skip, "a thread of the module's still runs");

    probe.sink.Begin("unload.reload");
    // A Probe of its own brings a new host and a frame count from 0, so the frames of the two
    // loads can be compared.
    Probe again(probe.job, probe.sink, probe.calls, probe.page);
    // The second unload is the module's code as much as the first, so it runs
    // as a call the worker's watchdog sees.
    struct Unload {
        // Declared after again, so it closes the module before that Probe is destroyed, and it
        // does so on the early returns below too.
        Probe &loaded;
        ~Unload() {
            loaded.Enter(Phase::Unload);
            loaded.calls.Run(Call::Unload, [&] { loaded.module.Close(); });
        }
    } unloadAgain{again};
    if (!again.OpenAndInit(why)) return probe.Give("unload.reload", Result::Fail, "the second load: " + why);
    again.Enter(Phase::Frames);
    while (again.frame < framesRun) again.Frame();
    // Compared only if the first load announced at all. The second had as many frames as the first
    // to do so, and both store an announcement from Init as frame 1.
    if (announced && again.host.firstAnnouncementFrame != firstAnnounced) {
        return probe.Give("unload.reload", Result::Fail,
                          again.host.firstAnnouncementFrame == 0
                              ? Format("the first load announced in frame %u, the second none in %u frames", firstAnnounced, framesRun)
                              : Format("the first load announced in frame %u, the second in frame %u", firstAnnounced,
                                       again.host.firstAnnouncementFrame));
    }
    again.Cleanup();
    probe.Give("unload.reload", Result::Pass,
               announced ? Format("Init 0 and the first announcement in frame %u again", firstAnnounced) : "Init 0 again");
}

}  // namespace

// Runs one group on a new Probe and leaves the verdicts to the group's function. A Probe that is
// kept goes on holding references to job, sink, calls and page, so these must stay valid for as
// long as the module can still call its host.
void RunGroup(Group group, const ProbeJob &job, Sink &sink, worker::Calls &calls, worker::Page &page) {
    // A worker keeps the module loaded until its process ends: unloading a
    // module that was never cleaned up is no part of the runtime's contract.
    static std::vector<std::unique_ptr<Probe>> kept;
    auto owned = std::make_unique<Probe>(job, sink, calls, page);
    Probe &probe = *owned;
    // Hands the Probe over to kept on the way out, before owned would destroy it. Only ownership
    // moves, so the reference probe stays good until then. Without keep, the Probe ends with this
    // call.
    struct Keep {
        std::unique_ptr<Probe> &owned;
        bool keep;
        ~Keep() {
            if (keep) kept.push_back(std::move(owned));
        }
    } keep{owned, job.keepLoaded};
    sink.Begin("");
    switch (group) {
    case Group::Module: ModuleGroup(probe); break;
    case Group::Factory: FactoryGroup(probe); break;
    case Group::Versions: VersionsGroup(probe); break;
    case Group::Providers: ProvidersGroup(probe); break;
    case Group::Frames: FramesGroup(probe); break;
    case Group::Announcements: AnnouncementsGroup(probe); break;
    case Group::Properties: PropertiesGroup(probe); break;
    case Group::Poses: PosesGroup(probe); break;
    case Group::Components: ComponentsGroup(probe); break;
    case Group::Unload: UnloadGroup(probe); break;
    }
    sink.Begin("");
}

}  // namespace host::check
