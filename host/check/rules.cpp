/*
 * Holds the contract a driver module is checked against as one table, in which an entry gives a
 * rule's name, its group and the sentence that states what is demanded and why. Rules hands out
 * the whole table for walking in order, and FindRule searches that same table for one name. The
 * two text functions turn groups and results into the short words used for them. Nothing here runs
 * or judges a module.
 */
#include "host/check/rules.h"

namespace host::check {

// The words are the same as the part before the dot in the rule names below, so a group's word has
// to change together with the names of its rules. The result is a string literal: it lives as long
// as the program, and the caller must not free it.
const char *GroupName(Group group) {
    switch (group) {
    case Group::Module: return "module";
    case Group::Factory: return "factory";
    case Group::Versions: return "versions";
    case Group::Providers: return "providers";
    case Group::Frames: return "frames";
    // The one word that is not simply the enumerator in lower case: it follows the prefix of names
    // such as announce.serial.
    case Group::Announcements: return "announce";
    case Group::Properties: return "properties";
    case Group::Poses: return "poses";
    case Group::Components: return "components";
    case Group::Unload: return "unload";
    }
    // Reached only by a value that is none of the cases, such as a number cast to Group. The
    // switch has no default, so a compiler that checks switches over enums can point out an
    // enumerator added without a word here.
    return "?";
}

// Gives lower-case literals, with a question mark for a value outside the four cases, so the
// caller gets printable text and not null.
const char *ResultName(Result result) {
    switch (result) {
    case Result::Pass: return "pass";
    case Result::Fail: return "fail";
    case Result::Warn: return "warn";
    case Result::Skip: return "skip";
    }
    return "?";
}

// The table is built on the first call and shared by all later ones; the language makes that first
// build happen once even if threads race for it. Callers get a const reference and not a copy,
// which is what lets FindRule return the address of an entry that outlives the call.
const std::vector<Rule> &Rules() {
    // Entries of one group stand together, and walking the table follows the order written here.
    // Each name must be unique, since a lookup stops at the first match and a second entry of that
    // name could not be found. Long sentences are adjacent literals that the compiler joins with
    // nothing between them, so a piece needs its own trailing space. As an example of
    // properties.string-size, the text "abc" needs 4 bytes: size 0 reports 4, size 4 gets the text
    // and its terminator, and size 3 gives error 3, reports 4 and leaves the buffer untouched.
    static const std::vector<Rule> rules = {
        {"module.factory-export", Group::Module,
         "The module exports HmdDriverFactory, the one symbol the runtime looks up; without it the module is never used."},
        {"module.other-exports", Group::Module,
         "The module exports nothing else (a warning): other exports can clash with the runtime's own symbols."},
        {"module.libraries", Group::Module,
         "The module needs only libraries every runtime process has (Linux) or system DLLs and DLLs beside it (Windows), "
         "else the runtime's loader refuses it on a user's machine."},
        {"factory.providers", Group::Factory,
         "Each provider interface the factory implements comes back as the same object on every call, with the return "
         "code left untouched, since the runtime asks more than once and reads the code only on failure."},
        {"factory.unknown-names", Group::Factory,
         "A name the module does not implement (a near miss in case, suffix or version) gives null and 105, so the "
         "runtime never uses an object of the wrong interface."},
        {"factory.null-return-code", Group::Factory,
         "The factory is safe with a null return-code pointer, which the runtime may pass."},
        {"versions.terminated", Group::Versions,
         "GetInterfaceVersions gives a non-null list that ends with null within 64 entries; the runtime reads it to its end."},
        {"versions.stable", Group::Versions,
         "The version list is at the same address on every call, since the runtime keeps the pointer while the module is loaded."},
        {"versions.printable", Group::Versions,
         "Every name in the version list is printable ASCII, as the runtime compares and logs them as plain text."},
        {"versions.providers", Group::Versions,
         "The version list names every provider interface the factory hands out, since the runtime matches the two."},
        {"providers.init", Group::Providers,
         "Init returns 0 on the server (and client) provider with a valid host and log sink; anything else and the "
         "runtime drops the module."},
        {"providers.cleanup", Group::Providers,
         "Cleanup returns within the timeout, since the runtime calls it on its own thread at shutdown."},
        {"providers.reinit", Group::Providers,
         "Init after Cleanup works again, as the runtime may restart a driver without unloading it."},
        {"providers.quiet-after-cleanup", Group::Providers,
         "Nothing reaches the log sink or the hosts after Cleanup has returned, since the runtime frees them then."},
        {"providers.client-answers", Group::Providers,
         "The client provider's operations are safe with the arguments the runtime passes and write nothing past "
         "the records and buffers given."},
        {"frames.no-crash", Group::Frames, "The module runs --frames server frames without crashing, hanging or exiting."},
        {"frames.budget", Group::Frames,
         "The 99th percentile of RunFrame is within --frame-budget-us, since RunFrame runs on the runtime's own frame loop."},
        {"frames.allocations", Group::Frames,
         "RunFrame allocates nothing once the first announcement has settled (a warning; a failure with --strict), "
         "as allocation on the frame loop causes stalls."},
        {"announce.serial", Group::Announcements,
         "Every serial announced is non-null, printable and at most 255 bytes, as the runtime keys devices by it."},
        {"announce.find", Group::Announcements,
         "FindTrackedDeviceDriver(serial) finds the device from inside TrackedDeviceAdded and after it, as the runtime "
         "looks it up at once."},
        {"announce.count", Group::Announcements,
         "GetTrackedDeviceCount agrees with the devices announced, and GetTrackedDeviceDriver gives a device for each "
         "index below it."},
        {"announce.activate", Group::Announcements,
         "Activate returns 0 for every device announced, within the timeout; otherwise the runtime shows no device."},
        {"properties.error-code", Group::Properties,
         "Every property query of every type writes its error code, and it is one of the runtime's codes."},
        {"properties.string-size", Group::Properties,
         "A string query follows the two-step size rule: size 0 gives the size needed, that size gets the text and "
         "its terminator, one byte short gives error 3, the size needed and an untouched buffer."},
        {"properties.string-bounds", Group::Properties,
         "A string query never writes outside the size it was given, since the runtime's buffer ends there."},
        {"properties.string-utf8", Group::Properties,
         "A string property's text is valid UTF-8 and fits the size it reported."},
        {"poses.finite", Group::Poses, "Every pose reported has finite numbers only."},
        {"poses.unit-quaternion", Group::Poses,
         "Every valid pose has unit quaternions (within 1e-6), else the runtime's orientation is skewed."},
        {"poses.tracking-result", Group::Poses, "Every pose has a tracking result the runtime knows."},
        {"poses.object-id", Group::Poses,
         "Poses come only under object ids the host gave in Activate; any other id names another device or none."},
        {"poses.once-per-frame", Group::Poses, "A device reports at most one pose per frame."},
        {"poses.get-pose", Group::Poses,
         "GetPose answers with a pose that obeys the same rules, written as the runtime's compiler passes the record."},
        {"poses.after-deactivate", Group::Poses, "No pose comes for a device after its Deactivate."},
        {"components.unknown-names", Group::Components, "GetComponent gives null for a name it does not implement."},
        {"components.records", Group::Components,
         "Each component handed out for a name in the version list answers its first operation and writes exactly "
         "its record's size."},
        {"components.stable", Group::Components, "GetComponent gives the same pointer on every call for the same name."},
        {"unload.gone", Group::Unload, "After unloading, the module is no longer mapped in the process."},
        {"unload.threads", Group::Unload,
         "No thread the module started still runs after unload; it would run code that is gone."},
        {"unload.reload", Group::Unload, "A second load of the module starts afresh: Init works and the devices come again."},
        {"unload.quiet", Group::Unload,
         "The module writes to no sink while it unloads (a warning), since the runtime's sink is gone by then."},
    };
    return rules;
}

// Walks the table from the front, which is cheap enough for a list this short. The pointer
// returned belongs to the table, so the caller must not delete it, and it stays good until the
// program's statics are destroyed.
const Rule *FindRule(const std::string &name) {
    for (const Rule &rule : Rules()) {
        // The comparison is by characters, whole and case-sensitive: "frames.budget" finds its
        // entry, while "frames", "Frames.Budget" and an empty string match none. The loop variable
        // has to be a reference, because the address of a copy would dangle after the return.
        if (name == rule.name) return &rule;
    }
    // An unknown name is an ordinary answer here and not an error, so the caller must test for
    // null before reading the rule.
    return nullptr;
}

}  // namespace host::check
