// Feeds any bytes to the host's file checks and export listings of both
// formats, as a hostile or broken module file would reach them. The input
// sits in a buffer of exactly its size, so AddressSanitizer reports any read
// past it; each answer is checked against what the host relies on, and a
// breach aborts the run so that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/module_file/byte_source.h"
#include "host/module_file/elf_image.h"
#include "host/module_file/export_names.h"
#include "host/module_file/pe_image.h"

namespace {

[[noreturn]] void Breach(const char *what, int line) {
    std::fprintf(stderr, "module_file_fuzzer: %s (line %d)\n", what, line);
    std::abort();
}
#define EXPECT_THAT(condition) \
    do {                       \
        if (!(condition)) Breach(#condition, __LINE__); \
    } while (false)

void CheckAnswer(const host::FileCheck &check) {
    EXPECT_THAT((check.problem == host::FileProblem::None) == check.detail.empty());
    // One line for standard error, whatever the bytes said.
    EXPECT_THAT(check.detail.find('\n') == std::string::npos);
    EXPECT_THAT(check.detail.size() < 256);
}

void CheckNames(const std::vector<std::string> &names) {
    EXPECT_THAT(names.size() <= host::kMostNames);
    std::size_t bytes = 0;
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string &name = names[index];
        EXPECT_THAT(!name.empty() && name.size() <= host::kMostNameLength);
        EXPECT_THAT(name.find('\0') == std::string::npos);
        EXPECT_THAT(index == 0 || names[index - 1] < name);  // sorted, no repeats
        bytes += name.size();
    }
    EXPECT_THAT(bytes <= host::kMostNameBytes + host::kMostNameLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const host::MemoryBytes bytes(data, size);
    for (const bool wide : {true, false}) {
        CheckAnswer(host::CheckElfImage(bytes, host::ElfTarget{wide, 62}));
        CheckAnswer(host::CheckPeImage(bytes, host::PeTarget{wide, 0x8664}));
    }
    // Any machine, so the checks past the machine's are reached too.
    CheckAnswer(host::CheckElfImage(bytes, host::ElfTarget{true, 0}));
    CheckAnswer(host::CheckPeImage(bytes, host::PeTarget{true, 0}));
    CheckNames(host::ElfExports(bytes));
    CheckNames(host::PeExports(bytes));
    return 0;
}
