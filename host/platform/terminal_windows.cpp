#include "host/platform/terminal.h"

#include <cstdlib>

#include <io.h>
#include <windows.h>

namespace host {

namespace {

HANDLE consoleWithEscapes = nullptr;
DWORD consoleModeBefore = 0;

extern "C" void RestoreConsoleMode() { SetConsoleMode(consoleWithEscapes, consoleModeBefore); }

HANDLE HandleOf(std::FILE *out) {
    const int fd = _fileno(out);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

// The progress line redraws itself with escape sequences, which a console
// takes only in its terminal mode; the console is shared with the shell, so
// its own mode comes back at exit.
bool TakesEscapes(std::FILE *out) {
    const HANDLE console = HandleOf(out);
    DWORD mode = 0;
    if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    if (consoleWithEscapes == nullptr) {
        consoleWithEscapes = console;
        consoleModeBefore = mode;
        std::atexit(RestoreConsoleMode);
    }
    return true;
}

int TerminalColumns(std::FILE *out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(HandleOf(out), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace host
