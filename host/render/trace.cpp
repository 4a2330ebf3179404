/*
 * Writes a run as one JSON array of trace events, a line each, while the run goes on. A TraceFile
 * owns the file and its limit. Each TraceWriter turns worker events, output lines and an end into
 * JSON in its own buffer and passes them to the shared State, whose mutex puts them in order. Open
 * comes first. Finish hands over an end that is held back until another event or Close follows,
 * because Close adds the final counts and the closing bracket. After the limit or a failed write,
 * a flag stops further events from being built.
 */
#include "host/render/trace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <filesystem>

#include "host/platform/windows_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/common/names.h"
#include "host/common/text_escape.h"
#include "host/run/report_model.h"
#include "host/worker/property_table.h"
#include "runtime/records.h"
#include "zendrel_version.h"

namespace host {

namespace {

using worker::Direction;
using worker::Mark;
using worker::ObjectKind;
using worker::ObjectRef;
using worker::Op;

// A killed host loses at most what came in this long; a flush per event
// would cost a system call each.
constexpr std::int64_t kFlushEveryNs = 5'000'000;
// 1,048,576 bytes for the stream's buffer. Events gather there until a flush or until it is full.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

// A steady clock does not jump when the system's time is set. Since subtracts one origin both from
// these readings and from the events' timeNs, so the two must come from the same clock.
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Reason(int error) {
    // An error of 0 means the failing call set no errno. The callers in State clear errno before
    // each stream call, so an older error is not reported as the reason.
    const char *words = error != 0 ? std::strerror(error) : nullptr;
    return words != nullptr ? words : "the system gave no reason";
}

// One event as one line of JSON, written straight into a string. A run
// makes an event or two a frame, and a tree of nlohmann::json values for
// each made a traced run of unpaced frames thirteen times as slow; this
// writes the same JSON at a fraction of that.
class JsonLine {
public:
    // Keeps a reference: the string must outlive the JsonLine, and what it already holds stays in
    // front.
    explicit JsonLine(std::string &out) : out(out) {}

    void BeginObject() {
        Separate();
        out += '{';
        first = true;
    }
    void BeginArray() {
        Separate();
        out += '[';
        first = true;
    }
    void EndObject() {
        out += '}';
        // A closed container was itself a value in the one around it, so the next item there needs
        // a comma. That is why a single flag is enough and no stack of open containers is kept.
        first = false;
    }
    void EndArray() {
        out += ']';
        first = false;
    }
    // key: the host's own name for a field, which needs no escaping.
    JsonLine &Key(std::string_view key) {
        Separate();
        out += '"';
        out += key;
        out += "\":";
        // The next value follows the colon and must take no comma; Separate clears this again.
        afterKey = true;
        return *this;
    }

    // Text the host made, UTF-8 by construction.
    void String(std::string_view text) {
        Separate();
        Quoted(text);
    }
    void Int(std::int64_t value) { Digits(value); }
    void Uint(std::uint64_t value) { Digits(value); }
    void Bool(bool value) {
        Separate();
        out += value ? "true" : "false";
    }
    void Null() {
        Separate();
        out += "null";
    }
    // JSON has no NaN or infinities; null would read as "absent".
    template <typename Float>
    void Number(Float value) {
        if (std::isnan(value)) return String("NaN");
        if (std::isinf(value)) return String(value > 0 ? "Infinity" : "-Infinity");
        // std::to_chars gives the shortest digits that read back as the same value of that type.
        // Keeping the type matters: a float 0.1 prints as 0.1, where the same value widened to
        // double would print as 0.10000000149011612.
        Digits(value);
    }
    // Nanoseconds as microseconds, exactly: the viewers take fractions.
    void Micros(std::int64_t ns) {
        Separate();
        // The sign is written on its own because -500 / 1000 is 0 and would lose it. With it, -500
        // ns becomes "-0.5".
        if (ns < 0) {
            out += '-';
            ns = -ns;
        }
        AppendDigits(ns / 1000);
        if (const std::int64_t fraction = ns % 1000; fraction != 0) {
            // The fraction needs its leading zeros: 1050 ns leaves 50, written as "050" and cut to
            // "05", which gives "1.05". Since the fraction is not 0, the loop that drops zeros
            // stops at a digit. Whole microseconds get no point at all.
            char digits[4] = {static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                              static_cast<char>('0' + fraction % 10), '\0'};
            std::size_t length = 3;
            while (digits[length - 1] == '0') --length;
            out += '.';
            out.append(digits, length);
        }
    }

    // The module's bytes: JSON's strings are UTF-8, so each byte that is not
    // is U+FFFD there, and key + "_hex" beside it holds every byte, as the
    // JSON report keeps them.
    void Text(std::string_view key, std::string_view text) {
        Key(key);
        if (Ascii(text) || IsUtf8(text)) {
            String(text);
            return;
        }
        // The readable form loses the odd bytes, so the hexadecimal form beside it is what a
        // reader needs to get the module's exact text back.
        String(Utf8Replaced(text));
        Key(std::string(key) + "_hex").String(HexBytes(text));
    }
    // A list the same way: key + "_hex" as long as the list, null where a text is UTF-8.
    void Texts(std::string_view key, const std::vector<std::string> &texts) {
        Key(key).BeginArray();
        // The first pass writes the texts and notes whether one was not UTF-8. Only then is a
        // second list written, with a null for each good text, so that an index means the same
        // text in both.
        bool anyBad = false;
        for (const std::string &text : texts) {
            const bool good = IsUtf8(text);
            anyBad = anyBad || !good;
            String(good ? text : Utf8Replaced(text));
        }
        EndArray();
        if (!anyBad) return;
        Key(std::string(key) + "_hex").BeginArray();
        for (const std::string &text : texts) {
            if (IsUtf8(text)) {
                Null();
            } else {
                String(HexBytes(text));
            }
        }
        EndArray();
    }

private:
    // Most text is, and this is quicker to tell than UTF-8.
    static bool Ascii(std::string_view text) {
        // Gathers the bits of all bytes: the top bit is set at the end if any byte had it. Empty
        // text counts as ASCII.
        unsigned char any = 0;
        for (const char c : text) any |= static_cast<unsigned char>(c);
        return any < 0x80;
    }

