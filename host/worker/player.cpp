/*
 * Plays a job's script against one loaded module and records what happens. Run hands the
 * statements to Play in order; Play makes the calls through ModuleCalls and returns false when the
 * script cannot go on. Statements about devices go through ForEachNamed, which turns serials into
 * driver pointers afresh for that statement. What the module has announced sits in serverHost's
 * table, which is read and changed here under its recursive lock and emptied by a successful Load.
 * Statements that need a provider do nothing while its pointer is null, so a script has to load
 * the module and obtain the providers before the rest has any effect.
 */
#include "host/worker/player.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/common/exit_codes.h"
#include "host/platform/process.h"
#include "host/worker/property_table.h"
#include "runtime/codes.h"
#include "runtime/interface_versions.h"
#include "runtime/property_ids.h"

namespace host::worker {

namespace {

// Devices a lookup statement asks for by index, at most; the serials it
// asks near misses of, at most.
constexpr std::uint32_t kMostIndexes = 64;
// The last index there is: -1 to a driver that compares indexes as int, and
// far past the end of any table one reads unchecked.
constexpr std::uint32_t kFarIndex = 0xFFFFFFFF;
// The largest string the string probe reads back. A module that claims to need more is asked for
// the size only, so a wild answer cannot make the host allocate a buffer to match.
constexpr std::uint32_t kMostStringBytes = 32768;

// Names the runtime never asks for that differ from a real one in the ways
// a careless comparison lets through: letter case, a suffix, the version.
std::vector<std::string> NearMisses(const std::string &name) {
    // IFoo_004 gives ifoo_004, IFOO_004, IFoo_004x, IFoo_004 with a space after or before it,
    // IFoo, IFoo_005, IFoo_003 and IFoo_00. A name that is all one case comes back among its own
    // misses, so callers must filter the result against the real names.
    std::vector<std::string> misses;
    std::string lower = name;
    std::string upper = name;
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
        // Text after the underscore that does not start with a number reads as version 0, so
        // IFoo_Bar still yields IFoo_001.
        const int version = std::atoi(name.c_str() + underscore + 1);
        char next[16];
        std::snprintf(next, sizeof next, "%03d", version + 1);
        misses.push_back(name.substr(0, underscore + 1) + next);
        // Version 0 has no predecessor: printing -1 here would give the suffix -01.
        if (version > 0) {
            std::snprintf(next, sizeof next, "%03d", version - 1);
            misses.push_back(name.substr(0, underscore + 1) + next);
        }
    }
    if (!name.empty()) misses.push_back(name.substr(0, name.size() - 1));
    return misses;
}

// Serials a careless comparison takes for an announced one, though no device
// was announced with them: each a character short (an id compared as a
// prefix, over its own length) and a character long (compared over the
// serial's length). A serial cut to a record's size is left out: its own
// length is not known. Letter case is left to the driver.
std::vector<std::string> SerialMisses(const std::vector<std::string> &serials) {
    // With AB and ABx announced, AB offers A and ABx, and ABx offers AB and ABxx. Those that are
    // announced are dropped, which leaves A and ABxx.
    std::vector<std::string> misses;
    // Limits only how many serials misses are made from; the misses are still checked against the
    // full list below.
    const std::size_t asked = std::min<std::size_t>(serials.size(), kMostIndexes);
    for (std::size_t at = 0; at < asked; ++at) {
        const std::string &serial = serials[at];
        if (serial.empty() || serial.size() >= kMostTextBytes) continue;
        // A one-character serial's short miss is "", which no device may be announced with either.
        for (std::string miss : {serial.substr(0, serial.size() - 1), serial + "x"}) {
            // The first search keeps out real serials, which the module would rightly answer; the
            // second keeps the same miss from being asked twice.
            if (std::find(serials.begin(), serials.end(), miss) == serials.end() &&
                std::find(misses.begin(), misses.end(), miss) == misses.end()) {
                misses.push_back(std::move(miss));
            }
        }
    }
    return misses;
}

// The sizes are compared first because std::equal, given only the start of b, reads as many
// characters from it as a has. Only the letters A to Z are folded, whatever the locale.
bool SameIgnoringCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Every id the runtime's declarations name, and a few no declaration names:
// the answer must still be one of the runtime's codes.
std::vector<std::int32_t> EveryPropertyId() {
    std::vector<std::int32_t> ids;
    for (const vr::TrackedDevicePropertyName &known : vr::k_TrackedDevicePropertyNames) ids.push_back(known.id);
    for (const std::int32_t unknown : {0, 1000, -1}) ids.push_back(unknown);
    return ids;
}

}  // namespace

