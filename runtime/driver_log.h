#pragma once

namespace vr {

// The runtime's driver log. Owned by the runtime; valid until the provider's
// Cleanup (or unload, when no Cleanup comes). May be called on any thread.
class IDriverLog {
public:
    // slot 0: one finished message of at most 1023 characters.
    virtual void Log(const char *pchLogMessage) = 0;
};

}  // namespace vr
