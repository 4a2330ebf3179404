// Every pose update the module reports as one CSV row, written as it comes,
// for plotting: bounded by nothing but the disk. A write that fails ends the
// writing, and the run goes on; Close() then names the reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/common/exit_codes.h"
#include "host/run/report_model.h"
#include "host/supervisor/supervisor.h"

namespace host {

class PoseCsv final : public supervisor::Listener {
public:
    // Creates or empties path and writes the header line; a Failure names
    // the path and why it cannot be written.
    static std::variant<std::unique_ptr<PoseCsv>, Failure> Open(const std::string &path);
    ~PoseCsv();
    PoseCsv(const PoseCsv &) = delete;
    PoseCsv &operator=(const PoseCsv &) = delete;

    void Event(const worker::Event &event) override;

    // Writes what is left and closes the file: the words of the first
    // failure ("No space left on device"), or none when every row is in.
    std::optional<std::string> Close();

    // The columns: frame, seconds, object_id, then every field of the pose.
    static std::string Header();
    static std::string Row(std::uint32_t frame, double seconds, std::uint32_t objectId, const PoseFields &pose);

private:
    explicit PoseCsv(std::FILE *file) : file(file) {}
    void Write(const std::string &text);
    void Fail(int error);

    std::FILE *file;
    std::optional<std::string> failure;
    std::optional<std::int64_t> startNs;  // the stream's first word: the run's start
    std::int64_t flushedAtNs = 0;
};

}  // namespace host
