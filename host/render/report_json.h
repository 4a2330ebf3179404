// The report for scripts: the same content as the text, as one JSON document.
#pragma once

#include <string>

#include "host/run/report_model.h"

namespace host {

std::string JsonReport(const Report &report);

}  // namespace host
