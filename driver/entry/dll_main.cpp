// The Windows loader's entry point: it notifies the module of load, unload and
// every thread start and end in the process, and each notification goes to
// the module's one handler unchanged.
#include <windows.h>

#include "driver/entry/module_notification.h"

// C linkage: the C runtime's own entry point calls DllMain by that name, after
// static initialisation at load and before static destruction at unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    return HandleModuleNotification(module, reason, reserved) ? TRUE : FALSE;
}
