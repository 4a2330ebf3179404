// The hardening of the built module, read from the file with readelf: what
// the runtime's process maps is what is checked, whatever flags the build
// meant to pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"

namespace {

using Names = std::set<std::string>;

std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<std::string> ReadElf(const char *options) {
    const std::string command = std::string("'") + kReadelf + "' -W " + options + " '" + kModulePath + "'";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> lines;
    if (pipe == nullptr) return lines;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) lines.emplace_back(line);
    return lines;
}

// What the checks need from the file, read once for all of them.
struct ElfFacts {
    std::string type;                // ELF header: DYN for a shared object
    std::string stackFlags;          // GNU_STACK segment, e.g. "RW"; empty when there is none
    bool relroSegment = false;       // GNU_RELRO segment
    bool bindNow = false;            // BIND_NOW in FLAGS, or NOW in FLAGS_1
    bool textRelocations = false;    // a TEXTREL tag, or TEXTREL in FLAGS
    std::vector<std::string> needed; // NEEDED libraries
    Names defined;                   // global and weak symbols the module defines
    Names undefined;                 // symbols it takes from other libraries
};

ElfFacts Read() {
    ElfFacts facts;
    for (const std::string &line : ReadElf("-h")) {
        const std::vector<std::string> words = Words(line);
        if (words.size() >= 2 && words[0] == "Type:") facts.type = words[1];
    }
    for (const std::string &line : ReadElf("-l")) {
        const std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        if (words[0] == "GNU_RELRO") facts.relroSegment = true;
        // Type, offset, four addresses and sizes, the flags (letters, maybe
        // split by blanks), and the alignment last.
        if (words[0] == "GNU_STACK" && words.size() >= 8) {
            for (std::size_t i = 6; i + 1 < words.size(); ++i) facts.stackFlags += words[i];
        }
    }
    for (const std::string &line : ReadElf("-d")) {
        const auto has = [&line](const char *text) { return line.find(text) != std::string::npos; };
        if (has("(NEEDED)")) {
            const std::size_t open = line.find('[');
            const std::size_t close = line.find(']', open);
            if (open != std::string::npos && close != std::string::npos) {
                facts.needed.push_back(line.substr(open + 1, close - open - 1));
            }
        }
        if ((has("(FLAGS)") && has("BIND_NOW")) || (has("(FLAGS_1)") && has(" NOW")) || has("(BIND_NOW)")) {
            facts.bindNow = true;
        }
        if (has("(TEXTREL)") || (has("(FLAGS)") && has("TEXTREL"))) facts.textRelocations = true;
    }
    for (const std::string &line : ReadElf("--dyn-syms")) {
        // Num: Value Size Type Bind Vis Ndx Name[@version] [(version index)]
        const std::vector<std::string> words = Words(line);
        if (words.size() < 8 || words[0].back() != ':' || words[0] == "Num:") continue;
        const std::string &bind = words[4];
        const std::string &ndx = words[6];
        const std::string name = words[7].substr(0, words[7].find('@'));
        if (name.empty()) continue;
        if (ndx == "UND") {
            facts.undefined.insert(name);
        } else if (bind == "GLOBAL" || bind == "WEAK" || bind == "UNIQUE") {
            facts.defined.insert(name);
        }
    }
    return facts;
}

class BuiltModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() { facts = Read(); }
    void SetUp() override { ASSERT_FALSE(facts.type.empty()) << kReadelf << " could not read " << kModulePath; }
    static ElfFacts facts;
};
ElfFacts BuiltModule::facts;

TEST_F(BuiltModule, IsPositionIndependentWithoutTextRelocations) {
    EXPECT_EQ(facts.type, "DYN");
    EXPECT_FALSE(facts.textRelocations) << "code pages would stay writable after load";
}

TEST_F(BuiltModule, RelocationsAreResolvedAtLoadAndThenReadOnly) {
    EXPECT_TRUE(facts.relroSegment) << "no GNU_RELRO segment: link with -z relro";
    EXPECT_TRUE(facts.bindNow) << "lazy binding leaves the GOT writable: link with -z now";
}

TEST_F(BuiltModule, StackIsNotExecutable) {
    ASSERT_FALSE(facts.stackFlags.empty()) << "no GNU_STACK segment: the loader would assume an executable stack";
    EXPECT_EQ(facts.stackFlags.find('E'), std::string::npos) << "stack flags " << facts.stackFlags;
}

TEST_F(BuiltModule, StackBuffersAreGuarded) {
    // The log's message buffer alone makes -fstack-protector-strong guard a frame.
    EXPECT_EQ(facts.undefined.count("__stack_chk_fail"), 1u) << "built without -fstack-protector-strong";
}

TEST_F(BuiltModule, LibraryCallsAreCheckedInOptimisedBuilds) {
    if (!kOptimised) GTEST_SKIP() << "_FORTIFY_SOURCE needs an optimised build";
    Names checked;
    for (const std::string &name : facts.undefined) {
        if (name.size() > 6 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 4, 4, "_chk") == 0 &&
            name != "__stack_chk_fail") {
            checked.insert(name);
        }
    }
    // The log's bounded formatting into its own buffer is one such call.
    EXPECT_FALSE(checked.empty()) << "built without _FORTIFY_SOURCE";
}

TEST_F(BuiltModule, ExportsTheFactoryAlone) {
    EXPECT_EQ(facts.defined, (Names{"HmdDriverFactory"}));
}

TEST_F(BuiltModule, NeedsNothingBeyondTheCAndCxxRuntime) {
    ASSERT_FALSE(facts.needed.empty());
    for (const std::string &library : facts.needed) {
        bool allowed = false;
        for (const char *runtime : {"libc.so.", "libm.so.", "libstdc++.so.", "libgcc_s.so.", "ld-linux"}) {
            allowed = allowed || library.compare(0, std::string(runtime).size(), runtime) == 0;
        }
        EXPECT_TRUE(allowed) << library;
    }
}

}  // namespace
