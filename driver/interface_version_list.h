#pragma once

// The interface versions the server provider reports, null-terminated. Built
// at compile time, so it is complete before the runtime's first call and keeps
// its address for as long as the module is loaded.
extern const char *const kInterfaceVersions[8];
