// The terminal the host draws its progress line on.
#pragma once

namespace host {

// Whether standard error is a terminal that takes the progress line's
// escape sequences (on Windows this switches the console to take them).
bool StandardErrorIsTerminal();

}  // namespace host
