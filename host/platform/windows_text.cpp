/*
 * Converts text between UTF-8 and the system's wide characters, each way in two calls, one to
 * measure and one to fill a string of that length, and puts a system error code into words through
 * the same conversion.
 */
#include "host/platform/windows_text.h"

#include <algorithm>
#include <iterator>

namespace host {

std::wstring Wide(const std::string &utf8) {
    const int size = static_cast<int>(utf8.size());
    // The size is passed explicitly, so no terminator is counted. Empty input and a failed
    // conversion both give 0 and end as an empty string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t *text, std::size_t count) {
    const int size = static_cast<int>(count);
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, text, size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string SystemMessage(DWORD code) {
    wchar_t text[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, static_cast<DWORD>(std::size(text)), nullptr);
    std::string message = Utf8(text, length);
    std::replace(message.begin(), message.end(), '\r', ' ');
    // System messages usually end in a line break; as spaces, it goes with the trimming below.
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

}  // namespace host
