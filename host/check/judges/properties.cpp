// Property queries: the error code, the two-step string rule, the buffer's
// bounds, and values by their type where the runtime gives them meaning.
#include <cmath>
#include <cstring>
#include <map>

#include "host/check/judging.h"
#include "host/common/names.h"
#include "host/worker/property_table.h"
#include "runtime/codes.h"
#include "runtime/property_ids.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// In a GetProperty event, a is the property's id, b its type, c the buffer size given for a
// string, d the error code and result the answer, which for a string is the size returned. The
// rules below all read the event this way.
PropertyType TypeOf(const Event &event) { return static_cast<PropertyType>(event.b); }

// Says nothing of success: a string query that gave an error is still one, and each rule tests
// event.d for itself where it needs to.
bool IsString(const Event &event) { return event.op == Op::GetProperty && Returned(event) && TypeOf(event) == PropertyType::String; }

// "Prop_ModelNumber_String (1001) as string".
std::string Named(const Event &event) {
    // The name is looked up by id and type together. It is read at once, so PropertyName must not
    // give null; a property without a name is shown as "id 9999 as ..." instead.
    const auto id = static_cast<std::int32_t>(event.a);
    const char *name = PropertyName(id, TypeOf(event));
    return (*name != '\0' ? std::string(name) + " (" + std::to_string(id) + ")" : "id " + std::to_string(id)) + " as " +
           PropertyTypeName(TypeOf(event));
}

// Compares the code in full width, so a number that only matches after being cut to 32 bits is not
// taken for a known one. An error code is accepted only if it is listed here.
bool KnownError(std::int64_t code) {
    return code == vr::TrackedProp_Success || code == vr::TrackedProp_BufferTooSmall || code == vr::TrackedProp_UnknownProperty ||
           code == vr::TrackedProp_ValueNotProvidedByDevice;
}

// The text a successful string query left, up to its terminator within the size given.
std::string TextOf(const Event &event) { return event.bytes.substr(0, strnlen(event.bytes.data(), event.bytes.size())); }

}  // namespace

