// Everything the worker tells the supervisor, for the run and the check
// alike: one stream of typed events, each a call across the boundary (or the
// host's own word on the run), and the shared region both processes map.
//
// The stream is written into a tail buffer inside the shared region and sent
// on the records pipe in batches, so a frame costs no system call; whatever a
// crash leaves in the tail is still read from there. Each record carries a
// sequence number and a tag keyed with a secret the supervisor made and
// handed over before the module was loaded, so nothing the module writes into
// the pipe or the region passes as the host's word.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host::worker {

// Who calls whom. Every operation has one direction.
enum class Direction : std::uint8_t {
    ToModule,   // the runtime (the host) calls into the module
    ToRuntime,  // the module calls the runtime's log or host
    Host,       // the host's own word on the run: no call crosses
};

// Operations, one each; the numbers are the stream's and never reused.
enum class Op : std::uint8_t {
    // The runtime's calls into the module.
    Load = 1,                // the loader maps the module and runs its load notification
    Factory,                 // HmdDriverFactory
    Init,                    // a provider's Init
    Cleanup,                 // a provider's Cleanup
    GetInterfaceVersions,
    GetTrackedDeviceCount,
    GetTrackedDeviceDriver,
    FindTrackedDeviceDriver,
    RunFrame,
    ShouldBlockStandbyMode,
    EnterStandby,
    LeaveStandby,
    Activate,
    Deactivate,
    PowerOff,
    GetComponent,
    DebugRequest,
    GetPose,
    GetProperty,
    GetControllerState,
    TriggerHapticPulse,
    BIsHmdPresent,
    SetDisplayId,
    GetHiddenAreaMesh,
    GetMCImage,
    Unload,                  // the loader's unload: the module's teardown runs in it
    ThreadAttach,            // a thread the host starts and ends while the module is loaded: the loader notifies the module
    // The module's calls into the runtime.
    Log,
    TrackedDeviceAdded,
    TrackedDevicePoseUpdated,
    // The host's own records.
    Hello,       // the first record of a run
    Statement,   // a statement of the run's script begins
    Pace,        // the runtime's thread sleeps until the next paced frame
    Note,        // something the host refused or noticed
    ThreadSeen,  // a thread of the module's calls the host for the first time
    Threads,     // the threads of the process, counted
    Exception,   // an exception escaped a call into the module; the worker ends
    Failure,     // the module cannot be run at all (no factory, Init failed, ...)
    Done,        // the script ran to its end; what follows is the process's exit
};
inline constexpr int kOpCount = static_cast<int>(Op::Done) + 1;

// Where a record stands in its call. Every call into the module is one
// Whole record, written when it returns, carrying when it began and how long
// it took; the runtime's thread names the call that runs now on the shared
// page, for a crash or a hang to be named by. A call of the module's into
// the runtime that calls back into the module (TrackedDeviceAdded) is a Call
// record, the calls it makes, and its Return.
enum class Mark : std::uint8_t { Call, Return, Whole };

// The objects calls are made on, as kind and index, so a report names them
// without pointers into a process that may be gone.
enum class ObjectKind : std::uint8_t {
    None,
    Module,
    Factory,
    ServerProvider,
    ClientProvider,
    Device,     // index: the order in which the host first saw the device's pointer, from 1
    Component,  // index: the order in which GetComponent first handed the pointer out, from 1
    LogSink,
    ServerHost,
    ClientHost,
};

struct ObjectRef {
    ObjectKind kind = ObjectKind::None;
    std::uint32_t index = 0;
    std::uint32_t Packed() const { return static_cast<std::uint32_t>(kind) << 24 | (index & 0xFFFFFF); }
    static ObjectRef FromPacked(std::uint32_t packed) {
        return ObjectRef{static_cast<ObjectKind>(packed >> 24), packed & 0xFFFFFF};
    }
    bool operator==(const ObjectRef &other) const { return kind == other.kind && index == other.index; }
    bool operator!=(const ObjectRef &other) const { return !(*this == other); }
};

// Flag bits of a record; what each means depends on the operation (below).
enum EventFlag : std::uint32_t {
    kGuardBroken = 1u << 0,        // bytes changed outside the size or record the module was given
    kErrorNotWritten = 1u << 1,    // a property query left its error code as it was
    kReturnCodeWritten = 1u << 2,  // the factory wrote its return code
    kNullText = 1u << 3,           // a null text: the module's (a log line, a serial), or the host's (GetComponent's name, a string query's buffer)
    kRefused = 1u << 4,            // the host refused the call (an announcement inside another)
    kStillMapped = 1u << 5,        // Unload: the module is still mapped afterwards
    kListEnded = 1u << 6,          // GetInterfaceVersions: a null entry ended the list
    kCounting = 1u << 7,           // RunFrame: allocations were counted (a is the count)
    kTextCut = 1u << 8,            // text or bytes were longer than a record holds
    kTerminated = 1u << 9,         // DebugRequest: the answer ends within the buffer
    kUntouched = 1u << 10,         // a buffer the module was not to write is as it was
    kResultPointerKept = 1u << 11, // a record-returning call gave back the result pointer it was handed
    kObjectChanged = 1u << 12,     // a record-returning call changed bytes of the object it was called on
    kHasWhat = 1u << 13,           // Exception: a standard exception, with what()
    kReplaced = 1u << 14,          // Load: the file is no longer the one checked
    kIsDevice = 1u << 15,          // GetComponent: the pointer is the device itself
    kIsProvider = 1u << 16,        // GetComponent: the pointer is a provider
    kSizesWritten = 1u << 17,      // GetMCImage: a size was written through its pointers
    kRecordPartial = 1u << 18,     // a record handed back has field bytes the module never wrote
    kPaced = 1u << 19,             // RunFrame: the frames are paced
    kMeasured = 1u << 20,          // RunFrame: d is the thread's CPU time, c the time it waited for a processor (-1: unknown)
};

