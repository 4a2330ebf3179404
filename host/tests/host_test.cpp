// zendrel-host run as a user runs it: as a program, on the built module, on
// driver folders and on fixture modules, with its output read back. Its
// loader layer is also called directly, where a program's command line could
// not carry the name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <elf.h>
#include <unistd.h>
#endif

#include "host/common/exit_codes.h"
#include "host/module_file/module_file.h"
#include "host/platform/loaded_module.h"
#include "host/tests/host_run.h"
#include "host/tests/pseudo_terminal.h"
#include "host_test_paths.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace host_run;

// A copy of a library with a few bytes of its header replaced.
void WritePatched(const fs::path &from, const fs::path &to, std::size_t offset, const std::string &bytes) {
    // The whole source is in memory before the target is written, so from and to may be the same
    // file, as when x86.dll is patched a second time. The replaced range is as long as the new
    // bytes, so nothing after it moves. An offset past the end, as after a read that gave nothing,
    // makes replace throw std::out_of_range.
    std::string image = ReadFile(from);
    image.replace(offset, bytes.size(), bytes);
    WriteFile(to, image);
}

// Low byte first, as the patched header fields are stored: 183 (0xB7) becomes B7 00. Building from
// a brace list of two chars keeps a zero byte that a C string would end at. The value must fit in
// 16 bits, as the casts drop anything above.
std::string Le16(unsigned value) { return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)}; }

// The checks here are EXPECT, since a fatal ASSERT needs a function returning void, so a failed
// run still comes back to the caller.
Json ParseReport(const Outcome &outcome) {
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // With exceptions switched off, text that is not JSON gives a discarded value instead of a
    // throw. Callers test is_discarded() before they index into the report.
    return Json::parse(outcome.out, nullptr, false);
}

// The bit pattern tells apart doubles that a tolerance or a rounded print would call equal.
// Copying the bytes avoids reading a double through an integer pointer, which the language does
// not allow.
std::uint64_t Bits(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One run on the built module with no arguments, shared by the tests that read it.
class BuiltModule : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, so one run of 2100 frames
    // serves them all. The tests must therefore leave the report as they found it.
    static void SetUpTestSuite() { report = new Json(ParseReport(RunHost({"--json"}))); }
    static void TearDownTestSuite() {
        delete report;
        report = nullptr;
    }
    static Json *report;
};
Json *BuiltModule::report = nullptr;

TEST_F(BuiltModule, ControllerIsAnnouncedActivatedAndPosedEveryFrame) {
    const Json &r = *report;
    ASSERT_FALSE(r.is_discarded());
    // No MODULE was given on the command line, so this also pins which module the host falls back
    // to.
    EXPECT_EQ(r["module"]["path"], AsNamed(kModulePath));
    EXPECT_EQ(r["module"]["exports"], Json::array({"HmdDriverFactory"}));
    EXPECT_EQ(r["providers"]["server"]["init"]["code"], 0);
    EXPECT_EQ(r["providers"]["client"]["present"], true);
    EXPECT_EQ(r["providers"]["client"]["init"]["code"], 0);
    // JSON arrays compare element by element, so the order of the versions is checked along with
    // their names.
    EXPECT_EQ(r["interface_versions"],
              Json::array({"IVRSettings_001", "ITrackedDeviceServerDriver_004", "IVRDisplayComponent_001",
                           "IVRControllerComponent_001", "IVRCameraComponent_001", "IServerTrackedDeviceProvider_003",
                           "IClientTrackedDeviceProvider_003"}));

    // Fatal, because the lines below index element 0, which a const JSON array does not create
    // when it is missing.
    ASSERT_EQ(r["devices"].size(), 1u);
    const Json &device = r["devices"][0];
    EXPECT_EQ(device["serial"], "Zendrel");
    EXPECT_EQ(device["announced_in_frame"], 2001);
    EXPECT_EQ(device["object_id"], 1);
    EXPECT_EQ(device["class"], 2);
    EXPECT_EQ(device["activate"]["code"], 0);
    const Json &controller = device["controller"];
    EXPECT_EQ(controller["present"], true);
    EXPECT_EQ(controller["state"]["packet"], 0);
    EXPECT_EQ(controller["state"]["buttons_pressed"], 0);
    EXPECT_EQ(controller["state"]["axes"], Json::array({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}));
    EXPECT_EQ(controller["haptic_pulse"]["played"], false);

    // Activated inside the announcement, so the first pose comes in that
    // same frame and one more in each frame after it.
    ASSERT_EQ(r["poses"].size(), 1u);
    const Json &poses = r["poses"][0];
    EXPECT_EQ(poses["object_id"], 1);
    EXPECT_EQ(poses["first_frame"], 2001);
    EXPECT_EQ(poses["last_frame"], 2100);
    // Both end frames count: 2100 - 2001 + 1 = 100 updates, which with at most one in a frame
    // leaves no frame of that span without a pose.
    EXPECT_EQ(poses["updates"], 100);
    EXPECT_EQ(poses["most_in_one_frame"], 1);
    const Json &pose = poses["latest"];
    EXPECT_EQ(pose["valid"], true);
    EXPECT_EQ(pose["connected"], true);
    EXPECT_EQ(pose["will_drift_in_yaw"], false);
    EXPECT_EQ(pose["result"]["code"], 200);
    EXPECT_EQ(pose["position"], Json::array({0.0, 0.0, 0.0}));
    EXPECT_EQ(pose["rotation"], (Json{{"w", 1.0}, {"x", 0.0}, {"y", 0.0}, {"z", 0.0}}));
    // This is 0.016 held as a float and then widened, so its low 29 bits are zero. The double
    // nearest to 0.016 is 0x3F90624DD2F1A9FC and would not match; the text report shows the same
    // widened value as 0.01600000075995922.
    EXPECT_EQ(Bits(pose["time_offset"].get<double>()), 0x3F90624DE0000000u);

    // The first Init's line reaches no sink, and Cleanup comes before the
    // unload, so its line reaches none either.
    EXPECT_EQ(Texts(r["log"]), (std::vector<std::string>{"Adding virtual device\n", "FindTrackedDeviceDriver\n",
                                                          "CSampleDeviceDriver::Activate\n"}));
    for (const Json &line : r["log"]) {
        EXPECT_EQ(line["frame"], 2001);
        EXPECT_EQ(line["phase"], "frames");
    }
    EXPECT_EQ(r["unload"]["cleanup"], Json::array({"server", "client"}));
    EXPECT_EQ(r["unload"]["unloaded"], true);
    EXPECT_EQ(r["unload"]["unload_line_reached_sink"], false);
    EXPECT_EQ(r["run"]["frames_requested"], 2100);
    EXPECT_EQ(r["run"]["frames_run"], 2100);
    // No --hz was given, and an unpaced run reports its rate as JSON null, not as 0.
    EXPECT_EQ(r["run"]["hz"], nullptr);
    EXPECT_EQ(r["run"]["interrupted"], false);
}