// Nothing is loaded here; the module comes in with the script's first Load or Reload statement.
Player::Player(Calls &calls, const Job &job, Control &control)
    : calls(calls), job(job), control(control), module(calls, job.moduleFile, job.identity), serverLog(calls, 1), clientLog(calls, 2), serverHost(calls, module, job) {
    // Counted only where a script counts or waits on them: a run pays nothing for it.
    if (std::any_of(job.script.begin(), job.script.end(),
                    [](const Statement &s) { return s.op == StatementOp::Settle || s.op == StatementOp::Threads; })) {
        // The baseline is taken before the script runs, so the module's threads are not in it.
        // ThreadsOnceOwn compares against this number, and a new statement that relies on that
        // method has to be added to the test above.
        threadsOwn = process::ThreadNames().size();
    }
}

// Polls every 2 ms until the process has no more threads than the baseline, the deadline passes or
// a stop is requested, then returns the last names read. Only the number is compared, not the
// names. A deadline already past still gives one reading.
std::vector<std::string> Player::ThreadsOnceOwn(std::int64_t deadline) {
    std::vector<std::string> names = process::ThreadNames();
    while (!Stopping() && Recorder::Now() < deadline && names.size() > threadsOwn) {
        SleepUntil(std::min(deadline, Recorder::Now() + 2'000'000));
        names = process::ThreadNames();
    }
    return names;
}

// Relaxed order is enough because the flag is the whole message: no other data is read on the
// strength of it.
bool Player::Stopping() const { return control.stopRequested.load(std::memory_order_relaxed) != 0; }

// Only writes the failure, with the exit code in a and the message as text. It stops nothing
// itself: the caller has to return false for Run to leave the script.
void Player::Fail(int code, const std::string &message) {
    CallRecord record;
    record.a = code;
    record.text = message;
    calls.Whole(Op::Failure, ObjectRef{}, record);
}

// Sleeps in short slices so that a stop request is seen promptly.
void Player::SleepUntil(std::int64_t deadline) {
    // Times are in nanoseconds. A 50 ms wait is slept as about 20, 20 and 10 ms, the flag being
    // read between slices; a deadline already past returns at once.
    while (!Stopping()) {
        const std::int64_t now = Recorder::Now();
        if (now >= deadline) return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(deadline - now, 20'000'000)));
    }
}

// A stop request does not leave this loop by itself. It cuts short the waits and the frame loop,
// and the remaining statements are still played.
void Player::Run() {
    for (std::size_t index = 0; index < job.script.size(); ++index) {
        const Statement &statement = job.script[index];
        // Statements count from 1 here, and the number sticks at 65535: without the cap, the
        // 65536th would wrap to 0 in the 16-bit field.
        calls.Place().statement.store(static_cast<std::uint16_t>(std::min<std::size_t>(index + 1, 0xFFFF)),
                                      std::memory_order_relaxed);
        // The statement is recorded before it is played, so the records of the calls it makes come
        // after it.
        CallRecord record;
        record.a = statement.line;
        record.b = static_cast<std::int64_t>(statement.op);
        record.c = static_cast<std::int64_t>(statement.side);
        record.text = statement.source;
        calls.Whole(Op::Statement, ObjectRef{}, record);
        const bool goOn = Play(statement);
        // Flushed before the result is looked at, so the records of a statement that failed go out
        // too.
        calls.Records().Flush();
        if (!goOn) break;
    }
    // Written after a failed statement as well, so it marks the end of playing and not success.
    // The Failure record is what tells the two apart.
    calls.Whole(Op::Done, ObjectRef{}, CallRecord{});
    calls.Records().Flush();
}

