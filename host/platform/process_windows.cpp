// The worker on Windows: this same program started again with
// CreateProcessW, anonymous pipes and a shared page passed as inheritable
// handles, a job that ends it with the supervisor, TerminateProcess for the
// timeout, and the console's Ctrl-C through SetConsoleCtrlHandler.
#include "host/platform/process.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <windows.h>

#include "host/platform/windows_text.h"
#include "host/worker/worker.h"

namespace host::process {

namespace {

constexpr DWORD kPageBytes = 4096;
static_assert(sizeof(worker::Page) <= kPageBytes);
// The code the supervisor gives TerminateProcess; the supervisor knows it killed the worker.
constexpr UINT kKilledCode = 0xDEAD;

std::string LastError(const char *what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

void CloseQuietly(HANDLE &handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

std::string HandleWord(HANDLE handle) { return std::to_string(reinterpret_cast<std::uintptr_t>(handle)); }

HANDLE HandleFrom(const std::string &word) {
    char *end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || value == 0) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

// The worker's words hold no space or quote (the job is hex), but the
// program's path may.
std::wstring Quoted(const std::wstring &word) {
    std::wstring quoted = L"\"";
    for (const wchar_t c : word) {
        if (c == L'"') quoted += L'\\';
        quoted += c;
    }
    return quoted + L"\"";
}

class WindowsWorker final : public Worker {
public:
    ~WindowsWorker() override {
        if (!end) Kill();
        if (process != nullptr) WaitForSingleObject(process, 5000);
        for (HANDLE &handle : reads) CloseQuietly(handle);
        if (page != nullptr) UnmapViewOfFile(page);
        CloseQuietly(mapping);
        CloseQuietly(process);
        CloseQuietly(job);
    }

    worker::Page &SharedPage() override { return *page; }

    std::size_t Read(Stream stream, char *buffer, std::size_t size) override {
        DWORD got = 0;
        const DWORD want = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        if (!ReadFile(reads[static_cast<int>(stream)], buffer, want, &got, nullptr)) return 0;
        return got;
    }

    std::optional<WorkerEnd> Poll() override {
        if (end) return end;
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        WorkerEnd ended;
        // An exception ends a process with its code, which is always an error
        // status; what a module passes to exit is taken as its own.
        if ((code & 0xC0000000u) == 0xC0000000u || code == 0x80000003u) {
            ended.exceptionCode = code;
        } else {
            ended.exited = true;
            ended.status = static_cast<int>(code);
        }
        end = ended;
        return end;
    }

    void Kill() override {
        if (!end && process != nullptr) TerminateProcess(process, kKilledCode);
    }

    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE mapping = nullptr;
    HANDLE reads[3] = {nullptr, nullptr, nullptr};
    worker::Page *page = nullptr;
    std::optional<WorkerEnd> end;
};

class WindowsWorkerSide final : public WorkerSide {
public:
    worker::Page &SharedPage() override { return *page; }
    bool Write(const std::string &bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD wrote = 0;
            const std::size_t left = bytes.size() - done;
            if (!WriteFile(handle, bytes.data() + done, left > 0x10000 ? 0x10000 : static_cast<DWORD>(left), &wrote,
                           nullptr) ||
                wrote == 0) {
                return false;
            }
            done += wrote;
        }
        return true;
    }

    HANDLE handle = nullptr;
    worker::Page *page = nullptr;
};

std::atomic<unsigned> stopCount{0};
std::atomic<int> stopSignal{0};

BOOL WINAPI CountStop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    stopSignal.store(event == CTRL_CLOSE_EVENT ? SIGTERM : SIGINT);
    stopCount.fetch_add(1);
    return TRUE;
}

// A new process can die while it is being set up, before it runs any code of
// ours: wine then answers ERROR_INTERNAL_ERROR (seen now and then on a loaded
// machine), and a system short of memory for a moment answers
// ERROR_NOT_ENOUGH_MEMORY. Both pass; a few tries, a moment apart, get past them.
constexpr int kMostStartAttempts = 4;
constexpr DWORD kStartRetryMilliseconds = 50;

bool IsPassingStartFailure(DWORD error) { return error == ERROR_INTERNAL_ERROR || error == ERROR_NOT_ENOUGH_MEMORY; }

// The worker's last word on an exception nobody handled: end at once with
// its code, before the system can hand the process to a debugger or a dialog
// (wine starts its debugger whatever the error mode says). No lock and no
// allocation: the thread that faulted may hold either, and after a stack
// overflow little stack is left.
LONG WINAPI EndWithTheException(EXCEPTION_POINTERS *exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Enough stack, once the guard page is spent, for the filter above to run.
constexpr ULONG kStackKeptForTheFilter = 64 * 1024;

}  // namespace

std::unique_ptr<Worker> Worker::Start(const std::vector<std::string> &args, std::string &error) {
    auto worker = std::make_unique<WindowsWorker>();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE writes[3] = {nullptr, nullptr, nullptr};
    HANDLE input = nullptr;
    // What is made so far goes with the worker's destructor, which also ends
    // a process started but not yet resumed.
    const auto failWith = [&](std::string why) {
        error = std::move(why);
        for (HANDLE &handle : writes) CloseQuietly(handle);
        CloseQuietly(input);
        return nullptr;
    };
    const auto fail = [&](const char *what) { return failWith(LastError(what)); };
    worker->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, kPageBytes, nullptr);
    if (worker->mapping == nullptr) return fail("cannot make the worker's page");
    worker->page = static_cast<worker::Page *>(MapViewOfFile(worker->mapping, FILE_MAP_ALL_ACCESS, 0, 0, kPageBytes));
    if (worker->page == nullptr) return fail("cannot map the worker's page");
    for (int stream = 0; stream < 3; ++stream) {
        if (!CreatePipe(&worker->reads[stream], &writes[stream], &inherit, 0)) return fail("cannot make the worker's pipes");
        // The supervisor's ends stay its own.
        SetHandleInformation(worker->reads[stream], HANDLE_FLAG_INHERIT, 0);
    }
    input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);