// What each operation's fields hold:
//
//   op                      object           a               b             c             d           result          text              bytes
//   Load                    Module           -               -             -             -           1: loaded       path              the loader's words on a refusal
//   Unload                  Module           -               -             -             -           1: accepted     -                 -
//   ThreadAttach            Module           -               -             -             -           1: ended        -                 -
//   Factory                 Factory          1: code ptr     code written  the object    -           -               name              -
//   Init                    provider         log given       host given    -             -           init code       install folder    -
//   Cleanup                 provider
//   GetInterfaceVersions    ServerProvider   -               -             list address  -           entries read    -                 names, each ended by a zero byte
//   GetTrackedDeviceCount   ServerProvider   -               -             -             -           count
//   GetTrackedDeviceDriver  ServerProvider   index           -             raw pointer   -           the device
//   FindTrackedDeviceDriver ServerProvider   -               -             raw pointer   -           the device      serial asked for
//   RunFrame                ServerProvider   allocations     host's ns     ready ns      CPU ns      -
//   ShouldBlockStandbyMode  ServerProvider   -               -             -             -           the bool's byte
//   Enter/LeaveStandby      ServerProvider
//   Activate                Device           object id       -             -             -           init code
//   Deactivate, PowerOff    Device
//   GetComponent            Device           -               -             raw pointer   -           the component   name
//   DebugRequest            Device           buffer size     -             -             -           -               request           the buffer as left, up to its size
//   GetPose                 Device           -               -             -             -           -               -                 the record's bytes
//   GetProperty             Device           property id     value type    buffer size   error code  value or size   -                 string buffer or matrix record
//   GetControllerState      Component        -               -             -             -           -               -                 the record's bytes
//   TriggerHapticPulse      Component        axis            microseconds  -             -           the bool's byte
//   BIsHmdPresent           ClientProvider   -               -             -             -           the bool's byte folder
//   SetDisplayId            ClientProvider   -               -             -             -           init code       display id
//   GetHiddenAreaMesh       ClientProvider   eye             -             vertex ptr    -           triangle count  -                 the vertices read, up to a bound
//   GetMCImage              ClientProvider   buffer size     -             -             -           bytes written
//   Log                     LogSink (1: the server's, 2: the client's)  full length     -             -             -           -               the line (cut)
//   TrackedDeviceAdded      ServerHost       -               -             -             -           the answer      serial (cut)
//   TrackedDevicePoseUpdated ServerHost      object id       -             -             -           -               -                 the record's bytes
//   Hello                   -                worker pid      -             -             -           -               host version      module path
//   Statement               -                script line     statement op  side          -           -               statement text
//   Pace                    -                until (ns)
//   Note                    -                                                                                        the note
//   ThreadSeen              -                thread number   OS thread id  start address -           -               thread name
//   Threads                 -                -               -             -             -           thread count    names, each ended by a zero byte
//   Exception               -                -               -             -             -           -               type              what()
//   Failure                 -                exit code       -             -             -           -               message
//   Done
//
// RunFrame's host's ns are the time the host took answering the module's
// calls to it from inside the frame (its log lines, poses, announcements).
// A value type is host::PropertyType's number; a property's value is the
// bool's byte, the float's bits, the int32 or the uint64, or for a string the
// size the module answered. The Call record of a call carries its arguments,
// the Return its result; a Whole record carries both.
struct Event {
    std::uint64_t seq = 0;
    std::int64_t timeNs = 0;   // the steady clock, the same in both processes: when the call began or the word was said
    std::int64_t durationNs = 0;  // Return and Whole: how long the call took
    // When the outermost call into the module still running on this thread
    // began; 0 when none runs. So any record from inside a call that hangs
    // tells the supervisor since when it runs.
    std::int64_t outerSinceNs = 0;
    Op op = Op::Note;
    Mark mark = Mark::Whole;
    std::uint8_t thread = 0;   // 0: the runtime's thread; n: the nth thread of the module's to call in
    std::uint8_t depth = 0;    // calls into the module already running on that thread
    Op within = Op{};          // the innermost call running on that thread, either way; 0: none
    std::uint32_t frame = 0;   // the frame being run, or the frames run so far between frames
    std::uint16_t statement = 0;  // the script's statement being run, from 1; 0 before the first
    ObjectRef object;
    std::int64_t a = 0, b = 0, c = 0, d = 0;
    std::int64_t result = 0;
    std::uint32_t flags = 0;
    std::string text;
    std::string bytes;

