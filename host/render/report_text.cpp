// The report for people: one section per thing the module did.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/render/report_text.h"

#include "host/common/names.h"
#include "host/common/numbers.h"
#include "host/supervisor/outcome.h"
#include "host/common/text_escape.h"
#include "runtime/interface_versions.h"

namespace host {

namespace {

// The unit is picked before rounding: 1.5 gives "1.50 s" and 0.25 gives "250.000 ms", while
// 0.9999999 is still below one second and prints as "1000.000 ms".
std::string Duration(double seconds) {
    char text[32];
    if (seconds >= 1.0) {
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    } else {
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000.0);
    }
    return text;
}

// Upper-case digits without padding, so 255 is "0xFF" and 0 is "0x0". The longest value takes 2 +
// 16 digits and the terminator, 19 of the 24 bytes.
std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

// 998000 as "998,000", for counts that a flood makes long.
std::string Grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so that an inserted comma never shifts a position still to come:
    // "1234567" gets one at 4, then one at 1, and reads "1,234,567". The test at > 3 keeps a comma
    // from the front: for 998000 the loop stops at 3.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string Lines(std::uint64_t count) { return Grouped(count) + (count == 1 ? " line" : " lines"); }

// Only a count of exactly one takes the singular, so zero reads "0 updates".
std::string Counted(std::uint64_t count, const char *one, const char *many) {
    return Grouped(count) + " " + (count == 1 ? one : many);
}

// What a mark means, and its colour on a terminal.
enum class Tone { Fail, Warn };

// The text in its tone's colour when the reader's terminal takes it.
class Paint {
public:
    explicit Paint(bool color) : color(color) {}
    std::string operator()(Tone tone, const std::string &text) const {
        // Empty text stays empty instead of turning into a bare pair of escapes.
        if (!color || text.empty()) return text;
        // Bold red for Fail, yellow for Warn, and a reset at the end so that the colour does not
        // run on. These bytes take no width on screen, which is why padding of painted text has to
        // go through Shown.
        return std::string(tone == Tone::Fail ? "\x1b[1;31m" : "\x1b[33m") + text + "\x1b[0m";
    }

private:
    bool color;
};

// The frame number is used only in the Frames phase; in the other phases the phase's name stands
// for the moment.
std::string When(Phase phase, std::uint32_t frame) {
    return phase == Phase::Frames ? "frame " + std::to_string(frame) : std::string(PhaseName(phase));
}

// The kept lines in order, with the count of those left out where they were.
template <typename Line, typename Show>
void Bounded(std::ostream &out, const BoundedLines<Line> &lines, Show show) {
    for (const Line &line : lines.First()) show(line);
    // Written only when something was left out, so a list that was kept whole shows no gap between
    // its first and last part.
    if (lines.LeftOut() > 0) out << "  ... " << Lines(lines.LeftOut()) << " left out ...\n";
    for (const Line &line : lines.Last()) show(line);
}

// Takes off one newline at most: "a\n\n" keeps its first one. Empty text is tested before back(),
// which must not be called on an empty string.
std::string WithoutNewline(const std::string &text) {
    return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}


// A bool's two words, or its byte when the module wrote neither 0 nor 1.
std::string Flag(BoolByte value, const char *yes, const char *no, const Paint &paint = Paint(false)) {
    // Only the bytes 0 and 1 become words, and those are never coloured. A 2 comes out as "byte
    // 0x02" in the warning tone, and plain when the caller gave no Paint.
    if (value.IsBool()) return value.byte == 1 ? yes : no;
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", value.byte);
    return paint(Tone::Warn, text);
}

std::string YesNo(BoolByte value, const Paint &paint = Paint(false)) { return Flag(value, "yes", "no", paint); }

std::string Quoted(const std::string &text) { return "\"" + Printable(text) + "\""; }

// Adds the closing section for a run that did not complete; TextReport calls it for no other. An
// interrupt gets the warning tone, the other ends the failure tone. The fields printed depend on
// outcome.end, since each kind of end fills in its own.
void End(std::ostream &out, const RunOutcome &outcome, const Paint &paint) {
    const bool asked = outcome.end == RunEnd::Interrupted;
    out << "\nend           " << paint(asked ? Tone::Warn : Tone::Fail, DescribeEnd(outcome)) << "\n";
    // A recorded call is the closest answer to where the run ended, and it carries the phase or
    // frame with it. Without one the place alone is printed, and only when it is known.
    if (!outcome.call.empty()) {
        out << "  call        " << Printable(outcome.call) << " (" << When(outcome.phase, outcome.frame) << ")\n";
    } else if (outcome.placeKnown) {
        out << "  during      " << When(outcome.phase, outcome.frame) << "\n";
    }
    // There is no default, so a compiler that warns about unhandled enumerators will point here
    // when a kind of end is added.
    switch (outcome.end) {
    case RunEnd::Completed: break;
    case RunEnd::Interrupted:
    case RunEnd::StoppedByForce: out << "  signal      " << outcome.signal << "\n"; break;
    case RunEnd::Crashed:
        // A crash carries either a signal or an exception code. A signal of 0 means there was
        // none, and the code is printed in hexadecimal instead.
        if (outcome.signal != 0) {
            out << "  signal      " << outcome.signal << "\n";
        } else {
            out << "  exception   " << Hex(outcome.exceptionCode) << "\n";
        }
        break;
    case RunEnd::TimedOut: out << "  timeout     " << ShowSixDigits(outcome.timeoutSeconds) << " s\n"; break;
    case RunEnd::ModuleExited: out << "  exit status " << outcome.exitStatus << "\n"; break;
    case RunEnd::ExceptionEscaped:
        out << "  type        " << Quoted(outcome.exceptionType) << "\n";
        // An empty what() is left out, while the type is printed even when it is empty.
        if (!outcome.exceptionWhat.empty()) out << "  what()      " << Quoted(outcome.exceptionWhat) << "\n";
        break;
    case RunEnd::KilledFromOutside: out << "  signal      " << outcome.signal << "\n"; break;
    case RunEnd::StoppedFromOutside: out << "  timeout     " << ShowSixDigits(outcome.timeoutSeconds) << " s\n"; break;
    case RunEnd::MemoryLimit: out << "  limit       " << outcome.memoryLimit << " bytes\n"; break;
    case RunEnd::StreamForged: out << "  record      " << Printable(outcome.detail) << "\n"; break;
    case RunEnd::CannotRun:
    case RunEnd::WorkerFailed: break;
    }
    // The same ExitCodeFor also feeds the "exit_code" of the trace's end, so the two agree for one
    // outcome.
    out << "  exit code   " << static_cast<int>(ExitCodeFor(outcome)) << "\n";
}

// One line for a provider. An absent one reads "<version>: none", with the return code and its
// name added only if the module wrote one; a present one adds what Init returned, if that is
// recorded.
std::string Provider(const char *version, const ProviderRecord &provider) {
    std::string text = version;
    if (!provider.present) {
        return text + ": none" +
               (provider.wroteReturnCode ? " (return code " + std::to_string(provider.returnCode) + ", " +
                                               InitCodeName(provider.returnCode) + ")"
                                         : std::string());
    }
    if (provider.initCode) text += ": Init returned " + InitCodeName(*provider.initCode);
    return text;
}

// Where a string answer's size and its bytes disagree.
std::string FitMark(const PropertyReading &reading) {
    // std::get throws std::bad_variant_access when the value is not a string, so this may be
    // called for String readings only, as Value does.
    const auto &text = std::get<std::string>(reading.value);
    switch (reading.fit) {
    case StringFit::Agrees: break;
    case StringFit::NoTerminator: return "no terminator within the size answered";
    // The position counts the terminator: a text of 5 bytes ends at byte 6, and a larger answered
    // size runs past it.
    case StringFit::SizePastText: return "the size runs past the text, which ends at byte " + std::to_string(text.size() + 1);
    }
    // An empty mark means that size and text agree; Value tests for that.
    return "";
}

// The value as text, chosen by reading.type. The type has to match the alternative held in
// reading.value, or std::get throws. Only odd bool bytes and string size marks use the paint; the
// other types come out plain.
std::string Value(const PropertyReading &reading, const Paint &paint) {
    switch (reading.type) {
    case PropertyType::Bool: return Flag(std::get<BoolByte>(reading.value), "true", "false", paint);
    case PropertyType::Float: return ShowSixDigits(std::get<float>(reading.value));
    case PropertyType::Int32: return std::to_string(std::get<std::int32_t>(reading.value));
    case PropertyType::Uint64: {
        const std::uint64_t value = std::get<std::uint64_t>(reading.value);
        // The button property is a mask, whose bits are easier to read in hexadecimal; other
        // 64-bit values print in decimal.
        return reading.id == vr::Prop_SupportedButtons_Uint64 ? Hex(value) : std::to_string(value);
    }
    case PropertyType::Matrix34: {
        const auto &matrix = std::get<vr::HmdMatrix34_t>(reading.value);
        bool zero = true;
        std::string rows;
        for (const auto &row : matrix.m) {
            // rows is empty only before the first row, which therefore gets the opening bracket
            // and the later ones a separator: "[1 0 0 0; 0 1 0 0; 0 0 1 0]".
            rows += rows.empty() ? "[" : "; ";
            for (int column = 0; column < 4; ++column) {
                // Compared as numbers, so -0.0 counts as zero and a NaN does not: one NaN is
                // enough to have the matrix written out in full.
                zero = zero && row[column] == 0.0f;
                rows += (column > 0 ? " " : "") + ShowSixDigits(row[column]);
            }
        }
        return zero ? "zero matrix" : rows + "]";
    }
    case PropertyType::String: {
        const std::string mark = FitMark(reading);
        // The size is the one the module answered, not the text's length. "abc" answered with 4
        // reads "abc" (size 4); a disagreement puts its mark inside the same brackets.
        return Quoted(std::get<std::string>(reading.value)) + " (size " + std::to_string(reading.stringSize) +
               (mark.empty() ? ")" : ": " + paint(Tone::Warn, mark) + ")");
    }
    }
    return "";
}

// Padded to width, and always at least two spaces before the next column.
std::string Cell(const std::string &text, std::size_t width) {
    // width includes the gap: "id" in 6 gets four spaces, and a text of 5 gets two and pushes the
    // next column along. The comparison comes before the subtraction because both are unsigned and
    // a longer text would wrap to a huge count. It counts bytes, so coloured text must not come
    // here.
    return text + std::string(text.size() + 2 > width ? 2 : width - text.size(), ' ');
}

// The columns count what the reader sees: a colour's escapes take none.
std::size_t Shown(const std::string &text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\x1b') {
            // Jumps to the "m" that ends a colour escape; the loop's own ++at then steps past it.
            at = text.find('m', at);
            // An escape without an end stops the count. Going on from npos would wrap round to 0
            // and start the text over without end.
            if (at == std::string::npos) break;
            continue;
        }
        // UTF-8 continuation bytes have the form 10xxxxxx and add nothing, so a two-byte letter
        // counts as one column.
        width += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    }
    return width;
}