TEST_F(BuiltModule, PropertyTableHoldsEveryAnswerWithItsErrorByName) {
    struct Row {
        // Filled from __LINE__ and printed by SCOPED_TRACE, so a failure inside the loop points at
        // the table row and not just at the shared check.
        int line;
        int id;
        const char *type;
        Json value;
        const char *error;
    };
    // Three rows of four numbers, the shape of a matrix34 answer. The report still carries a value
    // of the right type when the property has an error.
    const Json zero = Json::array({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    const Row rows[] = {
        {__LINE__, 1001, "string", "Zendrel Device", "TrackedProp_Success"},
        {__LINE__, 1002, "string", "123456", "TrackedProp_Success"},
        {__LINE__, 1003, "string", "generic_hmd", "TrackedProp_Success"},
        {__LINE__, 1004, "bool", false, "TrackedProp_Success"},
        {__LINE__, 1005, "string", "Halvorn", "TrackedProp_Success"},
        {__LINE__, 1006, "string", "cd.firmware_revision=1", "TrackedProp_Success"},
        {__LINE__, 1007, "string", "cd.hardware_revision=1", "TrackedProp_Success"},
        {__LINE__, 1017, "uint64", 1, "TrackedProp_Success"},
        {__LINE__, 1018, "uint64", 1, "TrackedProp_Success"},
        {__LINE__, 1029, "int32", 2, "TrackedProp_Success"},
        {__LINE__, 2004, "uint64", 0, "TrackedProp_ValueNotProvidedByDevice"},
        {__LINE__, 2005, "uint64", 0, "TrackedProp_ValueNotProvidedByDevice"},
        {__LINE__, 3001, "uint64", 0x300000387u, "TrackedProp_Success"},
        {__LINE__, 3002, "int32", 2, "TrackedProp_Success"},
        {__LINE__, 3003, "int32", 3, "TrackedProp_Success"},
        {__LINE__, 3004, "int32", 0, "TrackedProp_ValueNotProvidedByDevice"},
        {__LINE__, 3005, "int32", 0, "TrackedProp_ValueNotProvidedByDevice"},
        {__LINE__, 3006, "int32", 0, "TrackedProp_ValueNotProvidedByDevice"},
        {__LINE__, 1000, "string", "", "TrackedProp_ValueNotProvidedByDevice"},
        {__LINE__, 1008, "string", "", "TrackedProp_ValueNotProvidedByDevice"},
        {__LINE__, 1000, "int32", 0, "TrackedProp_UnknownProperty"},
        {__LINE__, 1000, "uint64", 0, "TrackedProp_ValueNotProvidedByDevice"},
        {__LINE__, 1000, "float", 0.0, "TrackedProp_ValueNotProvidedByDevice"},
        {__LINE__, 1000, "matrix34", zero, "TrackedProp_ValueNotProvidedByDevice"},
    };
    const Json &properties = (*report)["devices"][0]["properties"];
    // Fatal, as the loop below indexes the report by the table's length. It also catches a
    // property added to the report without a row here.
    ASSERT_EQ(properties.size(), std::size(rows));
    // Rows are matched by position and not looked up by id, because id 1000 is asked for under
    // several types and gets different errors: TrackedProp_UnknownProperty as int32,
    // TrackedProp_ValueNotProvidedByDevice as the others.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        EXPECT_EQ(properties[i]["id"], row.id);
        EXPECT_EQ(properties[i]["type"], row.type);
        EXPECT_EQ(properties[i]["value"], row.value);
        EXPECT_EQ(properties[i]["error_name"], row.error);
        if (row.value.is_string()) {
            const std::size_t text = row.value.get<std::string>().size();
            // "Zendrel Device" has 14 characters and so a size of 15. An empty answer has size 0,
            // not 1, since no terminator is counted when there is no value.
            EXPECT_EQ(properties[i]["size"], text == 0 ? 0 : text + 1) << "the size answer counts the terminator";
        }
    }
}

TEST(HostRun, FrameCountDecidesWhetherTheDeviceAppears) {
    struct Row {
        int line;
        const char *frames;
        std::size_t devices;
        int poseUpdates;
    };
    // The rows sit on both sides of the edge: 2000 frames end just before the announcement, 2001
    // include it with one pose, and 2005 give poses in frames 2001 to 2005, which is five.
    const Row rows[] = {
        {__LINE__, "0", 0, 0},
        {__LINE__, "2000", 0, 0},
        {__LINE__, "2001", 1, 1},
        {__LINE__, "2005", 1, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const Json r = ParseReport(RunHost({"--json", "--frames", row.frames, kModulePath}));
        ASSERT_FALSE(r.is_discarded());
        EXPECT_EQ(r["run"]["frames_run"], std::stoi(row.frames));
        EXPECT_EQ(r["devices"].size(), row.devices);
        // An object with no updates has no entry in the list, so the list is empty, not one entry
        // with a count of 0. That is why the next check indexes it only when poses are due.
        EXPECT_EQ(r["poses"].size(), row.poseUpdates > 0 ? 1u : 0u);
        if (row.poseUpdates > 0) {
            EXPECT_EQ(r["poses"][0]["updates"], row.poseUpdates);
        }
        // All three log lines come from the announcement and activation in frame 2001, so a run
        // that stops earlier has an empty log.
        EXPECT_EQ(r["log"].size(), row.devices == 0 ? 0u : 3u);
    }
}

TEST(HostRun, TextReportShowsTheRunForPeople) {
    // With no arguments at all the host writes its text form for the default module and frame
    // count.
    const Outcome outcome = RunHost({});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // Each fragment is searched for by itself, so their order is not checked. The last one stops
    // before the elapsed time, which differs from run to run. In the button mask, 0x387 sets bits
    // 0, 1, 2, 7, 8 and 9, and the 3 above the low 32 bits sets 32 and 33.
    for (const char *expected : {
             "exports       HmdDriverFactory\n",
             "client        IClientTrackedDeviceProvider_003: Init returned VRInitError_None\n",
             "  frame 2001  Adding virtual device\n",
             "  \"Zendrel\"  announced in frame 2001  object id 1  class 2 (TrackedDeviceClass_Controller)",
             "Prop_SupportedButtons_Uint64",
             "0x300000387 (buttons 0 1 2 7 8 9 32 33)",
             "\"Zendrel Device\" (size 15)",
             "TrackedProp_UnknownProperty",
             "haptic pulse  axis 0, 1000 us: refused\n",
             "pose of object id 1: 100 updates, frames 2001 to 2100, at most 1 in one frame\n",
             "    valid                          yes\n",
             "    time offset                    0.01600000075995922 s\n",
             "  unloaded      yes\n\n",
             "2100 of 2100 frames in ",
         }) {
        EXPECT_NE(outcome.out.find(expected), std::string::npos) << expected << "\nin:\n" << outcome.out;
    }
}

TEST(HostRun, FindsTheModuleInADriverFolderOrByPlainName) {
    const TempFolder temp;
    const fs::path platform = fs::path("bin") / kPlatformFolder;
    const std::string file = std::string("driver_zendrel") + kModuleSuffix;
    const fs::path named = temp.path / "drivers" / "zendrel" / platform / file;
    // The file keeps the name driver_zendrel in a folder named other, so a match on the folder's
    // name finds nothing and the host has to settle on the only module there.
    const fs::path other = temp.path / "drivers" / "other" / platform / file;
    fs::create_directories(named.parent_path());
    fs::create_directories(other.parent_path());
    // copy_file makes no folders and fails when the target exists, so the parents are created
    // first and each copy goes to a path of its own.
    fs::copy_file(kModulePath, named);
    fs::copy_file(kModulePath, other);
    fs::copy_file(kModulePath, temp.path / file);
    struct Row {
        int line;
        std::string argument;
        fs::path loaded;
    };
    const Row rows[] = {
        {__LINE__, (temp.path / "drivers" / "zendrel").string(), named},
        {__LINE__, (temp.path / "drivers" / "zendrel").string() + "/", named},
        {__LINE__, (temp.path / "drivers" / "other").string(), other},  // the one module there
        // A bare file name is the file in the working folder, never a library searched for.
        {__LINE__, file, temp.path / file},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        // The working folder is temp.path, which is what the bare file name in the last row is
        // resolved against. 2001 frames are the fewest that show a device, so a device in the
        // report proves that the copy really ran.
        const Json r = ParseReport(RunHost({"--json", "--frames", "2001", row.argument}, temp.path));
        ASSERT_FALSE(r.is_discarded());
        // With three identical copies on disk, the reported path is what tells which of them was
        // loaded.
        EXPECT_EQ(r["module"]["path"], row.loaded.string());
        EXPECT_EQ(r["devices"].size(), 1u);
    }
}

#if defined(_WIN32)
// A driver ships the DLLs it needs beside it, where the loader must look for
// them: they are neither beside the host nor in its working folder.
TEST(HostRun, FindsTheDllsAModuleShipsBesideIt) {
    const TempFolder temp;
    const fs::path modules = temp.path / "drivers" / "needs" / "bin" / kPlatformFolder;
    fs::create_directories(modules);
    fs::copy_file(kNeedsNeighbourPath, modules / "driver_needs.dll");
    // The neighbour keeps its own file name, since the loader looks for an imported DLL by the
    // name written in the importing module.
    fs::copy_file(kNeighbourPath, modules / fs::path(kNeighbourPath).filename());
    const Outcome outcome = RunHost({AsNamed(temp.path / "drivers" / "needs")}, temp.path);
    // This exit code comes with a factory's return code, so the module was loaded and its factory
    // called. A DLL that could not be found would have stopped the run at the load instead.
    EXPECT_EQ(outcome.exitCode, static_cast<int>(host::ExitCode::NoServerProvider)) << outcome.err;
    EXPECT_NE(outcome.err.find("(return code 4242, "), std::string::npos) << outcome.err;
}
#endif

// A module that logs after attaching, keeps its sink past Cleanup, writes at
// unload, gives no client, announces what it cannot find and poses under an
// id nobody gave it: the report says each of these as it happened.
TEST(HostRun, ReportFollowsWhatAnOddModuleReallyDid) {
    const Json r = ParseReport(RunHost({"--json", "--frames", "5", kOddModulePath}));
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["providers"]["client"]["present"], false);
    EXPECT_EQ(r["providers"]["client"]["return_code"], 105);
    // Without a client provider there is no Init result to report, so the field is null and not a
    // made-up success code.
    EXPECT_EQ(r["providers"]["client"]["init"], nullptr);

    // The entries are compared whole, frame and phase included. The line written at unload carries
    // frame 5, the last one run, because the frame number stays where the loop left it.
    const Json expectedLog = Json::array({
        {{"frame", 0}, {"phase", "init"}, {"text", "Init called\n"}},
        {{"frame", 1}, {"phase", "frames"}, {"text", "frame one\n"}},
        {{"frame", 5}, {"phase", "unload"}, {"text", "Main Called\n"}},
    });
    EXPECT_EQ(r["log"], expectedLog);
    EXPECT_EQ(r["unload"]["unload_line_reached_sink"], true);
    EXPECT_EQ(r["unload"]["cleanup"], Json::array({"server"}));

    ASSERT_EQ(r["devices"].size(), 1u);
    EXPECT_EQ(r["devices"][0]["serial"], "Ghost");
    EXPECT_EQ(r["devices"][0]["announced_in_frame"], 2);
    EXPECT_EQ(r["devices"][0]["found"], false);
    ASSERT_EQ(r["poses"].size(), 1u);
    EXPECT_EQ(r["poses"][0]["object_id"], 7);
    // Two updates with two as the most in one frame means that both came in the same frame, which
    // the built module's steady one per frame does not cover.
    EXPECT_EQ(r["poses"][0]["updates"], 2);
    EXPECT_EQ(r["poses"][0]["most_in_one_frame"], 2);
    EXPECT_EQ(r["poses"][0]["latest"]["position"], Json::array({0.0, 1.5, 0.0}));

    // The text form is a second run of its own: the JSON report does not spell out that id 7 was
    // not given by the host, so the remark is looked for here.
    const Outcome text = RunHost({"--frames", "5", kOddModulePath});
    EXPECT_NE(text.out.find("pose of object id 7 (an id the host never gave out): 2 updates"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  unload      Main Called\n"), std::string::npos) << text.out;
}

// Its teardown runs at process exit, after the host is done, and still finds
// a log to write to.
TEST(HostRun, ModuleThatStaysMappedIsReportedAndOutlivedSafely) {
    const Json r = ParseReport(RunHost({"--json", "--frames", "1", kResidentPath}));
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["unload"]["unloaded"], false);
    EXPECT_EQ(r["unload"]["still_resident"], true);
    // The module was not unmapped, so its unload line was not written while the host was still
    // collecting, and the log below holds two lines only.
    EXPECT_EQ(r["unload"]["unload_line_reached_sink"], false);
    EXPECT_EQ(Texts(r["log"]), (std::vector<std::string>{"Init called\n", "frame one\n"}));

    const Outcome text = RunHost({"--frames", "1", kResidentPath});
    // Exit code 0 matters here: a crash in the module's late teardown would end the process by a
    // signal or an exception code after the report was already written.
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("  unloaded      no (the module is still mapped)\n"), std::string::npos) << text.out;
}

#if defined(_WIN32)
// Where the fields that say what a DLL is lie in its file.
std::size_t PeOffset(const std::string &image) {
    // The offset is copied out bytewise because the string's buffer promises no alignment for a
    // DWORD. The image must hold at least a whole IMAGE_DOS_HEADER, or the copy would read past
    // its end.
    DWORD offset = 0;
    std::memcpy(&offset, image.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof offset);
    return offset;
}
// This and the two offsets below count from the PE signature, so callers add PeOffset() first.
// After the 4 signature bytes, Machine lies at 4, Characteristics at 4 + 18 = 22 and the optional
// header's Magic at 24.
constexpr std::size_t kMachineField = offsetof(IMAGE_NT_HEADERS, FileHeader) + offsetof(IMAGE_FILE_HEADER, Machine);
constexpr std::size_t kCharacteristicsField =
    offsetof(IMAGE_NT_HEADERS, FileHeader) + offsetof(IMAGE_FILE_HEADER, Characteristics);
constexpr std::size_t kMagicField = offsetof(IMAGE_NT_HEADERS, OptionalHeader) + offsetof(IMAGE_OPTIONAL_HEADER, Magic);
#else
// The host's own machine, as the patched copy must differ from it.
#if defined(__x86_64__)
#define ELF_MACHINE_OF_HOST EM_X86_64
#elif defined(__aarch64__)
#define ELF_MACHINE_OF_HOST EM_AARCH64
#else
#define ELF_MACHINE_OF_HOST EM_NONE
#endif
#endif

// Each bad input: its own exit code, nothing on standard output, and one
// line on standard error that names the path and what was wrong.
class BadInput : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so these files are made afresh in a
    // new folder each time and no test sees what another one wrote.
    void SetUp() override {
        const fs::path f = temp.path;
        WriteFile(f / "notes.txt", "not a library\n");
        WriteFile(f / (std::string("empty") + kModuleSuffix), "");
        // The length 8 is spelled out because the literal has zero bytes inside, where a plain C
        // string would end. The file is 128 bytes long, and the zero padding leaves the field for
        // the PE header's position at 0, so no PE signature is found there.
        const std::string dos = std::string("MZ\x90\0\3\0\0\0", 8) + std::string(120, '\0');
#if defined(_WIN32)
        WriteFile(f / "dos.dll", dos);
        // The literal is split after \x7f because a hex escape takes all hex digits that follow,
        // and the E of ELF is one. 7 + 57 bytes make 64, the size of a 64-bit ELF header.
        WriteFile(f / "linux.so", std::string("\x7f" "ELF\2\1\1", 7) + std::string(57, '\0'));
        const std::string image = ReadFile(kNoFactoryPath);
        const std::size_t pe = PeOffset(image);
        WritePatched(kNoFactoryPath, f / "arm64.dll", pe + kMachineField, Le16(IMAGE_FILE_MACHINE_ARM64));
        WritePatched(kNoFactoryPath, f / "x86.dll", pe + kMachineField, Le16(IMAGE_FILE_MACHINE_I386));
        // A 32-bit DLL differs in both its machine and its optional header's magic, so the copy
        // from the line above is patched again in place.
        WritePatched(f / "x86.dll", f / "x86.dll", pe + kMagicField, Le16(IMAGE_NT_OPTIONAL_HDR32_MAGIC));
        WORD characteristics = 0;
        std::memcpy(&characteristics, image.data() + pe + kCharacteristicsField, sizeof characteristics);
        // Clearing this one flag and keeping the others turns the DLL into what its header calls a
        // program, so nothing but that flag can cause the refusal.
        WritePatched(kNoFactoryPath, f / "program.exe", pe + kCharacteristicsField,
                     Le16(characteristics & ~IMAGE_FILE_DLL));
#else
        WriteFile(f / "windows.dll", dos);
        // The copy must name a machine other than the one running the tests: on x86-64 it becomes
        // EM_AARCH64, and elsewhere EM_X86_64.
        const unsigned otherMachine = EM_X86_64 == ELF_MACHINE_OF_HOST ? EM_AARCH64 : EM_X86_64;
        WritePatched(kNoFactoryPath, f / "other_machine.so", offsetof(Elf64_Ehdr, e_machine), Le16(otherMachine));
        // EI_CLASS is the index of a single byte in the ELF identification, so one char is
        // replaced. Here it says 32-bit, which is a valid class but the wrong one; the 7 below is
        // no class at all and gets a different exit code.
        WritePatched(kNoFactoryPath, f / "class32.so", EI_CLASS, std::string(1, ELFCLASS32));
        WritePatched(kNoFactoryPath, f / "class7.so", EI_CLASS, std::string(1, '\7'));
        // The e_type field alone separates a shared library from an object file or a fixed-address
        // executable, so each of these two copies differs from a loadable module in that field.
        WritePatched(kNoFactoryPath, f / "object.o", offsetof(Elf64_Ehdr, e_type), Le16(ET_REL));
        WritePatched(kNoFactoryPath, f / "program", offsetof(Elf64_Ehdr, e_type), Le16(ET_EXEC));
#endif
        // One folder has the platform folder but nothing in it, the other lacks even bin. Both
        // must end in the same message.
        fs::create_directories(f / "drivers" / "empty" / "bin" / kPlatformFolder);
        fs::create_directories(f / "drivers" / "bare");
        const fs::path two = f / "drivers" / "two" / "bin" / kPlatformFolder;
        fs::create_directories(two);
        // Neither file is named after the folder, which would be driver_two, so the host has
        // nothing to choose by and must refuse instead of taking the first one.
        fs::copy_file(kNoFactoryPath, two / (std::string("driver_a") + kModuleSuffix));
        fs::copy_file(kNoFactoryPath, two / (std::string("driver_b") + kModuleSuffix));
    }

    // A file of the fixture as the host names it.
    std::string In(const std::string &name) const { return AsNamed(temp.path / name); }

    // Destroyed with the fixture object after each test, which removes everything SetUp and the
    // test body put in it.
    TempFolder temp;
};

