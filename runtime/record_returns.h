#pragma once

// The runtime's compiler returns a record from a virtual operation through a
// hidden pointer passed after `this`; g++ and clang with the GNU ABI on
// Windows pass it before `this`, and would write the record over the object.
// There, each such operation is declared with that pointer explicit, which is
// the runtime's order, next to a plain wrapper that returns the record by
// value, so callers read the same everywhere.
#if defined(_WIN32) && !defined(_MSC_VER)
#define VR_EXPLICIT_RECORD_RETURNS 1
#else
#define VR_EXPLICIT_RECORD_RETURNS 0
#endif
