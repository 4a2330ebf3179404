// The report for people.
#pragma once

#include <string>

#include "host/run/report_model.h"

namespace host {

struct TextShown {
    bool color = false;  // marks in colour, for a terminal
};

std::string TextReport(const Report &report, const TextShown &shown = {});

}  // namespace host
