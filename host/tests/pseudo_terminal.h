// A pseudo-terminal of a given width, for tests of what a terminal is shown:
// its master side read here, its other side named for a writer to open.
#pragma once

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>

class PseudoTerminal {
public:
    explicit PseudoTerminal(unsigned short columns) : master(posix_openpt(O_RDWR | O_NOCTTY)) {
        const winsize size{24, columns, 0, 0};
        if (master < 0) {
            failure = "posix_openpt";
        } else if (grantpt(master) != 0) {
            failure = "grantpt";
        } else if (unlockpt(master) != 0) {
            failure = "unlockpt";
        } else if (ioctl(master, TIOCSWINSZ, &size) != 0) {
            failure = "TIOCSWINSZ";
        } else {
            side = ptsname(master);
        }
    }
    ~PseudoTerminal() {
        if (master >= 0) close(master);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    enum class Read { Some, Nothing, Closed };

    // Adds to shown what arrives within waitMs: Nothing when none did,
    // Closed when every writer has closed the other side.
    Read ReadSome(std::string &shown, int waitMs) const {
        pollfd wait{master, POLLIN, 0};
        if (poll(&wait, 1, waitMs) <= 0) return Read::Nothing;
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) return Read::Closed;
        shown.append(buffer, static_cast<std::size_t>(got));
        return Read::Some;
    }

    // What is shown until a tenth of a second passes with nothing more.
    std::string ReadWhileShown() const {
        std::string shown;
        while (ReadSome(shown, 100) == Read::Some) {
        }
        return shown;
    }

    // What a program shows until it closes the terminal (or 30 s pass);
    // after each read, react may act on all shown so far.
    template <typename React>
    std::string ReadUntilClosed(React react) const {
        std::string shown;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            const Read read = ReadSome(shown, 200);
            if (read == Read::Nothing) continue;
            if (read == Read::Closed) break;  // the program ended and the terminal closed
            react(shown);
        }
        return shown;
    }

    int master;
    std::string side;     // empty: no terminal could be made
    std::string failure;  // then the step that failed
};

#endif
