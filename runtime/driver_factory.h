#pragma once

#include "runtime/module_local.h"

namespace vr {

// How each operation of the runtime's interfaces is called, in tags before it:
//   [runtime-thread]  by the runtime on its calling thread, one such call at a
//                     time: it never overlaps another [runtime-thread] call
//                     of the same object.
//   [any-thread]      on any thread, at the same time as anything else.
//   [overlaps: X]     may run on another thread while X runs.
//   [within: X]       may be called from inside X, on X's thread.
// MUST and MUST NOT bind the side named; what is not said is not promised.
// Text arguments are zero-terminated 8-bit strings, read only during the call.

// The one symbol the runtime looks up in a driver module, unmangled.
// [runtime-thread] Called after the module's load notification, before any
// other call into it, and again whenever the runtime wants an interface.
// pInterfaceName names an interface version; the runtime passes one, never
// null. pReturnCode may be null. The named interface of the module comes back,
// the same object for the same name, and pReturnCode is left as it was; for
// a name the module lacks, null, with VRInitError_Init_InterfaceNotFound
// written through pReturnCode when it is not null.
// The module owns what it returns until it is unloaded: the runtime MUST NOT
// delete or free it, and MAY go on calling it after the provider's Cleanup.
using HmdDriverFactoryFn = void *(*)(const char *pInterfaceName, int *pReturnCode);

inline constexpr char VR_MODULE_LOCAL HmdDriverFactory_SymbolName[] = "HmdDriverFactory";

}  // namespace vr
