// The worker on Windows: this same program started again with CreateProcessW,
// with no console, anonymous pipes and a shared region passed as the only
// handles it inherits, in a job that ends it and everything it starts with
// the supervisor (and holds its memory limit), TerminateProcess for the
// timeout, and the console's Ctrl-C through SetConsoleCtrlHandler.
#include "host/platform/process.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <utility>

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "host/platform/windows_text.h"

namespace host::process {

namespace {

// The code the supervisor gives TerminateProcess; the supervisor knows it killed the worker.
constexpr UINT kKilledCode = 0xDEAD;

std::string LastError(const char *what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

void CloseQuietly(HANDLE &handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

std::string HandleWord(HANDLE handle) { return std::to_string(reinterpret_cast<std::uintptr_t>(handle)); }

HANDLE HandleFrom(const char *word) {
    char *end = nullptr;
    const unsigned long long value = std::strtoull(word, &end, 10);
    if (*word == '\0' || *end != '\0' || value == 0) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

// The worker's words hold no space or quote, but the program's path may.
std::wstring Quoted(const std::wstring &word) {
    std::wstring quoted = L"\"";
    for (const wchar_t c : word) {
        if (c == L'"') quoted += L'\\';
        quoted += c;
    }
    return quoted + L"\"";
}

// After the region proper: the job's size, then the job, for the worker to take once.
std::size_t MappingBytes(std::size_t region, std::size_t job) { return region + sizeof(std::uint64_t) + job; }

class WindowsWorker final : public Worker {
public:
    ~WindowsWorker() override {
        if (!end) Kill();
        if (process != nullptr) WaitForSingleObject(process, 5000);
        for (HANDLE &handle : reads) CloseQuietly(handle);
        if (region != nullptr) UnmapViewOfFile(region);
        CloseQuietly(mapping);
        CloseQuietly(thread);
        CloseQuietly(process);
        CloseQuietly(job);
    }

    void *Region() override { return region; }

    void Go() override {
        // Suspended until now, so that it ran nothing before it was in its job.
        if (thread != nullptr) ResumeThread(thread);
        CloseQuietly(thread);
    }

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
        ended.killedByUs = killed;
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

    bool StoppedFromOutside() override { return false; }

    void Kill() override {
        if (end || process == nullptr) return;
        killed = true;
        TerminateProcess(process, kKilledCode);
    }

    // A console has no Ctrl-Z that stops a program.
    void Pause() override {}
    void Resume() override {}

    std::size_t EndDescendants() override {
        if (job == nullptr) return 0;
        // The worker has ended: whatever the job still holds, the module started.
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        const bool counted = QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                                       sizeof accounting, nullptr) != FALSE;
        TerminateJobObject(job, kKilledCode);
        return counted ? accounting.ActiveProcesses : 0;
    }

    bool HitMemoryLimit() override {
        if (job == nullptr || memoryLimit == 0) return false;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        if (!QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr)) return false;
        // An allocation past the limit fails; what was taken then came near it.
        return limits.PeakProcessMemoryUsed + (std::size_t{16} << 20) >= memoryLimit;
    }

    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    HANDLE job = nullptr;
    HANDLE mapping = nullptr;
    HANDLE reads[3] = {nullptr, nullptr, nullptr};
    void *region = nullptr;
    std::uint64_t memoryLimit = 0;
    std::optional<WorkerEnd> end;
    bool killed = false;
};

class WindowsWorkerSide final : public WorkerSide {
public:
    void *Region() override { return region; }
    std::size_t RegionBytes() const override { return bytes; }
    bool Write(const char *data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            DWORD wrote = 0;
            const std::size_t left = size - done;
            if (!WriteFile(handle, data + done, left > 0x10000 ? 0x10000 : static_cast<DWORD>(left), &wrote, nullptr) || wrote == 0) {
                return false;
            }
            done += wrote;
        }
        return true;
    }
    std::string TakeJob() override {
        char *after = static_cast<char *>(region) + bytes;
        std::uint64_t size = 0;
        std::memcpy(&size, after, sizeof size);
        if (size > mapped - bytes - sizeof size) return {};
        std::string job(after + sizeof size, static_cast<std::size_t>(size));
        // The key is in it: not left where the module could read it.
        SecureZeroMemory(after, static_cast<std::size_t>(size) + sizeof size);
        return job;
    }

    HANDLE handle = nullptr;
    void *region = nullptr;
    std::size_t bytes = 0;   // the region proper
    std::size_t mapped = 0;  // with the job after it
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

std::unique_ptr<Worker> Worker::Start(const WorkerStart &start, std::string &error) {
    auto worker = std::make_unique<WindowsWorker>();
    worker->memoryLimit = start.memoryLimit;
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
    const std::size_t mapped = MappingBytes(start.regionBytes, start.job.size());
    worker->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, static_cast<DWORD>(mapped >> 32),
                                         static_cast<DWORD>(mapped & 0xFFFFFFFFu), nullptr);
    if (worker->mapping == nullptr) return fail("cannot make the worker's region");
    worker->region = MapViewOfFile(worker->mapping, FILE_MAP_ALL_ACCESS, 0, 0, mapped);
    if (worker->region == nullptr) return fail("cannot map the worker's region");
    const std::uint64_t jobSize = start.job.size();
    std::memcpy(static_cast<char *>(worker->region) + start.regionBytes, &jobSize, sizeof jobSize);
    std::memcpy(static_cast<char *>(worker->region) + start.regionBytes + sizeof jobSize, start.job.data(), start.job.size());
    for (int stream = 0; stream < 3; ++stream) {
        if (!CreatePipe(&worker->reads[stream], &writes[stream], &inherit, 0)) return fail("cannot make the worker's pipes");
        // The supervisor's ends stay its own.
        SetHandleInformation(worker->reads[stream], HANDLE_FLAG_INHERIT, 0);
    }
    input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);

