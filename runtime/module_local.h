#pragma once

// The header's constants stay out of a module's exports: with default
// visibility an inline variable is a unique symbol, and a module that has
// one is never unmapped by the loader.
#ifndef VR_MODULE_LOCAL
#if defined(__GNUC__) && !defined(_WIN32)
#define VR_MODULE_LOCAL __attribute__((visibility("hidden")))
#else
#define VR_MODULE_LOCAL
#endif
#endif