bool Player::Load() {
    std::string error;
    if (!module.Load(error)) {
        // The error text itself is what selects the exit code, so the loader's message and this
        // constant have to stay the same string.
        if (error == kModuleFileReplaced) {
            Fail(static_cast<int>(ExitCode::ModuleUnreadable), job.moduleFile + ": " + error);
        } else {
            Fail(static_cast<int>(ExitCode::LoaderRefused), job.moduleFile + ": the loader refused it: " + error);
        }
        return false;
    }
    // A module can load and still lack the entry point, which makes it useless to any runtime, so
    // this has an exit code of its own.
    if (module.Factory() == nullptr) {
        Fail(static_cast<int>(ExitCode::NoFactory),
             job.moduleFile + ": exports no " + vr::HmdDriverFactory_SymbolName + ", so no runtime can use it");
        return false;
    }
    const std::lock_guard<std::recursive_mutex> lock(serverHost.Lock());
    // What the host does on an announcement is the script's choice, kept across loads.
    const bool activateOnAnnounce = serverHost.Devices().activateOnAnnounce;
    // Serials and device pointers from an earlier load mean nothing to this one. Starting from an
    // empty table also makes the places, and the ids derived from them, count from the beginning
    // again.
    serverHost.Devices() = Announced{};
    serverHost.Devices().activateOnAnnounce = activateOnAnnounce;
    return true;
}

// Calls visit with the driver and serial of the one device named, or of all those announced. A
// serial the module does not find is skipped without a failure, and without a server provider
// nothing is visited, so visitors may use module.server and need not check the device for null.
template <typename Visit>
void Player::ForEachNamed(const Statement &statement, Visit visit) {
    if (module.server == nullptr) return;
    std::vector<std::string> serials;
    {
        // The serials are copied under the lock and walked without it, so the module is not called
        // with the lock held and a device announced meanwhile cannot upset the loop.
        const std::lock_guard<std::recursive_mutex> lock(serverHost.Lock());
        serials = statement.all ? serverHost.Devices().serials : std::vector<std::string>{statement.serial};
    }
    for (const std::string &serial : serials) {
        if (vr::ITrackedDeviceServerDriver *device = module.Find(serial)) visit(device, serial);
    }
}

// The statement's own count and rate win over the job's. With neither rate given, frames follow
// one another without a wait.
void Player::Frames(const Statement &statement) {
    const std::uint32_t count = statement.count.value_or(job.frames);
    const std::optional<double> hz = statement.hz ? statement.hz : job.hz;
    const std::int64_t start = Recorder::Now();
    for (std::uint32_t run = 1; run <= count && !Stopping(); ++run) {
        // The frame number belongs to the player, not to the statement, so a second Frames
        // statement goes on counting where the first ended.
        calls.Place().frame.store(++frame, std::memory_order_relaxed);
        module.RunFrame(job.countAllocations, job.measureFrames);
        if (hz) {
            // Deadlines are measured from the start, not from the previous frame, so delays do not
            // add up: at 90 Hz the third falls 33.3 ms after the start. After a slow frame the
            // next ones run without waiting until they have caught up.
            const auto deadline = start + static_cast<std::int64_t>(static_cast<double>(run) / *hz * 1e9);
            // The pace is recorded and flushed before the sleep, so the deadline is already
            // written while the player waits for it.
            CallRecord pace;
            pace.a = deadline;
            calls.Whole(Op::Pace, ObjectRef{}, pace);
            calls.Records().Flush();
            SleepUntil(deadline);
        }
    }
    if (job.lookupsAfterFrames) Lookups();
}

