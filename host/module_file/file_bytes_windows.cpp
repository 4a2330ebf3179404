// Paths arrive in UTF-8 and go to the wide calls, as for the loader.
#include "host/module_file/file_bytes.h"

#include <algorithm>
#include <iterator>

#include <windows.h>

namespace host {

namespace {

std::wstring Wide(const std::string &text) {
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

// The system's words for an error code, on one line.
std::string SystemMessage(DWORD code) {
    wchar_t text[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, static_cast<DWORD>(std::size(text)), nullptr);
    const int size = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string message(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, size, message.data(), bytes, nullptr, nullptr);
    std::replace(message.begin(), message.end(), '\r', ' ');
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileBytes::FileBytes(const std::string &path) {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        opened = {FileProblem::Unreadable, code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                                               ? "no such file"
                                               : "cannot open it: " + SystemMessage(code)};
        return;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER length{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        opened = {FileProblem::NotSharedLibrary, "not a regular file"};
    } else if (!GetFileSizeEx(file, &length) || length.QuadPart < 0) {
        opened = {FileProblem::Unreadable, "cannot open it: " + SystemMessage(GetLastError())};
    } else {
        size = static_cast<std::uint64_t>(length.QuadPart);
    }
}

FileBytes::~FileBytes() {
    if (handle != -1) CloseHandle(AsHandle(handle));
}

bool FileBytes::ReadFromFile(std::uint64_t offset, void *out, std::size_t count) const {
    if (opened.problem != FileProblem::None) return false;
    auto *at = static_cast<unsigned char *>(out);
    while (count > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(AsHandle(handle), at, ask, &got, &where) || got == 0) return false;
        at += got;
        offset += got;
        count -= got;
    }
    return true;
}

}  // namespace host