// One row for each property that was read. The value is padded here by its Shown width and not
// through Cell, which would count the bytes of a colour as columns.
void Properties(std::ostream &out, const DeviceRecord &device, const Paint &paint) {
    out << "\nproperties of object id " << device.objectId << "\n";
    out << "  " << Cell("id", 6) << Cell("name", 37) << Cell("type", 10) << Cell("value", 42) << "error\n";
    for (const PropertyReading &reading : device.properties) {
        std::string value = Value(reading, paint);
        // The meaning joins the value before the width is taken, so the error column still lines
        // up.
        if (const std::string meaning = ReadingMeaning(reading); !meaning.empty()) value += " (" + meaning + ")";
        const std::size_t width = Shown(value);
        // 42 has to match the width of the "value" heading above. A value 10 wide gets 32 spaces;
        // one 41 wide would leave less than the gap and gets the two.
        value += std::string(width + 2 > 42 ? 2 : 42 - width, ' ');
        // An empty name shows as "-". The first character is read without a null test, so name has
        // to point at a string.
        out << "  " << Cell(std::to_string(reading.id), 6) << Cell(*reading.name ? reading.name : "-", 37)
            << Cell(PropertyTypeName(reading.type), 10) << value << PropertyErrorName(reading.error) << "\n";
    }
}