    const std::wstring program = Wide(OwnProgramPath());
    std::wstring line = Quoted(program) + L" " + Wide(start.workerFlag) + L" " +
                        Wide(HandleWord(writes[static_cast<int>(Stream::Records)])) + L" " + Wide(HandleWord(worker->mapping)) +
                        L" " + std::to_wstring(start.regionBytes) + L" " + std::to_wstring(mapped);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = writes[static_cast<int>(Stream::Output)];
    startup.StartupInfo.hStdError = writes[static_cast<int>(Stream::Error)];
    // Only these handles reach the worker, whatever else this process was given to inherit.
    HANDLE inherited[] = {writes[0], writes[1], writes[2], worker->mapping, input};
    SIZE_T listBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    std::string list(listBytes, '\0');
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    DWORD extended = 0;
    if (listBytes != 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &listBytes) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr)) {
        startup.lpAttributeList = attributes;
        extended = EXTENDED_STARTUPINFO_PRESENT;
    }
    // Never outlives the supervisor, however that ends: the job goes with the
    // supervisor's last handle, and the worker and its own with it.
    worker->job = CreateJobObjectW(nullptr, nullptr);
    if (worker->job == nullptr) return fail("cannot make the worker's job");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (start.memoryLimit != 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(start.memoryLimit);
    }
    if (!SetInformationJobObject(worker->job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return fail("cannot make the worker's job");
    }
    PROCESS_INFORMATION started{};
    for (int attempt = 1;; ++attempt) {
        // No console of its own and a process group of its own: the user's
        // console is never the module's, and its Ctrl-C never reaches it.
        // Suspended, it runs nothing before it is in the job.
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | DETACHED_PROCESS | extended, nullptr, nullptr,
                           &startup.StartupInfo, &started)) {
            break;
        }
        if (!IsPassingStartFailure(GetLastError()) || attempt == kMostStartAttempts) {
            if (extended != 0) DeleteProcThreadAttributeList(attributes);
            return fail("cannot start the worker");
        }
        Sleep(kStartRetryMilliseconds);
    }
    if (extended != 0) DeleteProcThreadAttributeList(attributes);
    worker->process = started.hProcess;
    worker->thread = started.hThread;
    // A worker outside the job could outlive the supervisor: it is ended unstarted instead.
    if (!AssignProcessToJobObject(worker->job, started.hProcess)) return failWith(LastError("cannot put the worker in its job"));
    for (HANDLE &handle : writes) CloseQuietly(handle);
    CloseQuietly(input);
    return worker;
}