    // Called before each key and value. A value after a key takes no comma, nor does the first
    // item of a container; the rest do. So an object with a = 1 and b = 2 comes out as
    // {"a":1,"b":2}.
    void Separate() {
        if (afterKey) {
            afterKey = false;
        } else if (!first) {
            out += ',';
        }
        first = false;
    }

    template <typename Value>
    void Digits(Value value) {
        Separate();
        AppendDigits(value);
    }
    template <typename Value>
    void AppendDigits(Value value) {
        // 32 characters hold the longest 64-bit integer, 20 with its sign, and the longest
        // shortest-form double, 24, so the conversion has room for the whole number.
        char digits[32];
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, written.ptr);
    }

    void Quoted(std::string_view text) {
        static const char kHex[] = "0123456789abcdef";
        out += '"';
        // Start of the stretch not yet copied. Plain bytes are appended a stretch at a time: for
        // a"b the "a" goes out when the quote is met, then the escape, and the "b" after the loop.
        std::size_t plain = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const auto byte = static_cast<unsigned char>(text[at]);
            // Bytes of 0x80 and above pass through unchanged, so the text must already be UTF-8
            // when it gets here.
            if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
            out.append(text.data() + plain, at - plain);
            plain = at + 1;
            out += '\\';
            switch (byte) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\n': out += 'n'; break;
            case '\r': out += 'r'; break;
            case '\t': out += 't'; break;
            default:
                out += "u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
            }
        }
        out.append(text.data() + plain, text.size() - plain);
        out += '"';
    }

    std::string &out;
    bool first = true;
    bool afterKey = false;
};

// Texts ended each by a zero byte, as the version list and the thread names come.
std::vector<std::string> ZeroEnded(const std::string &bytes) {
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\0', at);
        // A last text without its zero byte is dropped as incomplete: "a\0b" gives only "a". Two
        // zeros in a row give an empty text.
        if (end == std::string::npos) break;
        texts.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return texts;
}

// Up to its terminator, within the bytes the module was given.
std::string_view UpToZero(const std::string &bytes) { return std::string_view(bytes.data(), strnlen(bytes.data(), bytes.size())); }

