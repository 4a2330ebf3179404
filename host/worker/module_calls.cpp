/*
 * Plays the runtime's side of the module's interface, each operation inside Calls::Into so that it
 * leaves a record. Arguments go into a CallRecord before the call, and the lambda adds the answer
 * and flags for what the module did to the host's buffers. Load comes first, then AskFactory,
 * which sets the server and client pointers that the provider methods use without a test; Unload
 * forgets them all. Pointers the module hands out become small numbers, kept until Unload, so that
 * records can name the same object again.
 */
#include "host/worker/module_calls.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "host/platform/process.h"
#include "host/worker/allocation_count.h"
#include "runtime/interface_versions.h"

namespace host::worker {

namespace {

// What the module is given around every record and buffer it may write.
constexpr std::size_t kGuard = 16;
// Guard and fill differ, so that a buffer's edge and its untouched inside cannot be taken for each
// other.
constexpr unsigned char kGuardByte = 0xA5;
constexpr unsigned char kFillByte = 0x5A;
// A code no module writes by chance, to tell "wrote nothing" apart.
constexpr int kCodeUnset = 0x7eadbeef;
// The most devices and components told apart.
constexpr std::size_t kMostObjects = 65535;
// Bounds the walk over a version list that no null pointer ends.
constexpr std::size_t kMostVersions = 64;
constexpr std::size_t kMostVersionNameBytes = 256;
// Far above any sane property text; a module answering more gets no buffer.
constexpr std::uint32_t kMostStringBytes = 32768;
constexpr std::uint32_t kMostDebugBytes = 32768;
// The vertices of a hidden-area mesh read back, at most.
constexpr std::size_t kMostMeshVertices = 4096;
// The pulse the host asks a controller for.
constexpr std::uint32_t kImageBytes = 64;

// A buffer with kGuard known bytes on either side: 48 bytes asked for take 80, and the module gets
// the address of byte 16. Size 0 is allowed and leaves 32 guard bytes in a row, so that any nearby
// write shows.
struct Guarded {
    std::vector<unsigned char> buffer;
    explicit Guarded(std::size_t size, unsigned char fill = kFillByte) : buffer(size + 2 * kGuard) { Refill(fill); }
    void Refill(unsigned char fill) {
        std::memset(buffer.data(), kGuardByte, kGuard);
        std::memset(buffer.data() + kGuard, fill, Size());
        std::memset(buffer.data() + kGuard + Size(), kGuardByte, kGuard);
    }
    unsigned char *Inside() { return buffer.data() + kGuard; }
    std::size_t Size() const { return buffer.size() - 2 * kGuard; }
    // Compares both edges at once, from the outside in. A write that lands further than kGuard
    // bytes away, or that happens to store the guard's own value, does not show here.
    bool Intact() const {
        for (std::size_t at = 0; at < kGuard; ++at) {
            if (buffer[at] != kGuardByte || buffer[buffer.size() - 1 - at] != kGuardByte) return false;
        }
        return true;
    }
    // True for a buffer of size 0, which has no byte that could differ.
    bool Untouched(unsigned char fill = kFillByte) const {
        return std::all_of(buffer.begin() + kGuard, buffer.end() - kGuard, [fill](unsigned char c) { return c == fill; });
    }
    std::string_view Bytes() const { return {reinterpret_cast<const char *>(buffer.data() + kGuard), Size()}; }
};

// The bytes of a record that hold no field (the runtime's packing leaves
// them), which a module need not write.
template <typename Record>
bool IsPadding(std::size_t) {
    return false;
}
#if defined(_WIN32)
// The four-byte packet number is followed by a field aligned to eight, which leaves bytes 4 to 7
// empty. Counted as fields, they would get a module reported for a partial record.
template <>
bool IsPadding<vr::VRControllerState_t>(std::size_t at) {
    return at >= 4 && at < 8;
}
// An eight-byte pointer and a four-byte count, padded at the end to sixteen.
template <>
bool IsPadding<vr::HiddenAreaMesh_t>(std::size_t at) {
    return at >= 12 && at < 16;
}
#endif

// A record-returning operation called as the runtime's compiler calls it:
// the result pointer after `this` on Windows, before it elsewhere. The
// object's own bytes are kept aside and put back when the module wrote its
// record over them, as a module built for the other convention does, so that
// the run goes on and the fault is named once. A record with field bytes
// still as the host filled them is asked again with another fill: a byte
// that keeps either fill was never written.
template <typename Record, typename... Args>
void CallReturning(void *object, std::size_t slot, Guarded &record, CallRecord &out, Args... args) {
    // Has to differ from kFillByte. A module that really answers 0x5A in byte 20 is suspected
    // after the first call, but byte 20 then reads 0x5A and not 0xC3 after the second, which
    // clears it.
    constexpr unsigned char kSecondFill = 0xC3;
    std::vector<std::size_t> unwritten;
    // The module may thus be called twice within one record; flags gather over both calls.
    for (int attempt = 0; attempt < 2; ++attempt) {
        unsigned char before[sizeof(Record)];
        // The object may be smaller than the record, so this reads beyond it, through a call that
        // can fail. If it does, watched is false and the object is neither compared nor put back.
        const bool watched = process::ReadOwnMemory(object, before, sizeof before);
        void **table = *static_cast<void ***>(object);
        using Operation = void *(*)(void *, void *, Args...);
#if defined(_WIN32)
        void *returned = reinterpret_cast<Operation>(table[slot])(object, record.Inside(), args...);
#else
        void *returned = reinterpret_cast<Operation>(table[slot])(record.Inside(), object, args...);
#endif
        if (returned == record.Inside()) out.flags |= kResultPointerKept;
        if (!record.Intact()) out.flags |= kGuardBroken;
        if (record.Untouched(attempt == 0 ? kFillByte : kSecondFill)) out.flags |= kUntouched;
        // A record written over the object starts where the object does, over its
        // table pointer; what lies after the object may be anything of the
        // process's, the host's own buffer among them, so only that word tells.
        unsigned char after[sizeof(void *)];
        if (watched && process::ReadOwnMemory(object, after, sizeof after) && std::memcmp(before, after, sizeof after) != 0) {
            out.flags |= kObjectChanged;
            // Put back what the record covered, short of the host's own buffer.
            auto *start = static_cast<unsigned char *>(object);
            // With the host's buffer 40 bytes after the object and a record of 48, only 40 bytes
            // are put back; the other 8 would overwrite the buffer's front guard with its state
            // before the call.
            std::size_t size = sizeof before;
            const unsigned char *buffer = record.Inside() - kGuard;
            if (buffer > start && buffer < start + size) size = static_cast<std::size_t>(buffer - start);
            process::WriteOwnMemory(object, before, size);
        }
        const unsigned char fill = attempt == 0 ? kFillByte : kSecondFill;
        std::vector<std::size_t> still;
        for (std::size_t at = 0; at < sizeof(Record); ++at) {
            // The second time round only bytes already suspected count, so a value that changed
            // between the calls and now equals the second fill raises no suspicion.
            if (!IsPadding<Record>(at) && record.Inside()[at] == fill && (attempt == 0 || std::count(unwritten.begin(), unwritten.end(), at) != 0)) {
                still.push_back(at);
            }
        }
        unwritten = std::move(still);
        // A record written over the object, or not written at all, has its own flag; counting its
        // bytes as unwritten would name the same fault twice.
        if (unwritten.empty() || (out.flags & (kObjectChanged | kUntouched)) != 0) break;
        if (attempt == 1) {
            out.flags |= kRecordPartial;
            out.d = static_cast<std::int64_t>(unwritten.size());
            break;
        }
        // Renews the guards as well, so that the second call is judged on its own writes.
        record.Refill(kSecondFill);
    }
}

// A bool read as the byte the module left, since it may be neither 0 nor 1.
template <typename... Args>
std::uint8_t CallBool(void *object, std::size_t slot, Args... args) {
    // The object's first word points to its table of operations, and slot counts from 0 in that
    // table. The numbers passed in follow the interface's order of declaration and must change
    // with it.
    void **table = *static_cast<void ***>(object);
    using Operation = std::uint8_t (*)(void *, Args...);
    return reinterpret_cast<Operation>(table[slot])(object, args...);
}

// Null gives 0. Widened unsigned first, so that a 32-bit address is not sign-extended.
std::int64_t Pointer(const void *pointer) { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pointer)); }

}  // namespace

