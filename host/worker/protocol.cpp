/*
 * Turns events into binary records and back, and puts operations and objects into words. Encode
 * writes a fixed header, the numbers that are not zero, then text and bytes, and last a keyed tag
 * over all of it. Decode takes one record from the front of its input and checks length, tag and
 * sequence number before it interprets anything else. Both sides need the same key and the same
 * field order, and the reader must know which sequence number comes next.
 */
#include "host/worker/protocol.h"

#include <cstring>

namespace host::worker {

namespace {

// On the wire: length, sequence number, op, mark, thread, depth, within,
// the mask of the fields that follow, the time, each field in the mask, then
// the tag. The time is whole: as a varint it would take seven bytes and a
// loop on each side.
constexpr std::size_t kSeqAt = 4;
// Five single bytes from here: op, mark, thread, depth and within, at 12 to 16.
constexpr std::size_t kKindAt = 12;
constexpr std::size_t kMaskAt = 17;
constexpr std::size_t kTimeAt = 19;
// The fixed part ends here: 4 bytes of length, 8 of sequence number, 5 of kind, 2 of mask and 8 of
// time make 27.
constexpr std::size_t kFieldsAt = 27;
constexpr std::size_t kTagBytes = 8;

// A bit's number is also its index in Decode's field array, and Encode has to write the numbers in
// rising bit order. kOuterSince has the highest bit yet comes before text and bytes on the wire,
// because Decode leaves those two out of its number loop.
enum Field : std::uint16_t {
    kStatement = 1u << 0,
    kFrame = 1u << 1,
    kObject = 1u << 2,
    kDuration = 1u << 3,
    kA = 1u << 4,
    kB = 1u << 5,
    kC = 1u << 6,
    kD = 1u << 7,
    kResult = 1u << 8,
    kFlags = 1u << 9,
    kText = 1u << 10,
    kBytes = 1u << 11,
    kOuterSince = 1u << 12,
    kAllFields = (1u << 13) - 1,
};

// Copied with memcpy because offsets such as 17 and 19 are not aligned. The byte order is the
// machine's own, so writer and reader must share it.
template <typename T>
void Put(char *out, std::size_t at, T value) {
    std::memcpy(out + at, &value, sizeof value);
}

template <typename T>
T Get(const char *in, std::size_t at) {
    T value;
    std::memcpy(&value, in + at, sizeof value);
    return value;
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. As a plain 64-bit varint, -1 would take ten bytes.
std::uint64_t ZigZag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
// The lowest bit picks the mask: for 3, 3 >> 1 is 1, and 1 ^ -1 gives -2 back.
std::int64_t UnZigZag(std::uint64_t value) { return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1); }

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
// Zero still takes one byte, and a full 64-bit value takes ten.
char *PutVarint(char *out, std::uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

// Fails when the input ends before a byte with a clear top bit, or when ten bytes pass without
// one. On failure `in` has already moved on, so the caller must give up on the record.
bool GetVarint(const char *&in, const char *end, std::uint64_t &value) {
    value = 0;
    for (int shift = 0; shift < 64 && in < end; shift += 7) {
        const auto byte = static_cast<unsigned char>(*in++);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

#if defined(__GNUC__)
#define ZENDREL_INLINE inline __attribute__((always_inline))
#else
#define ZENDREL_INLINE inline
#endif

// bits must lie between 1 and 63, as a shift by 64 is undefined.
ZENDREL_INLINE std::uint64_t Rotate(std::uint64_t value, int bits) { return value << bits | value >> (64 - bits); }

// Every record is tagged twice, once in each process: kept in line, and
// one round a block and three at the end (SipHash-1-3), as hash tables keyed
// against flooding use it.
ZENDREL_INLINE void SipRound(std::uint64_t &v0, std::uint64_t &v1, std::uint64_t &v2, std::uint64_t &v3) {
    v0 += v1;
    v1 = Rotate(v1, 13);
    v1 ^= v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotate(v1, 17);
    v1 ^= v2;
    v2 = Rotate(v2, 32);
}

std::size_t Clamp(std::size_t size, std::size_t most) { return size < most ? size : most; }

// bits must not be zero: the builtin is undefined for it and the loop would never end. For binary
// 1100 the answer is 2.
int Lowest(unsigned bits) {
#if defined(__GNUC__)
    return __builtin_ctz(bits);
#else
    int bit = 0;
    while ((bits & 1u) == 0) {
        bits >>= 1;
        ++bit;
    }
    return bit;
#endif
}

}  // namespace

std::uint64_t Tag(const RecordKey &key, const void *data, std::size_t size) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Full 8-byte blocks go through the loop and the rest into the last block: of 27 bytes, 24 are
    // whole and 3 are left.
    const std::size_t whole = size - size % 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t m;
        std::memcpy(&m, bytes + at, 8);
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The last block carries the size's low byte on top and up to seven leftover bytes below, so
    // it is mixed in even when nothing is left over. For 27 bytes, 27 sits at bit 56 and the three
    // bytes at bits 0, 8 and 16.
    std::uint64_t last = static_cast<std::uint64_t>(size & 0xFF) << 56;
    for (std::size_t at = whole; at < size; ++at) last |= static_cast<std::uint64_t>(bytes[at]) << (8 * (at - whole));
    v3 ^= last;
    SipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int round = 0; round < 3; ++round) SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// An upper bound, not the exact size: eleven numbers and two lengths take at most 130 bytes, and
// 140 are counted. Text and bytes are clamped as Encode clamps them, so the two must change
// together.
std::size_t MostEncodedSize(const EventParts &parts) {
    return kFieldsAt + std::size_t{10} * 14 + Clamp(parts.text.size(), kMostTextBytes) + Clamp(parts.bytes.size(), kMostEventBytes) + kTagBytes;
}

// Nothing below checks for room in out, so the caller must size it with MostEncodedSize first.
std::size_t Encode(const EventParts &parts, const RecordKey &key, char *out) {
    const std::size_t text = Clamp(parts.text.size(), kMostTextBytes);
    const std::size_t bytes = Clamp(parts.bytes.size(), kMostEventBytes);
    std::uint32_t flags = parts.flags;
    // Has to come before the mask is built, because a cut can make flags nonzero in a record that
    // had none.
    if (text < parts.text.size() || bytes < parts.bytes.size()) flags |= kTextCut;
    std::uint16_t mask = 0;
    const auto note = [&](bool present, Field field) {
        if (present) mask |= field;
    };
    note(parts.statement != 0, kStatement);
    note(parts.frame != 0, kFrame);
    note(parts.object != 0, kObject);
    note(parts.durationNs != 0, kDuration);
    note(parts.a != 0, kA);
    note(parts.b != 0, kB);
    note(parts.c != 0, kC);
    note(parts.d != 0, kD);
    note(parts.result != 0, kResult);
    note(flags != 0, kFlags);
    note(text != 0, kText);
    note(bytes != 0, kBytes);
    note(parts.outerSinceNs != 0, kOuterSince);
    Put<std::uint64_t>(out, kSeqAt, parts.seq);
    out[kKindAt] = static_cast<char>(parts.op);
    out[kKindAt + 1] = static_cast<char>(parts.mark);
    out[kKindAt + 2] = static_cast<char>(parts.thread);
    out[kKindAt + 3] = static_cast<char>(parts.depth);
    out[kKindAt + 4] = static_cast<char>(parts.within);
    Put<std::uint16_t>(out, kMaskAt, mask);
    Put<std::int64_t>(out, kTimeAt, parts.timeNs);
    char *at = out + kFieldsAt;
    if (mask & kStatement) at = PutVarint(at, parts.statement);
    if (mask & kFrame) at = PutVarint(at, parts.frame);
    if (mask & kObject) at = PutVarint(at, parts.object);
    if (mask & kDuration) at = PutVarint(at, ZigZag(parts.durationNs));
    if (mask & kA) at = PutVarint(at, ZigZag(parts.a));
    if (mask & kB) at = PutVarint(at, ZigZag(parts.b));
    if (mask & kC) at = PutVarint(at, ZigZag(parts.c));
    if (mask & kD) at = PutVarint(at, ZigZag(parts.d));
    if (mask & kResult) at = PutVarint(at, ZigZag(parts.result));
    if (mask & kFlags) at = PutVarint(at, flags);
    // Written without ZigZag, and Decode reads it back the same way.
    if (mask & kOuterSince) at = PutVarint(at, static_cast<std::uint64_t>(parts.outerSinceNs));
    if (mask & kText) {
        at = PutVarint(at, text);
        std::memcpy(at, parts.text.data(), text);
        at += text;
    }
    if (mask & kBytes) {
        at = PutVarint(at, bytes);
        std::memcpy(at, parts.bytes.data(), bytes);
        at += bytes;
    }
    // The length leaves out its own four bytes: with no fields the record is 27 + 8 = 35 bytes and
    // says 31, the least Decode accepts. It is written before the tag because the tag covers it
    // too.
    const auto size = static_cast<std::size_t>(at - out) + kTagBytes;
    Put<std::uint32_t>(out, 0, static_cast<std::uint32_t>(size - 4));
    Put<std::uint64_t>(out, size - kTagBytes, Tag(key, out, size - kTagBytes));
    return size;
}

std::size_t Encode(const Event &event, const RecordKey &key, char *out) {
    // Filled by position, so this order must follow EventParts' declaration; two swapped numbers
    // of one type would still compile. The views of text and bytes point into event and are used
    // only during this call.
    const EventParts parts{event.seq,    event.timeNs, event.durationNs, event.outerSinceNs, event.op,
                           event.mark,   event.thread, event.depth,      event.within,       event.frame,
                           event.statement, event.object.Packed(), event.a, event.b,          event.c,
                           event.d,      event.result, event.flags,      event.text,         event.bytes};
    return Encode(parts, key, out);
}

// used is set only on None, while event may be partly overwritten before a Malformed, so neither
// is to be read after a fault.
StreamFault Decode(std::string_view in, const RecordKey &key, std::uint64_t expectedSeq, Event &event,
                   std::size_t &used) {
    if (in.size() < 4) return StreamFault::Incomplete;
    const auto length = Get<std::uint32_t>(in.data(), 0);
    // Judged before waiting for the rest, so that an impossible length is refused at once instead
    // of asking for more input. The lower bound below keeps the header and tag reads inside the
    // record.
    if (length > kMostRecordBytes - 4) return StreamFault::Oversize;
    if (length < kFieldsAt + kTagBytes - 4) return StreamFault::Malformed;
    if (in.size() - 4 < length) return StreamFault::Incomplete;
    const std::size_t size = std::size_t{length} + 4;
    if (Get<std::uint64_t>(in.data(), size - kTagBytes) != Tag(key, in.data(), size - kTagBytes)) return StreamFault::BadTag;
    if (Get<std::uint64_t>(in.data(), kSeqAt) != expectedSeq) return StreamFault::OutOfOrder;
    const auto op = static_cast<std::uint8_t>(in[kKindAt]);
    const auto mark = static_cast<std::uint8_t>(in[kKindAt + 1]);
    const auto within = static_cast<std::uint8_t>(in[kKindAt + 4]);
    const auto mask = Get<std::uint16_t>(in.data(), kMaskAt);
    // A zero op is refused but a zero within is allowed, as it means no call was running. These
    // bounds are what let the bytes be cast to Op and Mark further down.
    if (op == 0 || op >= kOpCount || mark > static_cast<std::uint8_t>(Mark::Whole) || within >= kOpCount ||
        (mask & ~kAllFields) != 0) {
        return StreamFault::Malformed;
    }
    const char *at = in.data() + kFieldsAt;
    const char *end = in.data() + size - kTagBytes;
    event.timeNs = Get<std::int64_t>(in.data(), kTimeAt);
    // The numbers come in the order of their bits, text and bytes after them.
    std::uint64_t field[13] = {};
    bool ok = true;
    // Each pass reads the number for the lowest set bit, then clears that bit: with kFrame and kA
    // set it fills field[1], then field[4]. Absent fields stay zero, which is right because Encode
    // drops only zeros.
    for (unsigned left = mask & ~unsigned{kText | kBytes}; left != 0 && ok; left &= left - 1) {
        ok = GetVarint(at, end, field[Lowest(left)]);
    }
    event.statement = static_cast<std::uint16_t>(field[0]);
    event.frame = static_cast<std::uint32_t>(field[1]);
    event.object = ObjectRef::FromPacked(static_cast<std::uint32_t>(field[2]));
    event.durationNs = UnZigZag(field[3]);
    event.a = UnZigZag(field[4]);
    event.b = UnZigZag(field[5]);
    event.c = UnZigZag(field[6]);
    event.d = UnZigZag(field[7]);
    event.result = UnZigZag(field[8]);
    event.flags = static_cast<std::uint32_t>(field[9]);
    event.outerSinceNs = static_cast<std::int64_t>(field[12]);
    std::uint64_t value = 0;
    // Clears the string first, so an Event used again keeps nothing from the record before. The
    // length is checked against both its limit and the bytes left before the tag, ahead of the
    // copy; after one failure, later calls only clear.
    const auto span = [&](Field bit, std::size_t most, std::string &into) {
        into.clear();
        if (!(mask & bit) || !ok) return;
        ok = GetVarint(at, end, value) && value <= most && value <= static_cast<std::uint64_t>(end - at);
        if (!ok) return;
        into.assign(at, static_cast<std::size_t>(value));
        at += value;
    };
    span(kText, kMostTextBytes, event.text);
    span(kBytes, kMostEventBytes, event.bytes);
    // The fields must end exactly at the tag, so leftover bytes are refused as well.
    if (!ok || at != end) return StreamFault::Malformed;
    event.seq = expectedSeq;
    event.op = static_cast<Op>(op);
    event.mark = static_cast<Mark>(mark);
    event.thread = static_cast<std::uint8_t>(in[kKindAt + 2]);
    event.depth = static_cast<std::uint8_t>(in[kKindAt + 3]);
    event.within = static_cast<Op>(within);
    used = size;
    return StreamFault::None;
}

const char *OpName(Op op) {
    switch (op) {
    case Op::Load: return "the module's load";
    case Op::Factory: return "HmdDriverFactory";
    case Op::Init: return "Init";
    case Op::Cleanup: return "Cleanup";
    case Op::GetInterfaceVersions: return "GetInterfaceVersions";
    case Op::GetTrackedDeviceCount: return "GetTrackedDeviceCount";
    case Op::GetTrackedDeviceDriver: return "GetTrackedDeviceDriver";
    case Op::FindTrackedDeviceDriver: return "FindTrackedDeviceDriver";
    case Op::RunFrame: return "RunFrame";
    case Op::ShouldBlockStandbyMode: return "ShouldBlockStandbyMode";
    case Op::EnterStandby: return "EnterStandby";
    case Op::LeaveStandby: return "LeaveStandby";
    case Op::Activate: return "Activate";
    case Op::Deactivate: return "Deactivate";
    case Op::PowerOff: return "PowerOff";
    case Op::GetComponent: return "GetComponent";
    case Op::DebugRequest: return "DebugRequest";
    case Op::GetPose: return "GetPose";
    case Op::GetProperty: return "a property query";
    case Op::GetControllerState: return "GetControllerState";
    case Op::TriggerHapticPulse: return "TriggerHapticPulse";
    case Op::BIsHmdPresent: return "BIsHmdPresent";
    case Op::SetDisplayId: return "SetDisplayId";
    case Op::GetHiddenAreaMesh: return "GetHiddenAreaMesh";
    case Op::GetMCImage: return "GetMCImage";
    case Op::Unload: return "the module's unload";
    case Op::ThreadAttach: return "a thread's start and end";
    case Op::Log: return "Log";
    case Op::TrackedDeviceAdded: return "TrackedDeviceAdded";
    case Op::TrackedDevicePoseUpdated: return "TrackedDevicePoseUpdated";
    case Op::Hello: return "hello";
    case Op::Statement: return "statement";
    case Op::Pace: return "pace";
    case Op::Note: return "note";
    case Op::ThreadSeen: return "thread seen";
    case Op::Threads: return "threads";
    case Op::Exception: return "exception";
    case Op::Failure: return "failure";
    case Op::Done: return "done";
    }
    // Reached only by a value outside the enum, such as the zero that within holds when no call
    // runs.
    return "?";
}

// Works by ranges, so it relies on the order of Op: calls into the module, then Log to
// TrackedDevicePoseUpdated, then Hello and after. A new operation has to be numbered within its
// own group.
Direction DirectionOf(Op op) {
    if (op >= Op::Log && op <= Op::TrackedDevicePoseUpdated) return Direction::ToRuntime;
    if (op >= Op::Hello) return Direction::Host;
    return Direction::ToModule;
}

std::string ObjectName(ObjectRef object) {
    switch (object.kind) {
    case ObjectKind::None: return "";
    case ObjectKind::Module: return "the module";
    case ObjectKind::Factory: return "the factory";
    case ObjectKind::ServerProvider: return "the server provider";
    case ObjectKind::ClientProvider: return "the client provider";
    case ObjectKind::Device: return "device " + std::to_string(object.index);
    case ObjectKind::Component: return "component " + std::to_string(object.index);
    case ObjectKind::LogSink: return "the log sink";
    case ObjectKind::ServerHost: return "the server host";
    case ObjectKind::ClientHost: return "the client host";
    }
    // FromPacked casts the kind byte without a check, so a number that no kind has ends here as an
    // empty name.
    return "";
}

}  // namespace host::worker
