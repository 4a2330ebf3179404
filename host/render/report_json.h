// The report for scripts: the same content as the text, as one JSON document.
#pragma once

#include <string>

#include "host/run/report_model.h"

namespace host {

// The document's "format": it changes when a field changes meaning.
inline constexpr char kRunFormat[] = "zendrel-host/run/1";

std::string JsonReport(const Report &report);

}  // namespace host
