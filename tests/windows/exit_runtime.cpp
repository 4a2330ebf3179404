// A stand-in for the runtime as a DLL of its own, for the process's exit: it
// loads the module, attaches a sink, leaves one thread inside that sink's Log
// for good, and calls Cleanup on both providers from its static destructor,
// which runs only after the loader has ended every other thread. Each line
// the sink is given on another thread, and "Cleanup returned\n" at the end,
// go to a file, so the test can read them once the process is gone.
#include <windows.h>

#include <cstring>

#include "runtime/client_tracked_device_provider.h"
#include "runtime/driver_factory.h"
#include "runtime/interface_versions.h"
#include "runtime/server_tracked_device_provider.h"
#include "tests/support/recording_host.h"

namespace {

HANDLE record = INVALID_HANDLE_VALUE;
DWORD parkedThread = 0;
HANDLE parked = nullptr;

void Record(const char *text) {
    DWORD written = 0;
    WriteFile(record, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

class ExitLog final : public vr::IDriverLog {
public:
    void Log(const char *pchLogMessage) override {
        if (GetCurrentThreadId() == parkedThread && std::strcmp(pchLogMessage, "GetTrackedDeviceCount\n") == 0) {
            SetEvent(parked);
            Sleep(INFINITE);
        }
        if (GetCurrentThreadId() != parkedThread) Record(pchLogMessage);
    }
};

ExitLog exitLog;
RecordingHost host;
vr::IServerTrackedDeviceProvider *server = nullptr;
vr::IClientTrackedDeviceProvider *client = nullptr;

DWORD WINAPI Park(LPVOID) {
    server->GetTrackedDeviceCount();
    return 0;
}

struct CleanupAtExit {
    ~CleanupAtExit() {
        if (server != nullptr) server->Cleanup();
        if (client != nullptr) client->Cleanup();
        Record("Cleanup returned\n");
        CloseHandle(record);
    }
} cleanupAtExit;

}  // namespace

// Returns 0 once the thread is inside Log, or the step that failed.
extern "C" __declspec(dllexport) int StartRuntime(const char *modulePath, const char *recordPath) {
    record = CreateFileA(recordPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE) return 1;
    HMODULE module = LoadLibraryA(modulePath);
    if (module == nullptr) return 2;
    auto factory = reinterpret_cast<vr::HmdDriverFactoryFn>(
        reinterpret_cast<void *>(GetProcAddress(module, vr::HmdDriverFactory_SymbolName)));
    if (factory == nullptr) return 3;
    server = static_cast<vr::IServerTrackedDeviceProvider *>(factory(vr::IServerTrackedDeviceProvider_Version, nullptr));
    client = static_cast<vr::IClientTrackedDeviceProvider *>(factory(vr::IClientTrackedDeviceProvider_Version, nullptr));
    if (server == nullptr || client == nullptr) return 4;
    server->Init(&exitLog, &host, "", "");
    client->Init(&exitLog, nullptr, "", "");
    parked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, Park, nullptr, CREATE_SUSPENDED, &parkedThread);
    if (parked == nullptr || thread == nullptr) return 5;
    ResumeThread(thread);
    if (WaitForSingleObject(parked, 30000) != WAIT_OBJECT_0) return 6;
    CloseHandle(thread);
    return 0;
}