// The number is the pointer's place in the list, from 1: the third new pointer is 3 and stays 3
// whenever it is seen again. Null gives the empty reference and takes no number. The lists are
// separate, so one address may be both device 2 and component 1.
ObjectRef ModuleCalls::Of(const void *pointer, std::vector<const void *> &seen, ObjectKind kind) {
    if (pointer == nullptr) return ObjectRef{};
    const std::lock_guard<std::mutex> lock(tablesMutex);
    const auto known = std::find(seen.begin(), seen.end(), pointer);
    if (known != seen.end()) return ObjectRef{kind, static_cast<std::uint32_t>(known - seen.begin() + 1)};
    // Past the bound every new pointer shares the last number: a module that
    // hands out endless new objects costs the host no more.
    if (seen.size() >= kMostObjects) return ObjectRef{kind, static_cast<std::uint32_t>(kMostObjects)};
    seen.push_back(pointer);
    return ObjectRef{kind, static_cast<std::uint32_t>(seen.size())};
}

ObjectRef ModuleCalls::DeviceRef(const void *device) { return Of(device, devices, ObjectKind::Device); }
ObjectRef ModuleCalls::ComponentRef(const void *component) { return Of(component, components, ObjectKind::Component); }

// Only one provider a side is kept, so the number is 1 without asking the tables.
ObjectRef ModuleCalls::Provider(Side side) const {
    return side == Side::Server ? ObjectRef{ObjectKind::ServerProvider, 1} : ObjectRef{ObjectKind::ClientProvider, 1};
}

