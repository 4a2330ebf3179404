#pragma once

// Marks the module's one export. Everything else is hidden by the build.
#if defined(_WIN32)
#define ZENDREL_EXPORT __declspec(dllexport)
#else
#define ZENDREL_EXPORT __attribute__((visibility("default")))
#endif
