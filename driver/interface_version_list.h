#pragma once

// The interface versions the server provider reports. Built at compile time,
// so it is complete before the runtime's first call and never moves.
extern const char *const kInterfaceVersions[8];