void Controller(std::ostream &out, const DeviceRecord &device) {
    out << "\ncontroller component of object id " << device.objectId << " (" << vr::IVRControllerComponent_Version
        << ")\n";
    const ControllerReading &controller = device.controller;
    // Without a component there is no state and no haptic answer to show, so the section ends
    // here.
    if (!controller.present) {
        out << "  none: GetComponent gave nothing\n";
        return;
    }
    out << "  state         packet " << controller.state.unPacketNum << "  pressed " << Hex(controller.state.ulButtonPressed)
        << "  touched " << Hex(controller.state.ulButtonTouched) << "  axes";
    for (const vr::VRControllerAxis_t &axis : controller.state.rAxis) {
        out << " (" << ShowSixDigits(axis.x) << ", " << ShowSixDigits(axis.y) << ")";
    }
    out << "\n  haptic pulse  axis " << controller.hapticAxis << ", " << controller.hapticMicroseconds
        << " us: " << Flag(controller.hapticPlayed, "played", "refused") << "\n";
}

// A field's numbers as the latest pose gave them.
std::string Numbers(const double *values, std::size_t count) {
    // Three numbers are a vector and print as "(x, y, z)". Any other count takes its labels from
    // kQuaternionParts, so it must not exceed the parts named there.
    if (count == 3) return "(" + ShowSixDigits(values[0]) + ", " + ShowSixDigits(values[1]) + ", " + ShowSixDigits(values[2]) + ")";
    std::string text;
    for (std::size_t part = 0; part < count; ++part) {
        text += (part > 0 ? "  " : "") + std::string(kQuaternionParts[part]) + " " + ShowSixDigits(values[part]);
    }
    return text;
}

