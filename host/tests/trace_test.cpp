// zendrel-host --trace, run as a user runs it: the file must open in a
// timeline viewer however the run ends, one event a line, with every call
// where it happened, and the module's bytes kept whatever they are.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/types.h>
#endif

#include "host/common/exit_codes.h"
#include "host/render/trace.h"
#include "host/tests/host_run.h"
#include "host/worker/protocol.h"
#include "host_test_paths.h"
#include "runtime/records.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using host::ExitCode;
using namespace host_run;

// A trace as a viewer and a line-by-line reader see it.
struct Trace {
    // Filled in file order, and when problem is empty each entry here stands for the entry of
    // lines at the same index. LimitCutsTheTraceWithAMarker counts on that when it measures the
    // bytes of the events before the marker.
    std::vector<Json> events;
    std::vector<std::string> lines;
    bool closed = false;  // the last line ends the array
    std::string problem;  // the first line that is not one event; empty when all are
};

// Each line must be one event once a leading `[` (first line only) and a
// trailing `,` or `]` (last line only) are taken off.
Trace ReadTrace(const fs::path &file) {
    // An unclosed array is no problem by itself: a last line that ends in a comma leaves closed
    // false and problem empty. A test that needs a finished trace has to check closed as well.
    Trace trace;
    std::istringstream text(ReadFile(file));
    for (std::string line; std::getline(text, line);) trace.lines.push_back(line);
    for (std::size_t index = 0; index < trace.lines.size() && trace.problem.empty(); ++index) {
        // A copy is trimmed, so trace.lines keeps the raw text with its bracket and comma.
        std::string line = trace.lines[index];
        const bool last = index + 1 == trace.lines.size();
        if (index == 0) {
            if (line.empty() || line[0] != '[') trace.problem = "the first line does not open the array";
            line.erase(0, 1);
        }
        // A `]` is accepted on the last line alone. On an earlier line it falls through to the
        // comma check and becomes the problem, so two arrays written one after the other are
        // caught.
        if (!line.empty() && line.back() == ']' && last) {
            trace.closed = true;
        } else if (line.empty() || line.back() != ',') {
            trace.problem = "line " + std::to_string(index + 1) + " does not end with a comma";
        }
        // Takes off the one character just checked: `[{"ph":"i"},` has lost its bracket above and
        // becomes `{"ph":"i"}` here. A line that held nothing but brackets is empty by now and
        // fails the parse.
        if (!line.empty()) line.pop_back();
        // With false as the third argument a parse error gives a discarded value instead of an
        // exception, so a bad line ends up in problem with its number and text.
        Json event = Json::parse(line, nullptr, false);
        if (event.is_discarded() || !event.is_object() || !event.contains("ph") || !event.contains("name") ||
            !event.contains("pid") || !event.contains("tid")) {
            // A line that fails the comma check can fail here too. The message already set is
            // kept, since it names the earlier cause.
            if (trace.problem.empty()) trace.problem = "line " + std::to_string(index + 1) + " is not one event: " + line;
            break;
        }
        trace.events.push_back(std::move(event));
    }
    // An empty file never enters the loop and would otherwise look like a trace with no fault.
    if (trace.lines.empty()) trace.problem = "no line at all";
    return trace;
}

// Gives copies in file order, so a result may be kept after the trace is gone. A predicate can
// read name, ph, pid and tid unchecked, because ReadTrace takes no event without them; other
// fields should be read after the name or phase has been tested.
std::vector<Json> Select(const Trace &trace, const std::function<bool(const Json &)> &wanted) {
    std::vector<Json> found;
    for (const Json &event : trace.events) {
        if (wanted(event)) found.push_back(event);
    }
    return found;
}

// Phases are those of the trace event format: X is a slice with its own duration, B and E open and
// close one, i is an instant and M is metadata.
std::vector<Json> Named(const Trace &trace, const std::string &name, const std::string &phase) {
    return Select(trace, [&](const Json &event) { return event["name"] == name && event["ph"] == phase; });
}

// Microseconds as the file gives them, back to whole nanoseconds.
std::int64_t Ns(const Json &micros) { return std::llround(micros.get<double>() * 1000.0); }

// What every B has an E for, on its own thread and in order: the viewers
// pair them so. Empty when all pair.
std::string Unpaired(const Trace &trace) {
    // One stack of open names for each process and thread, as slices of different threads may
    // overlap freely while those of one thread must nest.
    std::map<std::pair<int, int>, std::vector<std::string>> open;
    for (const Json &event : trace.events) {
        const auto track = std::make_pair(event["pid"].get<int>(), event["tid"].get<int>());
        if (event["ph"] == "B") open[track].push_back(event["name"]);
        if (event["ph"] != "E") continue;
        // An E has to close the innermost open B of its track. B Activate, B Log, E Activate is
        // refused at the E, because Log is still on top.
        if (open[track].empty() || open[track].back() != event["name"]) return "an E without its B: " + event.dump();
        open[track].pop_back();
    }
    // Whatever is still on a stack after the last event was opened and never closed. One name is
    // enough for the message.
    for (const auto &[track, names] : open) {
        if (!names.empty()) return "a B without its E on thread " + std::to_string(track.second) + ": " + names.back();
    }
    return "";
}