// Written as a string, because many JSON readers keep numbers as doubles, which cannot hold each
// 64-bit address exactly. The cast makes a negative number print as the address it stands for, and
// 0 prints as "0x0".
std::string Pointer(std::int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// A bool the module wrote, as JSON's own or, when neither 0 nor 1, its byte.
void Byte(JsonLine &json, std::int64_t value) {
    const auto byte = static_cast<std::uint8_t>(value);
    if (byte <= 1) {
        json.Bool(byte == 1);
    } else {
        json.Uint(byte);
    }
}

// An object the host knows by the packed reference, or null.
void Object(JsonLine &json, std::int64_t packed) {
    // An empty name is how an unknown reference shows, and it becomes null. Like Byte, this writes
    // a value only; the caller has written the key.
    const std::string name = worker::ObjectName(ObjectRef::FromPacked(static_cast<std::uint32_t>(packed)));
    if (name.empty()) {
        json.Null();
    } else {
        json.String(name);
    }
}

void Vector3(JsonLine &json, std::string_view key, const double (&vector)[3]) {
    json.Key(key).BeginArray();
    for (const double value : vector) json.Number(value);
    json.EndArray();
}

void Rotation(JsonLine &json, std::string_view key, const vr::HmdQuaternion_t &q) {
    json.Key(key).BeginObject();
    json.Key("w").Number(q.w);
    json.Key("x").Number(q.x);
    json.Key("y").Number(q.y);
    json.Key("z").Number(q.z);
    json.EndObject();
}

// The record a worker sent as bytes. It is copied, not read in place, because the string's storage
// need not be aligned for it. Fewer bytes than the record leave the rest zero, and more are
// ignored, so Record must be a type that can be copied byte by byte.
template <typename Record>
Record RecordOf(const std::string &bytes) {
    Record record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

// The fields of a pose, put into the object the caller has open. GetPose and
// TrackedDevicePoseUpdated both use it, so their poses read the same.
void Pose(JsonLine &json, const std::string &bytes) {
    unsigned char raw[sizeof(vr::DriverPose_t)] = {};
    std::copy_n(bytes.data(), std::min(bytes.size(), sizeof raw), raw);
    const PoseFields pose = DecodePose(raw);
    // Appears only when the length is not that of a whole pose. A shorter one was filled up with
    // zeros above, so this tells a reader that some zeros below did not come from the module.
    if (bytes.size() != sizeof raw) json.Key("record_bytes").Uint(bytes.size());
    Vector3(json, "position", pose.vecPosition);
    Rotation(json, "rotation", pose.qRotation);
    Vector3(json, "velocity", pose.vecVelocity);
    Vector3(json, "acceleration", pose.vecAcceleration);
    Vector3(json, "angular_velocity", pose.vecAngularVelocity);
    Vector3(json, "angular_acceleration", pose.vecAngularAcceleration);
    Rotation(json, "world_from_driver_rotation", pose.qWorldFromDriverRotation);
    Vector3(json, "world_from_driver_translation", pose.vecWorldFromDriverTranslation);
    Rotation(json, "driver_from_head_rotation", pose.qDriverFromHeadRotation);
    Vector3(json, "driver_from_head_translation", pose.vecDriverFromHeadTranslation);
    json.Key("time_offset").Number(pose.poseTimeOffset);
    json.Key("result").Int(pose.result);
    // The name is added only for a result that has one; the number is there either way.
    if (const std::string name = TrackingResultName(pose.result); !name.empty()) json.Key("result_name").String(name);
    // As the bytes they are: a module may write any byte there.
    json.Key("pose_is_valid").Uint(pose.poseIsValid.byte);
    json.Key("will_drift_in_yaw").Uint(pose.willDriftInYaw.byte);
    json.Key("should_apply_head_model").Uint(pose.shouldApplyHeadModel.byte);
    json.Key("device_is_connected").Uint(pose.deviceIsConnected.byte);
}

// In the event, a is the property's id, b its type, c the buffer size, d the error, and result the
// value or, for a string, the size. For a call that has not returned only the question is written,
// as the rest has no meaning yet.
void Property(JsonLine &json, const worker::Event &event, bool returned) {
    const auto id = static_cast<std::int32_t>(event.a);
    json.Key("id").Int(id);
    // The type is checked against the table's range before it is used. One outside it is written
    // as its number and ends the fields, since nothing says how to read the value.
    const bool knownType = event.b >= 0 && event.b < kPropertyTypeCount;
    const auto type = static_cast<PropertyType>(event.b);
    if (!knownType) {
        json.Key("type").Int(event.b);
        return;
    }
    if (const char *name = PropertyName(id, type); name != nullptr && name[0] != '\0') json.Key("name").String(name);
    json.Key("type").String(PropertyTypeName(type));
    if (type == PropertyType::String) json.Key("buffer_size").Int(event.c);
    if (!returned) return;
    // When the module left the error untouched, "error" is null and the name says so, rather than
    // showing what the variable held before the call. The flag is the worker's constant and the
    // name is looked up with the host's own constant of the same name.
    if (event.Has(worker::kErrorNotWritten)) {
        json.Key("error").Null();
        json.Key("error_name").String(PropertyErrorName(kErrorNotWritten));
    } else {
        json.Key("error").Int(static_cast<std::int32_t>(event.d));
        json.Key("error_name").String(PropertyErrorName(static_cast<std::int32_t>(event.d)));
    }
    switch (type) {
    case PropertyType::Bool: Byte(json.Key("value"), event.result); break;
    case PropertyType::Float: {
        // The float travels as its bit pattern in the low 32 bits and is copied back as bits:
        // 0x3F800000 becomes 1.0. Converting the integer would give 1065353216 instead.
        const auto bits = static_cast<std::uint32_t>(event.result);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        json.Key("value").Number(value);
        break;
    }
    case PropertyType::Int32: json.Key("value").Int(static_cast<std::int32_t>(event.result)); break;
    case PropertyType::Uint64: json.Key("value").Uint(static_cast<std::uint64_t>(event.result)); break;
    case PropertyType::Matrix34: {
        const auto matrix = RecordOf<vr::HmdMatrix34_t>(event.bytes);
        json.Key("value").BeginArray();
        for (const auto &row : matrix.m) {
            json.BeginArray();
            for (const float value : row) json.Number(value);
            json.EndArray();
        }
        json.EndArray();
        break;
    }
    case PropertyType::String:
        // The size is what the module answered, while the value stops at the first zero byte, so
        // the two can differ here.
        json.Key("size").Int(event.result);
        json.Text("value", UpToZero(event.bytes));
        break;
    }
}

// Takes a single bit, not a combination. A bit without a name gives null, and Flags then writes
// its position.
const char *FlagName(std::uint32_t bit) {
    switch (bit) {
    case worker::kGuardBroken: return "guard broken";
    case worker::kErrorNotWritten: return "error not written";
    case worker::kReturnCodeWritten: return "return code written";
    case worker::kNullText: return "null text";
    case worker::kRefused: return "refused";
    case worker::kStillMapped: return "still mapped";
    case worker::kListEnded: return "list ended";
    case worker::kCounting: return "allocations counted";
    case worker::kTextCut: return "text cut";
    case worker::kTerminated: return "terminated";
    case worker::kUntouched: return "untouched";
    case worker::kResultPointerKept: return "result pointer kept";
    case worker::kObjectChanged: return "object changed";
    case worker::kHasWhat: return "has what()";
    case worker::kReplaced: return "file replaced";
    case worker::kIsDevice: return "is the device";
    case worker::kIsProvider: return "is a provider";
    case worker::kSizesWritten: return "sizes written";
    case worker::kRecordPartial: return "record partly written";
    case worker::kMeasured: return "measured";
    case worker::kPaced: return "paced";
    default: return nullptr;
    }
}

void Flags(JsonLine &json, std::uint32_t flags) {
    json.Key("flags").BeginArray();
    // From the lowest bit up, so equal flags give equal lists. A set bit that has no name still
    // shows, for example as "bit 31".
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t mask = std::uint32_t{1} << bit;
        if ((flags & mask) == 0) continue;
        if (const char *name = FlagName(mask)) {
            json.String(name);
        } else {
            json.String("bit " + std::to_string(bit));
        }
    }
    json.EndArray();
}

// Each operation's fields by name, as protocol.h's table gives them, into
// an open object. A Call record carries the arguments only: its results are
// the Return's.
void Args(JsonLine &json, const worker::Event &event) {
    // True for a whole call as well as for a Return, which both carry results. Most cases below
    // write the arguments first and stop here when this is false.
    const bool returned = event.mark != Mark::Call;
    if (event.object.kind != ObjectKind::None) json.Key("object").String(worker::ObjectName(event.object));
    json.Key("frame").Uint(event.frame);
    switch (event.op) {
    case Op::Load:
        json.Text("path", event.text);
        if (returned) json.Key("loaded").Bool(event.result == 1);
        if (!event.bytes.empty()) json.Text("loader_said", event.bytes);
        break;
    case Op::Unload:
        if (returned) json.Key("accepted").Bool(event.result == 1);
        break;
    case Op::ThreadAttach:
        if (returned) json.Key("ended").Bool(event.result == 1);
        break;
    case Op::Factory:
        json.Text("name", event.text);
        json.Key("return_code_pointer_given").Bool(event.a == 1);
        if (!returned) break;
        // The object given back: named when the host knows it, else its address (null for none).
        json.Key("returned");
        // A known object is named even though its address is there too; the address is the answer
        // only for something the host could not identify.
        if (event.result != 0) {
            Object(json, event.result);
        } else if (event.c != 0) {
            json.String(Pointer(event.c));
        } else {
            json.Null();
        }
        json.Key("return_code");
        // null says that the module never wrote the code, which differs from a code of 0 that it
        // did write.
        if (event.Has(worker::kReturnCodeWritten)) {
            json.Int(static_cast<std::int32_t>(event.b));
        } else {
            json.Null();
        }
        break;
    case Op::Init:
        json.Key("log_given").Bool(event.a != 0);
        json.Key("host_given").Bool(event.b != 0);
        json.Text("install_folder", event.text);
        if (!returned) break;
        json.Key("init_code").Int(static_cast<std::int32_t>(event.result));
        json.Key("init_name").String(InitCodeName(static_cast<std::int32_t>(event.result)));
        break;
    case Op::GetInterfaceVersions:
        if (!returned) break;
        json.Key("entries").Int(event.result);
        json.Key("list_address").String(Pointer(event.c));
        json.Texts("versions", ZeroEnded(event.bytes));
        break;
    case Op::GetTrackedDeviceCount:
        if (returned) json.Key("count").Int(event.result);
        break;
    case Op::GetTrackedDeviceDriver:
        json.Key("index").Int(event.a);
        if (!returned) break;
        Object(json.Key("device"), event.result);
        json.Key("pointer").String(Pointer(event.c));
        break;
    case Op::FindTrackedDeviceDriver:
        json.Text("serial", event.text);
        if (!returned) break;
        Object(json.Key("device"), event.result);
        json.Key("pointer").String(Pointer(event.c));
        break;
    case Op::RunFrame:
        // Only frames whose allocations were counted get the field, so a 0 here means none were
        // made and not that nobody looked.
        if (event.Has(worker::kCounting)) json.Key("allocations").Int(event.a);
        if (event.Has(worker::kMeasured)) {
            json.Key("cpu_us").Micros(event.d);
            // A negative c means there is no waiting time to give, and the field is left out while
            // the processor time stays.
            if (event.c >= 0) json.Key("waited_for_a_processor_us").Micros(event.c);
        }
        break;
    case Op::ShouldBlockStandbyMode:
        if (returned) Byte(json.Key("answer"), event.result);
        break;
    case Op::BIsHmdPresent:
        json.Text("folder", event.text);
        if (returned) Byte(json.Key("answer"), event.result);
        break;
    case Op::Activate:
        json.Key("object_id").Int(event.a);
        if (!returned) break;
        json.Key("init_code").Int(static_cast<std::int32_t>(event.result));
        json.Key("init_name").String(InitCodeName(static_cast<std::int32_t>(event.result)));
        break;
    case Op::GetComponent:
        json.Text("name", event.text);
        if (!returned) break;
        Object(json.Key("component"), event.result);
        json.Key("pointer").String(Pointer(event.c));
        break;
    case Op::DebugRequest:
        json.Text("request", event.text);
        json.Key("buffer_size").Int(event.a);
        // Ends at the first zero byte, or at the end of the bytes when there is none.
        if (returned) json.Text("response", UpToZero(event.bytes));
        break;
    case Op::GetPose:
        if (returned) Pose(json, event.bytes);
        break;
    case Op::GetProperty: Property(json, event, returned); break;
    case Op::GetControllerState: {
        if (!returned) break;
        const auto state = RecordOf<vr::VRControllerState_t>(event.bytes);
        json.Key("packet").Uint(state.unPacketNum);
        json.Key("pressed").Uint(state.ulButtonPressed);
        json.Key("touched").Uint(state.ulButtonTouched);
        json.Key("axes").BeginArray();
        for (const vr::VRControllerAxis_t &axis : state.rAxis) {
            json.BeginArray();
            json.Number(axis.x);
            json.Number(axis.y);
            json.EndArray();
        }
        json.EndArray();
        break;
    }
    case Op::TriggerHapticPulse:
        json.Key("axis").Int(event.a);
        json.Key("microseconds").Int(event.b);
        if (returned) Byte(json.Key("answer"), event.result);
        break;
    case Op::SetDisplayId:
        json.Text("display_id", event.text);
        if (!returned) break;
        json.Key("init_code").Int(static_cast<std::int32_t>(event.result));
        json.Key("init_name").String(InitCodeName(static_cast<std::int32_t>(event.result)));
        break;
    case Op::GetHiddenAreaMesh:
        json.Key("eye").Int(event.a);
        if (!returned) break;
        json.Key("triangles").Int(event.result);
        json.Key("vertex_pointer").String(Pointer(event.c));
        json.Key("vertices").BeginArray();
        // Takes whole vertices only. Each is two floats, 8 bytes, so 20 bytes give two vertices
        // and the last 4 are passed over. The copy avoids reading from storage that may not be
        // aligned.
        for (std::size_t at = 0; at + sizeof(vr::HmdVector2_t) <= event.bytes.size(); at += sizeof(vr::HmdVector2_t)) {
            vr::HmdVector2_t vertex{};
            std::memcpy(&vertex, event.bytes.data() + at, sizeof vertex);
            json.BeginArray();
            json.Number(vertex.v[0]);
            json.Number(vertex.v[1]);
            json.EndArray();
        }
        json.EndArray();
        break;
    case Op::GetMCImage:
        json.Key("buffer_size").Int(event.a);
        // Only the count is written; the image's bytes stay out of the trace.
        if (returned) json.Key("bytes_written").Int(event.result);
        break;
    case Op::Log:
        json.Text("text", event.text);
        json.Key("length").Int(event.a);
        break;
    case Op::TrackedDeviceAdded:
        json.Text("serial", event.text);
        if (returned) Byte(json.Key("answer"), event.result);
        break;
    case Op::TrackedDevicePoseUpdated:
        json.Key("object_id").Int(event.a);
        Pose(json, event.bytes);
        break;
    case Op::Hello:
        json.Key("worker_pid").Int(event.a);
        json.Text("version", event.text);
        json.Text("module", event.bytes);
        break;
    case Op::Statement:
        json.Key("line").Int(event.a);
        json.Text("text", event.text);
        break;
    // The event's number as it came: unlike "ts" it is not moved to the trace's origin.
    case Op::Pace: json.Key("until_ns").Int(event.a); break;
    case Op::Note: json.Text("text", event.text); break;
    case Op::ThreadSeen:
        json.Key("thread").Int(event.a);
        json.Key("os_thread_id").Int(event.b);
        if (event.c != 0) json.Key("start_address").String(Pointer(event.c));
        json.Text("name", event.text);
        break;
    case Op::Threads:
        json.Key("count").Int(event.result);
        json.Texts("names", ZeroEnded(event.bytes));
        break;
    case Op::Exception:
        // The number is checked against the table before it is made an Op. Zero or a number
        // outside it means that no call can be named, and the field is left out.
        if (event.a > 0 && event.a < worker::kOpCount) json.Key("call").String(worker::OpName(static_cast<Op>(event.a)));
        json.Text("type", event.text);
        if (event.Has(worker::kHasWhat)) json.Text("what", event.bytes);
        break;
    case Op::Failure:
        json.Key("exit_code").Int(event.a);
        json.Text("message", event.text);
        break;
    // These have no fields of their own: object, frame and flags say it all. They are listed so
    // that the switch needs no default and a new operation can draw a compiler's warning.
    case Op::Cleanup:
    case Op::EnterStandby:
    case Op::LeaveStandby:
    case Op::Deactivate:
    case Op::PowerOff:
    case Op::Done: break;
    }
    // Last for each operation, and left out when no flag is set.
    if (event.flags != 0) Flags(json, event.flags);
}

// The fields of the JSON report's "end".
void EndArgs(JsonLine &json, const RunOutcome &outcome) {
    json.Key("how").String(EndName(outcome.end));
    json.Key("exit_code").Int(static_cast<int>(ExitCodeFor(outcome)));
    // A completed run has no call or place where it stopped, so "how" and "exit_code" are all it
    // gets.
    if (outcome.end == RunEnd::Completed) return;
    json.Text("call", outcome.call);
    json.Key("phase").String(PhaseName(outcome.phase));
    json.Key("frame").Uint(outcome.frame);
    // A line of 0 stands for none.
    if (outcome.line != 0) json.Key("line").Uint(outcome.line);
    switch (outcome.end) {
    case RunEnd::Interrupted:
    case RunEnd::StoppedByForce:
    case RunEnd::KilledFromOutside: json.Key("signal").Int(outcome.signal); break;
    case RunEnd::Crashed:
        // As in the text report, a signal of 0 means that the crash came with an exception code.
        if (outcome.signal != 0) {
            json.Key("signal").Int(outcome.signal);
        } else {
            json.Key("exception_code").Uint(outcome.exceptionCode);
        }
        break;
    case RunEnd::TimedOut:
    case RunEnd::StoppedFromOutside: json.Key("timeout_seconds").Number(outcome.timeoutSeconds); break;
    case RunEnd::ModuleExited: json.Key("exit_status").Int(outcome.exitStatus); break;
    case RunEnd::ExceptionEscaped:
        json.Text("exception_type", outcome.exceptionType);
        json.Text("exception_what", outcome.exceptionWhat);
        break;
    case RunEnd::MemoryLimit: json.Key("memory_limit").Uint(outcome.memoryLimit); break;
    case RunEnd::StreamForged: json.Text("record", outcome.detail); break;
    case RunEnd::CannotRun:
    case RunEnd::WorkerFailed: json.Text("message", outcome.failure.message); break;
    case RunEnd::Completed: break;
    }
}

std::string BoundText(const TraceBound &bound) {
    return std::to_string(bound.amount) + (bound.unit == TraceBound::Unit::Events ? " events" : " bytes");
}

// The fields every event starts with, in the order the format's own examples
// give them; the object stays open for what follows.
void Head(JsonLine &json, std::string_view name, const char *cat, const char *phase, std::int64_t ns, std::uint32_t pid,
          std::uint32_t tid) {
    json.BeginObject();
    json.Key("name").String(name);
    json.Key("cat").String(cat);
    // The kind of event in the trace event format: "X" is a slice with its duration, "B" and "E"
    // begin and end one, "i" is an instant and "M" is metadata.
    json.Key("ph").String(phase);
    // The format counts in microseconds, so the caller passes nanoseconds from the trace's origin
    // and Micros keeps the fraction.
    json.Key("ts").Micros(ns);
    json.Key("pid").Uint(pid);
    json.Key("tid").Uint(tid);
}

#if defined(_WIN32)
bool SameFile(const std::string &a, const std::string &b) {
    std::error_code error;
    // With an error_code the comparison does not throw for a path it cannot look up; it returns
    // false, and a trace file that does not exist yet counts as a different file.
    return std::filesystem::equivalent(std::filesystem::path(Wide(a)), std::filesystem::path(Wide(b)), error);
}
#else
bool SameFile(const std::string &a, const std::string &b) {
    struct stat first {};
    struct stat second {};
    // Device and inode identify the file itself, so another spelling, a symbolic link or a hard
    // link to the module is still recognised. If either stat fails, as for a trace file not yet
    // made, the answer is no.
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
#endif

// Not inherited by the worker, which starts with none of the supervisor's files.
std::FILE *OpenForWriting(const std::string &path) {
#if defined(_WIN32)
    // The "N" keeps the handle from being inherited by a child process.
    return _wfopen(Wide(path).c_str(), L"wbN");
#else
    // O_CLOEXEC closes the file in a program started later. O_TRUNC empties an existing file at
    // once, so Open has to compare the paths before it comes here.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        // close may change errno, and Open builds its message from it, so the reason fdopen failed
        // is put back.
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
#endif
}

}  // namespace

// What the writers of one file share. The mutex guards the stream, the counts and the held end.
// Functions marked [mutex held] expect it locked and must not lock it, since std::mutex cannot be
// taken twice by one thread. originNs is set in Open before a writer can exist and does not
// change, so Since reads it without the lock.
struct TraceFile::State {
    std::mutex mutex;
    std::FILE *file = nullptr;
    std::string path;
    TraceBound bound;
    std::int64_t originNs = 0;
    std::int64_t lastFlushNs = 0;
    // Set by Put and cleared by each flush, so FlushIfDue makes no system call when nothing waits.
    bool unflushed = false;
    // Flushes what waits in the buffer when no event comes to do it: a
    // module gone quiet, a call that hangs.
    std::uint64_t events = 0;  // lines written, the cut marker aside
    // Counts what goes through Write, the separators and the opening bracket included, and is what
    // a limit in bytes is held against.
    std::uint64_t bytes = 0;
    // Set once, when the limit is met, and not taken back: a later event that is small enough to
    // fit is still left out, so the trace has no gaps before the marker.
    bool cut = false;
    bool closed = false;
    // The first failure in words. Once set, nothing more is written, and Close returns it.
    std::optional<std::string> error;
    // The end of the worker that finished last, held back to be the array's
    // last event, which carries the counts only known at the end: its text
    // up to the inside of its args, which close it.
    std::optional<std::string> end;
    // Read without the lock, so that past the cut or a failed write no event is even built.
    std::atomic<bool> stopped{false};
    // Counts both the events Skipping kept from being built and the ones Bounded turned away;
    // Close writes the sum.
    std::uint64_t leftOut = 0;

    std::int64_t Since(std::int64_t ns) const { return ns - originNs; }

    // Whether an event is to be built at all; one left out is counted.
    bool Skipping() {
        // Relaxed order is enough. A writer that sees the flag late only builds an event for
        // nothing: Put and Bounded look at the real state under the lock.
        if (!stopped.load(std::memory_order_relaxed)) return false;
        const std::lock_guard<std::mutex> lock(mutex);
        // After a failed write the events are dropped without a count, as there is no trace left
        // to carry it.
        if (cut && !closed) ++leftOut;
        return true;
    }

    // One whole event, without its separator.
    void Put(const std::string &event) {
        const std::lock_guard<std::mutex> lock(mutex);
        // Checked again under the lock, because the file may have been closed or may have failed
        // since Skipping answered.
        if (closed || error) return;
        // An event after a worker's end shows that this end is not the last, so it goes out first
        // and the file keeps the order in which they came.
        WriteHeldEnd();
        Bounded(event);
        unflushed = true;
        const std::int64_t now = NowNs();
        // At most one flush in 5 ms however fast events come; the ones between stay in the buffer.
        if (now - lastFlushNs >= kFlushEveryNs) FlushLocked(now);
    }

    // What came 5 ms ago or more and is still in the buffer goes out.
    void FlushIfDue() {
        const std::lock_guard<std::mutex> lock(mutex);
        const std::int64_t now = NowNs();
        if (!closed && unflushed && !error && now - lastFlushNs >= kFlushEveryNs) FlushLocked(now);
    }

    // A worker's end: held back, written before the next event or at Close.
    void PutEnd(std::string event) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (closed || error) return;
        // With two workers, the first one's end is held, then written as an ordinary event when
        // the second one's end arrives, which is held in its place.
        WriteHeldEnd();
        end = std::move(event);
        // Sends out what came before the end. The held end itself is not in the stream yet.
        FlushLocked(NowNs());
    }

    void Flush() {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!closed && !error) FlushLocked(NowNs());
    }

    // [mutex held]
    void WriteHeldEnd() {
        if (!end) return;
        std::string held = std::move(*end);
        end.reset();
        // Closes the args and the event, which the writer left open. From here it counts against
        // the limit like any other event.
        Bounded(held + "}}");
    }

    // [mutex held]
    void Bounded(const std::string &event) {
        if (cut) {
            ++leftOut;
            return;
        }
        // Two more for the ",\n" that follows each event.
        const std::size_t size = event.size() + 2;
        // Tested before writing, so the file's ordinary events never pass the limit. Open's first
        // event already counts: a limit of 3 events takes two more and cuts at the next. In bytes,
        // the event and its separator must fit whole.
        const bool over = bound.unit == TraceBound::Unit::Events ? events + 1 > bound.amount : bytes + size > bound.amount;
        if (!over) {
            Write(event);
            Write(",\n");
            ++events;
            return;
        }
        cut = true;
        stopped.store(true, std::memory_order_relaxed);
        // The event that met the limit is itself the first one left out.
        ++leftOut;
        std::string marker;
        JsonLine json(marker);
        // The marker goes straight to Write, past the limit and without being counted as an event.
        // Its global scope lets a viewer show it across all processes.
        Head(json, "the trace was cut at its limit (" + BoundText(bound) + ")", "host", "i", Since(NowNs()), 0, 0);
        json.Key("s").String("g");
        json.Key("args").BeginObject();
        json.Key("limit").String(BoundText(bound));
        json.Key("events_written").Uint(events);
        json.EndObject();
        json.EndObject();
        Write(marker);
        Write(",\n");
        // From now on writers stop before Put, so no later event would come to flush the marker.
        FlushLocked(NowNs());
    }

    // [mutex held]
    void Write(std::string_view text) {
        if (error) return;
        // Cleared so that Fail sees the reason of this write, or 0 when the library gives none.
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) Fail(errno);
        bytes += text.size();
    }

    // [mutex held]
    void FlushLocked(std::int64_t now) {
        lastFlushNs = now;
        unflushed = false;
        if (error) return;
        errno = 0;
        if (std::fflush(file) != 0) Fail(errno);
    }

    // [mutex held] The first failure stops the trace; the run goes on.
    void Fail(int code) {
        // Later failures tend to follow from the first, so only that one is kept. The flag then
        // stops the writers from building events.
        if (!error) error = Reason(code);
        stopped.store(true, std::memory_order_relaxed);
    }

    std::optional<std::string> Close() {
        const std::lock_guard<std::mutex> lock(mutex);
        // A second call changes nothing and gives the same answer, so the destructor may follow an
        // explicit Close.
        if (closed) return error;
        closed = true;
        stopped.store(true, std::memory_order_relaxed);
        if (file == nullptr) return error;
        if (!error) {
            std::string last;
            // The last event goes straight to Write, past the limit, so a cut trace still ends as
            // a complete array. It is the held end, or one made here when no worker handed one
            // over.
            if (end) {
                last = std::move(*end);
                end.reset();
            } else {
                JsonLine json(last);
                Head(json, "the trace ends", "end", "i", Since(NowNs()), 0, 0);
                json.Key("s").String("g");
                // Left open after its first field, just as a held end is, so the counts below can
                // be appended to either.
                last += ",\"args\":{\"how\":\"no worker finished\"";
            }
            // The 1 is this last event. The cut marker is not in the number.
            last += ",\"trace_events\":" + std::to_string(events + 1);
            if (cut) last += ",\"trace_left_out\":" + std::to_string(leftOut);
            // Closes the args, the event and the array. There is no comma, which JSON does not
            // allow before the bracket.
            last += "}}]\n";
            Write(last);
        }
        errno = 0;
        // Buffered text meets the disk only now, so a full disk may first show here. ferror also
        // catches an error the stream remembers from earlier.
        if ((std::fflush(file) != 0 || std::ferror(file) != 0) && !error) Fail(errno);
        errno = 0;
        // Closed even after a failure, so the handle is released; an error from the close is kept
        // only if it is the first.
        if (std::fclose(file) != 0 && !error) Fail(errno);
        file = nullptr;
        return error;
    }
};

