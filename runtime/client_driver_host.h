#pragma once

namespace vr {

// The runtime's client host. The module keeps it and calls none of it.
class IClientDriverHost {
protected:
    ~IClientDriverHost() = default;
};

}  // namespace vr
