// zendrel-host run as a program, as a user runs it: its standard output and
// error each to a file of their own, read back once it has ended, and the
// files and folders its tests make. Shared by every test program that runs
// the host or reads what it wrote.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "build_paths.h"

namespace host_run {

namespace fs = std::filesystem;

// A fresh folder of its own, removed afterwards; path is empty when none
// could be made.
class TempFolder {
public:
    TempFolder() {
#if defined(_WIN32)
        // Creating a folder fails when it exists, so a new one is ours alone.
        static unsigned made = 0;
        for (unsigned attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("zendrel-host-test-" +
                                                                    std::to_string(GetCurrentProcessId()) + "-" +
                                                                    std::to_string(made++));
            std::error_code error;
            if (fs::create_directory(candidate, error)) path = candidate;
        }
#else
        std::string pattern = (fs::temp_directory_path() / "zendrel-host-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
#endif
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    fs::path path;
};

// A file's bytes as they are.
inline std::string ReadFile(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path &file, const std::string &bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// What the host wrote as text; its C runtime on Windows ends lines with "\r\n".
inline std::string ReadOutput(const fs::path &file) {
    std::string text = ReadFile(file);
#if defined(_WIN32)
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
#endif
    return text;
}

// A path as the host names it: absolute, in the platform's own form.
inline std::string AsNamed(const fs::path &path) { return fs::absolute(path).lexically_normal().string(); }

// The texts of a report's log lines, in order.
inline std::vector<std::string> Texts(const nlohmann::json &log) {
    std::vector<std::string> texts;
    for (const nlohmann::json &line : log) texts.push_back(line["text"].get<std::string>());
    return texts;
}

struct Outcome {
    int exitCode = -1;  // -1: ended by a signal; -2: could not be run or waited for
    std::string out;
    std::string err;
};

// The misbehaviour reaches a fixture module through the environment the
// host passes on to its worker; empty unsets.
inline void SetFixtureEnvironment(const std::string &name, const std::string &value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
#else
    if (value.empty()) {
        unsetenv(name.c_str());
    } else {
        setenv(name.c_str(), value.c_str(), 1);
    }
#endif
}

// Under a sanitizer, a crash is the module's and must end the worker as it
// would: the sanitizer in the worker is told to leave it alone.
inline void LeaveCrashesToTheModule() {
    for (const char *name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char *value = std::getenv(name);
        SetFixtureEnvironment(name, std::string(value != nullptr ? value : "") + ":handle_segv=0");
    }
}

#if defined(_WIN32)
using Process = HANDLE;

// Quoted so that the host's C runtime splits its command line back into
// exactly these words.
inline std::string CommandLineWord(const std::string &word) {
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    return quoted.append(backslashes * 2, '\\') + "\"";
}

// The wide calls, as the narrow ones would read this UTF-8 in the code page.
inline std::wstring Wide(const std::string &utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

inline HANDLE Inheritable(const fs::path &file, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(file.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the host with args, standard output and error each to a file of
// their own, in workFolder when given. Null when it cannot start; Wait()
// waits for the end.
inline Process Start(const std::vector<std::string> &args, const fs::path &outFile, const fs::path &errFile,
                     const fs::path &workFolder = {}) {
    const std::string program = AsNamed(kHostPath);
    std::string line = CommandLineWord(program);
    for (const std::string &arg : args) line += " " + CommandLineWord(arg);
    std::wstring wideLine = Wide(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = Inheritable(outFile, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = Inheritable(errFile, GENERIC_WRITE, CREATE_ALWAYS);
    const std::wstring folder = workFolder.wstring();
    PROCESS_INFORMATION started{};
    bool ok = false;
    // Wine now and then loses a process while it sets it up; another try gets past it.
    for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
        if (attempt > 0) Sleep(50);
        ok = CreateProcessW(Wide(program).c_str(), wideLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            folder.empty() ? nullptr : folder.c_str(), &startup, &started) != FALSE;
        if (!ok && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (!ok) return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

// The host's exit code; -2 when it never started or could not be waited for.
inline int Wait(Process process) {
    if (process == nullptr) return -2;
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ended ? static_cast<int>(code) : -2;
}
#else
using Process = pid_t;

// Starts the host with args, standard output and error each to a file of
// their own, in workFolder when given; stderrTerminal, when given, replaces
// the error file, and the host then sees TERM as term (none: unset). Not
// above 0 when it cannot start; Wait() waits for the end.
inline Process Start(const std::vector<std::string> &args, const fs::path &outFile, const fs::path &errFile,
                     const fs::path &workFolder = {}, const std::optional<std::string> &stderrTerminal = std::nullopt,
                     const std::optional<std::string> &term = std::string("xterm")) {
    std::vector<std::string> words{kHostPath};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = stderrTerminal ? open(stderrTerminal->c_str(), O_RDWR | O_NOCTTY)
                                       : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (!workFolder.empty() && chdir(workFolder.c_str()) != 0) _exit(127);
        if (stderrTerminal && (term ? setenv("TERM", term->c_str(), 1) : unsetenv("TERM")) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The host's exit code, -1 when a signal ended it; -2 when it never started
// or could not be waited for. After a failed fork, waitpid(-1) would wait for
// any child and, with none, return -1 as if it were this one: a clean exit.
inline int Wait(Process pid) {
    if (pid <= 0) return -2;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// The numbers a file lists, one a line.
inline std::vector<long> NumbersIn(const fs::path &file) {
    std::ifstream in(file);
    std::vector<long> numbers;
    for (long number = 0; in >> number;) numbers.push_back(number);
    return numbers;
}

// Waits, with a bound, for a fixture module to reach the point the test acts
// at (it makes the file named by ZENDREL_FIXTURE_MARK, holding the worker's
// process id); that id, or 0.
inline long WaitForMark(const fs::path &mark) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(mark)) {
        if (std::chrono::steady_clock::now() > giveUp) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<long> id = NumbersIn(mark);
    return id.empty() ? 0 : id.front();
}

// A build with a sanitizer, whose runtime in the worker answers for some of
// a module's faults itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Whether these tests run under wine, which takes a job's memory limit
// without keeping it.
inline bool UnderWine() {
#if defined(_WIN32)
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// One run of the host to its end, in workFolder when given.
inline Outcome RunHost(const std::vector<std::string> &args, const fs::path &workFolder = {}) {
    const TempFolder files;
    Outcome outcome;
    outcome.exitCode = Wait(Start(args, files.path / "out", files.path / "err", workFolder));
    outcome.out = ReadOutput(files.path / "out");
    outcome.err = ReadOutput(files.path / "err");
    return outcome;
}

}  // namespace host_run