TraceFile::TraceFile() : state(std::make_unique<State>()) {}

// Drops the error, since a destructor has no one to give it to. A caller that wants to know
// whether the trace was written calls Close itself.
TraceFile::~TraceFile() { (void)Close(); }

std::variant<std::unique_ptr<TraceFile>, Failure> TraceFile::Open(const std::string &path, const std::string &modulePath,
                                                                  TraceBound bound) {
    // Must come before the file is opened, because opening empties it.
    if (SameFile(path, modulePath)) {
        return Failure{ExitCode::Usage, path + ": is the module's own file, which the trace would overwrite"};
    }
    std::FILE *file = OpenForWriting(path);
    if (file == nullptr) {
        // Taken before the message is put together, since building strings may change errno.
        const int error = errno;
        return Failure{ExitCode::Usage, path + ": cannot open the trace file (" + Reason(error) + ")"};
    }
    // Has to come before anything else is done with the stream. With a null pointer the library
    // provides the buffer itself.
    std::setvbuf(file, nullptr, _IOFBF, kBufferBytes);
    std::unique_ptr<TraceFile> trace(new TraceFile());
    State &state = *trace->state;
    state.file = file;
    state.path = path;
    state.bound = bound;
    // A limit of 0 is raised to 1, which leaves room in the count for the event written below.
    state.bound.amount = std::max<std::uint64_t>(bound.amount, 1);
    state.originNs = NowNs();
    state.lastFlushNs = state.originNs;
    // A global instant, so that it stands over every process the file holds.
    std::string first = "[";
    // The bracket is already in the string, but a new JsonLine treats its first item as the first,
    // so no comma follows it.
    JsonLine json(first);
    Head(json, std::string("zendrel-host ") + kZendrelVersion, "host", "i", 0, 0, 0);
    json.Key("s").String("g");
    json.Key("args").BeginObject();
    json.Key("version").String(kZendrelVersion);
    json.Text("module", modulePath);
    json.Key("trace_limit").String(BoundText(state.bound));
    json.EndObject();
    json.EndObject();
    // No one else has the state yet, but Write and FlushLocked expect the lock. A failure here
    // does not fail Open: it is kept, and Close reports it.
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.Write(first);
    state.Write(",\n");
    ++state.events;
    // Puts the start of the array on disk at once, before any worker has sent an event.
    state.FlushLocked(state.originNs);
    return trace;
}

