// One run of a module, supervised: the module runs in a worker process (the
// same program started again), which plays the runtime's side in the
// runtime's calling order and streams what happens; this side builds the
// report from that stream, however the worker ends.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "host/common/exit_codes.h"
#include "host/module_file/module_locator.h"
#include "host/run/report_model.h"

namespace host {

struct SessionOptions {
    LocatedModule module;
    std::uint32_t frames = 0;
    std::optional<double> hz;
    double timeoutSeconds = 10.0;  // for any one call into the module
    bool progress = false;  // draw the progress line (only used when paced)
};

// A Failure when the module cannot be run at all; a module that runs but
// does something odd, crashes, hangs or exits gets a report that says so in
// Report::outcome. Ctrl-C, SIGTERM and SIGHUP stop the frames while it runs.
std::variant<Report, Failure> RunSession(const SessionOptions &options);

}  // namespace host