// Asks the program itself, so the version in the trace is compared with what the host prints and
// no number is kept here. If the first line lacks the prefix it is returned whole, and the
// comparison then fails with that line in its message.
std::string HostVersion() {
    const Outcome run = RunHost({"--version"});
    const std::string first = run.out.substr(0, run.out.find('\n'));
    const std::string prefix = "zendrel-host ";
    return first.rfind(prefix, 0) == 0 ? first.substr(prefix.size()) : first;
}

// Common ground of the tests here: a folder and a trace path for each test, and the two variables
// that steer the fixture module. A test sets the variables before RunHost or Start, and TearDown
// empties them again even when an ASSERT has left the body early, so no setting reaches the next
// test.
class TraceRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LeaveCrashesToTheModule(); }
    void TearDown() override {
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "");
        SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", "");
    }
    TempFolder folder;
    // Must stay below folder: members are initialised in the order they are declared, and this
    // initialiser reads folder.path.
    fs::path file = folder.path / "trace.json";
};

// Checks a default run of the built module from its first event to its last: the frame slices, the
// announcement and the poses, then by time that the calls nest. The order of the checks matters,
// since later ones index into vectors whose sizes earlier ASSERTs have settled.
TEST_F(TraceRun, BuiltModuleRunIsOneTimelineOfEveryCall) {
    // The JSON report on standard output gives a second account of the run, from which the
    // module's path is taken for the comparison below.
    const Outcome run = RunHost({"--trace", file.string(), "--json", kModulePath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Json report = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    const Trace trace = ReadTrace(file);
    ASSERT_EQ(trace.problem, "");
    ASSERT_TRUE(trace.closed);
    EXPECT_EQ(Unpaired(trace), "");
    // A viewer reads the whole file as one array of the same events.
    const Json whole = Json::parse(ReadFile(file), nullptr, false);
    ASSERT_TRUE(whole.is_array());
    EXPECT_EQ(whole.size(), trace.events.size());

    // The run's opening instant has global scope (s is g) and stands at time 0.
    const Json &first = trace.events.front();
    EXPECT_EQ(first["ph"], "i");
    EXPECT_EQ(first["s"], "g");
    EXPECT_EQ(first["ts"], 0);
    EXPECT_EQ(first["args"]["version"], HostVersion());
    EXPECT_EQ(first["args"]["module"], report["module"]["path"]);

    // Takes the last matching event if there are several. With none it gives a null value, so the
    // comparisons below fail with a message instead of indexing an empty vector.
    const auto metadata = [&](const std::string &name, int tid) {
        const std::vector<Json> found = Select(trace, [&](const Json &event) {
            return event["ph"] == "M" && event["name"] == name && event["pid"] == 1 && event["tid"] == tid;
        });
        return found.empty() ? Json() : found.back()["args"];
    };
    EXPECT_EQ(metadata("process_name", 0)["name"], "zendrel-host run");
    EXPECT_EQ(metadata("thread_name", 0)["name"], "runtime");
    EXPECT_EQ(metadata("thread_sort_index", 0)["sort_index"], 0);

    // One slice a frame, in order, each on the runtime's thread.
    const std::vector<Json> frames = Named(trace, "RunFrame", "X");
    // The run is given no --frames, so this is the host's default length. The device is announced
    // in frame 2001, which leaves frames 2001 to 2100 for the 100 poses expected below.
    ASSERT_EQ(frames.size(), 2100u);
    for (std::size_t index = 0; index < frames.size(); ++index) {
        // Frames are numbered from 1, so index 0 holds frame 1 and index 2000 holds frame 2001.
        ASSERT_EQ(frames[index]["args"]["frame"], index + 1);
        ASSERT_EQ(frames[index]["tid"], 0);
        ASSERT_EQ(frames[index]["cat"], "call");
        ASSERT_GE(Ns(frames[index]["dur"]), 0);
    }

    const std::vector<Json> announced = Named(trace, "announce", "i");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["args"]["serial"], "Zendrel");
    EXPECT_EQ(announced[0]["args"]["frame"], 2001);
    // The announcement is a B and E pair, not one X slice, because other calls happen inside it.
    // What the runtime answered is known at its end, so the answer is read from the E.
    const std::vector<Json> added = Named(trace, "TrackedDeviceAdded", "E");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["args"]["answer"], true);

    const std::vector<Json> poses = Named(trace, "TrackedDevicePoseUpdated", "i");
    ASSERT_EQ(poses.size(), 100u);
    for (const Json &pose : poses) {
        const Json &args = pose["args"];
        ASSERT_EQ(args["object_id"], 1);
        ASSERT_EQ(args["position"], Json::array({0.0, 0.0, 0.0}));
        // Objects compare by key and value whatever the order of their keys, so only the four
        // numbers matter here.
        ASSERT_EQ(args["rotation"], (Json{{"w", 1.0}, {"x", 0.0}, {"y", 0.0}, {"z", 0.0}}));
        ASSERT_EQ(args["result"], 200);
        ASSERT_EQ(args["result_name"], "TrackingResult_Running_OK");
        ASSERT_EQ(args["pose_is_valid"], 1);
        ASSERT_EQ(args["device_is_connected"], 1);
        ASSERT_EQ(args["will_drift_in_yaw"], 0);
    }
    EXPECT_EQ(poses.front()["args"]["frame"], 2001);

    // The announcement's calls lie inside frame 2001's slice by time, and
    // inside the announcement itself.
    const Json &frame = frames[2000];
    // Times are compared as whole nanoseconds. A ts of 12.345 becomes 12345, and a start plus a
    // duration is then exact, where a sum of fractional microseconds could miss the end by a
    // rounding error.
    const std::int64_t frameStart = Ns(frame["ts"]);
    const std::int64_t frameEnd = frameStart + Ns(frame["dur"]);
    // at(0) throws when there is no B, which fails the test cleanly where plain indexing would
    // read past an empty vector.
    const std::int64_t addedStart = Ns(Named(trace, "TrackedDeviceAdded", "B").at(0)["ts"]);
    const std::int64_t addedEnd = Ns(added[0]["ts"]);
    EXPECT_LE(frameStart, addedStart);
    EXPECT_LE(addedEnd, frameEnd);
    const std::vector<Json> activated = Named(trace, "Activate", "X");
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0]["args"]["object_id"], 1);
    EXPECT_EQ(activated[0]["args"]["init_name"], "VRInitError_None");
    std::vector<Json> inside = Named(trace, "a property query", "X");
    // Without a lower bound the loop below would pass on hardly any queries and prove nothing
    // about nesting.
    ASSERT_GT(inside.size(), 10u);
    // Activate has to lie within the announcement just as the queries do, so it goes through the
    // same loop.
    inside.push_back(activated[0]);
    for (const Json &call : inside) {
        const std::int64_t start = Ns(call["ts"]);
        EXPECT_LE(addedStart, start) << call.dump();
        EXPECT_LE(start + Ns(call["dur"]), addedEnd) << call.dump();
        EXPECT_EQ(call["args"]["frame"], 2001);
    }
    // The name is tested first, so id and error_name are looked up in property queries alone.
    const std::vector<Json> model = Select(trace, [](const Json &event) {
        return event["name"] == "a property query" && event["args"]["id"] == 1001 &&
               event["args"]["error_name"] == "TrackedProp_Success";
    });
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(model[0]["args"]["name"], "Prop_ModelNumber_String");
    EXPECT_EQ(model[0]["args"]["type"], "string");
    EXPECT_EQ(model[0]["args"]["value"], "Zendrel Device");
    // The size counts the terminating NUL: "Zendrel Device" has 14 characters, and 14 + 1 is 15.
    EXPECT_EQ(model[0]["args"]["size"], 15);

    const Json &last = trace.events.back();
    EXPECT_EQ(last["name"], "completed");
    EXPECT_EQ(last["s"], "g");
    EXPECT_EQ(last["args"]["how"], "completed");
    // The count includes the event that carries it, so it equals the number of lines in the file.
    EXPECT_EQ(last["args"]["trace_events"], trace.events.size());
    // The field is there only when a limit has dropped events, so its absence says the trace is
    // complete.
    EXPECT_FALSE(last["args"].contains("trace_left_out"));
}

