#include "host/worker/calls.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace host::worker {

namespace {

// The exception being handled, by its type's name as the source spells it.
std::string CurrentTypeName() {
#if defined(__GNUC__)
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "an unknown type";
    int status = 0;
    const std::unique_ptr<char, void (*)(void *)> readable(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                           std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(type->name());
#else
    return "an unknown type";
#endif
}

}  // namespace

Calls::Scope::Scope(Page &page, Call call)
    : page(page),
      previousCall(page.call.load(std::memory_order_relaxed)),
      previousInCall(page.inCall.load(std::memory_order_relaxed)) {
    page.call.store(static_cast<std::uint32_t>(call), std::memory_order_relaxed);
    page.callSerial.fetch_add(1, std::memory_order_relaxed);
    page.inCall.store(1, std::memory_order_release);
}

Calls::Scope::~Scope() {
    // The caller's call runs on, with a fresh allowance of time.
    page.call.store(previousCall, std::memory_order_relaxed);
    page.callSerial.fetch_add(1, std::memory_order_relaxed);
    page.inCall.store(previousInCall, std::memory_order_release);
}

void Calls::EscapedNow(Call which) {
    const std::string type = CurrentTypeName();
    try {
        throw;
    } catch (const std::exception &error) {
        std::string what;
        try {
            what = error.what() != nullptr ? error.what() : "";
        } catch (...) {
        }
        escaped(context, which, type, &what);
    } catch (...) {
        escaped(context, which, type, nullptr);
    }
    std::abort();  // escaped never returns
}

}  // namespace host::worker
