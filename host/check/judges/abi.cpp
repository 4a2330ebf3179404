// Records handed back across the boundary: as the runtime's compiler passes
// them, and whole.
#include "host/check/judging.h"
#include "host/common/names.h"

namespace host::check {

namespace {

using worker::Event;
using worker::Op;

// Picks the calls both rules judge, and only once they have returned. GetProperty counts only when
// its b is Matrix34, since b is read as a property type for that operation alone.
bool ReturnsRecord(const Event &event) {
    return Returned(event) && (event.op == Op::GetPose || event.op == Op::GetControllerState || event.op == Op::GetHiddenAreaMesh ||
                               (event.op == Op::GetProperty && static_cast<PropertyType>(event.b) == PropertyType::Matrix34));
}

}  // namespace

// The two rules split the faults between them: a call that changed its own object is a fault of
// the first and is passed over by the second.
std::vector<Rule> AbiRules() {
    return {
        {"abi.record-returns", Group::Abi,
         "A record-returning operation writes its record through the result pointer the runtime's compiler passes "
         "(after `this` on Windows) and gives that pointer back. A module built with another convention writes the "
         "record over its own object and corrupts it: build it with the runtime's compiler, or declare those "
         "operations with the result pointer explicit.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             // The state pairs the faults found with the number of records judged, so the end can
             // tell no faults among many records from no record at all.
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     if (!ReturnsRecord(event)) return;
                     ++state.second;
                     const std::string call = std::string(worker::OpName(event.op)) + " ";
                     // Tested first, as a changed object shows where the record went, whatever
                     // became of the result.
                     if (event.Has(worker::kObjectChanged)) {
                         // The operation and place are put into words now, while the event is at
                         // hand; the end step sees only the world.
                         state.first.Add(call + "wrote over the object it was called on, not through the result pointer, " + world.Where(event));
                     } else if (event.Has(worker::kUntouched) && !event.Has(worker::kResultPointerKept)) {
                         // Both signs are needed: an untouched result with its pointer given back
                         // is no fault here.
                         state.first.Add(call + "left the result untouched and gave back another pointer, " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     return state.first.Give(false, state.second, Count(state.second, "record", "records") + " through the result pointer",
                                             "no record was handed back");
                 });
         }},
        {"abi.records-whole", Group::Abi,
         "A record handed back is written whole, every field byte of its size: the runtime reads all of it, and bytes "
         "the module never wrote are whatever its stack held.",
         kNeedsNothing, false, false, nullptr,
         [](const Settings &) {
             return Judging(
                 std::pair<Faults, std::uint64_t>{},
                 [](std::pair<Faults, std::uint64_t> &state, const Event &event, const World &world) {
                     // When the object was overwritten the record went elsewhere, so its unwritten
                     // bytes would only report the first rule's fault again. Such a call is not
                     // counted as judged either.
                     if (!ReturnsRecord(event) || event.Has(worker::kObjectChanged)) return;
                     ++state.second;
                     if (event.Has(worker::kRecordPartial)) {
                         state.first.Add(std::string(worker::OpName(event.op)) + " left field bytes of its record unwritten, " + world.Where(event));
                     }
                 },
                 [](std::pair<Faults, std::uint64_t> &state, const World &) {
                     // The count covers only the records this rule looked at, so it can be lower
                     // than the first rule's.
                     return state.first.Give(false, state.second, Count(state.second, "record", "records") + " written whole",
                                             "no record was handed back");
                 });
         }},
    };
}

}  // namespace host::check