// Every operation, as a Call, a Return and a Whole record, with every field
// set and odd bytes in its texts, from the writers of several workers into
// one file, as the check writes one process per scenario: each line must
// stay one event, and the ends of all the writers must be there.
TEST_F(TraceRun, EveryRecordOfEveryWorkerIsOneEventOfItsProcess) {
    // Open gives either the file or something else in a variant, so the alternative is asserted
    // before std::get, which would throw on the wrong one. The name holds a byte that is not
    // UTF-8, to be checked as module_hex below.
    auto opened = host::TraceFile::Open(file.string(), "module\xff.so", host::TraceBound{});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<host::TraceFile>>(opened));
    auto trace = std::get<std::unique_ptr<host::TraceFile>>(std::move(opened));
    host::worker::Event event;
    event.timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    event.durationNs = 1500;
    event.a = 3;
    event.b = 5;  // a string property
    event.c = 0x1234;
    event.d = 1;
    event.result = 0x7FC00000;  // a float property's NaN
    // Sets every flag bit, so whatever a flag adds to an event is written too.
    event.flags = ~0u;
    event.frame = 7;
    event.thread = 2;
    event.object = host::worker::ObjectRef{host::worker::ObjectKind::Device, 1};
    const char text[] = "quote \" back \\ nl \n tab \t nul \0 bad \xC0\xFF";
    // The length is passed because the text has a NUL in its middle, where assigning from a plain
    // pointer would stop. The 1 taken off is the literal's own terminator.
    event.text.assign(text, sizeof text - 1);
    vr::DriverPose_t pose{};
    // JSON has no NaN or infinity. The trace must write them as the strings "NaN" and "-Infinity",
    // or the line would not parse.
    pose.vecPosition[0] = std::numeric_limits<double>::quiet_NaN();
    pose.vecPosition[1] = -std::numeric_limits<double>::infinity();
    event.bytes.assign(reinterpret_cast<const char *>(&pose), sizeof pose);
    // The order here must match the list of names that the how field is compared with below; both
    // are indexed by pid - 1.
    const host::RunEnd ends[] = {host::RunEnd::Completed, host::RunEnd::Crashed, host::RunEnd::TimedOut,
                                 host::RunEnd::ExceptionEscaped, host::RunEnd::StreamForged};
    std::set<std::uint32_t> pids;
    for (std::uint32_t pid = 1; pid <= std::size(ends); ++pid) {
        host::TraceWriter writer(*trace, pid, "scenario \xff " + std::to_string(pid));
        // Starts at 1, so operation 0 gets no record. Each of the remaining kOpCount - 1
        // operations is written with three marks, which gives the lower bound of 3 * (kOpCount -
        // 1) events checked below.
        for (int op = 1; op < host::worker::kOpCount; ++op) {
            for (const auto mark : {host::worker::Mark::Call, host::worker::Mark::Return, host::worker::Mark::Whole}) {
                event.op = static_cast<host::worker::Op>(op);
                event.mark = mark;
                writer.Event(event);
            }
        }
        writer.Output(true, "out \xfe", 7, host::Phase::Frames);
        host::RunOutcome outcome;
        outcome.end = ends[pid - 1];
        outcome.call = "RunFrame";
        outcome.frame = 7;
        outcome.phase = host::Phase::Frames;
        outcome.signal = 11;
        outcome.exceptionType = "bad \xff type";
        outcome.detail = "a record that is not the host's";
        // Finish comes after the writer's other records and adds its end event. The file itself
        // stays open for the next writer and is closed once, after the loop.
        writer.Finish(outcome);
        pids.insert(pid);
    }
    EXPECT_EQ(trace->Close(), std::nullopt);
    const Trace read = ReadTrace(file);
    ASSERT_EQ(read.problem, "");
    ASSERT_TRUE(read.closed);
    // The ten bytes of the name given to Open, in hex: 6d6f64756c65 is "module", ff the odd byte
    // and 2e736f ".so".
    EXPECT_EQ(read.events.front()["args"]["module_hex"], "6d6f64756c65ff2e736f");
    for (const std::uint32_t pid : pids) {
        SCOPED_TRACE(testing::Message() << "pid " << pid);
        const auto of = [&](const std::function<bool(const Json &)> &wanted) {
            return Select(read, [&](const Json &e) { return e["pid"] == pid && wanted(e); });
        };
        // Every operation's records: a slice or an instant each, two for an announcement's Call.
        EXPECT_GE(of([](const Json &e) { return e["ph"] != "M" && e.value("s", "") != "g"; }).size(),
                  static_cast<std::size_t>(3 * (host::worker::kOpCount - 1)));
        const std::vector<Json> names = of([](const Json &e) { return e["name"] == "process_name"; });
        ASSERT_EQ(names.size(), 1u);
        // The \xff in the writer's label comes back as EF BF BD, the UTF-8 form of U+FFFD, since
        // the JSON must be valid UTF-8.
        EXPECT_EQ(names[0]["args"]["name"], "scenario \xEF\xBF\xBD " + std::to_string(pid));
        const std::vector<Json> threads = of([](const Json &e) { return e["name"] == "thread_name" && e["tid"] == 2; });
        ASSERT_FALSE(threads.empty());
        const std::vector<Json> logs = of([](const Json &e) { return e["name"] == "Log" && e["ph"] == "i"; });
        // Log is an instant whichever mark it comes with, so Call, Return and Whole make three.
        ASSERT_EQ(logs.size(), 3u);
        EXPECT_EQ(logs[0]["args"]["text_hex"], "71756f74652022206261636b205c206e6c200a207461622009206e756c20002062616420c0ff");
        // The NUL is added as a single character, because a literal holding it would be cut there
        // when turned into a std::string. C0 and FF are replaced one by one, hence two U+FFFD at
        // the end.
        EXPECT_EQ(logs[0]["args"]["text"], std::string("quote \" back \\ nl \n tab \t nul ") + '\0' + " bad \xEF\xBF\xBD\xEF\xBF\xBD");
        const std::vector<Json> poses = of([](const Json &e) { return e["name"] == "GetPose" && e["ph"] == "X"; });
        // Of the three marks, only one may give an X slice; Unpaired is not used here, since the
        // records are not a real sequence of calls.
        ASSERT_EQ(poses.size(), 1u);
        EXPECT_EQ(poses[0]["args"]["position"], Json::array({"NaN", "-Infinity", 0}));
        const std::vector<Json> floats = of([](const Json &e) { return e["name"] == "a property query" && e["ph"] == "E"; });
        ASSERT_EQ(floats.size(), 1u);
        EXPECT_EQ(floats[0]["args"]["type"], "string");
        const std::vector<Json> endsOf = of([](const Json &e) { return e["cat"] == "end" && e["s"] == "g"; });
        ASSERT_EQ(endsOf.size(), 1u);
        EXPECT_EQ(endsOf[0]["args"]["how"], std::vector<std::string>({"completed", "crashed", "timed_out", "exception_escaped",
                                                                        "stream_forged"})[pid - 1]);
    }
    // The writers finished in order of pid, so the file's last event belongs to the last of them,
    // and its count covers the events of all five.
    EXPECT_EQ(read.events.back()["pid"], std::size(ends));
    EXPECT_EQ(read.events.back()["args"]["trace_events"], read.events.size());
}

