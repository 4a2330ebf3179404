#include "host/common/numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace host {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint64_t> ParseWhole(std::string_view text, std::uint64_t least, std::uint64_t most) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < least || value > most) return std::nullopt;
    return value;
}

std::optional<std::int64_t> ParseSigned(std::string_view text, std::int64_t least, std::int64_t most) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::optional<std::uint64_t> magnitude = ParseWhole(negative ? text.substr(1) : text, 0, std::uint64_t{1} << 63);
    if (!magnitude) return std::nullopt;
    if (!negative && *magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    const std::int64_t value = negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
    if (value < least || value > most) return std::nullopt;
    return value;
}

std::optional<double> ParseDecimal(std::string_view text) {
    std::size_t at = 0;
    if (at >= text.size() || !IsDigit(text[at])) return std::nullopt;
    while (at < text.size() && IsDigit(text[at])) ++at;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && IsDigit(text[at])) ++at;
    }
    if (at != text.size()) return std::nullopt;
    const std::string copy(text);
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (errno != 0 || end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace host