    bool Has(EventFlag flag) const { return (flags & flag) != 0; }
};

// A record on the wire: its length, sequence number, five bytes of kind,
// a mask of the fields that are not zero, the time, those fields as
// variable-length numbers, text and bytes, then the tag over all of it. Most
// records are a few dozen bytes, so tagging them costs little.
inline constexpr std::size_t kMostTextBytes = 16384;
inline constexpr std::size_t kMostEventBytes = 32768;
inline constexpr std::size_t kMostRecordBytes = 4 + 8 + 5 + 2 + 8 + 10 * 14 + kMostTextBytes + kMostEventBytes + 8;

// The secret that keys every record's tag.
struct RecordKey {
    std::uint64_t k0 = 0, k1 = 0;
};

// A keyed 64-bit tag (SipHash-1-3).
std::uint64_t Tag(const RecordKey &key, const void *data, std::size_t size);

// Writes one whole record to out; returns its size. out must hold
// MostEncodedSize(event) bytes.
std::size_t Encode(const Event &event, const RecordKey &key, char *out);
// Writes a record straight from its parts, for the worker's hot path: no
// Event is built and nothing is allocated.
struct EventParts {
    std::uint64_t seq;
    std::int64_t timeNs, durationNs, outerSinceNs;
    Op op;
    Mark mark;
    std::uint8_t thread, depth;
    Op within;
    std::uint32_t frame;
    std::uint16_t statement;
    std::uint32_t object;
    std::int64_t a, b, c, d, result;
    std::uint32_t flags;
    std::string_view text, bytes;
};
std::size_t MostEncodedSize(const EventParts &parts);
std::size_t Encode(const EventParts &parts, const RecordKey &key, char *out);

// What reading a stream found.
enum class StreamFault {
    None,
    Incomplete,  // a record is not whole yet: read more
    Oversize,    // a length no record has
    BadTag,      // not written by the host: the module wrote into the stream
    OutOfOrder,  // a sequence number out of turn
    Malformed,   // the parts do not add up
};

// Decodes the record at the front of bytes. On None, `used` is its size and
// event holds it; expectedSeq is the number it must carry.
StreamFault Decode(std::string_view bytes, const RecordKey &key, std::uint64_t expectedSeq, Event &event,
                   std::size_t &used);

// "RunFrame", "Init", "TrackedDeviceAdded"; the runtime's own names.
const char *OpName(Op op);
Direction DirectionOf(Op op);
// "the server provider", "device 2", "component 1".
std::string ObjectName(ObjectRef object);

// The call the runtime's thread runs now, as the worker writes it before
// each call: only for naming a crash or a hang, never for deciding one, as
// the module can write it too.
struct Running {
    std::atomic<std::uint32_t> op;  // 0: none
    std::atomic<std::uint32_t> frame;
    std::atomic<std::uint32_t> object;
    std::atomic<std::uint32_t> line;
    std::atomic<std::int64_t> a, b;  // the call's first arguments, as its record carries them
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// The worker's exit status when it could not write its records any more; the
// supervisor believes it only with the region's word beside it.
constexpr int kStatusStreamBroken = 3;

// The region both processes map: a control page, then the tail of the
// stream not yet sent on the pipe. Lock-free words only.
struct Control {
    std::atomic<std::uint32_t> stopRequested;  // written by the supervisor: stop after the current frame
    std::atomic<std::uint32_t> supervisor;     // the supervisor's process id, where there is one
    std::atomic<std::uint32_t> tailVersion;    // odd while the worker empties the tail
    std::atomic<std::uint32_t> tailBytes;      // records in the tail, whole ones only
    std::atomic<std::uint32_t> allocationFailed;  // an allocation failed in the worker
    std::atomic<std::uint32_t> signalRaised;      // the last signal the module sent its own process
    std::atomic<std::uint32_t> streamBroken;      // the worker could not write its records and ended
    // A random word the supervisor writes and nobody else: changed, the
    // module wrote over the page (one that copies it first is not caught).
    std::atomic<std::uint64_t> pageMark;
    Running running;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

inline constexpr std::size_t kControlBytes = 4096;
inline constexpr std::size_t kTailBytes = std::size_t{256} * 1024;
// The tail is sent once it holds this much, so a record always fits after.
inline constexpr std::size_t kFlushBytes = std::size_t{64} * 1024;
static_assert(kFlushBytes + kMostRecordBytes <= kTailBytes);
inline constexpr std::size_t kRegionBytes = kControlBytes + kTailBytes;

inline Control &ControlOf(void *region) { return *static_cast<Control *>(region); }
inline char *TailOf(void *region) { return static_cast<char *>(region) + kControlBytes; }

}  // namespace host::worker
