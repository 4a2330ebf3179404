/*
 * Flattens a Job into one string of bytes and reads it back, with no names or tags between the
 * fields. Out appends each value; In walks the same bytes with one cursor and refuses to read past
 * their end. Both functions must therefore take the fields in the same order and types: a field
 * added to one belongs at the same place in the other. Plain values travel as they lie in memory.
 */
#include "host/worker/job.h"

#include <cstring>

namespace host::worker {

namespace {

class Out {
public:
    // Copies the object's own bytes, so T has to be trivially copyable; a string here would send
    // its pointer.
    template <typename T>
    void Put(const T &value) {
        bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    void Text(const std::string &text) {
        Put(static_cast<std::uint32_t>(text.size()));
        bytes += text;
    }
    // A value follows even when there is none, so the width is fixed: an absent 32-bit number
    // takes five bytes, all 0.
    template <typename T>
    void Maybe(const std::optional<T> &value) {
        Put<std::uint8_t>(value ? 1 : 0);
        Put(value.value_or(T{}));
    }
    std::string bytes;
};

// Keeps a reference to the bytes, which must outlive it. The cursor never passes their size, so
// the subtractions from size() cannot wrap.
class In {
public:
    explicit In(const std::string &bytes) : bytes(bytes) {}
    template <typename T>
    bool Get(T &value) {
        if (bytes.size() - at < sizeof value) return false;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return true;
    }
    // The length is checked before anything is copied: a length of 10 with 4 bytes left gives
    // false and leaves text as it was.
    bool Text(std::string &text) {
        std::uint32_t size = 0;
        if (!Get(size) || bytes.size() - at < size) return false;
        text.assign(bytes.data() + at, size);
        at += size;
        return true;
    }
    template <typename T>
    bool Maybe(std::optional<T> &value) {
        std::uint8_t present = 0;
        T got{};
        if (!Get(present) || !Get(got)) return false;
        value = present != 0 ? std::optional<T>(got) : std::nullopt;
        return true;
    }
    bool Ended() const { return at == bytes.size(); }

private:
    const std::string &bytes;
    std::size_t at = 0;
};

}  // namespace

std::string Serialize(const Job &job) {
    Out out;
    out.Put(job.key);
    out.Text(job.moduleFile);
    out.Put(job.identity);
    out.Text(job.installFolder);
    out.Put(job.frames);
    out.Maybe(job.hz);
    out.Put<std::uint8_t>(job.countAllocations ? 1 : 0);
    out.Put<std::uint8_t>(job.lookupsAfterFrames ? 1 : 0);
    out.Put<std::uint8_t>(job.measureFrames ? 1 : 0);
    out.Put(static_cast<std::uint32_t>(job.extraProperties.size()));
    for (const ExtraProperty &extra : job.extraProperties) {
        out.Put(extra.id);
        out.Maybe(extra.type);
    }
    out.Put(static_cast<std::uint32_t>(job.script.size()));
    for (const Statement &s : job.script) {
        out.Put(s.op);
        out.Put(s.line);
        out.Text(s.source);
        out.Put(s.side);
        out.Put<std::uint8_t>(s.enter ? 1 : 0);
        out.Put<std::uint8_t>(s.all ? 1 : 0);
        out.Text(s.serial);
        out.Text(s.name);
        out.Maybe(s.count);
        out.Maybe(s.hz);
        out.Maybe(s.id);
        out.Put(s.property);
        out.Maybe(s.type);
        out.Maybe(s.size);
        out.Put(s.axis);
        out.Put(s.microseconds);
    }
    return out.bytes;
}

// Appends to the job's lists, so it wants a fresh Job; after false the job may be partly filled.
bool Deserialize(const std::string &bytes, Job &job) {
    In in(bytes);
    std::uint8_t count = 0, lookups = 0, measure = 0;
    std::uint32_t extras = 0, statements = 0;
    if (!in.Get(job.key) || !in.Text(job.moduleFile) || !in.Get(job.identity) || !in.Text(job.installFolder) || !in.Get(job.frames) ||
        !in.Maybe(job.hz) || !in.Get(count) || !in.Get(lookups) || !in.Get(measure) || !in.Get(extras)) {
        return false;
    }
    job.countAllocations = count != 0;
    job.lookupsAfterFrames = lookups != 0;
    job.measureFrames = measure != 0;
    // The count reserves nothing: one larger than the bytes can hold ends at the first read that
    // fails.
    for (std::uint32_t index = 0; index < extras; ++index) {
        ExtraProperty extra;
        if (!in.Get(extra.id) || !in.Maybe(extra.type)) return false;
        job.extraProperties.push_back(extra);
    }
    if (!in.Get(statements)) return false;
    for (std::uint32_t index = 0; index < statements; ++index) {
        Statement s;
        std::uint8_t enter = 0, all = 0;
        if (!in.Get(s.op) || !in.Get(s.line) || !in.Text(s.source) || !in.Get(s.side) || !in.Get(enter) || !in.Get(all) ||
            !in.Text(s.serial) || !in.Text(s.name) || !in.Maybe(s.count) || !in.Maybe(s.hz) || !in.Maybe(s.id) ||
            !in.Get(s.property) || !in.Maybe(s.type) || !in.Maybe(s.size) || !in.Get(s.axis) || !in.Get(s.microseconds)) {
            return false;
        }
        s.enter = enter != 0;
        s.all = all != 0;
        job.script.push_back(std::move(s));
    }
    // Bytes left over mean that the two ends disagree on the layout, so they fail too.
    return in.Ended();
}

}  // namespace host::worker
