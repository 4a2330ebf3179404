#include "host/platform/terminal.h"

#include <cstdlib>

#include <windows.h>

namespace host {

namespace {

HANDLE consoleWithEscapes = nullptr;
DWORD consoleModeBefore = 0;

extern "C" void RestoreConsoleMode() { SetConsoleMode(consoleWithEscapes, consoleModeBefore); }

}  // namespace

// The progress line redraws itself with escape sequences, which a console
// takes only in its terminal mode; the console is shared with the shell, so
// its own mode comes back at exit.
bool StandardErrorIsTerminal() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    if (!SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    if (consoleWithEscapes == nullptr) {
        consoleWithEscapes = error;
        consoleModeBefore = mode;
        std::atexit(RestoreConsoleMode);
    }
    return true;
}

}  // namespace host