// A result without a known name prints as its number alone.
std::string Result(std::int32_t result) {
    const std::string name = TrackingResultName(result);
    return std::to_string(result) + (name.empty() ? "" : " (" + name + ")");
}

// One number's range: "0.1 to 0.5", one value when it never changed, and NaN when it came.
std::string Range(const NumberRange &range) {
    std::string text;
    // least and most are used only when at least one real number came. With NaNs alone the text is
    // "NaN", with both it is "0.1 to 0.5 and NaN", and with neither it is empty.
    if (range.numbers > 0) {
        text = ShowSixDigits(range.least);
        if (range.most != range.least) text += " to " + ShowSixDigits(range.most);
    }
    if (range.nans > 0) text += text.empty() ? "NaN" : " and NaN";
    return text;
}

// A single NaN, or no number at all, is enough to say no, so "always" is printed only for one
// value that never changed.
bool Steady(const NumberRange &range) { return range.nans == 0 && range.numbers > 0 && range.least == range.most; }

// A flag's bytes over the run, in words where they are bools.
std::string Bytes(const ByteSet &seen, const Paint &paint) {
    const std::vector<std::uint8_t> bytes = seen.Bytes();
    std::string text = bytes.size() == 1 ? "always " : "";
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // The last item is joined with "and", the ones before with commas: the bytes 0, 1 and 2 in
        // that order read "no, yes and byte 0x02". A single byte gets "always" instead.
        if (at > 0) text += at + 1 == bytes.size() ? " and " : ", ";
        text += YesNo(BoolByte{bytes[at]}, paint);
    }
    return text;
}

