// Numbers as people write them on a command line or in a script: plain
// decimals only, so that nothing a number parser would take by accident (a
// sign, a space, an exponent, hex, "inf") gets through.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

// Digits only, leading zeros allowed, within [least, most].
std::optional<std::uint64_t> ParseWhole(std::string_view text, std::uint64_t least, std::uint64_t most);
// The same with a leading '-' allowed, within [least, most].
std::optional<std::int64_t> ParseSigned(std::string_view text, std::int64_t least, std::int64_t most);
// Digits, then a point and digits if need be ("5", "0.25", "12."), finite.
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace host
