#include "host/platform/terminal.h"

#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace host {

bool TakesEscapes(std::FILE *out) {
    const int fd = fileno(out);
    if (fd < 0 || isatty(fd) != 1) return false;
    // A terminal that names no type, or calls itself dumb, may print escapes as text.
    const char *term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

int TerminalColumns(std::FILE *out) {
    const int fd = fileno(out);
    winsize size{};
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace host