#if defined(_WIN32)
// The host words the same crash differently on each platform: an exception code here, a signal
// name elsewhere.
const std::string kSegfault = "0xC0000005, access violation";
#else
const std::string kSegfault = "SIGSEGV";
#endif

// However the worker ends, the host closes the trace, and its last event says how.
TEST_F(TraceRun, EveryWayTheWorkerEndsIsTheTracesLastEvent) {
    struct Row {
        int line;
        std::string misbehave;
        std::vector<std::string> options;
        ExitCode code;
        std::string end;  // the last event's name, as standard error says it
        std::string how;
        int framesRun;
    };
    // The misbehaving rows all go wrong in frame 3, so two RunFrame calls have returned and
    // framesRun is 2. The call that was under way must not count as a finished slice.
    const Row rows[] = {
        {__LINE__, "", {"--frames", "5"}, ExitCode::Ok, "completed", "completed", 5},
        {__LINE__, "crash-in-runframe", {"--frames", "5"}, ExitCode::ModuleCrashed,
         "the module crashed (" + kSegfault + ") in RunFrame, frame 3", "crashed", 2},
        {__LINE__, "hang-in-runframe", {"--frames", "5", "--timeout", "1"}, ExitCode::CallTimedOut,
         "a call did not return within 1 s in RunFrame, frame 3", "timed_out", 2},
        {__LINE__, "exit-in-runframe", {"--frames", "5"}, ExitCode::ModuleExited,
         "the module ended the process (exit status 3) in RunFrame, frame 3", "module_exited", 2},
        {__LINE__, "throw-runtime-error", {"--frames", "5"}, ExitCode::ExceptionEscaped,
         "an exception escaped the module (std::runtime_error: the fixture gave up) in RunFrame, frame 3",
         "exception_escaped", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << " (" << row.misbehave << ")");
        // Set for each row, the empty one included, so that no row inherits the behaviour of the
        // one before.
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", row.misbehave);
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"--trace", file.string(), kHostilePath});
        // The rows share one path, so each run has to replace the last trace. If it appended, the
        // old closing bracket would stand before the end of the file and ReadTrace would report
        // it.
        const Outcome run = RunHost(args);
        EXPECT_EQ(run.exitCode, static_cast<int>(row.code)) << run.err;
        const Trace trace = ReadTrace(file);
        ASSERT_EQ(trace.problem, "");
        EXPECT_TRUE(trace.closed);
        // Holds for a run cut short as well: a call that never returned may not leave a lone B
        // behind.
        EXPECT_EQ(Unpaired(trace), "");
        EXPECT_EQ(Named(trace, "RunFrame", "X").size(), static_cast<std::size_t>(row.framesRun));
        // A message logged in frame 1, before anything goes wrong, must survive the worker's end
        // and appear once.
        EXPECT_EQ(Select(trace, [](const Json &e) { return e["name"] == "Log" && e["args"]["text"] == "frame 1\n"; }).size(), 1u);
        const Json &last = trace.events.back();
        EXPECT_EQ(last["name"], row.end);
        EXPECT_EQ(last["ph"], "i");
        EXPECT_EQ(last["s"], "g");
        EXPECT_EQ(last["args"]["how"], row.how);
        EXPECT_EQ(last["args"]["exit_code"], static_cast<int>(row.code));
        // A completed run was not stopped in a call, so call and frame are checked for the others
        // only.
        if (row.how != "completed") {
            EXPECT_EQ(last["args"]["call"], "RunFrame");
            EXPECT_EQ(last["args"]["frame"], 3);
        }
    }
}

