#pragma once

namespace vr {

// The runtime's client host, handed to the client provider's Init; may be
// null. Owned by the runtime and valid until that provider's Cleanup. The
// module keeps it and calls none of it, so none of its slots is declared.
class IClientDriverHost {
protected:
    // Protected and not virtual: the runtime frees its host its own way, so
    // the module can never delete it through this pointer, and the table has
    // no destructor slot that the runtime's does not.
    ~IClientDriverHost() = default;
};

}  // namespace vr
