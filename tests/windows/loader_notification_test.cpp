// The built module under the Windows loader, which calls its entry point for
// load, unload and every thread start and end in the process, each on the
// thread concerned.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exit_test_paths.h"
#include "runtime/driver_factory.h"
#include "runtime/interface_versions.h"
#include "runtime/server_tracked_device_provider.h"
#include "tests/support/dynamic_library.h"
#include "tests/support/recording_host.h"

namespace {

using Line = std::pair<std::string, DWORD>;  // text and the writing thread
using Lines = std::vector<Line>;

// Records the writing thread by its Windows id: lines arrive inside the
// loader's notifications, where only plain system calls are safe to make.
class ThreadLog final : public vr::IDriverLog {
public:
    void Log(const char *pchLogMessage) override {
        AcquireSRWLockExclusive(&lock);
        lines.emplace_back(pchLogMessage, GetCurrentThreadId());
        ReleaseSRWLockExclusive(&lock);
    }
    Lines Take() {
        AcquireSRWLockExclusive(&lock);
        Lines taken = std::move(lines);
        lines.clear();
        ReleaseSRWLockExclusive(&lock);
        return taken;
    }

private:
    SRWLOCK lock = SRWLOCK_INIT;
    Lines lines;
};

DWORD WINAPI ReturnAtOnce(LPVOID) { return 0; }

// Starts a thread that does nothing and waits until it has ended, so its
// start and end notifications have both run. Returns its id.
DWORD StartAndEndAThread() {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, &id);
    EXPECT_NE(thread, nullptr);
    if (thread == nullptr) return 0;
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    return id;
}

class LoaderNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        module = DynamicLibrary(kModulePath);
        ASSERT_TRUE(module) << module.Error();
        auto factory = module.Symbol<vr::HmdDriverFactoryFn>(vr::HmdDriverFactory_SymbolName);
        ASSERT_NE(factory, nullptr);
        server = static_cast<vr::IServerTrackedDeviceProvider *>(
            factory(vr::IServerTrackedDeviceProvider_Version, nullptr));
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(server->Init(&log, &host, "", ""), vr::VRInitError_None);
        ASSERT_TRUE(log.Take().empty()) << "the load line came before any sink";
    }

    void TearDown() override {
        EXPECT_TRUE(module.Close());
        EXPECT_FALSE(DynamicLibrary::IsLoaded(kModulePath));
    }

    ThreadLog log;
    RecordingHost host;
    DynamicLibrary module;
    vr::IServerTrackedDeviceProvider *server = nullptr;
};

TEST_F(LoaderNotifications, AThreadStartAndEndEachWriteOneLineOnThatThread) {
    const DWORD first = StartAndEndAThread();
    EXPECT_EQ(log.Take(), (Lines{{"Main Called\n", first}, {"Main Called\n", first}}));

    const DWORD second = StartAndEndAThread();
    EXPECT_EQ(log.Take(), (Lines{{"Main Called\n", second}, {"Main Called\n", second}})) << "every thread, not the first only";

    server->Cleanup();
    StartAndEndAThread();
    EXPECT_TRUE(log.Take().empty()) << "after Cleanup no sink is attached";
}

TEST_F(LoaderNotifications, FreeLibraryDeliversTheUnloadLineOnTheUnloadingThread) {
    ASSERT_TRUE(module.Close());
    EXPECT_EQ(log.Take(), (Lines{{"Main Called\n", GetCurrentThreadId()}}));

    StartAndEndAThread();
    EXPECT_TRUE(log.Take().empty()) << "an unloaded module hears of no further thread";
}

// The process exits while a thread is inside the module's log, and the
// runtime's static destructor calls Cleanup after the loader has ended that
// thread: the write can never finish, and Cleanup must not wait for it. In
// one order the module has heard the process is ending before Cleanup comes;
// in the other the runtime is torn down first and only the loader knows.
TEST(ProcessExit, CleanupAfterTheLoaderEndedAWritingThreadLetsTheProcessExit) {
    const struct {
        int line;
        const char *order;
        const char *recorded;
    } rows[] = {
        // The module's unload line, at exit with a sink still attached, then
        // the runtime's Cleanup.
        {__LINE__, "runtime-first", "Main Called\nCleanup returned\n"},
        // Cleanup first: the unload line that follows reaches no sink.
        {__LINE__, "module-first", "Cleanup returned\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "row at line " << row.line << ", " << row.order);
        char folder[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
        const std::string record = std::string(folder) + "zendrel-exit-" + std::to_string(GetCurrentProcessId()) +
                                   "-" + row.order + ".txt";
        DeleteFileA(record.c_str());
        std::string command = std::string("\"") + kExitChildPath + "\" " + row.order + " \"" + kModulePath + "\" \"" +
                              kExitRuntimePath + "\" \"" + record + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &child))
            << GetLastError();
        CloseHandle(child.hThread);
        // Generous, for a slow emulator: a Cleanup that waits for the ended
        // thread keeps the process from ever exiting.
        const DWORD waited = WaitForSingleObject(child.hProcess, 60000);
        if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << "the process never exited";
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hProcess);
        EXPECT_EQ(code, 0u);
        std::ifstream in(record, std::ios::binary);
        std::stringstream recorded;
        recorded << in.rdbuf();
        EXPECT_EQ(recorded.str(), row.recorded);
        in.close();
        DeleteFileA(record.c_str());
    }
}

}  // namespace
