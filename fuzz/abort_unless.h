// A breach of what the caller relies on ends the run with the condition, file
// and line on standard error, so that libFuzzer keeps the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void AbortBreach(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what);
    std::abort();
}

#define ABORT_UNLESS(condition) \
    do {                        \
        if (!(condition)) AbortBreach(#condition, __FILE__, __LINE__); \
    } while (false)