std::unique_ptr<WorkerSide> WorkerSide::Connect(int argc, char **argv) {
    if (argc != 6) return nullptr;
    HANDLE records = HandleFrom(argv[2]);
    HANDLE mapping = HandleFrom(argv[3]);
    char *end = nullptr;
    const unsigned long long bytes = std::strtoull(argv[4], &end, 10);
    const unsigned long long mapped = std::strtoull(argv[5], &end, 10);
    if (records == nullptr || mapping == nullptr || bytes == 0 || mapped < bytes + sizeof(std::uint64_t)) return nullptr;
    auto side = std::make_unique<WindowsWorkerSide>();
    side->region = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(mapped));
    CloseHandle(mapping);
    if (side->region == nullptr) return nullptr;
    side->bytes = static_cast<std::size_t>(bytes);
    side->mapped = static_cast<std::size_t>(mapped);
    // Nothing the module starts may hold the stream open.
    SetHandleInformation(records, HANDLE_FLAG_INHERIT, 0);
    side->handle = records;
    return side;
}

std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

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

void EnsureStandardStreams() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1) continue;
        const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
        const intptr_t handle = _get_osfhandle(fd);
        if (handle != -1) SetStdHandle(which[fd], reinterpret_cast<HANDLE>(handle));
    }
}

// The job ends whatever the worker starts.
void AdoptOrphans() {}

// Nothing of the supervisor's is open to its worker: the worker inherits
// only the handles it is given.
void KeepFromWorkers() {}

namespace {
struct SavedConsole {
    HANDLE input = nullptr, output = nullptr;
    DWORD inputMode = 0, outputMode = 0;
    bool hasInput = false, hasOutput = false;
} savedConsole;
}  // namespace

void SaveTerminalModes() {
    savedConsole.input = GetStdHandle(STD_INPUT_HANDLE);
    savedConsole.output = GetStdHandle(STD_ERROR_HANDLE);
    savedConsole.hasInput = GetConsoleMode(savedConsole.input, &savedConsole.inputMode) != FALSE;
    savedConsole.hasOutput = GetConsoleMode(savedConsole.output, &savedConsole.outputMode) != FALSE;
}

void RestoreTerminalModes() {
    DWORD now = 0;
    if (savedConsole.hasInput && GetConsoleMode(savedConsole.input, &now) && now != savedConsole.inputMode) {
        SetConsoleMode(savedConsole.input, savedConsole.inputMode);
    }
    if (savedConsole.hasOutput && GetConsoleMode(savedConsole.output, &now) && now != savedConsole.outputMode) {
        SetConsoleMode(savedConsole.output, savedConsole.outputMode);
    }
}

void PrepareWorkerProcess() {
    // The supervisor stops it through the region; a stray console event must not.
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

bool ReadOwnMemory(const void *at, void *out, std::size_t size) {
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), at, out, size, &read) != FALSE && read == size;
}

void WriteOwnMemory(void *at, const void *bytes, std::size_t size) { std::memcpy(at, bytes, size); }

