// The export of the small seed modules in module_file_corpus/: one factory, no C library.
#ifdef _WIN32
#define EXPORT __declspec(dllexport)
int __stdcall DllMainCRTStartup(void *a, unsigned long b, void *c) { (void)a; (void)b; (void)c; return 1; }
#else
#define EXPORT __attribute__((visibility("default")))
#endif
static int code;
EXPORT void *HmdDriverFactory(const char *name, int *ret) { (void)name; if (ret) *ret = 105; code++; return 0; }
