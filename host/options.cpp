/*
 * Parses the command line into Options, or into a usage Failure that names the offending option or
 * value, and builds the help text. ParseOptions lets getopt_long split the words and checks each
 * number itself, stopping at the first bad one; the word left over becomes the module. It works
 * through getopt's global state, so two threads must not parse at once.
 */
#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <getopt.h>

namespace host {

namespace {

Failure Usage(const std::string &what) { return Failure{ExitCode::Usage, what + " (see --help)"}; }

// Leaves frames untouched on failure. Empty text fails the first test, since its terminator is no
// digit, and "12x" fails because the scan stops at the x.
bool ParseFrames(const char *text, std::uint32_t &frames) {
    if (*text < '0' || *text > '9') return false;  // strtoull would take "-1" and " 5"
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise look
    // like a bad number.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > kMostFrames) return false;
    frames = static_cast<std::uint32_t>(value);
    return true;
}

bool ParseHz(const char *text, double &hz) {
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // strtod accepts "inf" and "nan", and a NaN would pass both comparisons since each is false
    // for it, so isfinite has to reject it.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > kFastestHz) {
        return false;
    }
    hz = value;
    return true;
}

}  // namespace

std::variant<Options, Failure> ParseOptions(int argc, char **argv) {
    // Starting at 256 keeps these codes clear of every character getopt_long can return, such as
    // 'h', ':' and '?'.
    enum { kFrames = 256, kHz, kJson, kTimeout };
    static const option longOptions[] = {
        {"frames", required_argument, nullptr, kFrames},
        {"hz", required_argument, nullptr, kHz},
        {"json", no_argument, nullptr, kJson},
        {"timeout", required_argument, nullptr, kTimeout},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    opterr = 0;  // the messages below name the option and the fix
    // getopt keeps its position in this global, so it is set back for a scan from the first
    // argument.
    optind = 1;
    for (;;) {
        // The leading colon in ":h" makes a missing value come back as ':' rather than '?', which
        // gives it a message of its own below.
        const int option = getopt_long(argc, argv, ":h", longOptions, nullptr);
        if (option == -1) break;
        // For an option getopt could not take, the word it stopped at.
        const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        switch (option) {
        case kFrames: {
            if (!ParseFrames(optarg, options.frames)) {
                return Usage("--frames wants a whole number from 0 to " + std::to_string(kMostFrames) + ", not '" +
                             optarg + "'");
            }
            break;
        }
        case kHz: {
            double hz = 0.0;
            if (!ParseHz(optarg, hz)) {
                return Usage("--hz wants a rate above 0 and at most 1000000 frames per second, not '" +
                             std::string(optarg) + "'");
            }
            options.hz = hz;
            break;
        }
        case kTimeout: {
            char *end = nullptr;
            errno = 0;
            const double seconds = std::strtod(optarg, &end);
            // The same tests as in ParseHz, with the timeout's own limit: "0", "5s" and "nan" are
            // all refused.
            if (errno != 0 || end == optarg || *end != '\0' || !std::isfinite(seconds) || seconds <= 0.0 ||
                seconds > kMostTimeoutSeconds) {
                return Usage("--timeout wants seconds above 0 and at most " + std::to_string(static_cast<int>(kMostTimeoutSeconds)) +
                             ", not '" + std::string(optarg) + "'");
            }
            options.timeoutSeconds = seconds;
            break;
        }
        case kJson: options.json = true; break;
        // Only noted here: the scan goes on, so a bad option after -h still ends in a usage
        // failure.
        case 'h': options.help = true; break;
        case ':': return Usage(given + " wants a value");
        default: return Usage("unknown option " + given);
        }
    }
    // By default getopt_long moves words that are not options to the end, so those from optind on
    // are modules: with argc 4 and optind 2, two were given.
    if (argc - optind > 1) return Usage("one MODULE at most, but " + std::to_string(argc - optind) + " were given");
    if (optind < argc) options.module = argv[optind];
    return options;
}

std::string HelpText(const std::string &builtModule) {
    std::ostringstream out;
    out << "Usage: zendrel-host [options] [MODULE]\n"
           "\n"
           "Loads a driver module as the VR runtime does, plays the runtime's side of\n"
           "every call and reports what the module did.\n"
           "\n"
           "MODULE is a module file or a driver folder (drivers/<name>, searched at\n"
           "bin/<platform>/driver_*). Without it, the module built beside this host:\n"
           "  "
        << builtModule
        << "\n"
           "\n"
           "Options:\n"
           "  --frames N  run N server frames (default "
        << kDefaultFrames
        << "; the zendrel controller appears on frame 2001)\n"
           "  --hz R      pace the frames at R per second (default: as fast as possible);\n"
           "              on a terminal, standard error then shows the progress\n"
           "  --json      write the report as one JSON document\n"
           "  --timeout S give up on a call into the module after S seconds (default 10)\n"
           "  -h, --help  show this text\n"
           "\n"
           "Exit codes:\n";
    // The list comes from kExitCodes, so a code added there shows up in the help by itself.
    for (const ExitCodeInfo &info : kExitCodes) {
        const std::string code = std::to_string(static_cast<int>(info.code));
        // Pads the code to five columns: "2" gets four spaces. A code of five characters or more
        // gets one, which also keeps the unsigned subtraction from wrapping.
        out << "  " << code << std::string(code.size() < 5 ? 5 - code.size() : 1, ' ') << info.meaning << "\n";
    }
    return out.str();
}

}  // namespace host