namespace {

// Under wine a thread is the kernel's own thread, and the kernel's account
// of it (time on a processor, time waiting for one) is a file on wine's
// drive for the root. Kept open, as it is read twice a frame; null on Windows.
HANDLE KernelAccountOfThisThread() {
    static const bool underWine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    if (!underWine) return nullptr;
    thread_local const HANDLE file = CreateFileW(L"Z:\\proc\\thread-self\\schedstat", GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

}  // namespace

ThreadUsage OwnThreadUsage() {
    // Cycles, in nanoseconds by the rate measured once against the clock.
    // Where the rate is no processor's (an emulation that fills the counter
    // with something else), the thread's times stand in.
    static const double nsPerCycle = [] {
        ULONG64 before = 0, after = 0;
        LARGE_INTEGER frequency{}, start{}, now{};
        QueryPerformanceFrequency(&frequency);
        QueryThreadCycleTime(GetCurrentThread(), &before);
        QueryPerformanceCounter(&start);
        do {
            QueryPerformanceCounter(&now);
        } while (now.QuadPart - start.QuadPart < frequency.QuadPart / 500);
        QueryThreadCycleTime(GetCurrentThread(), &after);
        const double ns = static_cast<double>(now.QuadPart - start.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
        const double rate = after > before ? ns / static_cast<double>(after - before) : 0.0;
        return rate >= 0.05 && rate <= 10.0 ? rate : 0.0;  // 100 MHz to 20 GHz
    }();
    ThreadUsage usage;
    if (const HANDLE account = KernelAccountOfThisThread(); account != nullptr) {
        char text[96];
        DWORD got = 0;
        LARGE_INTEGER start{};
        if (SetFilePointerEx(account, start, nullptr, FILE_BEGIN) && ReadFile(account, text, sizeof text - 1, &got, nullptr) && got > 0) {
            text[got] = '\0';
            char *rest = nullptr;
            usage.cpuNs = std::strtoll(text, &rest, 10);
            usage.readyNs = std::strtoll(rest, nullptr, 10);
            return usage;
        }
    }
    ULONG64 cycles = 0;
    if (nsPerCycle > 0.0) {
        if (QueryThreadCycleTime(GetCurrentThread(), &cycles)) usage.cpuNs = static_cast<std::int64_t>(static_cast<double>(cycles) * nsPerCycle);
        return usage;
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME &time) {
            return (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        };
        usage.cpuNs = (ticks(kernel) + ticks(user)) * 100;
    }
    return usage;
}

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    // Named where the system keeps names (Windows 10 and later); looked up, as older ones lack it.
    using Describe = HRESULT(WINAPI *)(HANDLE, PWSTR *);
    const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != self) continue;
        std::string name;
        if (describe != nullptr) {
            if (const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
                PWSTR text = nullptr;
                if (SUCCEEDED(describe(thread, &text)) && text != nullptr) {
                    name = Utf8(text, wcslen(text));
                    LocalFree(text);
                }
                CloseHandle(thread);
            }
        }
        names.push_back(name);
    }
    CloseHandle(snapshot);
    return names;
}

void RandomBytes(void *out, std::size_t size) {
    // The system's own generator, looked up so that nothing beyond kernel32 is imported.
    using Generate = BOOLEAN(WINAPI *)(PVOID, ULONG);
    static const Generate generate = [] {
        const HMODULE advapi = LoadLibraryW(L"advapi32.dll");
        return advapi != nullptr ? reinterpret_cast<Generate>(reinterpret_cast<void *>(GetProcAddress(advapi, "SystemFunction036")))
                                 : nullptr;
    }();
    if (generate == nullptr || !generate(out, static_cast<ULONG>(size))) std::abort();  // a guessable key would be worse than no run
}

void TakeStopSignals() {
    stopCount.store(0);
    stopSignal.store(0);
    SetConsoleCtrlHandler(CountStop, TRUE);
}

void ReleaseStopSignals() { SetConsoleCtrlHandler(CountStop, FALSE); }

StopSignals StopSignalsSoFar() { return StopSignals{stopCount.load(), stopSignal.load()}; }

bool SuspendAsked() { return false; }
void StopSelf() {}

}  // namespace host::process