// True says only that the module opened, not that the factory's symbol was found in it.
bool ModuleCalls::Load(std::string &error) {
    CallRecord record;
    record.text = moduleFile;
    calls.Into(Op::Load, ObjectRef{ObjectKind::Module, 1}, record, [&](CallRecord &out) {
        module = LoadedModule::Open(moduleFile, identity, error);
        if (!module && error == kModuleFileReplaced) out.flags |= kReplaced;
        out.result = module ? 1 : 0;
        // A view, not a copy: error is the caller's and so still there when Into writes the record
        // after the lambda.
        out.bytes = error;
    });
    factory = module ? reinterpret_cast<vr::HmdDriverFactoryFn>(module.Symbol(vr::HmdDriverFactory_SymbolName)) : nullptr;
    // Providers of an earlier load belong to that load and must be asked for again.
    server = nullptr;
    client = nullptr;
    return static_cast<bool>(module);
}

void ModuleCalls::Unload() {
    calls.Into(Op::Unload, ObjectRef{ObjectKind::Module, 1}, CallRecord{}, [&](CallRecord &out) {
        out.result = module.Close() ? 1 : 0;
        // Asked after the close, since a module can stay mapped even though it was closed.
        if (LoadedModule::IsResident(moduleFile)) out.flags |= kStillMapped;
    });
    // All these pointers lead into the module just closed. With the tables emptied, the numbers of
    // devices and components start at 1 again after the next load.
    factory = nullptr;
    server = nullptr;
    client = nullptr;
    const std::lock_guard<std::mutex> lock(tablesMutex);
    devices.clear();
    components.clear();
}