std::optional<std::string> TraceFile::Close() { return state->Close(); }

const std::string &TraceFile::Path() const { return state->path; }

namespace {

// One event of a writer's, built only when the file takes it, in the
// writer's own buffer, which keeps its size from one event to the next.
template <typename Build>
void Emit(TraceFile::State &file, std::string &buffer, Build &&build) {
    // The test comes before build runs, so a trace that has stopped costs little more than this
    // look and the count.
    if (file.Skipping()) return;
    buffer.clear();
    JsonLine json(buffer);
    build(json);
    file.Put(buffer);
}

// Opens the event and its args and leaves both open: the caller adds its field and closes two
// objects. Metadata has no moment of its own, so its time is 0.
void Metadata(JsonLine &json, const char *name, std::uint32_t pid, std::uint32_t tid) {
    Head(json, name, "__metadata", "M", 0, pid, tid);
    json.Key("args").BeginObject();
}

}  // namespace

// Names the process before its events come and sorts processes by pid. Thread 0 is named here
// because output lines and the worker's end are put on it. The writer keeps a reference to the
// file's state, so the TraceFile must outlive it.
TraceWriter::TraceWriter(TraceFile &trace, std::uint32_t pid, const std::string &name) : file(*trace.state), pid(pid) {
    Emit(file, buffer, [&](JsonLine &json) {
        Metadata(json, "process_name", pid, 0);
        json.Text("name", name);
        json.EndObject();
        json.EndObject();
    });
    Emit(file, buffer, [&](JsonLine &json) {
        Metadata(json, "process_sort_index", pid, 0);
        json.Key("sort_index").Uint(pid);
        json.EndObject();
        json.EndObject();
    });
    NameThread(0, nullptr);
}

