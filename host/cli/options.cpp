#include "host/cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <getopt.h>

namespace host {

namespace {

Failure Usage(const std::string &what) { return Failure{ExitCode::Usage, what + " (see --help)"}; }

bool ParseFrames(const char *text, std::uint32_t &frames) {
    if (*text < '0' || *text > '9') return false;  // strtoull would take "-1" and " 5"
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > kMostFrames) return false;
    frames = static_cast<std::uint32_t>(value);
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal ("5", "0.25", "12."), and nothing else strtod would take.
bool ParseDecimal(const char *text, double &value) {
    const char *at = text;
    if (!IsDigit(*at)) return false;
    while (IsDigit(*at)) ++at;
    if (*at == '.') {
        ++at;
        while (IsDigit(*at)) ++at;
    }
    if (*at != '\0') return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end == at && std::isfinite(value);
}

bool ParseHz(const char *text, double &hz) {
    double value = 0.0;
    // Seconds per frame, so that the bound is exactly one day.
    if (!ParseDecimal(text, value) || value <= 0.0 || value > kFastestHz || 1.0 / value > kMostSecondsPerFrame) {
        return false;
    }
    hz = value;
    return true;
}

bool ParseTimeout(const char *text, double &seconds) {
    double value = 0.0;
    if (!ParseDecimal(text, value) || value < kLeastTimeoutSeconds || value > kMostTimeoutSeconds) return false;
    seconds = value;
    return true;
}

std::string Decimal(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

std::variant<Options, Failure> ParseOptions(int argc, char **argv) {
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
    optind = 1;
    for (;;) {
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
                return Usage("--hz wants a plain decimal rate from 0.0000115741 (one frame a day) to 1000000 "
                             "frames per second, not '" +
                             std::string(optarg) + "'");
            }
            options.hz = hz;
            break;
        }
        case kTimeout: {
            if (!ParseTimeout(optarg, options.timeoutSeconds)) {
                return Usage("--timeout wants plain decimal seconds from " + Decimal(kLeastTimeoutSeconds) + " to " +
                             Decimal(kMostTimeoutSeconds) + ", not '" + std::string(optarg) + "'");
            }
            break;
        }
        case kJson: options.json = true; break;
        case 'h': options.help = true; break;
        case ':': return Usage(given + " wants a value");
        default: return Usage("unknown option " + given);
        }
    }
    if (argc - optind > 1) return Usage("one MODULE at most, but " + std::to_string(argc - optind) + " were given");
    if (optind < argc) options.module = argv[optind];
    if (options.hz && options.frames / *options.hz > kMostPacedSeconds) {
        return Usage("--frames " + std::to_string(options.frames) + " at --hz " + Decimal(*options.hz) +
                     " would take more than 100 years; ask for fewer frames or a higher rate");
    }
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
           "  --frames N  run N server frames, 0 to "
        << kMostFrames << " (default " << kDefaultFrames
        << ")\n"
           "  --hz R      pace the frames at R per second, from 0.0000115741 (one a day)\n"
           "              to 1000000 (default: as fast as possible); on a terminal,\n"
           "              standard error then shows the progress\n"
           "  --json      write the report as one JSON document\n"
           "  --timeout S give up on a call into the module after S seconds, from\n"
           "              0.001 to 86400 (default 10)\n"
           "  -h, --help  show this text\n"
           "\n"
           "Numbers are plain decimals (\"2100\", \"0.5\"). The default of 2100 frames\n"
           "suits the demo module built here, which announces its controller on\n"
           "frame 2001; other modules keep schedules of their own.\n"
           "\n"
           "Exit codes:\n";
    for (const ExitCodeInfo &info : kExitCodes) {
        const std::string code = std::to_string(static_cast<int>(info.code));
        out << "  " << code << std::string(code.size() < 5 ? 5 - code.size() : 1, ' ') << info.meaning << "\n";
    }
    return out.str();
}

}  // namespace host