// Needs a factory found by Load. Without withCode the module gets a null pointer for the code, and
// code keeps its unset value. The caller's written is assigned only when the module wrote a code,
// so it tells "no code" from a code of 0.
void *ModuleCalls::AskFactory(const std::string &name, bool withCode, std::optional<int> *written) {
    int code = kCodeUnset;
    CallRecord record;
    record.a = withCode ? 1 : 0;
    record.text = name;
    void *object = calls.Into(Op::Factory, ObjectRef{ObjectKind::Factory, 1}, record, [&](CallRecord &out) {
        void *given = factory(name.c_str(), withCode ? &code : nullptr);
        out.c = Pointer(given);
        if (code != kCodeUnset) {
            out.flags |= kReturnCodeWritten;
            out.b = code;
            if (written != nullptr) *written = code;
        }
        return given;
    });
    // Sets server before the client's test below compares against it, so the server's name has to
    // be asked first for that test to work. A null answer leaves an earlier provider in place.
    if (name == vr::IServerTrackedDeviceProvider_Version && object != nullptr) {
        server = static_cast<vr::IServerTrackedDeviceProvider *>(object);
    }
    // The server provider handed out for the client's name has no client's
    // table of operations: calling it as one would run whatever its slots
    // hold. The factory's rule judges the answer; nothing is called on it.
    if (name == vr::IClientTrackedDeviceProvider_Version && object != nullptr && object != static_cast<void *>(server)) {
        client = static_cast<vr::IClientTrackedDeviceProvider *>(object);
    }
    return object;
}

// host arrives as a bare pointer and is cast by side without adjustment, so it must have been made
// from exactly that side's host interface. The record notes only whether log and host were given.
std::int32_t ModuleCalls::Init(Side side, vr::IDriverLog *log, void *host, const std::string &installFolder) {
    CallRecord record;
    record.a = log != nullptr ? 1 : 0;
    record.b = host != nullptr ? 1 : 0;
    record.text = installFolder;
    return calls.Into(Op::Init, Provider(side), record, [&](CallRecord &out) {
        const std::int32_t code =
            side == Side::Server
                ? server->Init(log, static_cast<vr::IServerDriverHost *>(host), "", installFolder.c_str())
                : client->Init(log, static_cast<vr::IClientDriverHost *>(host), "", installFolder.c_str());
        out.result = code;
        return code;
    });
}

// Leaves server and client set, so the provider can still be called between Cleanup and Unload.
void ModuleCalls::Cleanup(Side side) {
    calls.Into(Op::Cleanup, Provider(side), CallRecord{}, [&](CallRecord &) {
        if (side == Side::Server) {
            server->Cleanup();
        } else {
            client->Cleanup();
        }
    });
}

std::vector<std::string> ModuleCalls::Versions(bool *ended) {
    // Outside the lambda because the record holds only a view of it, read after the lambda has
    // returned.
    std::string names;
    std::vector<std::string> list;
    if (ended != nullptr) *ended = false;
    calls.Into(Op::GetInterfaceVersions, Provider(Side::Server), CallRecord{}, [&](CallRecord &out) {
        const char *const *entries = server->GetInterfaceVersions();
        out.c = Pointer(entries);
        std::size_t index = 0;
        if (entries != nullptr) {
            // Three names and a null give index 3 and kListEnded. After 64 names the walk stops
            // without reading the next entry, so the flag stays off whatever follows.
            for (; index < kMostVersions && entries[index] != nullptr; ++index) {
                // Looks one byte past the bound to tell a full name from a longer one: 256 bytes
                // give 256 and are kept whole, 300 give 257 and are cut to 256.
                const std::size_t length = strnlen(entries[index], kMostVersionNameBytes + 1);
                if (length > kMostVersionNameBytes) out.flags |= kTextCut;
                names.append(entries[index], std::min(length, kMostVersionNameBytes));
                // A zero byte after each name keeps the joined names apart in the record.
                names += '\0';
                list.emplace_back(entries[index], std::min(length, kMostVersionNameBytes));
            }
            if (index < kMostVersions) out.flags |= kListEnded;
        }
        out.result = static_cast<std::int64_t>(index);
        out.bytes = names;
        if (ended != nullptr) *ended = (out.flags & kListEnded) != 0;
    });
    return list;
}

