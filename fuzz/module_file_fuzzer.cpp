// Feeds any bytes to the host's file checks, export listings and library
// lists of both formats, as a hostile or broken module file would reach them. The input
// sits in a buffer of exactly its size, so AddressSanitizer reports any read
// past it; each answer is checked against what the host relies on, and a
// breach aborts the run so that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/abort_unless.h"
#include "host/module_file/byte_source.h"
#include "host/module_file/elf_image.h"
#include "host/module_file/image_reading.h"
#include "host/module_file/pe_image.h"

namespace {

void CheckAnswer(const host::FileCheck &check) {
    ABORT_UNLESS((check.problem == host::FileProblem::None) == check.detail.empty());
    // One line for standard error, whatever the bytes said.
    ABORT_UNLESS(check.detail.find('\n') == std::string::npos);
    ABORT_UNLESS(check.detail.size() < 256);
}

void CheckNames(const std::vector<std::string> &names) {
    ABORT_UNLESS(names.size() <= host::image::kMostNames);
    std::size_t bytes = 0;
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string &name = names[index];
        ABORT_UNLESS(!name.empty() && name.size() <= host::image::kMostNameLength);
        ABORT_UNLESS(name.find('\0') == std::string::npos);
        ABORT_UNLESS(index == 0 || names[index - 1] < name);  // sorted, no repeats
        bytes += name.size();
    }
    ABORT_UNLESS(bytes <= host::image::kMostNameBytes + host::image::kMostNameLength);
}

void CheckSearchPath(const std::optional<std::string> &path) {
    ABORT_UNLESS(!path || (path->size() <= host::image::kMostNameLength && path->find('\0') == std::string::npos));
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
    CheckNames(host::PeImports(bytes));
    const host::LibraryNeeds needs = host::ElfNeeded(bytes);
    CheckNames(needs.needed);
    CheckSearchPath(needs.runPath);
    CheckSearchPath(needs.rPath);
    return 0;
}