void TraceWriter::NameThread(std::uint8_t thread, const std::string *osName) {
    // One bit for each thread: thread 70 is bit 6 of word 1. A number of eight bits reaches 255
    // and needs four words.
    const std::uint64_t bit = std::uint64_t{1} << (thread % 64);
    std::uint64_t &word = named[thread / 64];
    // A thread is named once, at its first event. A later call with the system's name goes through
    // again and gives the thread a fuller label.
    if ((word & bit) != 0 && osName == nullptr) return;
    word |= bit;
    Emit(file, buffer, [&](JsonLine &json) {
        Metadata(json, "thread_name", pid, thread);
        if (thread == 0) {
            json.Key("name").String("runtime");
        } else {
            std::string label = "module thread " + std::to_string(thread);
            if (osName != nullptr && !osName->empty()) label += " (" + *osName + ")";
            json.Text("name", label);
        }
        json.EndObject();
        json.EndObject();
    });
    // The runtime's thread first, the module's in the order they first called.
    Emit(file, buffer, [&](JsonLine &json) {
        Metadata(json, "thread_sort_index", pid, thread);
        json.Key("sort_index").Uint(thread);
        json.EndObject();
        json.EndObject();
    });
}

void TraceWriter::Event(const worker::Event &event) {
    if (finished) return;
    const std::uint8_t tid = event.thread;
    // Comes before the event itself, so that a thread has a label when its first event appears.
    // Only ThreadSeen brings a name from the system; the others pass none.
    NameThread(tid, event.op == Op::ThreadSeen ? &event.text : nullptr);
    const std::int64_t ts = file.Since(event.timeNs);
    // Slices and instants alike: the head, the scope or duration, the args.
    const auto put = [&](std::string_view name, const char *cat, const char *phase) {
        Emit(file, buffer, [&](JsonLine &json) {
            Head(json, name, cat, phase, ts, pid, tid);
            // An instant needs a scope, here its thread, and a whole slice needs its duration.
            // Begin and end events take neither.
            if (phase[0] == 'i') json.Key("s").String("t");
            if (phase[0] == 'X') json.Key("dur").Micros(event.durationNs);
            json.Key("args").BeginObject();
            Args(json, event);
            json.EndObject();
            json.EndObject();
        });
    };
    // A call sent whole is one slice. One sent in two parts opens with its Call and closes with
    // its Return, so a call that never returned still shows as begun.
    const char *phase = event.mark == Mark::Whole ? "X" : event.mark == Mark::Call ? "B" : "E";
    const char *name = worker::OpName(event.op);
    switch (worker::DirectionOf(event.op)) {
    case Direction::ToModule: put(name, "call", phase); return;
    case Direction::ToRuntime:
        if (event.op != Op::TrackedDeviceAdded) {
            // Log lines and pose updates are instants whatever their mark.
            put(name, event.op == Op::Log ? "log" : "pose", "i");
        } else if (event.mark == Mark::Whole) {
            // Refused: made from inside another announcement.
            put(name, "announce", "i");
        } else {
            // An announcement is a slice, because the module can be called back before it returns.
            // The instant added at its beginning carries the serial, and is not repeated for the
            // Return.
            put(name, "announce", phase);
            if (event.mark != Mark::Call) return;
            Emit(file, buffer, [&](JsonLine &json) {
                Head(json, "announce", "announce", "i", ts, pid, tid);
                json.Key("s").String("t");
                json.Key("args").BeginObject();
                json.Text("serial", event.text);
                json.Key("frame").Uint(event.frame);
                json.EndObject();
                json.EndObject();
            });
        }
        return;
    case Direction::Host: break;
    }
    switch (event.op) {
    case Op::Hello:
        put(name, "host", "i");
        // The pid in the trace is the writer's own; this label shows the process id the worker
        // reported.
        Emit(file, buffer, [&](JsonLine &json) {
            Metadata(json, "process_labels", pid, 0);
            json.Key("labels").String("worker pid " + std::to_string(event.a));
            json.EndObject();
            json.EndObject();
        });
        break;
    // The name goes out as plain UTF-8, so odd bytes are replaced in it. The args hold the
    // statement's text again, with every byte.
    case Op::Statement: put("line " + std::to_string(event.a) + ": " + Utf8Replaced(event.text), "statement", "i"); break;
    case Op::Pace:
        put(name, "host", "i");
        // The runtime's thread sleeps now: what it did is all written.
        file.Flush();
        break;
    case Op::Exception:
    case Op::Failure: put(name, "end", "i"); break;
    default: put(name, "host", "i"); break;
    }
}