    const std::wstring program = Wide(OwnProgramPath());
    std::wstring line = Quoted(program) + L" " + Wide(host::worker::kWorkerFlag) + L" " +
                        Wide(HandleWord(writes[static_cast<int>(Stream::Records)])) + L" " +
                        Wide(HandleWord(worker->mapping));
    for (const std::string &arg : args) line += L" " + Wide(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writes[static_cast<int>(Stream::Output)];
    startup.hStdError = writes[static_cast<int>(Stream::Error)];
    // Never outlives the supervisor, however that ends: the job goes with the
    // supervisor's last handle, and the worker with it.
    worker->job = CreateJobObjectW(nullptr, nullptr);
    if (worker->job == nullptr) return fail("cannot make the worker's job");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(worker->job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return fail("cannot make the worker's job");
    }
    PROCESS_INFORMATION started{};
    for (int attempt = 1;; ++attempt) {
        // A process group of its own takes no Ctrl-C from the console;
        // suspended, it runs nothing before it is in the job.
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started)) {
            break;
        }
        if (!IsPassingStartFailure(GetLastError()) || attempt == kMostStartAttempts) {
            return fail("cannot start the worker");
        }
        Sleep(kStartRetryMilliseconds);
    }
    worker->process = started.hProcess;
    // A worker outside the job could outlive the supervisor: it is ended unstarted instead.
    const char *failed = nullptr;
    if (!AssignProcessToJobObject(worker->job, started.hProcess)) {
        failed = "cannot put the worker in its job";
    } else if (ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
        failed = "cannot resume the worker";
    }
    if (failed != nullptr) {
        std::string why = LastError(failed);
        CloseHandle(started.hThread);
        return failWith(std::move(why));
    }
    CloseHandle(started.hThread);
    for (HANDLE &handle : writes) CloseQuietly(handle);
    CloseQuietly(input);
    return worker;
}

std::unique_ptr<WorkerSide> WorkerSide::Connect(const std::string &records, const std::string &page) {
    HANDLE recordsHandle = HandleFrom(records);
    HANDLE mapping = HandleFrom(page);
    if (recordsHandle == nullptr || mapping == nullptr) return nullptr;
    auto side = std::make_unique<WindowsWorkerSide>();
    side->page = static_cast<worker::Page *>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kPageBytes));
    CloseHandle(mapping);
    if (side->page == nullptr) return nullptr;
    // Nothing the module starts may hold the stream open.
    SetHandleInformation(recordsHandle, HANDLE_FLAG_INHERIT, 0);
    side->handle = recordsHandle;
    return side;
}

std::string OwnProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::string();
        if (length < path.size()) {
            path.resize(length);
            return Utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

void PrepareWorkerProcess() {
    // The supervisor stops it through the page; a stray console event must not.
    SetConsoleCtrlHandler(nullptr, TRUE);
    // A pipe would hold the module's lines in a buffer, lost in a crash.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A crash ends the process with its exception code, with no dialog waiting for a user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndWithTheException);
    ULONG guarantee = kStackKeptForTheFilter;
    SetThreadStackGuarantee(&guarantee);
}

void EndWorkerProcess(int status) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

void TakeStopSignals() {
    stopCount.store(0);
    stopSignal.store(0);
    SetConsoleCtrlHandler(CountStop, TRUE);
}

void ReleaseStopSignals() { SetConsoleCtrlHandler(CountStop, FALSE); }

StopSignals StopSignalsSoFar() { return StopSignals{stopCount.load(), stopSignal.load()}; }

}  // namespace host::process
