// One run of a module, in the runtime's calling order: load, factory, Init
// of both providers, the interface versions, the frames, Cleanup of both,
// unload. Fills the report from what the module did.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "host/exit_codes.h"
#include "host/module_locator.h"
#include "host/report_model.h"

namespace host {

struct SessionOptions {
    LocatedModule module;
    std::uint32_t frames = 0;
    std::optional<double> hz;
    bool progress = false;  // draw the progress line (only used when paced)
};

// A Failure when the module cannot be run at all; a module that runs but
// does something odd gets a report that says so.
std::variant<Report, Failure> RunSession(const SessionOptions &options);

}  // namespace host
