// The worker's calls into the module: each one named on the shared page
// while it runs, so that a crash, a hang or an exit inside it can be named,
// and none lets an exception out into the host.
#pragma once

#include <cstdint>
#include <string>

#include "host/worker/protocol.h"

namespace host::worker {

class Calls {
public:
    // Told, from inside the handler, what escaped a call; never returns.
    using Escaped = void (*)(void *context, Call call, const std::string &type, const std::string *what);

    Calls(Page &page, Escaped escaped, void *context) : page(page), escaped(escaped), context(context) {}

    // Runs call(), named as which. [any thread]
    template <typename Function>
    auto Run(Call which, Function &&call) -> decltype(call()) {
        const Scope scope(page, which);
        try {
            return call();
        } catch (...) {
            EscapedNow(which);
        }
    }

    Call Current() const { return static_cast<Call>(page.call.load(std::memory_order_relaxed)); }

private:
    class Scope {
    public:
        Scope(Page &page, Call call);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        Page &page;
        std::uint32_t previousCall;
        std::uint32_t previousInCall;
    };

    [[noreturn]] void EscapedNow(Call which);

    Page &page;
    Escaped escaped;
    void *context;
};

}  // namespace host::worker
