// One run of a module: its script played by a supervised worker, the report
// built from what the worker streams, however the worker ends.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "host/common/exit_codes.h"
#include "host/module_file/module_locator.h"
#include "host/run/report_model.h"
#include "host/supervisor/supervisor.h"
#include "host/worker/job.h"

namespace host {

struct SessionOptions {
    LocatedModule module;
    std::uint32_t frames = 0;      // for a frames statement that gives no count
    std::optional<double> hz;      // and no rate
    double timeoutSeconds = 10.0;  // for any one call into the module
    std::uint64_t memoryLimit = 0;
    std::vector<worker::Statement> script;  // empty: the default script
    std::vector<worker::ExtraProperty> properties;
};

// A Failure when the module cannot be run at all; a module that runs but
// does something odd, crashes, hangs or exits gets a report that says so in
// Report::outcome. Ctrl-C, SIGTERM and SIGHUP stop the frames while it runs.
// Each listener sees every event too (a progress line, a trace), as it comes.
std::variant<Report, Failure> RunSession(const SessionOptions &options,
                                         const std::vector<supervisor::Listener *> &listeners = {});

}  // namespace host