std::uint32_t ModuleCalls::Count() {
    return calls.Into(Op::GetTrackedDeviceCount, Provider(Side::Server), CallRecord{}, [&](CallRecord &out) {
        const std::uint32_t count = server->GetTrackedDeviceCount();
        out.result = count;
        return count;
    });
}

// The index goes to the module unchecked, since the host also asks past the count on purpose.
vr::ITrackedDeviceServerDriver *ModuleCalls::DriverAt(std::uint32_t index) {
    CallRecord record;
    record.a = index;
    return calls.Into(Op::GetTrackedDeviceDriver, Provider(Side::Server), record, [&](CallRecord &out) {
        vr::ITrackedDeviceServerDriver *device = server->GetTrackedDeviceDriver(index);
        out.c = Pointer(device);
        // The first sight of a pointer numbers it here, so a device found by index and later by
        // serial carries the same number in both records.
        out.result = DeviceRef(device).Packed();
        return device;
    });
}

vr::ITrackedDeviceServerDriver *ModuleCalls::Find(const std::string &serial) {
    CallRecord record;
    record.text = serial;
    return calls.Into(Op::FindTrackedDeviceDriver, Provider(Side::Server), record, [&](CallRecord &out) {
        vr::ITrackedDeviceServerDriver *device = server->FindTrackedDeviceDriver(serial.c_str());
        out.c = Pointer(device);
        out.result = DeviceRef(device).Packed();
        return device;
    });
}

void ModuleCalls::RunFrame(bool countAllocations, bool measure) {
    // Counted only where counting works: a count of 0 from hooks that never run would pass anything.
    static const bool canCount = CanCountAllocations();
    countAllocations = countAllocations && canCount;
    // Measured, what the frame cost the thread itself: a frame that took long
    // only because the machine ran something else is no fault of the module's.
    calls.Into(
        Op::RunFrame, Provider(Side::Server), CallRecord{},
        [&](CallRecord &out) {
            // HostNanoseconds is a running total of this thread, so only the difference belongs to
            // this frame: 5000 before and 5700 after give 700. It covers the log lines and poses
            // answered while RunFrame ran.
            const std::int64_t hostBefore = Calls::HostNanoseconds();
            if (countAllocations) StartCountingAllocations();
            server->RunFrame();
            if (countAllocations) {
                out.a = static_cast<std::int64_t>(StopCountingAllocations());
                // Tells a counted 0 in a from a frame that was not counted. Fields c and d stay
                // free here because Into fills them when measured.
                out.flags |= kCounting;
            }
            out.b = Calls::HostNanoseconds() - hostBefore;
        },
        measure);
}

void ModuleCalls::BlockStandby() {
    calls.Into(Op::ShouldBlockStandbyMode, Provider(Side::Server), CallRecord{}, [&](CallRecord &out) {
        // Slot 7 is called through the table, not by the declared bool method, so that an odd
        // answer such as 2 reaches the record as 2.
        out.result = CallBool(server, 7);
    });
}

void ModuleCalls::Standby(bool enter) {
    calls.Into(enter ? Op::EnterStandby : Op::LeaveStandby, Provider(Side::Server), CallRecord{}, [&](CallRecord &) {
        if (enter) {
            server->EnterStandby();
        } else {
            server->LeaveStandby();
        }
    });
}

// The device must not be null, here and in the device methods below. DeviceRef is worked out
// before the module runs, so a device seen for the first time already has its number in this
// call's record.
std::int32_t ModuleCalls::Activate(vr::ITrackedDeviceServerDriver *device, std::uint32_t objectId) {
    CallRecord record;
    record.a = objectId;
    return calls.Into(Op::Activate, DeviceRef(device), record, [&](CallRecord &out) {
        const std::int32_t code = device->Activate(objectId);
        out.result = code;
        return code;
    });
}

void ModuleCalls::Deactivate(vr::ITrackedDeviceServerDriver *device) {
    calls.Into(Op::Deactivate, DeviceRef(device), CallRecord{}, [&](CallRecord &) { device->Deactivate(); });
}

