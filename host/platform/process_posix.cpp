// The worker on POSIX: a fork of this program running the entry it was
// given, in a session of its own, with pipes, a shared region from
// memfd_create, waitpid and SIGKILL; the supervisor a subreaper, so that
// whatever the worker starts can be found and ended with it.
#include "host/platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#include <sys/random.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZENDREL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENDREL_SANITIZED 1
#endif

namespace host::process {

namespace {

// Where the child finds what it keeps, whatever numbers the parent's had.
constexpr int kRecordsFd = 3;
constexpr int kRegionFd = 4;
constexpr int kGoFd = 5;
constexpr int kFirstUnneededFd = 6;

void CloseQuietly(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void *MapRegion(int fd, std::size_t bytes) {
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

class PosixWorkerSide final : public WorkerSide {
public:
    void *Region() override { return region; }
    std::size_t RegionBytes() const override { return bytes; }
    bool Write(const char *data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t wrote = write(kRecordsFd, data + done, size - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    void *region = nullptr;
    std::size_t bytes = 0;
};

// The fields of /proc/PID/stat after the command's closing parenthesis.
struct ProcStat {
    char state = '?';
    long parent = 0, group = 0, session = 0;
    unsigned long long started = 0;  // clock ticks since boot
};

// The whole of a small file under /proc, or empty.
std::string ReadSmall(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0 || text.size() > (std::size_t{1} << 20)) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

bool ReadStat(long pid, ProcStat &stat) {
    const std::string line = ReadSmall("/proc/" + std::to_string(pid) + "/stat");
    if (line.empty()) return false;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    if (!(rest >> stat.state >> stat.parent >> stat.group >> stat.session)) return false;
    // From the terminal to the timer, fifteen fields lie before the start time.
    std::string skipped;
    for (int field = 0; field < 15; ++field) rest >> skipped;
    return static_cast<bool>(rest >> stat.started);
}

// Whether number is a process's own, not one of its threads'.
bool IsProcess(long number) {
    const std::string status = ReadSmall("/proc/" + std::to_string(number) + "/status");
    const std::size_t at = status.find("\nTgid:");
    return at != std::string::npos && std::strtol(status.c_str() + at + 6, nullptr, 10) == number;
}

// The processes that may have been made after first, in order. Most often
// the system's numbers have gone on by a handful since, so each is looked
// for by its number; where they went further or wrapped round to the
// start, every process is listed, for the caller to tell by start time.
std::vector<long> NumbersAfter(long first) {
    std::vector<long> numbers;
    const long last = std::strtol(ReadSmall("/proc/sys/kernel/ns_last_pid").c_str(), nullptr, 10);
    if (last >= first && last - first <= 256) {
        for (long number = first + 1; number <= last; ++number) {
            // A thread's number is found there too, and a signal to it ends its whole process.
            if (IsProcess(number)) numbers.push_back(number);
        }
        return numbers;
    }
    if (DIR *all = opendir("/proc")) {
        while (const dirent *entry = readdir(all)) {
            char *rest = nullptr;
            const long other = std::strtol(entry->d_name, &rest, 10);
            if (other > 0 && *rest == '\0') numbers.push_back(other);
        }
        closedir(all);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The workers started and not yet ended with their descendants: a child of
// the supervisor's that is none of these was left by one that ended.
std::mutex liveWorkersMutex;
std::vector<pid_t> liveWorkers;

bool IsLiveWorker(pid_t pid) {
    const std::lock_guard<std::mutex> lock(liveWorkersMutex);
    return std::find(liveWorkers.begin(), liveWorkers.end(), pid) != liveWorkers.end();
}

void ForgetWorker(pid_t pid) {
    const std::lock_guard<std::mutex> lock(liveWorkersMutex);
    liveWorkers.erase(std::remove(liveWorkers.begin(), liveWorkers.end(), pid), liveWorkers.end());
}

class PosixWorker final : public Worker {
public:
    ~PosixWorker() override {
        if (!end) Kill();
        Reap();
        ForgetWorker(pid);
        for (int &fd : fds) CloseQuietly(fd);
        CloseQuietly(go);
        if (region != nullptr) munmap(region, regionBytes);
    }

    void *Region() override { return region; }

    void Go() override {
        if (go < 0) return;
        const char byte = 1;
        while (write(go, &byte, 1) < 0 && errno == EINTR) {
        }
        CloseQuietly(go);
    }

    std::size_t Read(Stream stream, char *buffer, std::size_t size) override {
        const int fd = fds[static_cast<int>(stream)];
        for (;;) {
            const ssize_t got = read(fd, buffer, size);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return 0;
        }
    }

    std::optional<WorkerEnd> Poll() override {
        if (end) return end;
        for (siginfo_t change{}; waitid(P_PID, static_cast<id_t>(pid), &change, WSTOPPED | WCONTINUED | WNOHANG) == 0 &&
                                 change.si_pid == pid;
             change = siginfo_t{}) {
            stopped = change.si_code == CLD_STOPPED || change.si_code == CLD_TRAPPED;
        }
        // Seen and not reaped: until EndDescendants is done, the worker's
        // number, and with it the number of its group and its session, is
        // no other process's.
        siginfo_t ending{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ending, WEXITED | WNOHANG | WNOWAIT) != 0 || ending.si_pid != pid) {
            return std::nullopt;
        }
        WorkerEnd ended;
        ended.exited = ending.si_code == CLD_EXITED;
        ended.status = ended.exited ? ending.si_status : 0;
        ended.signal = ended.exited ? 0 : ending.si_status;
        ended.killedByUs = killed;
        end = ended;
        return end;
    }

    // The zombie goes once nothing needs its number any more.
    void Reap() {
        if (reaped) return;
        reaped = true;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    bool StoppedFromOutside() override { return stopped && !paused; }

    void Kill() override {
        if (end) return;
        killed = true;
        kill(pid, SIGKILL);
    }

    void Pause() override {
        if (end || paused) return;
        paused = true;
        kill(-pid, SIGSTOP);
    }

    void Resume() override {
        if (!paused) return;
        paused = false;
        kill(-pid, SIGCONT);
    }

    std::size_t EndDescendants() override {
        const pid_t self = getpid();
        std::size_t ended = 0;
        std::vector<long> found;
        // A worker adopts what its module's processes leave (a double fork, a
        // session of their own), and at its end all of it comes to the
        // supervisor. So a process of the supervisor's that is no live worker
        // is one a worker left, and the rest descend from those or stayed in
        // the worker's group or session. All of it was made after the worker,
        // so started no earlier, and most often has a higher number.
        for (int round = 0; round < 8; ++round) {
            std::vector<long> numbers = NumbersAfter(pid);
            std::vector<long> now;
            for (const long other : numbers) {
                ProcStat stat;
                if (other == self || other == pid || !ReadStat(other, stat) || stat.started < started) continue;
                const bool ours = stat.session == pid || stat.group == pid ||
                                  std::find(found.begin(), found.end(), stat.parent) != found.end() ||
                                  std::find(now.begin(), now.end(), stat.parent) != now.end() ||
                                  (stat.parent == self && !IsLiveWorker(static_cast<pid_t>(other)));
                if (!ours) continue;
                if (stat.state == 'Z') {
                    if (stat.parent == self) waitpid(static_cast<pid_t>(other), nullptr, WNOHANG);
                    continue;
                }
                now.push_back(other);
            }
            if (now.empty()) break;
            for (const long other : now) {
                if (kill(static_cast<pid_t>(other), SIGKILL) == 0) ++ended;
            }
            // Those adopted are reaped here; a process that will not die (stuck in
            // the kernel) is not waited for beyond a moment.
            std::vector<long> reaping = now;
            for (int wait = 0; wait < 50 && !reaping.empty(); ++wait) {
                reaping.erase(std::remove_if(reaping.begin(), reaping.end(),
                                             [](long other) { return waitpid(static_cast<pid_t>(other), nullptr, WNOHANG) != 0; }),
                              reaping.end());
                if (!reaping.empty()) usleep(2000);
            }
            found.insert(found.end(), now.begin(), now.end());
        }
        // Whatever the scan could not see (numbers that wrapped) but stayed in the group.
        kill(-pid, SIGKILL);
        ForgetWorker(pid);
        if (end) Reap();
        return ended;
    }

    bool HitMemoryLimit() override { return false; }

    pid_t pid = -1;
    unsigned long long started = 0;  // the worker's start time, as its descendants' are compared with it
    int fds[3] = {-1, -1, -1};  // the reading ends, by Stream
    int go = -1;
    void *region = nullptr;
    std::size_t regionBytes = 0;
    std::optional<WorkerEnd> end;
    bool killed = false;
    bool paused = false;
    bool stopped = false;
    bool reaped = false;
};

// In the forked child: only what it needs, at known numbers.
void KeepOnly(int records, int region, int go) {
    // Above every number the child wants, so that moving one does not close another.
    const int high[3] = {fcntl(records, F_DUPFD, 16), fcntl(region, F_DUPFD, 16), fcntl(go, F_DUPFD, 16)};
    if (high[0] < 0 || high[1] < 0 || high[2] < 0) _exit(127);
    if (dup2(high[0], kRecordsFd) < 0 || dup2(high[1], kRegionFd) < 0 || dup2(high[2], kGoFd) < 0) _exit(127);
#if defined(SYS_close_range)
    if (syscall(SYS_close_range, kFirstUnneededFd, ~0U, 0) == 0) return;
#endif
    rlimit limit{};
    const long most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? static_cast<long>(limit.rlim_cur)
                          : 65536;
    for (long fd = kFirstUnneededFd; fd < most && fd < 1048576; ++fd) close(static_cast<int>(fd));
}

std::atomic<unsigned> stopCount{0};
std::atomic<int> stopSignal{0};
std::atomic<bool> suspendAsked{false};

extern "C" void CountStop(int signal) {
    stopSignal.store(signal);
    stopCount.fetch_add(1);
}

extern "C" void AskSuspend(int) { suspendAsked.store(true); }

}  // namespace

std::unique_ptr<Worker> Worker::Start(const WorkerStart &start, std::string &error) {
    auto worker = std::make_unique<PosixWorker>();
    int records[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int go[2] = {-1, -1};
    int region = -1;
    const auto fail = [&](const char *what) {
        error = std::string(what) + ": " + std::strerror(errno);
        for (int *fd : {&records[0], &records[1], &output[0], &output[1], &errors[0], &errors[1], &go[0], &go[1], &region}) {
            CloseQuietly(*fd);
        }
        return nullptr;
    };
    region = memfd_create("zendrel-worker-region", MFD_CLOEXEC);
    if (region < 0 || ftruncate(region, static_cast<off_t>(start.regionBytes)) != 0) return fail("cannot make the worker's region");
    worker->region = MapRegion(region, start.regionBytes);
    worker->regionBytes = start.regionBytes;
    if (worker->region == nullptr) return fail("cannot map the worker's region");
    if (pipe2(records, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0 ||
        pipe2(go, O_CLOEXEC) != 0) {
        return fail("cannot make the worker's pipes");
    }

    // A fork without an exec: a second start of this program would cost
    // more than the whole run of a module. The child runs the entry just as
    // a worker started anew would.
    std::fflush(nullptr);
    const pid_t supervisor = getpid();
#if defined(__linux__)
    // A new child waits on its parent's processor until the parent sleeps,
    // which after a fork is most of a millisecond of page copies and thread
    // starts. It is moved off that processor at once and takes its whole
    // set back at the go, before anything of the module runs.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool moveOff = sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
#endif
    // Known as a worker before it exists, so that no scan takes it for a left process.
    std::unique_lock<std::mutex> registering(liveWorkersMutex);
    const pid_t pid = fork();
    if (pid > 0) liveWorkers.push_back(pid);
    registering.unlock();
    if (pid < 0) return fail("cannot start the worker");
    if (pid == 0) {
        // A session of its own: no terminal to write to, to change or to take
        // the foreground of, and the terminal's signals go to the supervisor alone.
        setsid();
#if defined(__linux__)
        // Never outlives the supervisor, however that ends; if it is gone already, nothing is needed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != supervisor) _exit(127);
        // Reachable by a debugger, as the supervisor is not.
        prctl(PR_SET_DUMPABLE, 1);
        // What the module's processes leave stays below the worker while it runs.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) std::signal(signal, SIG_DFL);
        std::signal(SIGPIPE, SIG_IGN);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in < 0 || dup2(in, 0) < 0 || dup2(output[1], 1) < 0 || dup2(errors[1], 2) < 0) _exit(127);
        KeepOnly(records[1], region, go[0]);
#if !defined(ZENDREL_SANITIZED)
        // A sanitizer reserves more address space than any limit a person would set.
        if (start.memoryLimit != 0) {
            const rlimit limit{static_cast<rlim_t>(start.memoryLimit), static_cast<rlim_t>(start.memoryLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
#endif
        char byte = 0;
        ssize_t got = 0;
        while ((got = read(kGoFd, &byte, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1) _exit(127);
        close(kGoFd);
#if defined(__linux__)
        if (moveOff) sched_setaffinity(0, sizeof allowed, &allowed);
#endif
        PosixWorkerSide side;
        side.region = MapRegion(kRegionFd, start.regionBytes);
        close(kRegionFd);
        if (side.region == nullptr) _exit(127);
        std::exit(start.entry(side, start.context));
    }
    worker->pid = pid;
#if defined(__linux__)
    if (const int here = sched_getcpu(); moveOff && here >= 0 && CPU_ISSET(here, &allowed)) {
        cpu_set_t elsewhere = allowed;
        CPU_CLR(here, &elsewhere);
        sched_setaffinity(pid, sizeof elsewhere, &elsewhere);
    }
#endif
    if (ProcStat stat; ReadStat(pid, stat)) worker->started = stat.started;
    for (int *fd : {&records[1], &output[1], &errors[1], &go[0], &region}) CloseQuietly(*fd);
    worker->fds[static_cast<int>(Stream::Records)] = records[0];
    worker->fds[static_cast<int>(Stream::Output)] = output[0];
    worker->fds[static_cast<int>(Stream::Error)] = errors[0];
    worker->go = go[1];
    return worker;
}

std::unique_ptr<WorkerSide> WorkerSide::Connect(int, char **) { return nullptr; }

std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::string OwnProgramPath() {
    char path[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) return "/proc/self/exe";
    return std::string(path, static_cast<std::size_t>(length));
}

void EnsureStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void AdoptOrphans() {
#if defined(__linux__)
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

void KeepFromWorkers() {
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0);
#endif
}

namespace {
struct SavedTerminal {
    int fd = -1;
    termios modes{};
} savedTerminal;
}  // namespace

void SaveTerminalModes() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (isatty(fd) != 0 && tcgetattr(fd, &savedTerminal.modes) == 0) {
            savedTerminal.fd = fd;
            return;
        }
    }
}

void RestoreTerminalModes() {
    if (savedTerminal.fd < 0) return;
    termios now{};
    const termios &was = savedTerminal.modes;
    if (tcgetattr(savedTerminal.fd, &now) != 0 ||
        (now.c_iflag == was.c_iflag && now.c_oflag == was.c_oflag && now.c_cflag == was.c_cflag &&
         now.c_lflag == was.c_lflag && std::memcmp(now.c_cc, was.c_cc, sizeof now.c_cc) == 0)) {
        return;
    }
    // From the background a change would stop the host: it is put back only from the foreground.
    if (tcgetpgrp(savedTerminal.fd) == getpgrp()) tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.modes);
}

void PrepareWorkerProcess() {
    // The supervisor stops it through the region; a stray terminal signal must not.
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    // A pipe would hold the module's lines in a full buffer, lost in a crash.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void EndWorkerProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

bool ReadOwnMemory(const void *at, void *out, std::size_t size) {
#if defined(__linux__)
    iovec local{out, size};
    iovec remote{const_cast<void *>(at), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
#else
    (void)at;
    (void)out;
    (void)size;
    return false;
#endif
}

void WriteOwnMemory(void *at, const void *bytes, std::size_t size) { std::memcpy(at, bytes, size); }

ThreadUsage OwnThreadUsage() {
    ThreadUsage usage;
#if defined(__linux__)
    // The kernel's own account: time on a processor, time waiting for one.
    // Kept open, as it is read twice a frame.
    thread_local const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[96];
    const ssize_t got = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
    if (got > 0) {
        text[got] = '\0';
        char *rest = nullptr;
        usage.cpuNs = std::strtoll(text, &rest, 10);
        usage.readyNs = std::strtoll(rest, nullptr, 10);
    }
#endif
    return usage;
}

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

void RandomBytes(void *out, std::size_t size) {
    auto *at = static_cast<unsigned char *>(out);
#if defined(__linux__)
    while (size > 0) {
        const ssize_t got = getrandom(at, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    if (size == 0) return;
#endif
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char *>(at), static_cast<std::streamsize>(size));
    if (!random) std::abort();  // a guessable key would be worse than no run
}

void TakeStopSignals() {
    stopCount.store(0);
    stopSignal.store(0);
    suspendAsked.store(false);
    struct sigaction action {};
    action.sa_handler = CountStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    struct sigaction suspend {};
    suspend.sa_handler = AskSuspend;
    sigemptyset(&suspend.sa_mask);
    sigaction(SIGTSTP, &suspend, nullptr);
}

void ReleaseStopSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) std::signal(signal, SIG_DFL);
}

StopSignals StopSignalsSoFar() { return StopSignals{stopCount.load(), stopSignal.load()}; }

bool SuspendAsked() { return suspendAsked.exchange(false); }

void StopSelf() { raise(SIGSTOP); }

}  // namespace host::process
