// Hand-written limits for the calls the runtime makes most, compiled with the
// module's own flags (stack protector, checked library calls, position-
// independent code) in a translation unit of their own, and entered the way
// the runtime enters the module. Whatever they cost beyond the bare limit, the
// module cannot save either; what the module costs beyond them is its own.
#pragma once

#include <cstdint>

#include "runtime/codes.h"
#include "runtime/driver_log.h"
#include "runtime/server_driver_host.h"
#include "runtime/server_tracked_device_provider.h"

// A server provider whose RunFrame is the limit frame itself, in the table
// slot the runtime calls: no tests, no jump to a device, straight to the
// record and the host call.
vr::IServerTrackedDeviceProvider &HardenedLimitProvider(vr::IServerDriverHost *host);

// One table call that answers the string query the benchmark asks
// (Prop_ModelNumber_String) as fast as the answer can be given: one test of
// the property, the buffer test, a copy whose length is known when compiling.
class StringQuery {
public:
    virtual std::uint32_t Get(vr::ETrackedDeviceProperty prop, char *pchValue, std::uint32_t unBufferSize,
                              vr::ETrackedPropertyError *pError) noexcept = 0;
};
StringQuery &StringPropertyLimit();

// The module's log write of one fixed text, written by hand: the same
// accounting against a detach, the text's known length copied into a 1024-byte
// buffer, the sink's call. SetLimitLogSink(nullptr) times the write with no
// sink.
void SetLimitLogSink(vr::IDriverLog *sink) noexcept;
void LimitLogWrite() noexcept;
// The text LimitLogWrite hands over, for the benchmark's own check.
extern const char kLimitLogText[];