TEST_F(BadInput, EachGetsItsOwnExitCodeAndOneLineNamingThePath) {
    const std::string platform = std::string("bin/") + kPlatformFolder;
    const std::string suffix = kModuleSuffix;
    // One frame a day is 1/86400 = 0.00001157407 frames per second, rounded up to the limit in the
    // message. The opening quote is left unclosed so that a row can add its own bad value.
    const std::string hzWants =
        "--hz wants a plain decimal rate from 0.0000115741 (one frame a day) to 1000000 frames per second, not '";
    const std::string timeoutWants = "--timeout wants plain decimal seconds from 0.001 to 86400, not '";
    struct Row {
        int line;
        std::vector<std::string> args;
        int code;  // as published, not the host's own enum: renumbering one must fail here
        std::string message;  // the whole line after "zendrel-host: "
    };
    // The two limits with sums behind them: 2147483647 frames at about one a day are some 5.9
    // million years, far above the 100 allowed, and 10000 + 1 + 10000 characters make the pattern
    // of 20001 bytes, of which the message shows the first 60.
    std::vector<Row> rows = {
        {__LINE__, {In("missing" + suffix)}, 3, In("missing" + suffix) + ": no such file"},
        {__LINE__, {In("empty" + suffix)}, 4,
         In("empty" + suffix) + ": not a shared library: an empty file"},
        {__LINE__, {kNoFactoryPath}, 7,
         AsNamed(kNoFactoryPath) + ": exports no HmdDriverFactory, so no runtime can use it"},
        {__LINE__, {kNullServerPath}, 8,
         AsNamed(kNullServerPath) +
             ": HmdDriverFactory gave no server provider for IServerTrackedDeviceProvider_003 (return code 105, "
             "VRInitError_Init_InterfaceNotFound)"},
        {__LINE__, {kFailingInitPath}, 10,
         AsNamed(kFailingInitPath) + ": the server provider's Init failed with init error 108"},
        {__LINE__, {In("drivers/empty")}, 9,
         In("drivers/empty") + ": driver folder with no module (looked for " + platform + "/driver_*" + suffix + ")"},
        {__LINE__, {In("drivers/bare")}, 9,
         In("drivers/bare") + ": driver folder with no module (looked for " + platform + "/driver_*" + suffix + ")"},
        {__LINE__, {In("drivers/two")}, 9,
         In("drivers/two") + ": driver folder with 2 modules in " + platform + " and none named driver_two" + suffix +
             "; name the file instead"},
        // One row an option: the unit table (options_test.cpp) holds the rest of their inputs.
        {__LINE__, {"--frames", "many"}, 2,
         "--frames wants a whole number from 0 to 2147483647, not 'many' (see zendrel-host --help)"},
        // No frames, so that a rate let through by mistake ends the run at once.
        {__LINE__, {"--frames", "0", "--hz", "5Hz"}, 2, hzWants + "5Hz' (see zendrel-host --help)"},
        {__LINE__, {"--timeout", "inf"}, 2, timeoutWants + "inf' (see zendrel-host --help)"},
        {__LINE__, {"check", "--timeout=inf"}, 2, timeoutWants + "inf' (see zendrel-host check --help)"},
        // Each rate is within range, but the whole run would outlast the clock's arithmetic.
        {__LINE__, {"--hz", "0.0000115741", "--frames", "2147483647"}, 2,
         "--frames 2147483647 at --hz 0.0000115741 would take more than 100 years; ask for fewer frames or a higher "
         "rate (see zendrel-host --help)"},
        // A pattern that would recurse std::regex off the stack.
        {__LINE__, {"check", "--only", std::string(10000, '(') + "a" + std::string(10000, ')')}, 2,
         "--only wants a regular expression of at most 1000 bytes, not one of 20001 ('" + std::string(60, '(') +
             "...') (see zendrel-host check --help)"},
        {__LINE__, {"chek"}, 2, "unknown command 'chek' (commands: run, check, help)"},
        {__LINE__, {"help", "chek"}, 2, "unknown command 'chek' (commands: run, check, help)"},
        {__LINE__, {"run", kNoFactoryPath}, 7,
         AsNamed(kNoFactoryPath) + ": exports no HmdDriverFactory, so no runtime can use it"},
        {__LINE__, {"--frames"}, 2, "--frames wants a value (see zendrel-host --help)"},
        {__LINE__, {"--fast"}, 2, "unknown option --fast (see zendrel-host --help)"},
        {__LINE__, {"a.so", "b.so"}, 2, "one MODULE at most, but 2 were given (see zendrel-host --help)"},
    };
    // What counts as a foreign file depends on what the host loads: the same notes.txt is "not a
    // Windows DLL" on one platform and "not an ELF file" on the other. The /bin/ls row expects the
    // path with links resolved, as /bin is itself a link on many systems.
    const std::vector<Row> platformRows = {
#if defined(_WIN32)
        {__LINE__, {In("notes.txt")}, 4, In("notes.txt") + ": not a shared library: not a Windows DLL"},
        {__LINE__, {In("dos.dll")}, 4,
         In("dos.dll") + ": not a shared library: no PE header after the MZ header"},
        {__LINE__, {In("program.exe")}, 4,
         In("program.exe") + ": not a shared library: a Windows program, not a DLL"},
        {__LINE__, {In("arm64.dll")}, 5,
         In("arm64.dll") + ": wrong architecture: built for ARM64; this host is x86-64"},
        {__LINE__, {In("x86.dll")}, 5,
         In("x86.dll") + ": wrong architecture: a 32-bit Windows module; this host is 64-bit"},
        {__LINE__, {In("linux.so")}, 5,
         In("linux.so") + ": wrong architecture: an ELF file; this host loads Windows DLLs"},
#else
        {__LINE__, {In("notes.txt")}, 4, In("notes.txt") + ": not a shared library: not an ELF file"},
        {__LINE__, {In("object.o")}, 4,
         In("object.o") + ": not a shared library: an ELF relocatable object (not linked), not a shared library"},
        {__LINE__, {In("program")}, 4,
         In("program") + ": not a shared library: an ELF executable, not a shared library"},
        {__LINE__, {In("other_machine.so")}, 5,
         In("other_machine.so") + ": wrong architecture: built for " +
             (ELF_MACHINE_OF_HOST == EM_X86_64 ? "AArch64; this host is x86-64" : "x86-64; this host is AArch64")},
        {__LINE__, {In("class32.so")}, 5,
         In("class32.so") + ": wrong architecture: a 32-bit ELF file; this host is 64-bit"},
        {__LINE__, {In("windows.dll")}, 5,
         In("windows.dll") + ": wrong architecture: a Windows module; this host loads ELF shared objects"},
        {__LINE__, {In("class7.so")}, 4,
         In("class7.so") + ": not a shared library: not a valid ELF file (class byte 7, neither 32- nor 64-bit)"},
        {__LINE__, {"/bin/ls"}, 4,
         fs::canonical("/bin/ls").string() + ": not a shared library: a position-independent executable, not a "
                                            "shared library"},
#endif
    };
    rows.insert(rows.end(), platformRows.begin(), platformRows.end());
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const Outcome outcome = RunHost(row.args);
        EXPECT_EQ(outcome.exitCode, row.code) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        // The whole of standard error is compared, not searched, so a second line or a stray
        // warning fails the row too.
        EXPECT_EQ(outcome.err, "zendrel-host: " + row.message + "\n");
    }
}

