// Module text made safe for a terminal.
#pragma once

#include <string>

namespace host {

// Newlines as \n, other control characters as \xNN.
std::string Printable(const std::string &text);

}  // namespace host