// A module that cannot run at all still gets a whole trace, ended by the
// line standard error shows.
TEST_F(TraceRun, ModuleThatCannotRunEndsTheTraceWithItsFailure) {
    struct Row {
        int line;
        std::string module;
        ExitCode code;
        bool workerRan;  // the refusal came from the worker, after a load
    };
    // The two refusals come at different stages. The module without a factory is loaded first, so
    // its trace has a load slice and a failure instant; the readme is turned down before any
    // worker loads it and has neither.
    const Row rows[] = {
        {__LINE__, kNoFactoryPath, ExitCode::NoFactory, true},
        {__LINE__, kReadmePath, ExitCode::NotSharedLibrary, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << " (" << row.module << ")");
        const Outcome run = RunHost({"--trace", file.string(), row.module});
        EXPECT_EQ(run.exitCode, static_cast<int>(row.code));
        EXPECT_EQ(run.out, "");
        const Trace trace = ReadTrace(file);
        ASSERT_EQ(trace.problem, "");
        ASSERT_TRUE(trace.closed);
        const Json &last = trace.events.back();
        // Standard error is exactly the last event's name with the program's prefix and a newline,
        // so the two accounts of the failure cannot drift apart.
        EXPECT_EQ("zendrel-host: " + last["name"].get<std::string>() + "\n", run.err);
        EXPECT_EQ(last["s"], "g");
        EXPECT_EQ(last["args"]["how"], "cannot_run");
        EXPECT_EQ(last["args"]["exit_code"], static_cast<int>(row.code));
        EXPECT_EQ(Named(trace, "failure", "i").size(), row.workerRan ? 1u : 0u);
        EXPECT_EQ(Named(trace, "the module's load", "X").size(), row.workerRan ? 1u : 0u);
    }
}

