#pragma once

namespace vr {

// The one symbol the runtime looks up in a driver module, unmangled. Given an
// interface version name, it returns that interface of the module, or null
// with VRInitError_Init_InterfaceNotFound through pReturnCode when not null.
using HmdDriverFactoryFn = void *(*)(const char *pInterfaceName, int *pReturnCode);

inline constexpr char HmdDriverFactory_SymbolName[] = "HmdDriverFactory";

}  // namespace vr