void ModuleCalls::PowerOff(vr::ITrackedDeviceServerDriver *device) {
    calls.Into(Op::PowerOff, DeviceRef(device), CallRecord{}, [&](CallRecord &) { device->PowerOff(); });
}

void *ModuleCalls::Component(vr::ITrackedDeviceServerDriver *device, const std::string &name) {
    CallRecord record;
    record.text = name;
    return calls.Into(Op::GetComponent, DeviceRef(device), record, [&](CallRecord &out) {
        void *component = device->GetComponent(name.c_str());
        out.c = Pointer(component);
        // Equal addresses mean that the device's own table would be used as the component's.
        if (component == device) out.flags |= kIsDevice;
        // The null test comes first because client or server may be null too, and a null component
        // would then count as a provider.
        if (component != nullptr && (component == server || component == client)) out.flags |= kIsProvider;
        out.result = ComponentRef(component).Packed();
        return component;
    });
}

void *ModuleCalls::NullComponent(vr::ITrackedDeviceServerDriver *device) {
    CallRecord record;
    // Set before the call: an empty text in the record could not tell a null name from an empty
    // one.
    record.flags = kNullText;
    return calls.Into(Op::GetComponent, DeviceRef(device), record, [&](CallRecord &out) {
        void *component = device->GetComponent(nullptr);
        out.c = Pointer(component);
        if (component == device) out.flags |= kIsDevice;
        if (component != nullptr && (component == server || component == client)) out.flags |= kIsProvider;
        out.result = ComponentRef(component).Packed();
        return component;
    });
}

void ModuleCalls::DebugRequest(vr::ITrackedDeviceServerDriver *device, const std::string &request, std::uint32_t size) {
    Guarded buffer(std::min(size, kMostDebugBytes));
    // The module hears the size really allocated, not the one asked for: 100000 is cut to 32768,
    // and so is the record's a.
    const auto given = static_cast<std::uint32_t>(buffer.Size());
    CallRecord record;
    record.a = given;
    record.text = request;
    calls.Into(Op::DebugRequest, DeviceRef(device), record, [&](CallRecord &out) {
        device->DebugRequest(request.c_str(), reinterpret_cast<char *>(buffer.Inside()), given);
        if (!buffer.Intact()) out.flags |= kGuardBroken;
        // The fill is not zero, so a zero byte here came from the module.
        if (std::memchr(buffer.Inside(), 0, given) != nullptr) out.flags |= kTerminated;
        if (buffer.Untouched()) out.flags |= kUntouched;
        out.bytes = buffer.Bytes();
    });
}

void ModuleCalls::Pose(vr::ITrackedDeviceServerDriver *device) {
    Guarded pose(sizeof(vr::DriverPose_t));
    calls.Into(Op::GetPose, DeviceRef(device), CallRecord{}, [&](CallRecord &out) {
        // Slot 5 is GetPose. The record's d may come back with the number of bytes never written.
        CallReturning<vr::DriverPose_t>(device, 5, pose, out);
        out.bytes = pose.Bytes();
    });
}

// Asks with size 0, where the module should write no text: the buffer is nothing but guards, so a
// byte written at its start breaks them. With nullBuffer the module gets no address at all.
std::uint32_t ModuleCalls::StringSize(vr::ITrackedDeviceServerDriver *device, std::int32_t id, bool nullBuffer) {
    Guarded buffer(0);
    CallRecord record;
    record.a = id;
    record.b = static_cast<std::int64_t>(PropertyType::String);
    if (nullBuffer) record.flags = kNullText;
    return calls.Into(Op::GetProperty, DeviceRef(device), record, [&](CallRecord &out) {
        auto error = static_cast<vr::ETrackedPropertyError>(kCodeUnset);
        char *const given = nullBuffer ? nullptr : reinterpret_cast<char *>(buffer.Inside());
        const std::uint32_t needed =
            device->GetStringTrackedDeviceProperty(static_cast<vr::ETrackedDeviceProperty>(id), given, 0, &error);
        out.result = needed;
        out.d = error;
        if (error == kCodeUnset) out.flags |= kErrorNotWritten;
        if (!buffer.Intact()) out.flags |= kGuardBroken;
        // The size counts only along with the error that says the buffer was too small. Any other
        // error, or none written, gives 0, and Property then makes no second call.
        return error == vr::TrackedProp_BufferTooSmall ? needed : 0u;
    });
}