// The final event joins type and message in one line of text. The instant checked here keeps them
// as separate fields, along with the call and frame the exception left from.
TEST_F(TraceRun, ExceptionIsAnInstantWithItsTypeAndWhat) {
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "throw-runtime-error");
    const Outcome run = RunHost({"--frames", "5", "--trace", file.string(), kHostilePath});
    EXPECT_EQ(run.exitCode, static_cast<int>(ExitCode::ExceptionEscaped)) << run.err;
    const Trace trace = ReadTrace(file);
    ASSERT_EQ(trace.problem, "");
    const std::vector<Json> escaped = Named(trace, "exception", "i");
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_EQ(escaped[0]["args"]["type"], "std::runtime_error");
    EXPECT_EQ(escaped[0]["args"]["what"], "the fixture gave up");
    EXPECT_EQ(escaped[0]["args"]["call"], "RunFrame");
    EXPECT_EQ(escaped[0]["args"]["frame"], 3);
}

// Text from the module goes in as the JSON report keeps it: U+FFFD for each
// byte that is not UTF-8, and every byte in hex beside it.
TEST_F(TraceRun, ModuleTextKeepsEveryByte) {
    struct Row {
        int line;
        std::string misbehave;
        std::string event;
        std::string key;
        std::string shown;
        std::string hex;  // empty: no _hex field, the text is UTF-8
    };
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    // In the first row 63 61 66 is "caf", e9 and ff are the two bytes that are not UTF-8, 20 is
    // the space between them and 0a the newline. Log keeps its newline, while the stdout and
    // stderr rows expect a line without one.
    const Row rows[] = {
        {__LINE__, "bad-utf8", "Log", "text", "caf" + bad + " " + bad + "\n", "636166e920ff0a"},
        {__LINE__, "bad-utf8", "stdout", "text", "out " + bad, "6f757420fe"},
        {__LINE__, "bad-utf8", "announce", "serial", "Hostile" + bad, "486f7374696c65ff"},
        {__LINE__, "bad-utf8", "FindTrackedDeviceDriver", "serial", "Hostile" + bad, "486f7374696c65ff"},
        {__LINE__, "printf", "stdout", "text", "{\"not\": \"the report\"}", ""},
        {__LINE__, "printf", "stdout", "text", "no newline at the end", ""},
        {__LINE__, "printf", "stderr", "text", "a line on standard error", ""},
    };
    // Runs are kept by behaviour, so the seven rows need two runs of the host. The parsed copy
    // stays valid although the second run overwrites the file.
    std::map<std::string, Trace> traces;
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << " (" << row.misbehave << ")");
        if (traces.count(row.misbehave) == 0) {
            SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", row.misbehave);
            const Outcome run = RunHost({"--frames", "3", "--trace", file.string(), kHostilePath});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            traces[row.misbehave] = ReadTrace(file);
        }
        const Trace &trace = traces[row.misbehave];
        ASSERT_EQ(trace.problem, "");
        // The key is looked up with a null default, so an event of the right name without that
        // field simply does not match.
        const std::vector<Json> found = Select(trace, [&](const Json &event) {
            return event["name"] == row.event && event["args"].value(row.key, Json()) == row.shown;
        });
        ASSERT_EQ(found.size(), 1u);
        const Json &args = found[0]["args"];
        if (row.hex.empty()) {
            // Text that is already UTF-8 loses nothing, so the hex field must be absent and not
            // merely equal to the same bytes.
            EXPECT_FALSE(args.contains(row.key + "_hex"));
        } else {
            EXPECT_EQ(args.value(row.key + "_hex", Json()), row.hex);
        }
    }
}

