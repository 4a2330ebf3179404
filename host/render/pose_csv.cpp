/*
 * Turns the event stream into CSV text, one row for each pose update, with times counted from the
 * first event of any kind. Open writes the header, Event adds rows and flushes now and then, and
 * Close reports whether a write failed. Header and Row build their columns separately, so they
 * line up only while kPoseFields lists the number fields first, then the result, then the flags.
 * The first error is kept, and once it is set no further row is written.
 */
#include "host/render/pose_csv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace host {

namespace {

// How often the rows reach the file in a long run, on the stream's clock,
// so that a plot can follow the run as it goes.
constexpr std::int64_t kFlushEveryNs = 100'000'000;

// The shortest text that reads back as the same double; NaN and the
// infinities as JSON's report writes them.
void PutNumber(std::string &row, double value) {
    if (std::isnan(value)) {
        row += "NaN";
    } else if (std::isinf(value)) {
        row += value > 0 ? "Infinity" : "-Infinity";
    } else {
        char text[32];
        // to_chars writes no terminating zero, so the text ends at written.ptr. The longest
        // results, such as -1.7976931348623157e+308, take 24 characters and fit.
        const auto written = std::to_chars(std::begin(text), std::end(text), value);
        row.append(text, written.ptr);
    }
}

}  // namespace

std::variant<std::unique_ptr<PoseCsv>, Failure> PoseCsv::Open(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return Failure{ExitCode::Usage, path + ": cannot write the poses (" + std::strerror(errno) + ")"};
    std::unique_ptr<PoseCsv> csv(new PoseCsv(file));
    csv->Write(Header());
    return csv;
}

PoseCsv::~PoseCsv() {
    // Reached with an open file only when Close was not called; an error here goes unreported.
    if (file != nullptr) std::fclose(file);
}

std::string PoseCsv::Header() {
    std::string header = "frame,seconds,object_id";
    for (const PoseFieldName &field : kPoseFields) {
        const char *const *parts = PartNames(field.numbers);
        if (parts == nullptr) {
            header += std::string(",") + field.key;
            continue;
        }
        for (std::size_t part = 0; part < field.numbers; ++part) header += std::string(",") + field.key + "_" + parts[part];
    }
    return header + "\n";
}

std::string PoseCsv::Row(std::uint32_t frame, double seconds, std::uint32_t objectId, const PoseFields &pose) {
    std::string row = std::to_string(frame) + ",";
    char time[32];
    std::snprintf(time, sizeof time, "%.9f", seconds);
    row += time;
    row += "," + std::to_string(objectId);
    for (const double number : PoseNumbers(pose)) {
        row += ',';
        PutNumber(row, number);
    }
    row += "," + std::to_string(pose.result);
    for (const BoolByte flag : PoseFlags(pose)) row += "," + std::to_string(flag.byte);
    return row + "\n";
}

void PoseCsv::Fail(int error) {
    if (!failure) failure = error != 0 ? std::strerror(error) : "the write did not complete";
}

void PoseCsv::Write(const std::string &text) {
    if (failure || file == nullptr) return;
    // A failing stdio call need not set errno. Cleared first, an older error cannot be named as
    // the cause, and Fail(0) falls back to general words.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) Fail(errno);
}

void PoseCsv::Event(const worker::Event &event) {
    if (!startNs) startNs = event.timeNs;
    if (event.op == worker::Op::TrackedDevicePoseUpdated) {
        unsigned char bytes[sizeof(vr::DriverPose_t)] = {};
        // A payload shorter than the struct leaves the rest zero, and a longer one is cut to its
        // size.
        std::copy_n(event.bytes.data(), std::min(event.bytes.size(), sizeof bytes), reinterpret_cast<char *>(bytes));
        const double seconds = static_cast<double>(event.timeNs - *startNs) / 1e9;
        Write(Row(event.frame, seconds, static_cast<std::uint32_t>(event.a), DecodePose(bytes)));
    }
    // After a flush at 250,000,000 ns the next comes with the first event at 350,000,000 ns or
    // later, whatever its kind.
    if (!failure && file != nullptr && event.timeNs - flushedAtNs >= kFlushEveryNs) {
        flushedAtNs = event.timeNs;
        errno = 0;
        if (std::fflush(file) != 0) Fail(errno);
    }
}

std::optional<std::string> PoseCsv::Close() {
    if (file != nullptr) {
        errno = 0;
        if (std::fflush(file) != 0) Fail(errno);
        errno = 0;
        if (std::fclose(file) != 0) Fail(errno);
        // Cleared even when fclose failed: the handle is gone by then, and the destructor would
        // close it a second time.
        file = nullptr;
    }
    return failure;
}

}  // namespace host