// Prints the latest pose and the ranges over the run. One pass over kPoseFields fills both blocks,
// so their rows stay in the same order. handedOut only changes the heading: a pose for an unknown
// id is still shown in full.
void Pose(std::ostream &out, std::uint32_t objectId, const PoseRecord &record, bool handedOut, const Paint &paint) {
    out << "\npose of object id " << objectId << (handedOut ? "" : " (an id the host never gave out)") << ": "
        << Counted(record.updates, "update", "updates") << ", "
        << (record.firstFrame == record.lastFrame ? "frame " + std::to_string(record.firstFrame)
                                                  : "frames " + std::to_string(record.firstFrame) + " to " + std::to_string(record.lastFrame))
        << ", at most " << record.mostInOneFrame << " in one frame\n";
    const PoseFields &pose = record.latest;
    const std::array<double, kPoseNumbers> numbers = PoseNumbers(pose);
    const std::array<BoolByte, kPoseFlags> flags = PoseFlags(pose);
    const PoseRanges &ranges = record.ranges;
    std::string latest = "  latest\n";
    std::string over = "  over the run, least to most\n";
    // Two running positions, one into the numbers and one into the flags. The order of kPoseFields
    // must therefore match the order in which PoseNumbers and PoseFlags lay them out: after a
    // field of three numbers the next one starts three further on.
    std::size_t number = 0;
    std::size_t flag = 0;
    for (const PoseFieldName &field : kPoseFields) {
        const std::string label = "    " + Cell(field.label, 31);
        if (field.numbers == 1) {
            // The time offset: exact, since a module's constant shows here.
            latest += label + ShowRoundTrip(numbers[number]) + " s\n";
            const NumberRange &range = ranges.numbers[number];
            over += label + (Steady(range) ? "always " : "") + Range(range) + " s\n";
        } else if (field.numbers > 1) {
            latest += label + Numbers(&numbers[number], field.numbers) + "\n";
            bool steady = true;
            // Room for four numbers, the most a field may have here.
            double values[4] = {};
            for (std::size_t part = 0; part < field.numbers; ++part) {
                steady = steady && Steady(ranges.numbers[number + part]);
                // The least value stands for the part in the "always" form, which is used only
                // when each part is steady and its least equals its most.
                values[part] = ranges.numbers[number + part].least;
            }
            std::string range;
            if (steady) {
                range = "always " + Numbers(values, field.numbers);
            } else {
                // One part that moved is enough to give each part its own range, labelled with its
                // name.
                for (std::size_t part = 0; part < field.numbers; ++part) {
                    range += (part > 0 ? "  " : "") + std::string(PartNames(field.numbers)[part]) + " " + Range(ranges.numbers[number + part]);
                }
            }
            over += label + range + "\n";
        } else if (std::string(field.key) == "result") {
            latest += label + Result(pose.result) + "\n";
            // Least and most are compared as numbers, so two different results read as a span even
            // if no result between them occurred.
            over += label + (ranges.resultLeast == ranges.resultMost ? "always " + Result(ranges.resultLeast)
                                                                     : Result(ranges.resultLeast) + " to " + Result(ranges.resultMost)) +
                    "\n";
        } else {
            latest += label + YesNo(flags[flag], paint) + "\n";
            over += label + Bytes(ranges.flags[flag], paint) + "\n";
            // Moves only for a flag. The result is picked out by its key before this branch, or it
            // would use up a flag's place and shift the ones after it.
            ++flag;
        }
        // The result and the flags have no numbers, so for them this adds 0.
        number += field.numbers;
    }
    out << latest;
    // With no pose in the ranges there is nothing to span, and only the latest block is printed.
    if (ranges.poses > 0) out << over;
}

// A tenth of a microsecond, or a thousandth below one: a frame that does
// little still shows what it took.
std::string Micros(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value < 1.0 ? "%.3f us" : "%.1f us", value);
    return text;
}

