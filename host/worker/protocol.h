// What the worker tells the supervisor, and the page both share.
//
// Records go over a pipe of their own, each a 32-bit payload length, a type
// byte and the payload, so nothing the module prints can split or forge one
// (its standard output and error are separate pipes). The page holds the call
// and frame being run: the supervisor still reads it after the worker died.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/run/report_model.h"

namespace host::worker {

enum class Record : std::uint8_t {
    Provider = 1,   // which, present, wrote its return code, the code
    InitCode,       // which, the code Init returned
    Versions,       // ended, count, names
    Log,            // frame, phase, text
    Device,         // one announcement, as DeviceRecord
    Pose,           // object id, frame, the record's bytes
    FramesBegin,
    FrameDone,      // frame: sent only on paced runs, for the progress line
    FramesEnd,      // frames run, seconds, interrupted
    Unloaded,       // the loader accepted the unload, still resident
    Note,           // text
    Exception,      // type name, has what(), what()
    Failure,        // exit code, message: the module cannot be run at all
    Done,           // the run is over; anything after it is the process's exit
};

enum class Which : std::uint8_t { Server = 0, Client = 1 };

// The calls into the module, for naming where a run ended.
enum class Call : std::uint32_t {
    None,
    Load,
    Factory,
    ServerInit,
    ClientInit,
    GetInterfaceVersions,
    RunFrame,
    FindTrackedDeviceDriver,
    Activate,
    GetProperty,
    GetComponent,
    GetControllerState,
    TriggerHapticPulse,
    ServerCleanup,
    ClientCleanup,
    Unload,
    // Only a check makes these.
    Deactivate,
    GetPose,
    GetTrackedDeviceCount,
    GetTrackedDeviceDriver,
    ClientQuery,
};

// "RunFrame", "Init of the server provider", or empty for None.
const char *CallName(Call call);

// Lock-free words only: the two processes share them without any lock.
struct Page {
    std::atomic<std::uint32_t> call;        // the innermost call running, or the last one
    std::atomic<std::uint32_t> inCall;      // 1 while a call into the module runs
    std::atomic<std::uint32_t> callSerial;  // changes whenever a call starts or one returns to its caller
    std::atomic<std::uint32_t> phase;
    std::atomic<std::uint32_t> frame;
    std::atomic<std::uint32_t> framesRun;
    std::atomic<std::uint32_t> stopRequested;  // written by the supervisor
    std::atomic<std::uint32_t> supervisor;     // the supervisor's process id, where there is one
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// A record's payload is never larger; a longer length means a broken stream.
inline constexpr std::uint32_t kMostRecordBytes = 1u << 20;
// Longer module text is cut there: one line must not cost unbounded memory.
inline constexpr std::size_t kMostTextBytes = 16384;

class Writer {
public:
    explicit Writer(Record type) { bytes.resize(5); bytes[4] = static_cast<char>(type); }
    Writer &U8(std::uint8_t value) { return Raw(&value, 1); }
    Writer &U32(std::uint32_t value) { return Raw(&value, sizeof value); }
    Writer &I32(std::int32_t value) { return Raw(&value, sizeof value); }
    Writer &U64(std::uint64_t value) { return Raw(&value, sizeof value); }
    Writer &F64(double value) { return Raw(&value, sizeof value); }
    Writer &Text(const std::string &text) {
        const std::size_t size = text.size() < kMostTextBytes ? text.size() : kMostTextBytes;
        U32(static_cast<std::uint32_t>(size));
        return Raw(text.data(), size);
    }
    Writer &Raw(const void *data, std::size_t size) {
        bytes.append(static_cast<const char *>(data), size);
        return *this;
    }
    // The whole record, its length filled in.
    const std::string &Framed() {
        const auto length = static_cast<std::uint32_t>(bytes.size() - 5);
        std::memcpy(bytes.data(), &length, sizeof length);
        return bytes;
    }

private:
    std::string bytes;
};

// Reads a payload; any read past its end leaves the reader failed, and
// every later read gives zeros.
class Reader {
public:
    Reader(const char *data, std::size_t size) : data(data), size(size) {}
    bool Ok() const { return ok; }
    std::uint8_t U8() { return Get<std::uint8_t>(); }
    std::uint32_t U32() { return Get<std::uint32_t>(); }
    std::int32_t I32() { return Get<std::int32_t>(); }
    std::uint64_t U64() { return Get<std::uint64_t>(); }
    double F64() { return Get<double>(); }
    std::string Text() {
        const std::uint32_t length = U32();
        if (!ok || length > size - at) {
            ok = false;
            return {};
        }
        std::string text(data + at, length);
        at += length;
        return text;
    }
    bool Raw(void *out, std::size_t count) {
        if (!ok || count > size - at) {
            ok = false;
            std::memset(out, 0, count);
            return false;
        }
        std::memcpy(out, data + at, count);
        at += count;
        return true;
    }

private:
    template <typename T>
    T Get() {
        T value{};
        Raw(&value, sizeof value);
        return value;
    }
    const char *data;
    std::size_t size;
    std::size_t at = 0;
    bool ok = true;
};

// Takes every whole record at the front of pending, in order, to
// visit(type, reader), and keeps the rest for the next read. Returns false,
// and takes no more, once a record claims more than kMostRecordBytes or
// visit returns false: the stream is broken from there on.
template <typename Visit>
bool TakeRecords(std::string &pending, Visit &&visit) {
    std::size_t at = 0;
    bool whole = true;
    while (whole && pending.size() - at >= 5) {
        std::uint32_t length = 0;
        std::memcpy(&length, pending.data() + at, sizeof length);
        if (length > kMostRecordBytes) {
            whole = false;
            break;
        }
        if (pending.size() - at - 5 < length) break;
        Reader in(pending.data() + at + 5, length);
        whole = visit(static_cast<Record>(pending[at + 4]), in);
        at += 5 + length;
    }
    pending.erase(0, at);
    return whole;
}

// One announcement as it travels; property names are the host's own, so
// only the query's index goes over.
void PutDevice(Writer &out, const DeviceRecord &device);
bool GetDevice(Reader &in, DeviceRecord &device);

// Words on the command line in hex: any path passes through any platform's
// command-line splitting and code page unchanged. "-" stands for the empty word.
std::string Hex(const std::string &bytes);
std::optional<std::string> Unhex(const std::string &text);

}  // namespace host::worker