// An interrupted copy: the file checks refuse it before the loader maps
// bytes that are not there (a SIGBUS in the host, once).
TEST_F(BadInput, TruncatedModuleIsRefusedBeforeAnyLoad) {
    const std::string image = ReadFile(kModulePath);
    // Three cuts at different depths of the file, so that the refusal does not hang on one
    // particular header being incomplete.
    for (const std::size_t size : {std::size_t{1000}, std::size_t{4096}, std::size_t{12288}}) {
        SCOPED_TRACE(testing::Message() << "cut at " << size << " of " << image.size() << " bytes");
        // The cut must be shorter than the module, or substr would give back the complete file and
        // the host would rightly accept it.
        ASSERT_LT(size, image.size());
        const std::string name = "cut_" + std::to_string(size) + kModuleSuffix;
        WriteFile(temp.path / name, image.substr(0, size));
        const Outcome outcome = RunHost({In(name)});
        EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        const std::string start = "zendrel-host: " + In(name) + ": not a shared library: truncated: ";
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        // The words after "truncated: " are left open, as they depend on where the cut fell.
        EXPECT_EQ(outcome.err.rfind(start, 0), 0u) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
    }
}

TEST_F(BadInput, LoaderRefusalCarriesTheLoadersOwnWords) {
    // The file passes the host's own checks, which would have given 4 or 5, and fails in the
    // system loader, so its code 6 shows which stage refused it.
    const Outcome outcome = RunHost({kRefusedPath});
    EXPECT_EQ(outcome.exitCode, 6);
    EXPECT_EQ(outcome.out, "");
    const std::string start = "zendrel-host: " + AsNamed(kRefusedPath) + ": the loader refused it: ";
    EXPECT_EQ(outcome.err.rfind(start, 0), 0u) << outcome.err;
#if defined(_WIN32)
    const char *words = "error 1114";  // its entry point failed the load
#else
    // The loader's message names the symbol it could not resolve, so finding it shows that the
    // text was passed on and not replaced by the host's own.
    const char *words = "ZendrelFixtureMissing";
#endif
    EXPECT_NE(outcome.err.find(words), std::string::npos) << outcome.err;
    // The loader's own text must not bring further line breaks into the output, since an error is
    // one line.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
}

