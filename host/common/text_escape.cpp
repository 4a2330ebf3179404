/*
 * Turns arbitrary bytes into text that can be shown, with Utf8SequenceLength as the one judge of
 * what counts as well-formed UTF-8. Printable and PrintablePrefix take a character at a time
 * through NextShown, which picks between the character itself and an escape; Utf8Replaced and
 * IsUtf8 ask the judge directly, and HexBytes needs no decoding. The loops consume text from the
 * front and move at least one byte a turn, so malformed input cannot stall them.
 */
#include "host/common/text_escape.h"

#include <cstdio>

namespace host {

namespace {

// The bounds narrow only for a second byte, where some lead bytes allow less than 80..BF.
bool Continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

void AppendHexEscape(std::string &out, unsigned char byte) {
    // Exactly a backslash, an x, two digits and the closing null.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
}

// One step of Printable: what the character at the start of text shows as,
// and how many bytes of text it took.
std::size_t NextShown(std::string_view text, std::string &shown) {
    shown.clear();
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte == '\n') {
        shown = "\\n";
        return 1;
    }
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
        AppendHexEscape(shown, byte);
        return 1;
    }
    // U+0085 arrives as C2 85 and shows as \xC2\x85: eight columns for two bytes taken.
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F) {
        // A C1 control: terminals take C2 9B as the start of an escape sequence.
        AppendHexEscape(shown, byte);
        AppendHexEscape(shown, static_cast<unsigned char>(text[1]));
        return 2;
    }
    shown.assign(text.data(), length);
    return length;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
        if (lead == 0xED) high = 0x9F;  // D800..DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;  // a continuation byte, C0/C1 (overlong), or F5..FF
    }
    // The size test must come first, as it keeps at(1) and the loop below inside text. E0 80 80
    // fails here: after E0 the second byte must be at least A0.
    if (text.size() < length || !Continuation(at(1), low, high)) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!Continuation(at(i))) return 0;
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string shown;
    while (!text.empty()) {
        // Plain ASCII, most of any report, goes across as it is.
        std::size_t plain = 0;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 && static_cast<unsigned char>(text[plain]) < 0x7F) ++plain;
        out.append(text.data(), plain);
        text.remove_prefix(plain);
        if (text.empty()) break;
        text.remove_prefix(NextShown(text, shown));
        out += shown;
    }
    return out;
}

std::string PrintablePrefix(std::string_view text, std::size_t columns, bool *cut) {
    std::string out;
    std::string shown;
    std::size_t used = 0;
    while (!text.empty()) {
        const std::size_t taken = NextShown(text, shown);
        // An escape or an ASCII character starts below 0x80 and takes a column per byte; anything
        // else is one multi-byte character. With 5 columns, "ab" and then byte 01 stops after
        // "ab", since \x01 would make 6.
        const std::size_t width = static_cast<unsigned char>(shown[0]) < 0x80 ? shown.size() : 2;
        if (used + width > columns) break;
        used += width;
        out += shown;
        text.remove_prefix(taken);
    }
    if (cut != nullptr) *cut = !text.empty();
    return out;
}

std::string Utf8Replaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            // Only one byte is dropped, so that a good character right after a broken one
            // survives: E2 82 41 gives two replacements and then "A".
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.data(), length);
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string HexBytes(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte from 80 up would otherwise give a negative index.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

}  // namespace host
