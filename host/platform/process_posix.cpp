// The worker on POSIX: a fork of this program running the worker's code,
// pipes, a shared page from memfd_create, waitpid, SIGKILL.
#include "host/platform/process.h"

#include "host/worker/worker.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace host::process {

namespace {

constexpr std::size_t kPageBytes = 4096;
static_assert(sizeof(worker::Page) <= kPageBytes);

int Number(const std::string &text) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > INT_MAX) return -1;
    return static_cast<int>(value);
}

void CloseQuietly(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

worker::Page *MapPage(int fd) {
    void *memory = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<worker::Page *>(memory);
}

class PosixWorker final : public Worker {
public:
    ~PosixWorker() override {
        if (!end) {
            Kill();
            int status = 0;
            waitpid(pid, &status, 0);
        }
        for (int &fd : fds) CloseQuietly(fd);
        if (page != nullptr) munmap(page, kPageBytes);
    }

    worker::Page &SharedPage() override { return *page; }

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
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got != pid) return std::nullopt;
        WorkerEnd ended;
        ended.exited = WIFEXITED(status);
        ended.status = ended.exited ? WEXITSTATUS(status) : 0;
        ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        end = ended;
        return end;
    }

    void Kill() override {
        if (!end) kill(pid, SIGKILL);
    }

    pid_t pid = -1;
    int fds[3] = {-1, -1, -1};  // the reading ends, by Stream
    worker::Page *page = nullptr;
    std::optional<WorkerEnd> end;
};

class PosixWorkerSide final : public WorkerSide {
public:
    ~PosixWorkerSide() override {
        if (page != nullptr) munmap(page, kPageBytes);
    }
    worker::Page &SharedPage() override { return *page; }
    bool Write(const std::string &bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    int fd = -1;
    worker::Page *page = nullptr;
};

std::atomic<unsigned> stopCount{0};
std::atomic<int> stopSignal{0};

extern "C" void CountStop(int signal) {
    stopSignal.store(signal);
    stopCount.fetch_add(1);
}

}  // namespace

std::unique_ptr<Worker> Worker::Start(const std::vector<std::string> &args, std::string &error) {
    auto worker = std::make_unique<PosixWorker>();
    int records[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    const int page = memfd_create("zendrel-worker-page", MFD_CLOEXEC);
    const auto fail = [&](const char *what) {
        error = std::string(what) + ": " + std::strerror(errno);
        for (int *fd : {&records[0], &records[1], &output[0], &output[1], &errors[0], &errors[1]}) CloseQuietly(*fd);
        if (page >= 0) close(page);
        return nullptr;
    };
    if (page < 0 || ftruncate(page, kPageBytes) != 0) return fail("cannot make the worker's page");
    worker->page = MapPage(page);
    if (worker->page == nullptr) return fail("cannot map the worker's page");
    if (pipe2(records, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
        return fail("cannot make the worker's pipes");
    }

    // Where the worker learns who its supervisor is, to end with it.
    worker->page->supervisor.store(static_cast<std::uint32_t>(getpid()), std::memory_order_relaxed);
    std::vector<std::string> words{OwnProgramPath(), host::worker::kWorkerFlag, std::to_string(records[1]),
                                   std::to_string(page)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // A fork without an exec: a second start of this program would cost
    // more than the whole run of a module. The child runs the worker's code
    // just as a started worker would, before the supervisor has any threads.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return fail("cannot start the worker");
    if (pid == 0) {
        // A group of its own: the terminal's Ctrl-C goes to the supervisor alone.
        setpgid(0, 0);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in < 0 || dup2(in, 0) < 0 || dup2(output[1], 1) < 0 || dup2(errors[1], 2) < 0) _exit(127);
        for (const int fd : {in, output[0], output[1], errors[0], errors[1], records[0]}) close(fd);
        std::exit(worker::RunWorker(static_cast<int>(argv.size() - 1), argv.data()));
    }
    worker->pid = pid;
    close(page);
    close(records[1]);
    close(output[1]);
    close(errors[1]);
    worker->fds[static_cast<int>(Stream::Records)] = records[0];
    worker->fds[static_cast<int>(Stream::Output)] = output[0];
    worker->fds[static_cast<int>(Stream::Error)] = errors[0];
    return worker;
}

std::unique_ptr<WorkerSide> WorkerSide::Connect(const std::string &records, const std::string &page) {
    const int recordsFd = Number(records);
    const int pageFd = Number(page);
    if (recordsFd < 3 || pageFd < 3 || recordsFd == pageFd) return nullptr;
    auto side = std::make_unique<PosixWorkerSide>();
    side->page = MapPage(pageFd);
    close(pageFd);
    if (side->page == nullptr) return nullptr;
#if defined(__linux__)
    // Never outlives the supervisor, however that ends; if it is gone already, neither is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (static_cast<std::uint32_t>(getppid()) != side->page->supervisor.load(std::memory_order_relaxed)) return nullptr;
#endif
    // Nothing the module starts may hold the stream open.
    if (fcntl(recordsFd, F_SETFD, FD_CLOEXEC) != 0) return nullptr;
    side->fd = recordsFd;
    return side;
}

std::string OwnProgramPath() {
    char path[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) return "/proc/self/exe";
    return std::string(path, static_cast<std::size_t>(length));
}

void PrepareWorkerProcess() {
    // The supervisor stops it through the page; a stray terminal signal must not.
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    // A pipe would hold the module's lines in a full buffer, lost in a crash.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void EndWorkerProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

void TakeStopSignals() {
    stopCount.store(0);
    stopSignal.store(0);
    struct sigaction action {};
    action.sa_handler = CountStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void ReleaseStopSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
}

StopSignals StopSignalsSoFar() { return StopSignals{stopCount.load(), stopSignal.load()}; }

}  // namespace host::process