// Each statement with the calls it made, the same call one after another as one line.
void Statements(std::ostream &out, const Report &report) {
    out << "\nstatements (" << Grouped(report.statements.Total()) << ")\n";
    const auto statementLine = [&](const StatementRecord &statement) {
        out << "  line " << Cell(std::to_string(statement.line), 5) << Printable(statement.text) << "\n";
        // True when the statement's text begins with "frames". Calls nested under such a statement
        // belong to frames and are shown with their numbers.
        const bool frames = statement.text.rfind("frames", 0) == 0;
        const auto callLine = [&](const StatementCall &call) {
            // The indent grows by two spaces a level: four at level 0, eight at level 2.
            out << std::string(4 + 2 * std::size_t{call.level}, ' ') << Printable(call.call) << ": " << Printable(call.result);
            const bool framed = call.op == worker::Op::RunFrame || (frames && call.level > 0);
            if (call.count > 1) {
                // A run of equal calls reads "(90 calls, frames 1 to 90)" when it has frames and
                // "(90 calls)" when not; a single call names its one frame or nothing.
                out << " (" << Grouped(call.count) << " calls" << (framed ? ", frames " + std::to_string(call.firstFrame) + " to " + std::to_string(call.lastFrame) : "")
                    << ")";
            } else if (framed) {
                out << " (frame " << call.firstFrame << ")";
            }
            out << "\n";
        };
        for (const StatementCall &call : statement.calls.First()) callLine(call);
        if (statement.calls.LeftOut() > 0) out << "    ... " << Grouped(statement.calls.LeftOut()) << " more left out ...\n";
        for (const StatementCall &call : statement.calls.Last()) callLine(call);
    };
    for (const StatementRecord &statement : report.statements.First()) statementLine(statement);
    if (report.statements.LeftOut() > 0) out << "  ... " << Grouped(report.statements.LeftOut()) << " statements left out ...\n";
    for (const StatementRecord &statement : report.statements.Last()) statementLine(statement);
    if (report.statementsNotPlayed > 0) {
        out << "  " << Grouped(report.statementsNotPlayed) << (report.statementsNotPlayed == 1 ? " statement" : " statements")
            << " not played: the run ended first\n";
    }
}

}  // namespace

