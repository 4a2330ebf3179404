// The report for people.
#pragma once

#include <string>

#include "host/run/report_model.h"

namespace host {

std::string TextReport(const Report &report);

}  // namespace host
