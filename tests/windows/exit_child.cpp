// The process whose exit is under test: it loads the stand-in runtime (and,
// for one order, the module before it), starts it, and returns from main
// with a thread still inside the module's log. Arguments: the order
// ("runtime-first" or "module-first"), the module, the runtime, the file the
// runtime records to.
#include <windows.h>

#include <cstring>

int main(int argc, char **argv) {
    if (argc != 5) return 90;
    // The module loaded first is torn down last: the runtime's Cleanup then
    // comes before the module hears that the process is ending.
    if (std::strcmp(argv[1], "module-first") == 0 && LoadLibraryA(argv[2]) == nullptr) return 91;
    HMODULE runtime = LoadLibraryA(argv[3]);
    if (runtime == nullptr) return 92;
    using StartFn = int (*)(const char *, const char *);
    auto start = reinterpret_cast<StartFn>(reinterpret_cast<void *>(GetProcAddress(runtime, "StartRuntime")));
    if (start == nullptr) return 93;
    const int started = start(argv[2], argv[4]);
    return started == 0 ? 0 : 100 + started;
}
