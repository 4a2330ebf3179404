// Bytes from a module, made safe to show: for a terminal, and for JSON,
// which must be valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The length of the well-formed UTF-8 sequence that starts text, or 0 when
// its first byte starts none: overlong forms, surrogates and code points
// above U+10FFFF are not well formed.
std::size_t Utf8SequenceLength(std::string_view text);

bool IsUtf8(std::string_view text);

// For a terminal: a newline as \n; C0 controls, DEL, C1 controls (U+0080 to
// U+009F, which terminals obey as escapes) and every byte outside well-formed
// UTF-8 as \xNN, one per byte. The rest of UTF-8 passes. For people, so not
// reversible: a backslash stays one (Windows paths are full of them).
std::string Printable(std::string_view text);
inline std::string Printable(const std::string &text) { return Printable(std::string_view(text)); }
inline std::string Printable(const char *text) { return Printable(std::string_view(text)); }

// The same, with the output kept to at most `columns` terminal columns,
// cutting whole characters only; *cut tells whether anything was left out.
// Reads no further into text than it shows, so a huge text costs nothing.
// Every character but ASCII is counted as two columns, as a wide one may be,
// so that the result never takes more room than it is given.
std::string PrintablePrefix(std::string_view text, std::size_t columns, bool *cut = nullptr);

// For JSON: each byte outside well-formed UTF-8 as U+FFFD.
std::string Utf8Replaced(std::string_view text);

// Every byte as two lower-case hex digits.
std::string HexBytes(std::string_view bytes);

}  // namespace host
