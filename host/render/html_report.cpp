/*
 * Turns the results of a run or of a check into one HTML page, section by section, with the small
 * helpers making table rows and cell text. RunHtml reads everything from its Report. For a check,
 * PathListener gathers poses and serials from worker events, Paths joins the two, PathsToPlot
 * picks one path per device over the scenarios, and CheckHtml draws those beside the rules and
 * timings. Cells, marks and headings are inserted as HTML, so outside text goes through Escaped
 * where it enters a string, and not again later.
 */
#include "host/render/html_report.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/common/names.h"
#include "host/common/numbers.h"
#include "host/render/html_page.h"
#include "host/supervisor/outcome.h"
#include "runtime/interface_versions.h"

namespace host {

namespace {

using html::Escaped;
using html::Mark;

// A tenth of a microsecond is what the check's text shows, a thousandth below one.
std::string Micros(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value < 1.0 ? "%.3f us" : "%.1f us", value);
    return text;
}

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

std::string Counted(std::uint64_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A byte that IsBool does not accept is shown in hex in a warn mark rather than forced to yes or
// no. The result can therefore hold markup and must not be escaped afterwards.
std::string Flag(BoolByte value, const char *yes, const char *no) {
    if (value.IsBool()) return value.byte == 1 ? yes : no;
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", value.byte);
    return "<span class=\"mark warn\">" + std::string(text) + "</span>";
}

// Cells are inserted unchanged because some carry marks or code elements; the caller escapes the
// text inside them. An empty cls leaves the class attribute out.
std::string Row(const std::vector<std::string> &cells, const std::string &cls = "") {
    std::string row = cls.empty() ? "<tr>" : "<tr class=\"" + cls + "\">";
    for (const std::string &cell : cells) row += "<td>" + cell + "</td>";
    return row + "</tr>\n";
}

// Opens the table and leaves it open: the caller adds the rows and the closing tag.
std::string Head(const std::vector<std::string> &cells) {
    std::string row = "<table>\n<tr>";
    for (const std::string &cell : cells) row += "<th>" + cell + "</th>";
    return row + "</tr>\n";
}

// The frame number is shown for the Frames phase alone; elsewhere the phase's name takes its
// place.
std::string When(Phase phase, std::uint32_t frame) {
    return phase == Phase::Frames ? "frame " + std::to_string(frame) : std::string(PhaseName(phase));
}

// The value has to hold the alternative that the type names, as std::get throws on any other. What
// comes back is HTML, with the text of a string already escaped.
std::string PropertyValue(const PropertyReading &reading) {
    switch (reading.type) {
    case PropertyType::Bool: return Flag(std::get<BoolByte>(reading.value), "true", "false");
    case PropertyType::Float: return ShowSixDigits(std::get<float>(reading.value));
    case PropertyType::Int32: return std::to_string(std::get<std::int32_t>(reading.value));
    case PropertyType::Uint64: {
        const std::uint64_t value = std::get<std::uint64_t>(reading.value);
        // A set of buttons is a bit mask, one bit per button, so hex shows it better than a
        // decimal number.
        return reading.id == vr::Prop_SupportedButtons_Uint64 ? Hex(value) : std::to_string(value);
    }
    case PropertyType::Matrix34: {
        std::string rows;
        for (const auto &row : std::get<vr::HmdMatrix34_t>(reading.value).m) {
            // Rows are parted by semicolons within a single pair of brackets, as in [a b c d; e f
            // g h; i j k l].
            rows += rows.empty() ? "[" : "; ";
            for (int column = 0; column < 4; ++column) rows += (column > 0 ? " " : "") + ShowSixDigits(row[column]);
        }
        return rows + "]";
    }
    case PropertyType::String: {
        const auto &text = std::get<std::string>(reading.value);
        // Just the text itself is escaped; the quotes around it are written as entities here. The
        // size is the one recorded with the reading, which can differ from the text's length, as
        // the two marks below report.
        std::string value = "&quot;" + Escaped(text) + "&quot; (size " + std::to_string(reading.stringSize) + ")";
        if (reading.fit == StringFit::NoTerminator) value += " " + Mark("warn", "no terminator within the size answered");
        if (reading.fit == StringFit::SizePastText) {
            // The terminator counts as a byte: the text "abc" ends at byte 4.
            value += " " + Mark("warn", "size past the text, which ends at byte " + std::to_string(text.size() + 1));
        }
        return value;
    }
    }
    return "";
}

// PartNames chooses its labels by the count, so values must point to at least count numbers and
// the count must be one it has names for.
std::string PartsText(const double *values, std::size_t count) {
    std::string text;
    for (std::size_t part = 0; part < count; ++part) {
        text += (part > 0 ? "  " : "") + std::string(PartNames(count)[part]) + " " + ShowSixDigits(values[part]);
    }
    return text;
}

// NaNs are counted apart from the numbers, as they have no place in an order. The text is one
// number, "a to b", either of these with " and NaN", "NaN" alone, or empty when nothing was
// recorded.
std::string RangeText(const NumberRange &range) {
    std::string text;
    if (range.numbers > 0) text = range.least == range.most ? ShowSixDigits(range.least) : ShowSixDigits(range.least) + " to " + ShowSixDigits(range.most);
    if (range.nans > 0) text += text.empty() ? "NaN" : " and NaN";
    return text;
}

// A code without a name is shown as its number alone.
std::string ResultText(std::int32_t result) {
    const std::string name = TrackingResultName(result);
    return std::to_string(result) + (name.empty() ? "" : " (" + name + ")");
}

// Every field of the latest pose beside what it took over the run.
std::string PoseTable(const PoseRecord &record) {
    const std::array<double, kPoseNumbers> numbers = PoseNumbers(record.latest);
    const std::array<BoolByte, kPoseFlags> flags = PoseFlags(record.latest);
    std::string table = Head({"field", "latest", "least to most over the run"});
    // Two cursors into the flat arrays. The walk over kPoseFields relies on PoseNumbers, PoseFlags
    // and the ranges having their entries in the same order as the fields; a field added in one
    // place alone would shift the values after it to the wrong labels.
    std::size_t number = 0, flag = 0;
    for (const PoseFieldName &field : kPoseFields) {
        std::string latest, over;
        if (field.numbers == 1) {
            // Fields of one number are times in seconds. The latest value is shown with enough
            // digits to read back the same double, the range with six.
            latest = ShowRoundTrip(numbers[number]) + " s";
            over = RangeText(record.ranges.numbers[number]) + " s";
        } else if (field.numbers > 1) {
            latest = PartsText(&numbers[number], field.numbers);
            for (std::size_t part = 0; part < field.numbers; ++part) {
                over += (part > 0 ? "  " : "") + std::string(PartNames(field.numbers)[part]) + " " +
                        RangeText(record.ranges.numbers[number + part]);
            }
        } else if (std::strcmp(field.key, "result") == 0) {
            latest = ResultText(record.latest.result);
            over = record.ranges.resultLeast == record.ranges.resultMost
                       ? ResultText(record.ranges.resultLeast)
                       : ResultText(record.ranges.resultLeast) + " to " + ResultText(record.ranges.resultMost);
        } else {
            latest = Flag(flags[flag], "yes", "no");
            const std::vector<std::uint8_t> bytes = record.ranges.flags[flag].Bytes();
            for (std::size_t at = 0; at < bytes.size(); ++at) {
                // Joins the recorded bytes as a list: two give "a and b", three give "a, b and c".
                // They go through Flag too, so an odd byte seen earlier in the run still shows
                // here when the latest one is a proper bool.
                over += (at == 0 ? "" : at + 1 == bytes.size() ? " and " : ", ") + Flag(BoolByte{bytes[at]}, "yes", "no");
            }
            ++flag;
        }
        // Moves on by 0 for the result and the flags, so those leave the number cursor where it
        // is.
        number += field.numbers;
        table.append("<tr><td>").append(field.label).append("</td><td class=\"mono\">").append(latest);
        table.append("</td><td class=\"mono\">").append(over).append("</td></tr>\n");
    }
    return table + "</table>\n";
}

// The show function must return a whole table row. The row that counts the lines left out stands
// between the first and the last ones, where the lines are missing, and appears only when there
// are some.
template <typename Line, typename Show>
std::string Kept(const BoundedLines<Line> &lines, Show show) {
    std::string rows;
    for (const Line &line : lines.First()) rows += show(line);
    if (lines.LeftOut() > 0) rows += "<tr><td colspan=\"3\" class=\"note\">... " + Counted(lines.LeftOut(), "line", "lines") + " left out ...</td></tr>\n";
    for (const Line &line : lines.Last()) rows += show(line);
    return rows;
}

// Percentiles and a maximum mean nothing without frames, so a count of 0 returns early. The
// maximum also serves as the right end of the histogram, so the bins must divide the span from 0
// to it. The extra text is HTML and follows the frame count.
std::string FrameTimesSection(const std::vector<std::uint32_t> &bins, std::uint64_t count, double p50, double p99, double most,
                              std::uint32_t mostFrame, const std::string &extra) {
    if (count == 0) return "<p class=\"note\">no frames run</p>\n";
    return "<p>RunFrame p50 " + Micros(p50) + ", p99 " + Micros(p99) + ", max " + Micros(most) + " in frame " + std::to_string(mostFrame) +
           ", over " + Counted(count, "frame", "frames") + extra + "</p>\n<div class=\"plots\">" + html::Histogram(bins, most) + "</div>\n";
}

// The words serve both as CSS classes and, in CheckHtml, as the text of the mark, so a change here
// needs the matching .mark and tr rules in the page's style. A value outside the enum counts as
// skip.
const char *Tone(check::Result result) {
    switch (result) {
    case check::Result::Pass: return "pass";
    case check::Result::Fail: return "fail";
    case check::Result::Warn: return "warn";
    case check::Result::Skip: return "skip";
    }
    return "skip";
}

}  // namespace

std::string RunHtml(const Report &report, const std::string &version) {
    std::string body = "<h1>zendrel-host run</h1>\n<p class=\"sub\">module <code>" + Escaped(report.modulePath) + "</code> &middot; zendrel-host " +
                       Escaped(version) + "</p>\n";
    const RunOutcome &outcome = report.outcome;
    const int exitCode = static_cast<int>(ExitCodeFor(outcome));
    const std::string frames = std::to_string(report.framesRun) + " of " + Counted(report.framesRequested, "frame", "frames");
    if (outcome.end == RunEnd::Completed) {
        body += "<p class=\"verdict pass\" id=\"verdict\">completed: " + frames + ", exit code 0</p>\n";
    } else {
        // An interrupted run was stopped rather than broken, so it gets the warning colour; the
        // other ends that are not Completed get the failure colour.
        const char *tone = outcome.end == RunEnd::Interrupted ? "warn" : "fail";
        body += "<p class=\"verdict " + std::string(tone) + "\" id=\"verdict\">" + Escaped(DescribeEnd(outcome)) + ": " + frames +
                ", exit code " + std::to_string(exitCode) + "</p>\n";
    }

    body += "<h2 id=\"module\">Module</h2>\n<table>\n";
    std::string exports;
    for (const std::string &name : report.exports) exports += (exports.empty() ? "" : ", ") + Escaped(name);
    body += Row({"exports", exports.empty() ? "(none found in the file)" : exports});
    // Inside this loop version is the interface's version string and hides the parameter of the
    // same name. The providers are held by address, which is how the row below tells the server
    // from the client.
    for (const auto &[version, provider] : {std::pair{vr::IServerTrackedDeviceProvider_Version, &report.server},
                                            std::pair{vr::IClientTrackedDeviceProvider_Version, &report.client}}) {
        std::string text = version;
        // A provider that is present but has no Init code shows its version alone.
        if (!provider->present) {
            text += ": none";
        } else if (provider->initCode) {
            text += ": Init returned " + InitCodeName(*provider->initCode);
        }
        body += Row({provider == &report.server ? "server" : "client", Escaped(text)});
    }
    std::string versions;
    for (const std::string &name : report.interfaceVersions) versions += (versions.empty() ? "" : "<br>") + Escaped(name);
    if (!report.versionListEnded) versions += "<br>" + Mark("warn", "no end of the list");
    body += Row({"interface versions", versions}) + "</table>\n";

    body += "<h2 id=\"frame-times\">Frame times</h2>\n";
    const FrameTimes &times = report.frameTimes;
    body += FrameTimesSection(times.bins, times.count, times.p50Us, times.p99Us, times.mostUs, times.mostFrame, "");

    body += "<h2 id=\"devices\">Devices (" + std::to_string(report.devices.size()) + ")</h2>\n";
    if (!report.devices.empty()) {
        body += Head({"serial", "announced in frame", "object id", "class", "Activate"});
        for (const DeviceRecord &device : report.devices) {
            // Three cases: a serial that was not found, a device already active under another id,
            // and a device with an id of its own. The class and the Activate result belong to the
            // last case, and those cells stay empty in the other two.
            std::string id, cls, activate;
            if (!device.found) {
                id = "FindTrackedDeviceDriver gave no device";
            } else if (device.sameAs) {
                id = "already active as object id " + std::to_string(*device.sameAs);
            } else {
                id = std::to_string(device.objectId);
                cls = device.deviceClass ? std::to_string(*device.deviceClass) + " " + DeviceClassName(*device.deviceClass) : "not answered";
                activate = InitCodeName(device.activateCode);
            }
            body += Row({"&quot;" + Escaped(device.serial) + "&quot;", std::to_string(device.announcedInFrame), id, cls, activate});
        }
        body += "</table>\n";
    }
    for (const DeviceRecord &device : report.devices) {
        // A device that shares another's id would repeat that one's tables, so it is passed over,
        // as is a serial without a device.
        if (!device.found || device.sameAs) continue;
        body += "<h3>Properties of object id " + std::to_string(device.objectId) + "</h3>\n" + Head({"id", "name", "type", "value", "error"});
        for (const PropertyReading &reading : device.properties) {
            std::string value = PropertyValue(reading);
            if (const std::string meaning = ReadingMeaning(reading); !meaning.empty()) value += " (" + meaning + ")";
            // A string whose size and text disagree colours the whole row. The name is read
            // without a null check, so it must point to a string; an empty one shows as a dash.
            body += "<tr" + std::string(reading.fit != StringFit::Agrees ? " class=\"warn\"" : "") + "><td class=\"num\">" +
                    std::to_string(reading.id) + "</td><td>" + (*reading.name ? reading.name : "-") + "</td><td>" +
                    PropertyTypeName(reading.type) + "</td><td class=\"mono\">" + value + "</td><td>" + PropertyErrorName(reading.error) +
                    "</td></tr>\n";
        }
        body += "</table>\n";
        const ControllerReading &controller = device.controller;
        body += "<h3>Controller component of object id " + std::to_string(device.objectId) + "</h3>\n";
        if (!controller.present) {
            body += "<p>none: GetComponent gave nothing</p>\n";
        } else {
            std::string axes;
            for (const vr::VRControllerAxis_t &axis : controller.state.rAxis) axes += " (" + ShowSixDigits(axis.x) + ", " + ShowSixDigits(axis.y) + ")";
            body += "<p class=\"mono\">state: packet " + std::to_string(controller.state.unPacketNum) + ", pressed " +
                    Hex(controller.state.ulButtonPressed) + ", touched " + Hex(controller.state.ulButtonTouched) + ", axes" + axes +
                    "<br>haptic pulse: axis " + std::to_string(controller.hapticAxis) + ", " + std::to_string(controller.hapticMicroseconds) +
                    " us: " + Flag(controller.hapticPlayed, "played", "refused") + "</p>\n";
        }
    }

    body += "<h2 id=\"poses\">Poses</h2>\n";
    if (report.poses.empty()) body += "<p>none reported</p>\n";
    for (const auto &[objectId, record] : report.poses) {
        std::string serial;
        // A pose record knows only its object id, so the serial is looked up among the devices
        // that got an id of their own. If none matches, the driver reported poses for an id it was
        // not given, and the heading says so.
        for (const DeviceRecord &device : report.devices) {
            if (device.found && !device.sameAs && device.objectId == objectId) serial = " (&quot;" + Escaped(device.serial) + "&quot;)";
        }
        body += "<h3>Object id " + std::to_string(objectId) + (serial.empty() ? " (an id the host never gave out)" : serial) + ": " +
                Counted(record.updates, "update", "updates") + ", frames " + std::to_string(record.firstFrame) + " to " +
                std::to_string(record.lastFrame) + ", at most " + std::to_string(record.mostInOneFrame) + " in one frame</h3>\n";
        // The table is drawn even when the trail has no samples to plot.
        if (!record.trail.Samples().empty()) body += html::PosePlots(record.trail, record.updates);
        body += PoseTable(record);
    }

    body += "<h2 id=\"log\">Driver log (" + Counted(report.log.Total(), "line", "lines") + ")</h2>\n";
    if (!report.log.Empty()) {
        body += Head({"when", "line"}) + Kept(report.log, [](const LogLine &line) {
                    std::string text = line.text;
                    // A log line may carry its own newline; one is removed from the copy, so that
                    // it does not show up in the escaped text.
                    if (!text.empty() && text.back() == '\n') text.pop_back();
                    return Row({When(line.phase, line.frame), "<code>" + Escaped(text) + "</code>"});
                }) + "</table>\n";
    }
    if (!report.moduleOutput.Empty()) {
        body += "<h2>Module output (" + Counted(report.moduleOutput.Total(), "line", "lines") + ")</h2>\n" + Head({"when", "stream", "line"}) +
                Kept(report.moduleOutput, [](const OutputLine &line) {
                    return Row({When(line.phase, line.frame), line.standardError ? "stderr" : "stdout", "<code>" + Escaped(line.text) + "</code>"});
                }) +
                "</table>\n";
    }
    if (!report.notes.Empty()) {
        body += "<h2>Notes (" + std::to_string(report.notes.Total()) + ")</h2>\n<ul>\n";
        report.notes.ForEach([&](const std::string &note) { body += "<li>" + Escaped(note) + "</li>\n"; });
        body += "</ul>\n";
    }

    body += "<h2 id=\"unload\">Unload</h2>\n<table>\n";
    body += Row({"cleanup", CleanupReached(outcome) ? std::string("Cleanup on the server") + (report.client.present ? " and client providers" : " provider")
                                                    : "not reached: the run ended first"});
    // Needs both: the unload was accepted and the module is no longer mapped. When it is still
    // mapped, that is the reason shown, whatever the unload call answered.
    body += Row({"unloaded", report.unloadAccepted && !report.stillResident ? "yes"
                                                                             : Mark("warn", report.stillResident ? "no: still mapped" : "no")});
    if (report.unloadLineReachedSink) body += Row({"unload line", "reached the log after Cleanup"});
    body += "</table>\n<h2>Run</h2>\n<p>" + frames + " in " + ShowSixDigits(report.seconds) + " s, " +
            (report.hz ? "paced at " + ShowSixDigits(*report.hz) + " Hz" : std::string("unpaced")) + (report.interrupted ? ", interrupted" : "") + "</p>\n";
    return html::Page("zendrel-host run: " + Escaped(report.modulePath), body);
}

// Links serials to object ids through the nesting of calls: an Activate that comes while a
// TrackedDeviceAdded is open on the same thread belongs to the serial being announced. Poses are
// gathered by object id alone, and Paths brings the two together. The using line for Mark hides
// the HTML one of the same name in this function.
void PathListener::Event(const worker::Event &event) {
    using worker::Mark;
    using worker::Op;
    switch (event.op) {
    case Op::TrackedDeviceAdded:
        // Kept per thread from the call to its return, so announcements open on two threads at
        // once do not mix up their serials. Without the erase, a later Activate on this thread
        // would get a stale serial.
        if (event.mark == Mark::Call) announcing[event.thread] = event.text;
        if (event.mark == Mark::Return) announcing.erase(event.thread);
        break;
    case Op::Activate:
        // An Activate outside an announcement records nothing; a second one for the same id
        // replaces the serial.
        if (const auto open = announcing.find(event.thread); open != announcing.end()) {
            serials[static_cast<std::uint32_t>(event.a)] = open->second;
        }
        break;
    case Op::TrackedDevicePoseUpdated: {
        const auto objectId = static_cast<std::uint32_t>(event.a);
        auto known = paths.find(objectId);
        if (known == paths.end()) {
            // As many paths as the run's report keeps.
            if (paths.size() >= 16) break;
            // The serial stays empty here, as Paths looks it up at the end.
            known = paths.emplace(objectId, DevicePath{"", scenario, objectId, 0, PoseTrail(4096)}).first;
        }
        // Starts zeroed and takes no more than its own size: a short event leaves zeros in the
        // rest and a long one is cut, so DecodePose has a full structure to read either way.
        unsigned char bytes[sizeof(vr::DriverPose_t)] = {};
        std::copy_n(event.bytes.data(), std::min(event.bytes.size(), sizeof bytes), reinterpret_cast<char *>(bytes));
        // Counts every pose of a kept path, while the trail may hold fewer; PosePlots needs both
        // figures for its "kept of updates" title.
        ++known->second.updates;
        known->second.trail.Add(event.frame, DecodePose(bytes));
        break;
    }
    default: break;
    }
}

// Works on copies, so the listener keeps its data and can be asked again. Joining the serials this
// late also covers poses that arrived before the Activate. An id without a serial gets an empty
// one.
std::vector<DevicePath> PathListener::Paths() const {
    std::vector<DevicePath> out;
    for (const auto &[objectId, path] : paths) {
        DevicePath each = path;
        const auto serial = serials.find(objectId);
        each.serial = serial != serials.end() ? serial->second : "";
        out.push_back(std::move(each));
    }
    return out;
}

// Keeps one path per device, the one with the most updates over the scenarios. With 100, 250 and
// again 250 updates the second is kept, as a tie does not replace it.
std::vector<DevicePath> PathsToPlot(const std::vector<std::unique_ptr<PathListener>> &scenarios) {
    std::map<std::string, DevicePath> best;
    // The map sorts by key, so the order in which devices were first met is kept beside it, with
    // one entry per key.
    std::vector<std::string> order;
    for (const auto &scenario : scenarios) {
        if (!scenario) continue;
        // Paths returns a new vector, which lives as long as the loop, so moving elements out of
        // it leaves the listener untouched.
        for (DevicePath &path : scenario->Paths()) {
            // The same device can have another object id in another scenario, so the serial is the
            // better key; the id stands in where no serial was seen.
            const std::string key = path.serial.empty() ? "id " + std::to_string(path.objectId) : path.serial;
            const auto known = best.find(key);
            if (known == best.end()) {
                order.push_back(key);
                best.emplace(key, std::move(path));
            } else if (path.updates > known->second.updates) {
                known->second = std::move(path);
            }
        }
    }
    std::vector<DevicePath> out;
    out.reserve(order.size());
    // A key occurs once in the order, so no path is moved out twice.
    for (const std::string &key : order) out.push_back(std::move(best.at(key)));
    return out;
}

std::string CheckHtml(const check::CheckReport &report, const CheckShown &shown, const std::vector<DevicePath> &paths) {
    // A copy, because the report is const and its own order is the one that sorting starts from.
    std::vector<check::RuleResult> results = report.results;
    // Failures first, then warnings, as the text has them.
    std::stable_sort(results.begin(), results.end(), [](const check::RuleResult &a, const check::RuleResult &b) {
        // Passes and skips share the last rank, and the sort is stable, so they stay mixed in the
        // report's order, as failures and warnings do among themselves.
        const auto order = [](check::Result r) { return r == check::Result::Fail ? 0 : r == check::Result::Warn ? 1 : 2; };
        return order(a.verdict.result) < order(b.verdict.result);
    });
    // Counted over the whole report, so the summary stays the same when onlyFailed shortens the
    // table.
    std::size_t pass = 0, fail = 0, warn = 0, skip = 0;
    for (const check::RuleResult &result : report.results) {
        switch (result.verdict.result) {
        case check::Result::Pass: ++pass; break;
        case check::Result::Fail: ++fail; break;
        case check::Result::Warn: ++warn; break;
        case check::Result::Skip: ++skip; break;
        }
    }
    std::string body = "<h1>zendrel-host check</h1>\n<p class=\"sub\">module <code>" + Escaped(report.modulePath) + "</code> &middot; " +
                       Escaped(shown.platform) + " &middot; zendrel-host " + Escaped(shown.version) + (shown.strict ? " &middot; --strict" : "") +
                       "</p>\n";
    // A failure outweighs a warning. An interrupted check without either still gets the warning
    // colour, under the headline "no rule failed", because some rules may not have been judged.
    const std::string tone = fail > 0 ? "fail" : warn > 0 || report.interrupted ? "warn" : "pass";
    const std::string headline = fail > 0   ? Counted(fail, "rule", "rules") + " failed"
                                 : warn > 0 ? Counted(warn, "rule", "rules") + " warned, none failed"
                                            : "no rule failed";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", report.seconds);
    body += "<p class=\"verdict " + tone + "\" id=\"verdict\">" + headline + "</p>\n";
    body += "<p id=\"summary\">" + Counted(report.results.size(), "rule", "rules") + ": " + std::to_string(pass) + " passed, " +
            std::to_string(fail) + " failed, " + std::to_string(warn) + " warned, " + std::to_string(skip) + " skipped in " + seconds +
            " over " + Counted(report.scenarios.size(), "scenario", "scenarios") +
            (report.runs > 1 ? " in " + Counted(report.runs, "run", "runs") : "") + "; " +
            (report.devices == 0 ? std::string("no device was announced") : Counted(report.devices, "device", "devices") + " announced") +
            (report.interrupted ? "; interrupted: the rules no scenario finished are not judged" : "") + "</p>\n";

    body += "<h2 id=\"rules\">Rules</h2>\n" + Head({"result", "rule", "evidence", "scenario"});
    for (const check::RuleResult &result : results) {
        const bool failedOrWarned = result.verdict.result == check::Result::Fail || result.verdict.result == check::Result::Warn;
        // Hides passed and skipped rules from this table; if nothing failed or warned, just its
        // header is left.
        if (shown.onlyFailed && !failedOrWarned) continue;
        const std::string cls = std::string("rule ") + Tone(result.verdict.result);
        body += "<tr class=\"" + cls + "\"><td>" + Mark(Tone(result.verdict.result), Tone(result.verdict.result)) + "</td><td><code>" +
                Escaped(result.rule->name) + "</code></td><td>" + Escaped(result.verdict.evidence) + "</td><td>" + Escaped(result.scenario) +
                "</td></tr>\n";
    }
    body += "</table>\n";

    body += "<h2 id=\"frame-times\">Frame times</h2>\n";
    if (report.timings.empty()) body += "<p class=\"note\">no frames timed</p>\n";
    for (const check::Timing &timing : report.timings) {
        std::string budget;
        // Without a budget the text stays empty and the line ends after the frame count.
        if (shown.frameBudgetUs) budget = "; budget for p99 " + BudgetText(*shown.frameBudgetUs) + " us";
        body += "<h3><code>" + Escaped(timing.rule) + "</code></h3>\n" +
                FrameTimesSection(timing.bins, timing.count, timing.p50, timing.p99, timing.most, timing.mostFrame, budget);
    }

    body += "<h2 id=\"devices\">Devices</h2>\n";
    if (paths.empty()) body += "<p class=\"note\">no device reported a pose</p>\n";
    // The paths come chosen and ordered by the caller. The scenario is named because each plot
    // shows one scenario's poses, and not all that the device reported during the check.
    for (const DevicePath &path : paths) {
        body += "<h3>" + (path.serial.empty() ? std::string("object id ") + std::to_string(path.objectId) : "&quot;" + Escaped(path.serial) + "&quot;") +
                ": " + Counted(path.updates, "pose", "poses") + " in scenario '" + Escaped(path.scenario) + "', object id " +
                std::to_string(path.objectId) + "</h3>\n" + html::PosePlots(path.trail, path.updates);
    }

    body += "<h2 id=\"scenarios\">Scenarios</h2>\n" + Head({"scenario", "seconds", "events", "end"});
    for (const check::ScenarioResult &scenario : report.scenarios) {
        char took[32];
        std::snprintf(took, sizeof took, "%.2f", scenario.seconds);
        // DescribeEnd's empty text is taken to mean that the scenario completed.
        const std::string end = DescribeEnd(scenario.outcome);
        body += Row({Escaped(scenario.name), took, std::to_string(scenario.events), end.empty() ? "completed" : Escaped(end)});
    }
    body += "</table>\n";
    return html::Page("zendrel-host check: " + Escaped(report.modulePath), body);
}

}  // namespace host