void ModuleCalls::Property(vr::ITrackedDeviceServerDriver *device, std::int32_t id, PropertyType type,
                           std::optional<std::uint32_t> size) {
    const auto prop = static_cast<vr::ETrackedDeviceProperty>(id);
    if (type == PropertyType::String && !size) {
        // The runtime's two steps: the size needed, then a buffer of that size.
        const std::uint32_t needed = StringSize(device, id);
        // Calls itself once, now with a size: an answer of 12 leads to a read with 12 bytes. 0 or
        // more than kMostStringBytes ends with the first record alone.
        if (needed > 0 && needed <= kMostStringBytes) Property(device, id, type, needed);
        return;
    }
    // Only text and matrices come back through the buffer; for the other types it is empty and
    // unused.
    Guarded buffer(type == PropertyType::String ? std::min(*size, kMostStringBytes)
                                                : type == PropertyType::Matrix34 ? sizeof(vr::HmdMatrix34_t) : 0);
    CallRecord record;
    record.a = id;
    record.b = static_cast<std::int64_t>(type);
    record.c = type == PropertyType::String ? static_cast<std::int64_t>(buffer.Size()) : 0;
    calls.Into(Op::GetProperty, DeviceRef(device), record, [&](CallRecord &out) {
        auto error = static_cast<vr::ETrackedPropertyError>(kCodeUnset);
        switch (type) {
        case PropertyType::Bool: out.result = CallBool(device, 6, prop, &error); break;
        case PropertyType::Float: {
            const float value = device->GetFloatTrackedDeviceProperty(prop, &error);
            std::uint32_t bits = 0;
            // The bits are kept, not the rounded number, so that every value survives, NaN
            // included: 1.0 is recorded as 1065353216.
            std::memcpy(&bits, &value, sizeof bits);
            out.result = bits;
            break;
        }
        case PropertyType::Int32: out.result = device->GetInt32TrackedDeviceProperty(prop, &error); break;
        case PropertyType::Uint64:
            // Keeps all 64 bits; a value with its top bit set shows as negative until read back as
            // unsigned.
            out.result = static_cast<std::int64_t>(device->GetUint64TrackedDeviceProperty(prop, &error));
            break;
        case PropertyType::Matrix34:
            // The property and the error pointer follow the object and result pointer, and their
            // types here make up the signature called. If the record is asked for twice, error
            // holds what the last call left.
            CallReturning<vr::HmdMatrix34_t>(device, 10, buffer, out, prop, &error);
            out.bytes = buffer.Bytes();
            break;
        case PropertyType::String:
            out.result = device->GetStringTrackedDeviceProperty(prop, reinterpret_cast<char *>(buffer.Inside()),
                                                                static_cast<std::uint32_t>(buffer.Size()), &error);
            if (!buffer.Intact()) out.flags |= kGuardBroken;
            if (buffer.Untouched()) out.flags |= kUntouched;
            out.bytes = buffer.Bytes();
            break;
        }
        out.d = error;
        if (error == kCodeUnset) out.flags |= kErrorNotWritten;
    });
}

// The component must be a controller's: slot 0 of its table is called as GetControllerState,
// whatever stands there.
void ModuleCalls::ControllerState(void *component) {
    Guarded state(sizeof(vr::VRControllerState_t));
    calls.Into(Op::GetControllerState, ComponentRef(component), CallRecord{}, [&](CallRecord &out) {
        CallReturning<vr::VRControllerState_t>(component, 0, state, out);
        out.bytes = state.Bytes();
    });
}