// Windows takes an accented name only through its wide calls; what the
// command line can carry there depends on the code page, so the loader
// layer is given the name directly.
TEST(ModuleLoader, TakesAModuleByANameOutsideAscii) {
    const TempFolder temp;
    // u8path says that the bytes are UTF-8. A path built straight from the narrow string would be
    // read in the code page on Windows and name another folder.
    const fs::path file = temp.path / fs::u8path("J\xc3\xb6rg") / (std::string("driver_zendrel") + kModuleSuffix);
    fs::create_directories(file.parent_path());
    fs::copy_file(kModulePath, file);
    // The same name goes to each call below as UTF-8, so the file check, the export list, the load
    // and the residency query all have to handle it.
    const std::string name = file.u8string();

    const host::FileCheck check = host::CheckModuleFile(name);
    EXPECT_EQ(check.problem, host::FileProblem::None) << check.detail;
    EXPECT_EQ(host::ListExports(name), std::vector<std::string>{"HmdDriverFactory"});
    std::string error;
    host::LoadedModule module = host::LoadedModule::Open(name, error);
    // Fatal, since the symbol lookup and the close below need an open module.
    ASSERT_TRUE(module) << error;
    EXPECT_NE(module.Symbol("HmdDriverFactory"), nullptr);
    // The positive answer while the module is open gives the negative one after Close its worth: a
    // query that failed on this name would say false both times.
    EXPECT_TRUE(host::LoadedModule::IsResident(name));
    EXPECT_TRUE(module.Close());
    EXPECT_FALSE(host::LoadedModule::IsResident(name));
}

