// The numbers of the command line and of scripts, read one way everywhere: plain
// decimals only. Digits, then a point and digits if need be ("12." and leading
// zeros are fine); no sign, space, exponent, hex or words such as "inf", all of
// which the C library's parsers would take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Digits only, up to 2^64 - 1.
std::optional<std::uint64_t> ParseWholeNumber(std::string_view text);

// A whole number with a minus sign allowed, that fits 32 signed bits.
std::optional<std::int32_t> ParseSignedInt32(std::string_view text);

// Digits, then a point and digits if need be; finite.
std::optional<double> ParsePlainDecimal(std::string_view text);

// The unit suffixes of a size, as the help lists them.
inline constexpr char kSizeSuffixes[] = "KiB, MiB, GiB, kB, MB or GB";

// A plain decimal with one of kSizeSuffixes right after it ("512MiB",
// "1.5GiB"), in bytes. None when the suffix is missing or unknown, when the
// size is no whole number of bytes or does not fit 64 bits.
std::optional<std::uint64_t> ParseByteSize(std::string_view text);

// A size as ParseByteSize reads it back, in the largest unit that divides it
// ("4GiB"); "N bytes" when none does.
std::string ShowByteSize(std::uint64_t bytes);

// The shortest decimal that reads back as the same double ("0.001", "86400",
// "1000000000").
std::string ShowDecimal(double value);

// Six significant digits, as %g gives them: for reading, not for reading back.
std::string ShowSixDigits(double value);

// The fewest significant digits, 15 to 17, that read back as the same double.
std::string ShowRoundTrip(double value);

}  // namespace host