// Builds the whole report in memory and returns it. What was loaded comes first, then the log,
// devices, poses and statements, and then how it ended. Text that came from the module goes
// through Printable before it is written, and colour is added only around text already made
// printable.
std::string TextReport(const Report &report, const TextShown &shown) {
    const Paint paint(shown.color);
    std::ostringstream out;
    out << "module        " << Printable(report.modulePath) << "\n";
    out << "exports       ";
    if (report.exports.empty()) out << "(none found in the file)";
    for (std::size_t i = 0; i < report.exports.size(); ++i) out << (i > 0 ? ", " : "") << Printable(report.exports[i]);
    out << "\nserver        " << Provider(vr::IServerTrackedDeviceProvider_Version, report.server) << "\n";
    out << "client        " << Provider(vr::IClientTrackedDeviceProvider_Version, report.client) << "\n";

    out << "\ninterface versions (" << report.interfaceVersions.size() << ")\n";
    for (const std::string &version : report.interfaceVersions) out << "  " << Printable(version) << "\n";
    if (!report.versionListEnded) out << "  ... no end of the list within " << report.interfaceVersions.size() << "\n";

    out << "\ndriver log (" << Lines(report.log.Total()) << ")\n";
    Bounded(out, report.log, [&](const LogLine &line) {
        // The log text may bring its own newline. It is taken off first, because the row adds one
        // and Printable should not see it.
        out << "  " << Cell(When(line.phase, line.frame), 12) << Printable(WithoutNewline(line.text)) << "\n";
    });

    // Apart from the report's own lines, and marked as the module's.
    if (!report.moduleOutput.Empty()) {
        out << "\nmodule output (" << Lines(report.moduleOutput.Total())
            << " the module wrote to its standard output and error)\n";
        Bounded(out, report.moduleOutput, [&](const OutputLine &line) {
            out << "  " << Cell(When(line.phase, line.frame), 12) << (line.standardError ? "stderr  " : "stdout  ")
                << Printable(line.text) << "\n";
        });
    }
    if (!report.notes.Empty()) {
        out << "\nnotes (" << Grouped(report.notes.Total()) << ")\n";
        Bounded(out, report.notes, [&](const std::string &note) { out << "  " << Printable(note) << "\n"; });
    }

    out << "\ndevices (" << report.devices.size() << ")\n";
    for (const DeviceRecord &device : report.devices) {
        out << "  " << Quoted(device.serial) << "  announced in frame " << device.announcedInFrame;
        // The order of these tests matters: the object id, class and Activate result are printed
        // only for a device that did not wait, was found, and is not one already active under
        // another entry.
        if (device.waited) {
            out << "  left inactive: the script waits (on-announce wait)\n";
        } else if (!device.found) {
            out << "  FindTrackedDeviceDriver gave no device\n";
        } else if (device.sameAs) {
            out << "  the device already active as object id " << *device.sameAs << "\n";
        } else {
            out << "  object id " << device.objectId << "  class ";
            if (device.deviceClass) {
                const std::string name = DeviceClassName(*device.deviceClass);
                out << *device.deviceClass << (name.empty() ? "" : " (" + name + ")");
            } else {
                out << "not answered";
            }
            out << "  Activate returned " << InitCodeName(device.activateCode) << "\n";
        }
    }
    for (const DeviceRecord &device : report.devices) {
        // A repeated device would show the properties and controller of the object it shares, so
        // only the entry that made it active prints them.
        if (!device.found || device.sameAs) continue;
        Properties(out, device, paint);
        Controller(out, device);
    }

    if (report.poses.empty()) out << "\nposes: none reported\n";
    for (const auto &[objectId, record] : report.poses) {
        bool handedOut = false;
        for (const DeviceRecord &device : report.devices) {
            // An id counts as handed out only through a found device with its own entry; an entry
            // that repeats another does not vouch for an id.
            handedOut = handedOut || (device.found && !device.sameAs && device.objectId == objectId);
        }
        Pose(out, objectId, record, handedOut, paint);
    }

    Statements(out, report);

    out << "\nunload\n";
    // Three cases: with stopSeen, what the script itself did is told; without it, a run that
    // reached Cleanup went through the host's usual order; otherwise the end came first. stopSeen
    // is optional and is read only after this test.
    if (CleanupReached(report.outcome) && report.stopSeen) {
        const StopSeen &stop = *report.stopSeen;
        if (!stop.serverCleanup && !stop.clientCleanup) {
            out << "  no Cleanup came (the script made none)";
        } else {
            out << "  Cleanup on the " << (stop.serverCleanup && stop.clientCleanup ? "server and client providers"
                                           : stop.serverCleanup                    ? "server provider"
                                                                                   : "client provider");
        }
        out << (stop.unload ? ", then the module was unloaded\n" : "; the module was not unloaded (the script made no unload)\n");
    } else if (CleanupReached(report.outcome)) {
        out << "  Cleanup on the server" << (report.client.present ? " and client providers" : " provider")
            << ", then the module was unloaded\n";
    } else {
        out << "  not reached: the run ended first (see the end below)\n";
    }
    // An accepted unload is not enough: if the module is still mapped the answer is "no", followed
    // by that reason.
    const bool unloaded = report.unloadAccepted && !report.stillResident;
    out << "  unloaded      " << (unloaded ? "yes" : paint(Tone::Warn, "no"))
        << (report.stillResident ? paint(Tone::Warn, " (the module is still mapped)") : "") << "\n";
    // A line written after Cleanup reaches the host only through a sink the
    // module kept; one that reached none cannot be seen, so none is claimed.
    if (report.unloadLineReachedSink) out << "  unload line   reached the log after Cleanup (see above)\n";

    out << "\nrun           " << report.framesRun << " of " << report.framesRequested << (report.framesRequested == 1 ? " frame" : " frames") << " in "
        << Duration(report.seconds) << ", ";
    if (report.hz) {
        out << "paced at " << ShowSixDigits(*report.hz) << " Hz";
    } else {
        out << "unpaced";
    }
    out << (report.interrupted ? paint(Tone::Warn, ", interrupted") : "") << "\n";
    const FrameTimes &times = report.frameTimes;
    // The percentiles and the maximum have no meaning without a measured frame, so the line is
    // left out for none.
    if (times.count > 0) {
        out << "frame times   p50 " << Micros(times.p50Us) << ", p99 " << Micros(times.p99Us) << ", max " << Micros(times.mostUs)
            << " in frame " << times.mostFrame << ", over " << Counted(times.count, "frame", "frames") << "\n";
    }
    if (report.outcome.end != RunEnd::Completed) End(out, report.outcome, paint);
    return out.str();
}

}  // namespace host