TEST(HostHelp, ListsEveryExitCode) {
    const Outcome outcome = RunHost({"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_NE(outcome.out.find("Usage: zendrel-host [run] [options] [MODULE]"), std::string::npos);
    EXPECT_NE(outcome.out.find(kModulePath), std::string::npos) << "names the default module";
    for (const host::ExitCodeInfo &info : host::kExitCodes) {
        // "  <code>  <meaning>" on a line of its own.
        const std::size_t meaning = outcome.out.find(std::string(info.meaning) + "\n");
        // Fatal, because the search back for the line's start needs a real position. The newline
        // added to the meaning requires it to end its line.
        ASSERT_NE(meaning, std::string::npos) << info.meaning;
        // Stepping one past the previous newline gives the first character of the line; the code
        // is then the first word read from there.
        const std::size_t start = outcome.out.rfind('\n', meaning) + 1;
        std::istringstream words(outcome.out.substr(start, meaning - start));
        int code = -1;
        words >> code;
        EXPECT_EQ(code, static_cast<int>(info.code)) << info.meaning;
    }
}

// The table of "  <code>  <meaning>" lines after "Exit codes:" in --help.
std::map<int, std::string> HelpExitCodes(const std::string &help) {
    std::map<int, std::string> codes;
    // The + 1 steps over the newline before the heading. If the heading is missing, npos + 1 wraps
    // to 0 and the help is read from its top.
    std::istringstream lines(help.substr(help.find("\nExit codes:\n") + 1));
    std::string line;
    std::getline(lines, line);
    // The table ends at the first blank line. The heading was consumed by the getline before the
    // loop, so it is not taken for an entry.
    while (std::getline(lines, line) && !line.empty()) {
        std::istringstream words(line);
        int code = -1;
        words >> code;
        std::string meaning;
        // std::ws drops the padding after the number, and getline then takes the rest of the line
        // with its inner spaces.
        std::getline(words >> std::ws, meaning);
        codes[code] = meaning;
    }
    return codes;
}

// The "| <code> | <meaning> |" rows of the README's exit code table.
std::map<int, std::string> ReadmeExitCodes(const std::string &readme) {
    std::map<int, std::string> codes;
    // Matches a heading of any level, as "## Exit codes" contains this text too. Without one the
    // map comes back empty, and the caller's check on its size reports that.
    const std::size_t heading = readme.find("# Exit codes\n");
    if (heading == std::string::npos) return codes;
    std::istringstream lines(readme.substr(heading));
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        if (line.rfind("| code |", 0) == 0) {
            inTable = true;
            continue;
        }
        // Passes over prose between the heading and the table, and over the dashes below the
        // column names.
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        // The first line that is not a row ends the table, so later tables in the README are not
        // mixed in.
        if (line.rfind("| ", 0) != 0) break;
        const std::size_t bar = line.find(" | ", 2);
        // For "| 3 | no such file |", 20 characters long, bar is 3: the code is the one character
        // at 2, and the meaning starts at 6 and is 20 - 3 - 5 = 12 long, which leaves off the
        // closing " |". A first column that is no number makes stoi throw.
        codes[std::stoi(line.substr(2, bar - 2))] = line.substr(bar + 3, line.size() - bar - 5);
    }
    return codes;
}

// A meaning as both tables must agree on: the README may mark names as code
// and add examples in parentheses.
std::string Essence(const std::string &meaning) {
    std::string out;
    int depth = 0;
    // The depth rises before the test and falls after it, so both parentheses are dropped with
    // what they enclose, nested ones included. A closing one without an opening one stays in the
    // text and does not push the depth below 0.
    for (const char c : meaning) {
        if (c == '(') ++depth;
        if (depth == 0 && c != '`') out += c;
        if (c == ')' && depth > 0) --depth;
    }
    std::string words;
    std::istringstream split(out);
    // Rejoins the words with single spaces and none before a semicolon, where a removed
    // parenthesis leaves a gap: "`a` failed (like b); stop" becomes "a failed ; stop" and then "a
    // failed; stop".
    for (std::string word; split >> word;) words += (words.empty() || word[0] == ';' ? "" : " ") + word;
    return words;
}

TEST(HostHelp, ExitCodesAreThoseTheReadmePublishes) {
    const Outcome help = RunHost({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::map<int, std::string> host = HelpExitCodes(help.out);
    const std::map<int, std::string> readme = ReadmeExitCodes(ReadFile(kReadmePath));
    // Guards the README parser itself: with few or no rows read, the loop below would check next
    // to nothing, so the test stops here and says why.
    ASSERT_GE(readme.size(), 11u) << "no exit code table read from " << kReadmePath;
    for (const auto &[code, meaning] : readme) {
        SCOPED_TRACE(testing::Message() << "README code " << code << ": " << meaning);
        const auto found = host.find(code);
        ASSERT_NE(found, host.end()) << "--help has no code " << code;
        EXPECT_EQ(Essence(found->second), Essence(meaning));
    }
    // The loop above finds codes that --help lacks; this one goes the other way and finds codes
    // that the README lacks.
    for (const auto &[code, meaning] : host) EXPECT_EQ(readme.count(code), 1u) << "README lacks " << code << ": " << meaning;
}

// Every command listed with its line, and a command's help the same however
// it is asked for.
TEST(HostHelp, ListsEveryCommandAndEachCommandsHelpIsOneText) {
    const Outcome help = RunHost({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    // The search for the command names starts at this heading, so a name in the usage line above
    // it does not count.
    const std::size_t list = help.out.find("\nCommands:\n");
    ASSERT_NE(list, std::string::npos) << help.out;
    for (const char *command : {"run", "check", "help"}) {
        EXPECT_NE(help.out.find(std::string("\n  ") + command + "  ", list), std::string::npos) << command;
    }
    // Help for the run command is the general help, as run is also what the host does when no
    // command is named.
    const std::vector<std::vector<std::string>> sameAsHelp = {{"help"}, {"help", "run"}, {"run", "--help"}, {"-h"}};
    for (const auto &args : sameAsHelp) {
        const Outcome other = RunHost(args);
        EXPECT_EQ(other.exitCode, 0) << args.back();
        EXPECT_EQ(other.out, help.out) << args.back();
    }
    const Outcome check = RunHost({"check", "--help"});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.out.rfind("Usage: zendrel-host check [options] MODULE\n", 0), 0u) << check.out;
    const Outcome helpCheck = RunHost({"help", "check"});
    EXPECT_EQ(helpCheck.exitCode, 0);
    EXPECT_EQ(helpCheck.out, check.out);
    EXPECT_EQ(helpCheck.err, "");
}

TEST(HostHelp, VersionIsTheProjectsOnBothCommands) {
    // Two string literals joined by the compiler, so ZENDREL_PROJECT_VERSION must be a quoted
    // string.
    const std::string line = "zendrel-host " ZENDREL_PROJECT_VERSION;
    std::string first;
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--version"}, {"check", "--version"}}) {
        const Outcome outcome = RunHost(args);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        // The version, then what git says of a checkout: "+<commit>[-dirty]".
        EXPECT_EQ(outcome.out.rfind(line, 0), 0u) << outcome.out;
        // The min keeps substr from throwing when the output is shorter than expected, so a wrong
        // version ends in failed checks and not in an exception.
        const std::string rest = outcome.out.substr(std::min(line.size(), outcome.out.size()));
        // Either nothing follows the version, or a plus sign with at least one character, and the
        // first newline is the last byte. "+1a2b3c4-dirty\n" passes; "+\n" with its size of 2 does
        // not, nor does a longer version such as ".1\n".
        EXPECT_TRUE(rest == "\n" || (rest.size() > 2 && rest[0] == '+' && rest.find('\n') == rest.size() - 1)) << rest;
        if (first.empty()) first = outcome.out;
        EXPECT_EQ(outcome.out, first);
    }
}

#if !defined(_WIN32)
// A help that could not be written is not a success.
TEST(HostHelp, FailedWriteEndsWithOneAndALine) {
    const TempFolder files;
    // /dev/full can be opened for writing, but each write to it fails as if the disk were full.
    // Start is called directly because RunHost picks the output file itself.
    const Process process = Start({"--help"}, "/dev/full", files.path / "err");
    EXPECT_EQ(Wait(process), 1);
    EXPECT_EQ(ReadOutput(files.path / "err"), "zendrel-host: could not write the help\n");
}
#endif

TEST(HostPacing, RedirectedOutputCarriesNoProgress) {
    const Outcome outcome = RunHost({"--json", "--hz", "2000", "--frames", "100"});
    // The check for missing progress is inside ParseReport, which expects standard error to be
    // empty.
    const Json r = ParseReport(outcome);
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["run"]["hz"], 2000.0);
    EXPECT_EQ(r["run"]["frames_run"], 100);
    // Only a lower bound, 1 ms below the nominal 50 ms: a busy machine may take longer, but a run
    // that finished much sooner was not paced.
    EXPECT_GE(r["run"]["seconds"].get<double>(), 0.049) << "100 frames at 2000 per second take 50 ms";
}

#if !defined(_WIN32)
// Each redraw of the progress line: the text between its carriage return and
// the erase that ends it.
std::vector<std::string> Redraws(const std::string &shown) {
    std::vector<std::string> redraws;
    // The search goes on from the character after the last carriage return. The final erase, a
    // return directly followed by the escape, therefore adds an empty string as the last redraw.
    for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
        const std::size_t end = shown.find("\x1b[K", at);
        // A redraw whose erase has not arrived is incomplete and is left out.
        if (end == std::string::npos) break;
        redraws.push_back(shown.substr(at + 1, end - at - 1));
    }
    return redraws;
}

// On a terminal the paced run shows its progress on one line, erases it at
// the end, and an interrupt still ends with cleanup, unload and a report.
TEST(HostPacing, TerminalShowsProgressAndInterruptStillReports) {
    PseudoTerminal terminal(120);
    ASSERT_FALSE(terminal.side.empty()) << terminal.failure;
    const TempFolder files;
    // A million frames at 2000 per second take 500 seconds, so the run cannot reach its end before
    // the interrupt does.
    const pid_t pid = Start({"--json", "--hz", "2000", "--frames", "1000000"}, files.path / "out",
                            files.path / "err", {}, terminal.side);
    // This must come before any kill: a failed fork gives -1, and kill(-1) would signal every
    // process the user may signal.
    ASSERT_GT(pid, 0);

    bool interrupted = false;
    const std::string shown = terminal.ReadUntilClosed([&](const std::string &sofar) {
        // The callback is given the text so far, in which the device stays once shown, so the flag
        // keeps the signal to a single one. The device is due in frame 2001, about one second into
        // the run.
        if (!interrupted && sofar.find("device: \"Zendrel\" (object id 1)") != std::string::npos) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    });
    // If the device did not show, nothing has told the host to stop. Killing it keeps Wait from
    // blocking, and waiting before the assertions leaves no child behind when one of them ends the
    // test.
    if (!interrupted) kill(pid, SIGKILL);
    const int exitCode = Wait(pid);

    ASSERT_TRUE(interrupted) << "no device shown in:\n" << shown;
    // 128 + 2, the shell's convention for SIGINT. The host must have exited with it by itself,
    // since Wait returns -1 for a process that the signal killed.
    EXPECT_EQ(exitCode, 130);
    EXPECT_NE(shown.find("\rframe 1/1000000  "), std::string::npos) << shown;
    EXPECT_NE(shown.find("s left  device: none yet\x1b[K"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "one line, redrawn in place";
    // Keeps size() - 4 below from wrapping around. The four bytes are the carriage return, the
    // escape character, the bracket and the K.
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << "erased at the end";

    const Json r = Json::parse(ReadFile(files.path / "out"), nullptr, false);
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["run"]["interrupted"], true);
    // The signal was sent after the device was shown, so frame 2001 had been run; the upper bound
    // shows that the run was really cut short.
    EXPECT_GE(r["run"]["frames_run"].get<int>(), 2001);
    EXPECT_LT(r["run"]["frames_run"].get<int>(), 1000000);
    EXPECT_EQ(r["devices"].size(), 1u);
    EXPECT_EQ(r["unload"]["unloaded"], true);
}

// Narrower than the line: each redraw is cut to fit one row, with the last
// column left free, or the terminal would wrap and leave a row behind each time.
TEST(HostPacing, ProgressLineIsCutToANarrowTerminal) {
    PseudoTerminal terminal(40);
    ASSERT_FALSE(terminal.side.empty()) << terminal.failure;
    const TempFolder files;
    const pid_t pid = Start({"--hz", "1000", "--frames", "300"}, files.path / "out", files.path / "err", {},
                            terminal.side);
    ASSERT_GT(pid, 0);
    // The terminal is read to its end before Wait, as a host blocked on a full terminal buffer
    // would not exit. No action is needed on the text, so the callback is empty.
    const std::string shown = terminal.ReadUntilClosed([](const std::string &) {});
    EXPECT_EQ(Wait(pid), 0);

    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    const std::vector<std::string> redraws = Redraws(shown);
    ASSERT_GE(redraws.size(), 2u) << shown;
    // 36 characters of the line and three dots make 39, one less than the 40 columns. 300 frames
    // at 1000 per second give the 0.3 s left.
    EXPECT_EQ(redraws.front(), "frame 1/300  0.3 s left  device: non...") << "cut, not wrapped";
    for (const std::string &redraw : redraws) EXPECT_LE(redraw.size(), 39u) << redraw;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << "erased at the end";
}

// A terminal that names no type, or calls itself dumb, gets no escapes.
TEST(HostPacing, ProgressLineNeedsATerminalThatTakesEscapes) {
    struct Row {
        int line;
        // An empty optional makes Start unset TERM, which is a different case from setting it to
        // an empty string; both have to silence the progress line.
        std::optional<std::string> term;
        bool shows;
    };
    const Row rows[] = {
        {__LINE__, std::string("xterm"), true},
        {__LINE__, std::string("dumb"), false},
        {__LINE__, std::string(""), false},
        {__LINE__, std::nullopt, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        PseudoTerminal terminal(80);
        ASSERT_FALSE(terminal.side.empty()) << terminal.failure;
        const TempFolder files;
        const pid_t pid = Start({"--hz", "1000", "--frames", "50"}, files.path / "out", files.path / "err", {},
                                terminal.side, row.term);
        ASSERT_GT(pid, 0);
        const std::string shown = terminal.ReadUntilClosed([](const std::string &) {});
        EXPECT_EQ(Wait(pid), 0);
        if (row.shows) {
            // The last frame has to be drawn even if the run ends between two redraws. 50 frames
            // are too few for the device, so it reads "none yet".
            EXPECT_NE(shown.find("\rframe 50/50  0.0 s left  device: none yet\x1b[K"), std::string::npos) << shown;
        } else {
            // Nothing at all may be written, not even the closing erase, which is an escape as
            // well.
            EXPECT_EQ(shown, "");
        }
    }
}

#endif

}  // namespace
