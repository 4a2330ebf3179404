// zendrel-host run as a program, as a user runs it: its standard output and
// error each to a file of their own, read back once it has ended. Shared by the
// test programs that run the host on fixture modules.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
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

// The host's output as written; its C runtime on Windows ends lines with "\r\n".
inline std::string ReadFile(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#if defined(_WIN32)
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
#endif
    return text;
}

// A folder of its own for each run's output files, removed afterwards.
struct Scratch {
    Scratch() {
        static int made = 0;
        path = fs::temp_directory_path() /
               ("zendrel-host-run-" + std::to_string(
#if defined(_WIN32)
                                         GetCurrentProcessId()
#else
                                         getpid()
#endif
                                             ) +
                "-" + std::to_string(made++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    fs::path path;
};

struct HostRun {
    int exitCode = -1;  // -1: the host itself died of a signal
    std::string out;
    std::string err;
};

// The misbehaviour reaches the module through the environment the host
// passes on to its worker.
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

#if defined(_WIN32)
inline HANDLE Inheritable(const fs::path &file, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(file.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the host with its output in folder; no argument here holds a space
// or a quote. Null when it cannot start.
inline PROCESS_INFORMATION Start(const std::vector<std::string> &args, const fs::path &folder) {
    std::string line = std::string("\"") + kHostPath + "\"";
    for (const std::string &arg : args) line += " " + arg;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = Inheritable(folder / "out", GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = Inheritable(folder / "err", GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION started{};
    // Wine now and then loses a process while it sets it up; another try gets past it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (CreateProcessA(kHostPath, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
            break;
        }
        started = PROCESS_INFORMATION{};
        if (GetLastError() != ERROR_INTERNAL_ERROR) break;
        Sleep(50);
    }
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) CloseHandle(handle);
    if (started.hThread != nullptr) CloseHandle(started.hThread);
    return started;
}

inline HostRun RunHost(const std::vector<std::string> &args) {
    const Scratch files;
    const PROCESS_INFORMATION started = Start(args, files.path);
    HostRun run;
    if (started.hProcess != nullptr) {
        DWORD code = 0;
        WaitForSingleObject(started.hProcess, INFINITE);
        GetExitCodeProcess(started.hProcess, &code);
        run.exitCode = static_cast<int>(code);
        CloseHandle(started.hProcess);
    }
    run.out = ReadFile(files.path / "out");
    run.err = ReadFile(files.path / "err");
    return run;
}
#else
inline pid_t Start(const std::vector<std::string> &args, const fs::path &folder) {
    std::vector<std::string> words{kHostPath};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out = (folder / "out").string();
    const std::string err = (folder / "err").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || outFd < 0 || errFd < 0 || dup2(in, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

inline int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline HostRun RunHost(const std::vector<std::string> &args) {
    const Scratch files;
    HostRun run;
    run.exitCode = Wait(Start(args, files.path));
    run.out = ReadFile(files.path / "out");
    run.err = ReadFile(files.path / "err");
    return run;
}
#endif

}  // namespace host_run