// A module that calls the runtime from a thread of its own must get a separate track, tid 1, named
// and sorted after the runtime's tid 0. Unpaired is meaningful here because it matches B and E
// within each thread.
TEST_F(TraceRun, ModuleThreadIsATrackOfItsOwn) {
    SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", "thread-poses");
    const Outcome run = RunHost({"--frames", "5", "--trace", file.string(), kHostilePath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Trace trace = ReadTrace(file);
    ASSERT_EQ(trace.problem, "");
    EXPECT_EQ(Unpaired(trace), "");
    const std::vector<Json> names = Select(trace, [](const Json &e) { return e["ph"] == "M" && e["name"] == "thread_name"; });
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0]["tid"], 0);
    EXPECT_EQ(names[1]["tid"], 1);
    // Only the start of the name is compared, so the host may add more after it.
    EXPECT_EQ(names[1]["args"]["name"].get<std::string>().rfind("module thread 1", 0), 0u) << names[1].dump();
    const std::vector<Json> order = Select(trace, [](const Json &e) { return e["name"] == "thread_sort_index"; });
    ASSERT_EQ(order.size(), 2u);
    EXPECT_LT(order[0]["args"]["sort_index"].get<int>(), order[1]["args"]["sort_index"].get<int>());
    EXPECT_EQ(order[0]["tid"], 0);

    const auto onThread = [&](const std::string &name, const std::string &phase, int tid) {
        return Select(trace, [&](const Json &e) { return e["name"] == name && e["ph"] == phase && e["tid"] == tid; }).size();
    };
    // Poses are split by the calling thread: 2000 on the module's own and 4 on the runtime's. A
    // pose filed under the wrong track changes both counts.
    EXPECT_EQ(onThread("TrackedDevicePoseUpdated", "i", 1), 2000u);
    EXPECT_EQ(onThread("TrackedDevicePoseUpdated", "i", 0), 4u);
    EXPECT_EQ(onThread("thread seen", "i", 1), 1u);
    // Calls from the module's thread come as a Call and a Return.
    EXPECT_EQ(onThread("TrackedDeviceAdded", "B", 1), 1u);
    EXPECT_EQ(onThread("FindTrackedDeviceDriver", "B", 1), 1u);
    EXPECT_EQ(onThread("FindTrackedDeviceDriver", "E", 1), 1u);
    EXPECT_EQ(onThread("Activate", "E", 1), 1u);
    // In the built module's run Activate is a single X slice. From this thread it is a pair, so
    // its result is read from the E.
    const std::vector<Json> activated = Select(trace, [](const Json &e) { return e["name"] == "Activate" && e["ph"] == "E"; });
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0]["args"]["init_name"], "VRInitError_None");
}

// Past the limit, one marker, then only the end, which counts what was left out.
TEST_F(TraceRun, LimitCutsTheTraceWithAMarker) {
    struct Row {
        int line;
        std::string limit;
        std::size_t mostEvents;       // before the marker
        std::uintmax_t mostBytes;     // before the marker
    };
    // UINTMAX_MAX and SIZE_MAX switch off the bound a row does not test. A plain number limits
    // events, while 8KiB limits bytes: 8 * 1024 = 8192.
    const Row rows[] = {
        {__LINE__, "100", 100, UINTMAX_MAX},
        {__LINE__, "1", 1, UINTMAX_MAX},
        {__LINE__, "8KiB", SIZE_MAX, 8192},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << " (--trace-limit " << row.limit << ")");
        const Outcome run = RunHost({"--trace", file.string(), "--trace-limit", row.limit, kModulePath});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Trace trace = ReadTrace(file);
        ASSERT_EQ(trace.problem, "");
        ASSERT_TRUE(trace.closed);
        // Makes the index size - 2 below valid: a cut trace holds at least the marker and the end.
        ASSERT_GE(trace.events.size(), 2u);
        const Json &marker = trace.events[trace.events.size() - 2];
        EXPECT_EQ(marker["name"].get<std::string>().rfind("the trace was cut at its limit", 0), 0u) << marker.dump();
        EXPECT_EQ(marker["s"], "g");
        const std::size_t before = trace.events.size() - 2;
        EXPECT_LE(before, row.mostEvents);
        std::uintmax_t bytes = 0;
        // The added 1 is the newline that getline removed. The opening bracket and the commas are
        // still in the raw lines, so this is their true size in the file.
        for (std::size_t index = 0; index < before; ++index) bytes += trace.lines[index].size() + 1;
        EXPECT_LE(bytes, row.mostBytes);
        const Json &last = trace.events.back();
        EXPECT_EQ(last["name"], "completed");
        // The default run makes some 2300 events.
        EXPECT_GT(last["args"].value("trace_left_out", 0), 2000 - static_cast<int>(before));
        // One less than the lines in the file, which also holds the marker and the end: 100 events
        // before the marker give a count of 101 in 102 lines. In an uncut trace the count and the
        // lines agree.
        EXPECT_EQ(last["args"]["trace_events"], before + 1);
    }
}