// Each rule filters the same GetProperty events for itself and reports one side of them. A query
// whose error code was not written is a fault in properties.error-code; the rules that lean on the
// code skip it, while properties.string-bounds still looks at its guard bytes. Only
// properties.string-size remembers anything between events beyond its faults and count.
std::vector<Rule> PropertyRules() {
    return {
        {"properties.error-code", Group::Properties,
         "Every property query of every type writes its error code, and it is one of the runtime's codes.",
         kNeedsActiveDevice, false, false, OwnsOps<Op::GetProperty>,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (event.op != Op::GetProperty || !Returned(event)) return;
                     ++state.second;
                     // Tested before the code's value: if the module wrote none, event.d is not
                     // its answer and must not be judged as one.
                     if (event.Has(worker::kErrorNotWritten)) {
                         state.first.Add(Named(event) + " wrote no error code, " + world.Where(event));
                     } else if (!KnownError(event.d)) {
                         state.first.Add(Named(event) + " gave error code " + std::to_string(event.d) + ", " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "query", "queries") + ", each with one of the runtime's codes",
                                             "no property was asked for");
                 });
         }},
        {"properties.string-size", Group::Properties,
         "A string query follows the two-step size rule: size 0 gives the size needed, the text's and its "
         "terminator's; a buffer of that size gets the text with its terminator last; one byte short gives error 3, "
         "the size needed and an untouched buffer.",
         kNeedsActiveDevice, false, false, nullptr,
         [](const Settings &) {
             // The size answered at 0 is remembered and held against later queries of the same
             // property. The order of the queries therefore matters: a sized query with no size 0
             // before it gets only the check of its own text.
             struct State {
                 std::uint32_t load = 0;
                 std::map<std::pair<std::uint32_t, std::int64_t>, std::int64_t> needed;  // (device, id): the size answered at 0
                 Faults faults;
                 std::uint64_t judged = 0;
             };
             return Judging(
                 State{},
                 [](State &state, const Event &event, const World &world) {
                     // A new load may answer with other texts, so sizes learnt from the load
                     // before must not be held against it.
                     if (state.load != world.loads) {
                         state.load = world.loads;
                         state.needed.clear();
                     }
                     // Without a written error code there is no telling success from failure, and
                     // each check below turns on that.
                     if (!IsString(event) || event.Has(worker::kErrorNotWritten)) return;
                     // The device is part of the key, since two devices may answer the same
                     // property with texts of different lengths.
                     const auto key = std::make_pair(event.object.index, event.a);
                     const std::string where = world.Where(event);
                     // Whatever the size asked, a text given is as long as the size it says it needs, its terminator last.
                     if (event.c > 0 && event.d == vr::TrackedProp_Success) {
                         ++state.judged;
                         // The search stops at the end of the recorded bytes, so a text without a
                         // terminator gives the full size and is never read past.
                         const std::size_t text = strnlen(event.bytes.data(), event.bytes.size());
                         // Success claims that the text went in, so the size returned cannot be
                         // above the buffer's: 12 needed with 8 given is a contradiction. The
                         // return keeps one bad answer from being reported again by the checks
                         // below.
                         if (event.result > event.c) {
                             state.faults.Add(Named(event) + ": success with a buffer of " + std::to_string(event.c) + " bytes, yet " +
                                              std::to_string(event.result) + " needed, " + where);
                             return;
                         }
                         // The text plus its terminator must make up the size returned. "abc" has
                         // 3 bytes, so the answer must be 4; an answer of 3 has left out the
                         // terminator.
                         if (text == event.bytes.size() || static_cast<std::int64_t>(text) + 1 != event.result) {
                             state.faults.Add(Named(event) + ": " +
                                              (text == event.bytes.size() ? "no terminator within the " + std::to_string(event.c) + " bytes given"
                                                                          : "a text of " + std::to_string(text) + " bytes") +
                                              " for a size of " + std::to_string(event.result) + ", " + where);
                             return;
                         }
                     }
                     if (event.c == 0) {
                         if (event.d != vr::TrackedProp_Success && event.d != vr::TrackedProp_BufferTooSmall) return;  // no text to size
                         ++state.judged;
                         // The kNullText mark tells the two forms of the size query apart in the
                         // message; both are held to the same rule.
                         const std::string zero = event.Has(worker::kNullText) ? "size 0 with a null buffer" : "size 0";
                         // Even an empty text needs 1 byte for its terminator, so 0 is never a
                         // right size. It is not remembered either, so no later query is measured
                         // against it.
                         if (event.result == 0) {
                             state.faults.Add(Named(event) + ": " + zero + " gave error " + std::to_string(event.d) + " and a size of 0, " + where);
                             return;
                         }
                         // A wrong code here does not stop the rule: the size is still kept below,
                         // so the second step can be judged on its own.
                         if (event.d != vr::TrackedProp_BufferTooSmall) {
                             state.faults.Add(Named(event) + ": " + zero + " gave error " + std::to_string(event.d) + ", not 3, " + where);
                         }
                         // A later size 0 query replaces the earlier answer, so a text that
                         // changes is measured against its latest size.
                         state.needed[key] = event.result;
                         return;
                     }
                     const auto known = state.needed.find(key);
                     // Nothing was answered at size 0 for this property since the module was
                     // loaded, so there is no size to compare with.
                     if (known == state.needed.end()) return;
                     const std::int64_t needed = known->second;
                     // For "abc" the size 0 answer is 4. A buffer of 4 must then give success and
                     // return 4, and a buffer of 3 must give error 3, return 4 and be left alone.
                     // Other sizes are passed over from here on.
                     if (event.c == needed) {
                         ++state.judged;
                         if (event.d != vr::TrackedProp_Success) {
                             // The size is the module's own word: where it leaves out the terminator, it is this buffer that is short.
                             state.faults.Add(Named(event) + ": size 0 answered " + std::to_string(needed) + ", yet a buffer of those " +
                                              std::to_string(needed) + " bytes gave error " + std::to_string(event.d) +
                                              (event.d == vr::TrackedProp_BufferTooSmall ? " (does the size count the terminator?)" : "") + ", " +
                                              where);
                         } else if (event.result != needed) {
                             // The text agreed with its own size above, but that size is not the
                             // one promised at size 0.
                             state.faults.Add(Named(event) + ": a buffer of " + std::to_string(needed) + " bytes returned " +
                                              std::to_string(event.result) + ", " + where);
                         }
                     } else if (event.c == needed - 1) {
                         ++state.judged;
                         // Checked in the order of code, size and buffer, and only the first miss
                         // is told. When the size needed is 1, one byte short is size 0, which the
                         // branch above has already taken, so this is reached only with a buffer
                         // of at least one byte.
                         if (event.d != vr::TrackedProp_BufferTooSmall) {
                             state.faults.Add(Named(event) + ": one byte short gave error " + std::to_string(event.d) + ", not 3, " + where);
                         } else if (event.result != needed) {
                             state.faults.Add(Named(event) + ": one byte short returned " + std::to_string(event.result) + ", not " +
                                              std::to_string(needed) + ", " + where);
                         } else if (!event.Has(worker::kUntouched)) {
                             // With error 3 the caller has been promised nothing in its buffer, so
                             // even a cut but terminated text is a fault: kUntouched must still be
                             // set.
                             state.faults.Add(Named(event) + ": one byte short changed the buffer, " + where);
                         }
                     }
                 },
                 [](State &state, const World &) {
                     return state.faults.Give(false, state.judged, Count(state.judged, "string query", "string queries") + " by the two steps",
                                              "no string property was read");
                 });
         }},
        {"properties.string-bounds", Group::Properties,
         "A string query never writes outside the size it was given, since the runtime's buffer ends there.",
         kNeedsActiveDevice, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (!IsString(event)) return;
                     ++state.second;
                     // Judged whatever the error code, since a query that fails can still have
                     // written too far. A size of 0 is included: there, any byte written is
                     // outside.
                     if (event.Has(worker::kGuardBroken)) {
                         state.first.Add(Named(event) + ": wrote past a size of " + std::to_string(event.c) + ", " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "string query", "string queries") + ", guard bytes intact",
                                             "no string property was read");
                 });
         }},
        {"properties.string-utf8", Group::Properties, "A string property's text is valid UTF-8, as the runtime shows it as such.",
         kNeedsActiveDevice, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // Only a successful query with room for a text has one to check; size 0 and
                     // error answers leave nothing that is the module's text.
                     if (!IsString(event) || event.c == 0 || event.d != vr::TrackedProp_Success || event.Has(worker::kErrorNotWritten)) return;
                     ++state.second;
                     // Cut at the terminator, so leftover bytes behind it cannot make a good text
                     // look broken.
                     const std::string text = TextOf(event);
                     if (!IsUtf8(text)) {
                         state.first.Add(Named(event) + ": not valid UTF-8 (" + Quoted(text) + "), " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "text", "texts") + ", valid UTF-8", "no string property was read");
                 });
         }},
        {"properties.values", Group::Properties,
         "An answered property holds a value its type allows where the runtime gives it meaning: a bool as 0 or 1, a "
         "finite float or matrix, a device class the runtime knows (not Invalid), an axis type it knows, a printable text.",
         kNeedsActiveDevice, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // An answer with an error carries no value, so whatever stands in result or
                     // the bytes then is not judged. Past this point each type decides for itself
                     // whether it counts as a judged answer.
                     if (event.op != Op::GetProperty || !Returned(event) || event.d != vr::TrackedProp_Success ||
                         event.Has(worker::kErrorNotWritten)) {
                         return;
                     }
                     const std::string where = world.Where(event);
                     const auto id = static_cast<std::int32_t>(event.a);
                     switch (TypeOf(event)) {
                     case PropertyType::Bool:
                         ++state.second;
                         if (event.result > 1) state.first.Add(Named(event) + " answered the byte " + std::to_string(event.result) + ", not 0 or 1, " + where);
                         break;
                     case PropertyType::Float: {
                         ++state.second;
                         // A float's bits travel in the low half of the result. They are copied,
                         // not converted: the bits 0x3F800000 are 1.0, while a conversion would
                         // make them 1065353216.
                         const auto bits = static_cast<std::uint32_t>(event.result);
                         float value = 0;
                         std::memcpy(&value, &bits, sizeof value);
                         // Only finiteness is asked; no range is checked, so a negative or huge
                         // value passes.
                         if (!std::isfinite(value)) state.first.Add(Named(event) + " answered " + std::to_string(value) + ", " + where);
                         break;
                     }
                     case PropertyType::Int32: {
                         const auto value = static_cast<std::int32_t>(event.result);
                         // Of the integers, only the device class and the axis types, taken as one
                         // range of ids, have a meaning to check. Other ids are neither judged nor
                         // counted, so the total in the verdict can be below the number of
                         // answers.
                         if (id == vr::Prop_DeviceClass_Int32) {
                             ++state.second;
                             // Tested ahead of the name lookup, so that Invalid fails under its
                             // own name whether or not DeviceClassName knows it.
                             if (value == vr::TrackedDeviceClass_Invalid) {
                                 state.first.Add(Named(event) + " answered TrackedDeviceClass_Invalid, " + where);
                             } else if (DeviceClassName(value).empty()) {
                                 state.first.Add(Named(event) + " answered " + std::to_string(value) + ", no class the runtime knows, " + where);
                             }
                         } else if (id >= vr::Prop_Axis0Type_Int32 && id <= vr::Prop_Axis4Type_Int32) {
                             ++state.second;
                             if (AxisTypeName(value).empty()) {
                                 state.first.Add(Named(event) + " answered " + std::to_string(value) + ", no axis type the runtime knows, " + where);
                             }
                         }
                         break;
                     }
                     case PropertyType::Matrix34: {
                         ++state.second;
                         // The bound is on the end of each float, so a short answer is read only
                         // as far as whole floats go. For 48 bytes the last one starts at byte 44.
                         for (std::size_t at = 0; at + sizeof(float) <= event.bytes.size(); at += sizeof(float)) {
                             float value = 0;
                             std::memcpy(&value, event.bytes.data() + at, sizeof value);
                             if (!std::isfinite(value)) {
                                 state.first.Add(Named(event) + " holds " + std::to_string(value) + " at byte " + std::to_string(at) + ", " + where);
                                 // Leaves only the loop, after the first bad number: one matrix
                                 // gives one fault.
                                 break;
                             }
                         }
                         break;
                     }
                     case PropertyType::String: {
                         // Size 0 asks only for a length, so there is no text and the answer is
                         // not counted.
                         if (event.c == 0) break;
                         ++state.second;
                         const std::string text = TextOf(event);
                         for (const char c : text) {
                             // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be
                             // negative and pass for a control byte below 0x20.
                             const auto byte = static_cast<unsigned char>(c);
                             // Tabs and line breaks count as control bytes too, as they lie below
                             // 0x20. Bytes from 0x80 up pass here; whether they form valid UTF-8
                             // is for properties.string-utf8.
                             if (byte < 0x20 || byte == 0x7F) {
                                 state.first.Add(Named(event) + " holds the control byte " + std::to_string(byte) + " (" + Quoted(text) + "), " + where);
                                 break;
                             }
                         }
                         break;
                     }
                     // Any 64-bit number is allowed, so there is nothing to judge or to count.
                     case PropertyType::Uint64: break;
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "answer", "answers") + " of a meaningful value",
                                             "no property was answered");
                 });
         }},
    };
}

}  // namespace host::check