// For the caller to run while no events come. Put looks at the clock only when it is called, so
// the last events before a pause would otherwise stay in the buffer.
void TraceWriter::Idle() { file.FlushIfDue(); }

void TraceWriter::Output(bool standardError, const std::string &line, std::uint32_t frame, Phase phase) {
    if (finished) return;
    Emit(file, buffer, [&](JsonLine &json) {
        // The time is when the host took the line in, not when the module wrote it, and the line
        // is put on thread 0 since nothing tells which thread wrote it.
        Head(json, standardError ? "stderr" : "stdout", "output", "i", file.Since(NowNs()), pid, 0);
        json.Key("s").String("t");
        json.Key("args").BeginObject();
        json.Text("text", line);
        json.Key("frame").Uint(frame);
        json.Key("phase").String(PhaseName(phase));
        json.EndObject();
        json.EndObject();
    });
}

// Past the cut too: the last end closes the file. Left open after its args'
// fields, for the file to add its counts to the last one.
void TraceWriter::Finish(const RunOutcome &outcome) {
    if (finished) return;
    // Shared by both forms of Finish, so only the first end counts; Event and Output do nothing
    // after it.
    finished = true;
    const std::string described = DescribeEnd(outcome);
    std::string end;
    JsonLine json(end);
    // DescribeEnd may give an empty text, and the event then takes the name "completed".
    Head(json, described.empty() ? std::string("completed") : Utf8Replaced(described), "end", "i", file.Since(NowNs()), pid,
         0);
    json.Key("s").String("g");
    json.Key("args").BeginObject();
    EndArgs(json, outcome);
    // Goes to PutEnd and not through Emit, which would drop it once the trace has stopped.
    file.PutEnd(std::move(end));
}

void TraceWriter::Finish(const Failure &failure) {
    if (finished) return;
    finished = true;
    std::string end;
    JsonLine json(end);
    Head(json, Utf8Replaced(failure.message), "end", "i", file.Since(NowNs()), pid, 0);
    json.Key("s").String("g");
    json.Key("args").BeginObject();
    // There is no RunOutcome to take the fields from, so the kind is fixed and the code and
    // message come from the failure. The args stay open here too, for the counts.
    json.Key("how").String("cannot_run");
    json.Key("exit_code").Int(static_cast<int>(failure.code));
    json.Text("message", failure.message);
    file.PutEnd(std::move(end));
}

}  // namespace host