// A trace that cannot be written to is bad input, said before the module is loaded.
TEST_F(TraceRun, TraceFileThatCannotBeOpenedIsBadInputAndNothingRuns) {
    const fs::path module = folder.path / "copy" / fs::path(kHostilePath).filename();
    fs::create_directories(module.parent_path());
    // Works on a copy, because one row names the module itself as the trace file and a failing
    // host could overwrite the fixture the other tests use.
    fs::copy_file(kHostilePath, module);
    const std::uintmax_t moduleSize = fs::file_size(module);
    // The fixture module creates this file when it runs, so its absence shows that the host
    // stopped before that.
    const fs::path mark = folder.path / "mark";
    SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", mark.string());
    struct Row {
        int line;
        std::string trace;
        std::string err;  // the whole line, or its start when it ends in "("
    };
    const std::string missing = (folder.path / "no such folder" / "trace.json").string();
    // The second row gives a folder as the file. Its message is compared only up to the bracket,
    // since the system's reason in it may differ between platforms.
    const Row rows[] = {
        {__LINE__, missing, "zendrel-host: " + missing + ": cannot open the trace file (No such file or directory)\n"},
        {__LINE__, folder.path.string(), "zendrel-host: " + folder.path.string() + ": cannot open the trace file ("},
        {__LINE__, module.string(),
         "zendrel-host: " + module.string() + ": is the module's own file, which the trace would overwrite\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const Outcome run = RunHost({"--frames", "3", "--trace", row.trace, module.string()});
        EXPECT_EQ(run.exitCode, static_cast<int>(ExitCode::Usage));
        if (row.err.back() == '(') {
            EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
            // With the end of the message left open, counting newlines still makes sure that it is
            // a single line.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        } else {
            EXPECT_EQ(run.err, row.err);
        }
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(mark)) << "the module ran";
        // A host that opened the file for writing before noticing whose it is would have cut it to
        // nothing.
        EXPECT_EQ(fs::file_size(module), moduleSize);
    }
}

#if !defined(_WIN32)
// A full disk stops the trace, not the run: the report comes, then one line
// says the trace is short, and a run that went well fails for it.
TEST_F(TraceRun, TraceThatCannotBeWrittenEndsWithOneLineAfterTheRun) {
    struct Row {
        int line;
        std::string misbehave;
        ExitCode code;
        std::string before;  // what standard error says first, after the module's path
    };
    // The trace's failure decides the exit code only when the run itself went well. After a crash
    // the code stays ModuleCrashed, and the crash is still told first on standard error.
    const Row rows[] = {
        {__LINE__, "", ExitCode::Internal, ""},
        {__LINE__, "crash-in-runframe", ExitCode::ModuleCrashed, "the module crashed (SIGSEGV) in RunFrame, frame 3\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << " (" << row.misbehave << ")");
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", row.misbehave);
        // /dev/full opens like any file but refuses each write for lack of space, so the failure
        // comes during the run and not at the start.
        const Outcome run = RunHost({"--frames", "5", "--trace", "/dev/full", kHostilePath});
        EXPECT_EQ(run.exitCode, static_cast<int>(row.code));
        const std::string first = row.before.empty() ? "" : "zendrel-host: " + AsNamed(kHostilePath) + ": " + row.before;
        EXPECT_EQ(run.err, first + "zendrel-host: /dev/full: could not write the trace (No space left on device)\n");
        EXPECT_NE(run.out.find("run           "), std::string::npos) << run.out;
    }
}

// A host killed mid-run leaves what it wrote up to a few milliseconds
// before, as lines a viewer opens: while frames come, and while a call hangs
// and nothing comes.
TEST_F(TraceRun, KilledHostLeavesATraceThatStillReads) {
    struct Row {
        int line;
        std::string misbehave;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::size_t>> atLeast;  // slices by name, and how many
    };
    // At 100 frames a second 100000 frames take 1000 seconds, and the hung call has 60 seconds
    // before its timeout, so neither host should end by itself before it is killed.
    const Row rows[] = {
        {__LINE__, "", {"--frames", "100000", "--hz", "100"}, {{"RunFrame", 2}, {"Init", 1}}},
        {__LINE__, "hang-in-runframe", {"--frames", "5", "--timeout", "60"}, {{"the module's load", 1}, {"Init", 1}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << " (" << row.misbehave << ")");
        // Each row waits for a mark of its own. With one name for both, the file left by the first
        // row would end the second row's wait at once.
        const fs::path mark = folder.path / ("mark" + std::to_string(row.line));
        SetFixtureEnvironment("ZENDREL_FIXTURE_MARK", mark.string());
        SetFixtureEnvironment("ZENDREL_FIXTURE_MISBEHAVE", row.misbehave);
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"--trace", file.string(), kHostilePath});
        const Process host = Start(args, folder.path / "out", folder.path / "err");
        ASSERT_GT(host, 0);
        // Bounds the wait, so a host that never reaches the mark fails the test instead of hanging
        // it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(mark) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool reached = fs::exists(mark);
        // What came before the mark reaches the file within a few milliseconds.
        if (reached) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The host is killed and waited for before the assertion on reached. An ASSERT returns
        // from the test, and placed earlier it would leave the host running.
        kill(host, SIGKILL);
        EXPECT_EQ(Wait(host), -1);
        ASSERT_TRUE(reached);
        const Trace trace = ReadTrace(file);
        // Even the last line must be a whole event ending in its comma: the kill may cost the
        // closing bracket but must not leave half a line.
        ASSERT_EQ(trace.problem, "");
        EXPECT_FALSE(trace.closed);
        ASSERT_FALSE(trace.events.empty());
        EXPECT_EQ(trace.events.front()["s"], "g");
        for (const auto &[name, count] : row.atLeast) EXPECT_GE(Named(trace, name, "X").size(), count) << name;
    }
}
#endif

}  // namespace
