#pragma once

namespace vr {

// The runtime's driver log, handed to each provider's Init; null when the
// runtime gives none. Owned by the runtime, valid from that Init until the
// provider's Cleanup returns (until unload when no Cleanup comes): the module
// MUST NOT call it after, as the runtime may free it at once.
class IDriverLog {
public:
    // slot 0 [any-thread] [overlaps: Log] One finished message of at most 1023
    // characters, never null, read only during the call. May be called from
    // the loader's notifications and from several threads at once.
    virtual void Log(const char *pchLogMessage) = 0;
};

}  // namespace vr