void ModuleCalls::Haptic(void *component, std::uint32_t axis, std::uint16_t microseconds) {
    CallRecord record;
    record.a = axis;
    record.b = microseconds;
    calls.Into(Op::TriggerHapticPulse, ComponentRef(component), record, [&](CallRecord &out) {
        // CallBool builds the signature from the argument types, so axis has to stay 32 bits wide
        // and microseconds 16.
        out.result = CallBool(component, 1, axis, microseconds);
    });
}

void ModuleCalls::ThreadAttach() {
    calls.Into(Op::ThreadAttach, ObjectRef{ObjectKind::Module, 1}, CallRecord{}, [&](CallRecord &out) {
        // A thread with nothing to do is enough: on Windows the loader tells loaded modules of its
        // start and end on that thread. The join keeps both within this one recorded call.
        std::thread([] {}).join();
        out.result = 1;
    });
}

// Needs the client provider from AskFactory. The queries run in a fixed order, with the mesh asked
// once for each eye.
void ModuleCalls::ClientQueries() {
    const ObjectRef object = Provider(Side::Client);
    CallRecord folder;
    folder.text = "";
    calls.Into(Op::BIsHmdPresent, object, folder, [&](CallRecord &out) { out.result = CallBool(client, 2, ""); });
    calls.Into(Op::SetDisplayId, object, folder, [&](CallRecord &out) { out.result = client->SetDisplayId(""); });
    for (const vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        Guarded mesh(sizeof(vr::HiddenAreaMesh_t));
        CallRecord record;
        record.a = eye;
        // Holds a copy of the module's vertices, outside the lambda so that the record's view of
        // it still stands when it is written.
        std::string vertices;
        calls.Into(Op::GetHiddenAreaMesh, object, record, [&](CallRecord &out) {
#if defined(_WIN32)
            CallReturning<vr::HiddenAreaMesh_t>(client, 4, mesh, out, eye);
#else
            // Twelve bytes of two words: this platform's convention returns them in registers, not through a pointer.
            const vr::HiddenAreaMesh_t given = client->GetHiddenAreaMesh(eye);
            std::memcpy(mesh.Inside(), &given, sizeof given);
            // Set by hand, as no result pointer exists here that the module could fail to return.
            out.flags |= kResultPointerKept;
#endif
            vr::HiddenAreaMesh_t answer;
            std::memcpy(&answer, mesh.Inside(), sizeof answer);
            out.c = Pointer(answer.pVertexData);
            out.result = answer.unTriangleCount;
            // Read as the runtime reads it: three vertices a triangle.
            if (answer.pVertexData != nullptr && answer.unTriangleCount > 0) {
                // Widened before multiplying, so that a huge count cannot wrap in 32 bits. 1000
                // triangles give 3000 vertices; 2000 would give 6000 and are cut to 4096, while
                // the record's result keeps the full triangle count.
                const std::size_t count = std::min<std::size_t>(std::size_t{answer.unTriangleCount} * 3, kMostMeshVertices);
                vertices.assign(reinterpret_cast<const char *>(answer.pVertexData), count * sizeof(vr::HmdVector2_t));
            }
            out.bytes = vertices;
        });
    }
    Guarded image(kImageBytes);
    // Start at a value that is not a likely size; a change in one of the three is enough for
    // kSizesWritten.
    std::uint32_t sizes[3] = {0x7eadbeef, 0x7eadbeef, 0x7eadbeef};
    CallRecord record;
    record.a = kImageBytes;
    calls.Into(Op::GetMCImage, object, record, [&](CallRecord &out) {
        out.result = client->GetMCImage(&sizes[0], &sizes[1], &sizes[2], image.Inside(), kImageBytes);
        if (!image.Intact()) out.flags |= kGuardBroken;
        if (image.Untouched()) out.flags |= kUntouched;
        if (sizes[0] != 0x7eadbeef || sizes[1] != 0x7eadbeef || sizes[2] != 0x7eadbeef) out.flags |= kSizesWritten;
    });
}

}  // namespace host::worker
