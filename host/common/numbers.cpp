/*
 * Reads numbers and byte sizes from text strictly, and writes them back in short forms. The
 * parsers take the whole text or give nothing: blanks, a plus sign, exponents and stray characters
 * are refused, and so is a value too large for its type. ParseWholeNumber does the digit work for
 * the signed and byte-size parsers, while SplitDecimal checks the shape of anything that may have
 * a point. The Show functions search for the first form that is exact, except ShowSixDigits, which
 * rounds.
 */
#include "host/common/numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace host {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, which is why SplitDecimal accepts "5" and "5." but must itself refuse an
// empty whole part, as in ".5".
bool AllDigits(std::string_view text) {
    for (const char c : text) {
        if (!IsDigit(c)) return false;
    }
    return true;
}

// The whole part and the digits after the point of a plain decimal; false
// for anything else.
bool SplitDecimal(std::string_view text, std::string_view &whole, std::string_view &fraction) {
    const std::size_t point = text.find('.');
    whole = text.substr(0, point);
    // Splits at the first point only; in "1.2.3" the second stays in the fraction and fails the
    // digit check.
    fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    return !whole.empty() && AllDigits(whole) && AllDigits(fraction);
}

struct SizeUnit {
    const char *suffix;
    std::uint64_t bytes;
};

// Largest first, binary before decimal, so that ShowByteSize picks the unit a
// person would write.
constexpr SizeUnit kSizeUnits[] = {
    {"GiB", 1ULL << 30}, {"MiB", 1ULL << 20}, {"KiB", 1ULL << 10},
    {"GB", 1000000000ULL}, {"MB", 1000000ULL}, {"kB", 1000ULL},
};

}  // namespace

std::optional<std::uint64_t> ParseWholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. At
        // 1844674407370955161 a next digit of 5 still fits, giving the largest 64-bit value, while
        // 6 is refused.
        if (value > (most - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int32_t> ParseSignedInt32(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const auto magnitude = ParseWholeNumber(negative ? text.substr(1) : text);
    if (!magnitude) return std::nullopt;
    // The negative side reaches one further, to -2147483648; negating in 64 bits keeps that value
    // from overflowing.
    const std::uint64_t most = negative ? 2147483648ULL : 2147483647ULL;
    if (*magnitude > most) return std::nullopt;
    const auto wide = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(negative ? -wide : wide);
}

std::optional<double> ParsePlainDecimal(std::string_view text) {
    std::string_view whole, fraction;
    if (!SplitDecimal(text, whole, fraction)) return std::nullopt;
    // Only digits and a point remain, which strtod reads the same in any
    // locale that keeps '.' as the point; the program never changes it.
    const std::string copy(text);
    char *end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old error would otherwise
    // refuse a good number.
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (errno != 0 || end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A unit is required: "512" alone gives nothing. No suffix in the table ends another, so at most
// one matches and a bad number before it can be refused at once.
std::optional<std::uint64_t> ParseByteSize(std::string_view text) {
    for (const SizeUnit &unit : kSizeUnits) {
        const std::string_view suffix = unit.suffix;
        if (text.size() <= suffix.size() || text.substr(text.size() - suffix.size()) != suffix) continue;
        std::string_view whole, fraction;
        if (!SplitDecimal(text.substr(0, text.size() - suffix.size()), whole, fraction)) return std::nullopt;
        while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
        // Nine digits keep the products below within 64 bits; a fraction that
        // needs more is no whole number of bytes in any of these units.
        if (fraction.size() > 9) return std::nullopt;
        const auto count = ParseWholeNumber(whole);
        if (!count || *count > std::numeric_limits<std::uint64_t>::max() / unit.bytes) return std::nullopt;
        std::uint64_t scale = 1;
        for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
        // Cannot fail to parse: the fraction is one to nine digits here, and the empty case is
        // handled apart.
        const std::uint64_t parts = fraction.empty() ? 0 : *ParseWholeNumber(fraction);
        // Only whole bytes pass. "1.5KiB" has parts 5 and scale 10: 5120 divides evenly, adding
        // 512 to 1024 for 1536. "0.3KiB" gives 3072, which leaves 2, and is refused.
        if (parts * unit.bytes % scale != 0) return std::nullopt;
        const std::uint64_t bytes = *count * unit.bytes;
        const std::uint64_t extra = parts * unit.bytes / scale;
        // The whole part may fit when the sum does not: "18446744073.8GB" passes the check on
        // count and is refused here.
        if (bytes > std::numeric_limits<std::uint64_t>::max() - extra) return std::nullopt;
        return bytes + extra;
    }
    return std::nullopt;
}

std::string ShowByteSize(std::uint64_t bytes) {
    for (const SizeUnit &unit : kSizeUnits) {
        // Zero divides by every unit and would show as "0GiB", so it falls through to "0 bytes".
        // 1024000 shows as "1000KiB", and 1536, a multiple of none, as "1536 bytes".
        if (bytes != 0 && bytes % unit.bytes == 0) return std::to_string(bytes / unit.bytes) + unit.suffix;
    }
    return std::to_string(bytes) + " bytes";
}

std::string ShowDecimal(double value) {
    char text[64];
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
        std::snprintf(text, sizeof text, "%.17g", value);
        return text;
    }
    // Stops at the fewest decimals that read back as the same double: 0.25 fails as one decimal
    // and stops at "0.25".
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*f", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    // "86400.0" reads as "86400".
    std::string shown = text;
    const std::size_t point = shown.find('.');
    // Trimming needs a point to stop at; without one, "100" would lose its own zeros.
    if (point != std::string::npos) {
        while (shown.back() == '0') shown.pop_back();
        if (shown.back() == '.') shown.pop_back();
    }
    return shown;
}

std::string ShowSixDigits(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string ShowRoundTrip(double value) {
    char text[32];
    // Fifteen digits suffice for 0.1, while 0.1 + 0.2 needs all seventeen, which always identify a
    // double. A NaN equals nothing, so it runs to the end and prints as it stands.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

}  // namespace host
