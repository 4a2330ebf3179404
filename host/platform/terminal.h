// The terminal the host draws its progress line on.
#pragma once

#include <cstdio>

namespace host {

// Whether out is a terminal that takes the progress line's escape sequences.
// POSIX: a terminal, with TERM set and not "dumb". Windows: a console, which
// this switches to take them, restoring its mode at exit.
bool TakesEscapes(std::FILE *out);

inline bool StandardErrorIsTerminal() { return TakesEscapes(stderr); }

// The width of the terminal out writes to, in columns; 0 when unknown.
int TerminalColumns(std::FILE *out);

}  // namespace host
