// The command line: zendrel-host [options] [MODULE].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "host/common/exit_codes.h"

namespace host {

inline constexpr std::uint32_t kDefaultFrames = 2100;
// The module counts its frames in a signed 32-bit number.
inline constexpr std::uint32_t kMostFrames = 2147483647;
// --hz: from one frame a day to a million a second. Slower than a day per
// frame is no pacing anyone waits for, and a whole paced run must fit the
// clock's arithmetic (nanoseconds in 64 bits, some 292 years): a century is
// the most a run may be paced to take.
inline constexpr double kFastestHz = 1000000.0;
inline constexpr double kMostSecondsPerFrame = 86400.0;
inline constexpr double kMostPacedSeconds = 100 * 365.25 * 86400.0;
// How long one call into the module may take before the host gives up on it:
// from a millisecond to a day.
inline constexpr double kDefaultTimeoutSeconds = 10.0;
inline constexpr double kLeastTimeoutSeconds = 0.001;
inline constexpr double kMostTimeoutSeconds = 86400.0;

struct Options {
    std::optional<std::string> module;  // none: the module built beside the host
    std::uint32_t frames = kDefaultFrames;
    std::optional<double> hz;           // none: unpaced
    double timeoutSeconds = kDefaultTimeoutSeconds;
    bool json = false;
    bool help = false;
};

// A Failure carries ExitCode::Usage and says which argument was wrong.
// Numbers are plain decimals: digits, then a point and digits if need be; no
// sign, space, exponent, hex or words such as "inf".
std::variant<Options, Failure> ParseOptions(int argc, char **argv);

std::string HelpText(const std::string &builtModule);

}  // namespace host
