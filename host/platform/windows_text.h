// Text between the host, which keeps UTF-8, and the system's wide calls,
// which are the only ones that take any path whatever the code page.
#pragma once

#include <cstddef>
#include <string>

#include <windows.h>

namespace host {

std::wstring Wide(const std::string &utf8);
std::string Utf8(const wchar_t *text, std::size_t count);
inline std::string Utf8(const std::wstring &text) { return Utf8(text.data(), text.size()); }

// "error 5: Access is denied.": the code and the system's words, on one line.
std::string SystemMessage(DWORD code);

}  // namespace host