// Asks for devices by index, then by serial, and both ways also for ones that should not exist.
// With a count of 100 the indexes are 0 to 63, then 100 and 0xFFFFFFFF.
void Player::Lookups() {
    if (module.server == nullptr) return;
    const std::uint32_t count = module.Count();
    for (std::uint32_t index = 0; index < count && index < kMostIndexes; ++index) module.DriverAt(index);
    // Indexes with no device: the first past the count, and the last.
    module.DriverAt(count);
    // When the count is itself the last index, the line above has already asked for it.
    if (count != kFarIndex) module.DriverAt(kFarIndex);
    std::vector<std::string> serials;
    {
        const std::lock_guard<std::recursive_mutex> lock(serverHost.Lock());
        serials = serverHost.Devices().serials;
    }
    for (const std::string &serial : serials) module.Find(serial);
    for (const std::string &miss : SerialMisses(serials)) module.Find(miss);
}

// Collects the names to ask for, asks each of them repeatedly, then asks for names that should be
// refused, and last asks again without a return-code pointer.
void Player::ProbeFactory() {
    std::vector<std::string> names = {vr::IServerTrackedDeviceProvider_Version, vr::IClientTrackedDeviceProvider_Version};
    bool ended = false;
    const std::vector<std::string> listed = module.server != nullptr ? module.Versions(&ended) : std::vector<std::string>{};
    for (const std::string &name : listed) {
        // A list with no null entry within the bound is not used at all, since its entries cannot
        // be told from whatever lies past its end.
        if (ended && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::vector<std::string> given;
    for (const std::string &name : names) {
        // Asked four times: the same object each time, the code left alone.
        for (int again = 0; again < 4; ++again) {
            // A name refused once is not asked again and stays out of given, so no near misses are
            // made from it.
            if (module.AskFactory(name, true) == nullptr) break;
            if (again == 0) given.push_back(name);
        }
    }
    std::vector<std::string> misses = {"", "IVRNoSuchInterface_001", "ITrackedDeviceServerDriver"};
    for (const std::string &name : given) {
        for (std::string &miss : NearMisses(name)) {
            // A near miss can be a real name: where both IFoo_004 and IFoo_005 are listed, each is
            // the other's neighbour and neither belongs among the misses.
            if (std::find(names.begin(), names.end(), miss) == names.end()) misses.push_back(std::move(miss));
        }
    }
    for (const std::string &miss : misses) module.AskFactory(miss, true);
    for (const std::string &name : given) module.AskFactory(name, false);
    module.AskFactory("IVRNoSuchInterface_001", false);
}

// Reached through ForEachNamed only, so the server provider is there when Versions is called. The
// wrong names and the null name go first, then the listed ones.
void Player::ProbeComponents(vr::ITrackedDeviceServerDriver *device) {
    bool ended = false;
    std::vector<std::string> listed;
    for (const std::string &name : module.Versions(&ended)) {
        if (ended && name.find("Component_") != std::string::npos) listed.push_back(name);
    }
    std::vector<std::string> misses = {"", "IVRNoSuchComponent_001"};
    // Of the nine variants of IFoo_004, the lower-case and upper-case ones are dropped here and
    // seven remain.
    for (const std::string &name : listed) {
        for (std::string &miss : NearMisses(name)) {
            // A lookup that ignores case answers the runtime's names all the same.
            if (!SameIgnoringCase(miss, name) && std::find(listed.begin(), listed.end(), miss) == listed.end()) {
                misses.push_back(std::move(miss));
            }
        }
    }
    for (const std::string &miss : misses) module.Component(device, miss);
    module.NullComponent(device);
    for (const std::string &name : listed) {
        void *component = module.Component(device, name);
        // The component is read as a controller only under the exact controller version, because
        // the pointer is untyped and another interface would be called through the wrong layout.
        if (component != nullptr && name == vr::IVRControllerComponent_Version) module.ControllerState(component);
        for (int again = 0; again < 3; ++again) module.Component(device, name);
    }
}

// Returns false only when a load fails, the factory gives no server provider or the server's Init
// fails. A statement whose provider or device is absent is passed over and returns true.
bool Player::Play(const Statement &statement) {
    switch (statement.op) {
    case StatementOp::Load: return Load();
    case StatementOp::Reload:
        if (module.Loaded()) module.Unload();
        return Load();
    case StatementOp::Unload:
        if (module.Loaded()) module.Unload();
        return true;
    case StatementOp::Factory: {
        std::optional<int> code;
        void *object = module.AskFactory(statement.name, true, &code);
        // Only a missing server provider ends the script. A null answer for another name, the
        // client provider's included, lets it go on.
        if (object == nullptr && statement.name == vr::IServerTrackedDeviceProvider_Version) {
            Fail(static_cast<int>(ExitCode::NoServerProvider),
                 job.moduleFile + ": " + vr::HmdDriverFactory_SymbolName + " gave no server provider for " +
                     vr::IServerTrackedDeviceProvider_Version + " (" +
                     (code ? "return code " + std::to_string(*code) + ", " + InitCodeName(*code) : "it wrote no return code") + ")");
            return false;
        }
        return true;
    }
    case StatementOp::Init:
        if (statement.side == Side::Client) {
            // The client's Init code is not looked at here, so unlike the server's it cannot end
            // the script.
            if (module.client != nullptr) module.Init(Side::Client, &clientLog, &clientHost, job.installFolder);
            return true;
        }
        if (module.server == nullptr) return true;
        if (const std::int32_t code = module.Init(Side::Server, &serverLog, &serverHost, job.installFolder);
            code != vr::VRInitError_None) {
            Fail(static_cast<int>(ExitCode::ServerInitFailed),
                 job.moduleFile + ": the server provider's Init failed with " + InitCodeName(code));
            return false;
        }
        return true;
    case StatementOp::Cleanup:
        // The cast gives both arms of the conditional a common type, since the two provider
        // interfaces are different pointer types.
        if ((statement.side == Side::Server ? static_cast<void *>(module.server) : module.client) != nullptr) {
            module.Cleanup(statement.side);
        }
        return true;
    case StatementOp::Versions:
        if (module.server != nullptr) module.Versions();
        return true;
    case StatementOp::Frames:
        if (module.server != nullptr) Frames(statement);
        return true;
    case StatementOp::Lookups: Lookups(); return true;
    case StatementOp::Standby:
        if (module.server != nullptr) module.Standby(statement.enter);
        return true;
    case StatementOp::BlockStandby:
        if (module.server != nullptr) module.BlockStandby();
        return true;
    case StatementOp::OnAnnounce: {
        const std::lock_guard<std::recursive_mutex> lock(serverHost.Lock());
        serverHost.Devices().activateOnAnnounce = statement.enter;
        return true;
    }
    case StatementOp::Activate:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &serial) {
            std::uint32_t id = 0;
            {
                const std::lock_guard<std::recursive_mutex> lock(serverHost.Lock());
                Announced &devices = serverHost.Devices();
                const std::uint32_t place = devices.Place(serial);
                // Place counts from 1, with 0 for a serial that was not announced. Without an id
                // in the statement, the third device announced gets 3, and an unannounced one the
                // module still finds gets 4 when three are announced. With `all as 5` the third
                // gets 5 + 3 - 1 = 7; the sum is made in 64 bits so that it stops at the top
                // instead of wrapping.
                if (!statement.id) {
                    id = place != 0 ? place : static_cast<std::uint32_t>(devices.serials.size() + 1);
                } else if (statement.all) {
                    // `all as ID`: ID for the first serial announced, ID + 1 for the second, as
                    // the runtime never gives two devices one id.
                    id = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{*statement.id} + place - 1, 0xFFFFFFFF));
                } else {
                    id = *statement.id;
                }
                // Entered before Activate is called, so the id is already in the table if the
                // module calls back meanwhile. The inner block releases the lock before that call.
                devices.active[device] = id;
            }
            module.Activate(device, id);
            serverHost.ReadDevice(device);
        });
        return true;
    case StatementOp::Deactivate:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) {
            // The device stays in the active table until its Deactivate has returned, and the lock
            // is taken only after the call.
            module.Deactivate(device);
            const std::lock_guard<std::recursive_mutex> lock(serverHost.Lock());
            serverHost.Devices().active.erase(device);
        });
        return true;
    case StatementOp::PowerOff:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) { module.PowerOff(device); });
        return true;
    case StatementOp::Property:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) {
            for (int type = 0; type < kPropertyTypeCount; ++type) {
                // A statement without a type asks for the property as every type in turn.
                if (!statement.type || *statement.type == type) {
                    module.Property(device, statement.property, static_cast<PropertyType>(type), statement.size);
                }
            }
        });
        return true;
    case StatementOp::Component:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) { module.Component(device, statement.name); });
        return true;
    case StatementOp::State:
    case StatementOp::Haptic:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) {
            // The component is asked for afresh for each device; a device that has no controller
            // is skipped.
            void *controller = module.Component(device, vr::IVRControllerComponent_Version);
            if (controller == nullptr) return;
            if (statement.op == StatementOp::State) {
                module.ControllerState(controller);
            } else {
                module.Haptic(controller, statement.axis, static_cast<std::uint16_t>(statement.microseconds));
            }
        });
        return true;
    case StatementOp::DebugRequest:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) {
            module.DebugRequest(device, statement.name, statement.size.value_or(0));
        });
        return true;
    case StatementOp::Pose:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) { module.Pose(device); });
        return true;
    case StatementOp::Client:
        if (module.client != nullptr) module.ClientQueries();
        return true;
    case StatementOp::ProbeFactory: ProbeFactory(); return true;
    case StatementOp::ProbeStrings:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) {
            for (const std::int32_t id : EveryPropertyId()) {
                // The size is asked for twice, with a null buffer and then with a non-null one,
                // and only the second answer decides what follows.
                module.StringSize(device, id, true);
                const std::uint32_t needed = module.StringSize(device, id);
                if (needed == 0 || needed > kMostStringBytes) continue;
                // Read once with exactly the size asked for and once a byte short: an answer of 12
                // gives reads at 12 and 11, and an answer of 1 gives reads at 1 and 0.
                module.Property(device, id, PropertyType::String, needed);
                module.Property(device, id, PropertyType::String, needed - 1);
            }
        });
        return true;
    case StatementOp::ProbeProperties:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) {
            for (const std::int32_t id : EveryPropertyId()) {
                for (int type = 0; type < kPropertyTypeCount; ++type) {
                    const auto kind = static_cast<PropertyType>(type);
                    // The string type gets an explicit size of 0, which makes it a single query;
                    // no size at all would ask for the two-step read.
                    module.Property(device, id, kind, kind == PropertyType::String ? std::optional<std::uint32_t>(0) : std::nullopt);
                }
            }
        });
        return true;
    case StatementOp::ProbeComponents:
        ForEachNamed(statement, [&](vr::ITrackedDeviceServerDriver *device, const std::string &) { ProbeComponents(device); });
        return true;
    case StatementOp::Threads: {
        // After an unload, the module's threads get a moment to wind down, as the runtime gives them.
        const std::vector<std::string> names = ThreadsOnceOwn(Recorder::Now() + 1'000'000'000);
        std::string joined;
        // Each name is followed by a zero byte, so a and bc become five bytes and the reader can
        // split them again. The count goes in result.
        for (const std::string &name : names) joined += name + '\0';
        CallRecord record;
        record.result = static_cast<std::int64_t>(names.size());
        record.bytes = joined;
        calls.Whole(Op::Threads, ObjectRef{}, record);
        return true;
    }
    case StatementOp::ProbeThread:
        if (module.Loaded()) module.ThreadAttach();
        return true;
    case StatementOp::Sleep:
        // The count is in milliseconds, and none means no wait. It is widened before the
        // multiplication because 5000 ms is already 5,000,000,000 ns, more than 32 bits hold.
        SleepUntil(Recorder::Now() + static_cast<std::int64_t>(statement.count.value_or(0)) * 1'000'000);
        return true;
    case StatementOp::Settle:
        // The module's threads get the whole wait while any still runs; a
        // module that ended them all in its Cleanup is not kept waiting.
        ThreadsOnceOwn(Recorder::Now() + static_cast<std::int64_t>(statement.count.value_or(0)) * 1'000'000);
        return true;
    }
    return true;
}

}  // namespace host::worker
