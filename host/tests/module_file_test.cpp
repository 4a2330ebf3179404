// The host's file checks and export listing, fed real modules cut short or
// with a field changed, and the module locator on the file system. Both
// parsers run on every platform: the platform's own format on the built
// module, the other one on a small committed sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/module_file/byte_source.h"
#include "host/module_file/elf_image.h"
#include "host/module_file/file_bytes.h"
#include "host/platform/file_identity.h"
#include "host/module_file/libraries.h"
#include "host/module_file/module_file.h"
#include "host/module_file/pe_image.h"
#include "host/module_file/module_locator.h"
#include "host/platform/loaded_module.h"
#include "host/tests/host_run.h"
#include "host_test_paths.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;
using host::FileProblem;
using host_run::ReadFile;
using host_run::TempFolder;
using host_run::WriteFile;

const fs::path kSamples = ZENDREL_MODULE_SAMPLES;

// 64-bit little-endian targets of either format, whatever this host is.
const host::ElfTarget kElfX64{true, 62};
const host::PeTarget kPeX64{true, 0x8664};

std::uint64_t Get(const Bytes &image, std::size_t offset, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t index = size; index-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(image.at(offset + index));
    }
    return value;
}

Bytes Put(Bytes image, std::size_t offset, std::uint64_t value, std::size_t size) {
    for (std::size_t index = 0; index < size; ++index) image.at(offset + index) = static_cast<char>(value >> (8 * index));
    return image;
}

// The first length bytes of image, or all of it.
host::MemoryBytes Prefix(const Bytes &image, std::size_t length = SIZE_MAX) {
    return host::MemoryBytes(image.data(), std::min(length, image.size()));
}
host::FileCheck CheckElf(const Bytes &image, std::size_t length = SIZE_MAX) {
    return host::CheckElfImage(Prefix(image, length), kElfX64);
}
host::FileCheck CheckPe(const Bytes &image, std::size_t length = SIZE_MAX) {
    return host::CheckPeImage(Prefix(image, length), kPeX64);
}
std::vector<std::string> ElfNames(const Bytes &image, std::size_t length = SIZE_MAX) {
    return host::ElfExports(Prefix(image, length));
}
std::vector<std::string> PeNames(const Bytes &image, std::size_t length = SIZE_MAX) {
    return host::PeExports(Prefix(image, length));
}

const std::vector<std::string> kFactoryOnly{"HmdDriverFactory"};

// Field offsets of a 64-bit ELF file, read here by hand so that the test
// does not lean on the parser it checks.
constexpr std::size_t kElfType = 16, kElfMachine = 18, kElfPhoff = 32, kElfShoff = 40, kElfPhentsize = 54,
                      kElfPhnum = 56, kElfShentsize = 58, kElfShnum = 60;

struct ElfSegment {
    std::uint32_t type;
    std::uint64_t offset, fileSize;
};

std::vector<ElfSegment> ElfSegments(const Bytes &image) {
    std::vector<ElfSegment> segments;
    const std::uint64_t table = Get(image, kElfPhoff, 8);
    for (std::uint64_t index = 0; index < Get(image, kElfPhnum, 2); ++index) {
        const std::size_t at = table + index * 56;
        segments.push_back({static_cast<std::uint32_t>(Get(image, at, 4)), Get(image, at + 8, 8), Get(image, at + 32, 8)});
    }
    return segments;
}

// Where the loader's bytes end: the end of the last loadable segment or of the dynamic section.
std::uint64_t ElfNeeded(const Bytes &image) {
    std::uint64_t end = 0;
    for (const ElfSegment &segment : ElfSegments(image)) {
        if (segment.type == 1 || segment.type == 2) end = std::max(end, segment.offset + segment.fileSize);
    }
    return end;
}

// The same for a PE file: headers, then each section's bytes.
std::size_t PeStart(const Bytes &image) { return Get(image, 60, 4); }
std::size_t PeSectionTable(const Bytes &image) { return PeStart(image) + 24 + Get(image, PeStart(image) + 20, 2); }
std::uint64_t PeNeeded(const Bytes &image) {
    std::uint64_t end = PeSectionTable(image) + 40 * Get(image, PeStart(image) + 6, 2);
    for (std::uint64_t index = 0; index < Get(image, PeStart(image) + 6, 2); ++index) {
        const std::size_t at = PeSectionTable(image) + index * 40;
        if (Get(image, at + 16, 4) > 0) end = std::max(end, Get(image, at + 20, 4) + Get(image, at + 16, 4));
    }
    return end;
}

// The built module in this platform's format, a committed one in the other.
#if defined(_WIN32)
Bytes ElfModule() { return ReadFile(kSamples / "elf-gnu-hash.so"); }
Bytes PeModule() { return ReadFile(kModulePath); }
#else
Bytes ElfModule() { return ReadFile(kModulePath); }
Bytes PeModule() { return ReadFile(kSamples / "pe-module.dll"); }
#endif

// The file is read through a window of its own; every read, in any order and
// across the window's edges, must give the file's bytes or fail as the buffer would.
TEST(FileBytes, ReadsGiveTheFilesOwnBytesAcrossItsWindow) {
    const TempFolder temp;
    const fs::path file = temp.path / "pattern.bin";
    Bytes pattern(40000, '\0');
    for (std::size_t index = 0; index < pattern.size(); ++index) pattern[index] = static_cast<char>(index * 7 + index / 251 + 1);
    WriteFile(file, pattern);
    const host::FileBytes bytes(file.string());
    ASSERT_EQ(bytes.Opened().problem, FileProblem::None) << bytes.Opened().detail;
    ASSERT_EQ(bytes.Size(), pattern.size());
    const host::MemoryBytes memory(pattern.data(), pattern.size());
    struct Row {
        int line;
        std::uint64_t offset;
        std::size_t size;
    };
    const std::uint64_t end = pattern.size();
    const Row rows[] = {
        {__LINE__, 5, 7},          {__LINE__, 16388, 2},     {__LINE__, 0, 1},       {__LINE__, 16383, 2},     {__LINE__, 16380, 8},   {__LINE__, 10, 16384},
        {__LINE__, 16390, 16384},  {__LINE__, 3, 20000},     {__LINE__, 16384, 1},   {__LINE__, 16383, 1},
        {__LINE__, 32767, 2},      {__LINE__, end - 1, 1},   {__LINE__, end - 8, 8}, {__LINE__, end, 0},
        {__LINE__, end - 1, 2},    {__LINE__, end, 1},       {__LINE__, UINT64_MAX, 1}, {__LINE__, 5, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        Bytes fromFile(row.size, '\x55'), fromMemory(row.size, '\x55');
        const bool fileRead = bytes.Read(row.offset, fromFile.data(), row.size);
        EXPECT_EQ(fileRead, memory.Read(row.offset, fromMemory.data(), row.size));
        if (fileRead) {
            EXPECT_EQ(fromFile, fromMemory);
        }
        EXPECT_EQ(bytes.ReadSome(row.offset, fromFile.data(), row.size),
                  memory.ReadSome(row.offset, fromMemory.data(), row.size));
        EXPECT_EQ(fromFile, fromMemory);
    }
}

TEST(ModuleFile, RealModulesAreTakenAndExportOnlyTheFactory) {
    const host::FileCheck check = host::CheckModuleFile(kModulePath);
    EXPECT_EQ(check.problem, FileProblem::None) << check.detail;
    EXPECT_EQ(host::ListExports(kModulePath), kFactoryOnly);

    struct Row {
        int line;
        const char *sample;
        bool elf;
    };
    const Row rows[] = {
        {__LINE__, "elf-gnu-hash.so", true},    // symbols counted through the GNU hash table
        {__LINE__, "elf-sysv-hash.so", true},   // through the classic one
        {__LINE__, "pe-module.dll", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.sample);
        const Bytes image = ReadFile(kSamples / row.sample);
        ASSERT_FALSE(image.empty());
        const host::FileCheck sampleCheck = row.elf ? CheckElf(image) : CheckPe(image);
        EXPECT_EQ(sampleCheck.problem, FileProblem::None) << sampleCheck.detail;
        EXPECT_EQ(row.elf ? ElfNames(image) : PeNames(image), kFactoryOnly);
        // Each parser leaves the other format to its own kind of host.
        EXPECT_EQ((row.elf ? CheckPe(image) : CheckElf(image)).problem, FileProblem::WrongArchitecture);
        EXPECT_TRUE((row.elf ? PeNames(image) : ElfNames(image)).empty());
    }
}

// An interrupted copy: every cut before the loader's last byte is refused as
// truncated, and every cut after it is taken, with its exports still found.
TEST(ModuleFile, EveryCutOfARealModuleIsTruncatedUntilItsLastSegmentEnds) {
    struct Row {
        int line;
        Bytes image;
        std::uint64_t needed;
        std::size_t headerSize;  // below this the header itself is cut
        bool elf;
    };
    const Bytes elf = ElfModule();
    const Bytes pe = PeModule();
    const Row rows[] = {
        {__LINE__, elf, ElfNeeded(elf), 64, true},
        {__LINE__, pe, PeNeeded(pe), 64, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        ASSERT_GT(row.needed, 1000u);
        ASSERT_LE(row.needed, row.image.size());
        for (std::size_t length = 0; length <= row.image.size(); ++length) {
            const host::FileCheck check = row.elf ? CheckElf(row.image, length) : CheckPe(row.image, length);
            const std::vector<std::string> names = row.elf ? ElfNames(row.image, length) : PeNames(row.image, length);
            if (length >= row.needed) {
                ASSERT_EQ(check.problem, FileProblem::None) << "cut at " << length << ": " << check.detail;
                ASSERT_EQ(names, kFactoryOnly) << "cut at " << length;
                continue;
            }
            ASSERT_EQ(check.problem, FileProblem::NotSharedLibrary) << "cut at " << length << ": " << check.detail;
            if (length >= row.headerSize) {
                ASSERT_EQ(check.detail.rfind("truncated: ", 0), 0u) << "cut at " << length << ": " << check.detail;
            }
            ASSERT_LE(names.size(), 1u) << "cut at " << length;
        }
    }
}

// The same cuts as files, through what the host calls: the lengths a copy
// is often cut at, and each segment's edges.
TEST(ModuleFile, TruncatedModuleFilesAreRefusedBeforeAnyLoad) {
    const Bytes image = ReadFile(kModulePath);
#if defined(_WIN32)
    const std::uint64_t needed = PeNeeded(image);
    std::vector<std::uint64_t> lengths;
#else
    const std::uint64_t needed = ElfNeeded(image);
    std::vector<std::uint64_t> lengths;
    for (const ElfSegment &segment : ElfSegments(image)) {
        if (segment.type != 1) continue;
        const std::uint64_t end = segment.offset + segment.fileSize;
        for (const std::uint64_t edge : {segment.offset + 1, end - 1, end}) {
            if (edge >= 64) lengths.push_back(edge);
        }
    }
#endif
    for (std::uint64_t length = 1000; length <= 12288; length += 1000) lengths.push_back(length);
    for (const std::uint64_t length : {4095, 4096, 4097, 8192, 12287, 12288}) lengths.push_back(length);
    lengths.push_back(needed - 1);
    lengths.push_back(needed);

    const TempFolder temp;
    const fs::path file = temp.path / (std::string("driver_cut") + kModuleSuffix);
    for (const std::uint64_t length : lengths) {
        SCOPED_TRACE(testing::Message() << "cut at " << length << " of " << image.size());
        WriteFile(file, image.substr(0, length));
        const host::FileCheck check = host::CheckModuleFile(file.string());
        if (length >= needed) {
            EXPECT_EQ(check.problem, FileProblem::None) << check.detail;
            EXPECT_EQ(host::ListExports(file.string()), kFactoryOnly);
        } else {
            EXPECT_EQ(check.problem, FileProblem::NotSharedLibrary) << check.detail;
            EXPECT_EQ(check.detail.rfind("truncated: ", 0), 0u) << check.detail;
        }
    }
}

// The dynamic entry of the given tag in a 64-bit ELF image, or 0.
std::size_t ElfDynamicEntry(const Bytes &image, std::uint64_t tag) {
    for (const ElfSegment &segment : ElfSegments(image)) {
        if (segment.type != 2) continue;
        for (std::size_t at = segment.offset; at + 16 <= segment.offset + segment.fileSize; at += 16) {
            if (Get(image, at, 8) == tag) return at;
        }
    }
    return 0;
}

TEST(ModuleFile, ElfHeaderFaultsGetTheirOwnWords) {
    const Bytes image = ElfModule();
    const std::size_t flags1 = ElfDynamicEntry(image, 0x6ffffffb);
    ASSERT_NE(flags1, 0u);
    const std::size_t firstLoad = Get(image, kElfPhoff, 8);
    struct Row {
        int line;
        Bytes image;
        FileProblem problem;
        std::string detail;
    };
    const Row rows[] = {
        {__LINE__, Put(image, 4, 0, 1), FileProblem::NotSharedLibrary,
         "not a valid ELF file (class byte 0, neither 32- nor 64-bit)"},
        {__LINE__, Put(image, 4, 7, 1), FileProblem::NotSharedLibrary,
         "not a valid ELF file (class byte 7, neither 32- nor 64-bit)"},
        {__LINE__, Put(image, 4, 1, 1), FileProblem::WrongArchitecture, "a 32-bit ELF file; this host is 64-bit"},
        {__LINE__, Put(image, 5, 2, 1), FileProblem::WrongArchitecture,
         "an ELF file of the other byte order than this host's"},
        {__LINE__, Put(image, 5, 0, 1), FileProblem::NotSharedLibrary, "not a valid ELF file (byte-order byte 0)"},
        {__LINE__, Put(image, kElfMachine, 183, 2), FileProblem::WrongArchitecture,
         "built for AArch64; this host is x86-64"},
        {__LINE__, Put(image, kElfMachine, 0x1234, 2), FileProblem::WrongArchitecture,
         "built for ELF machine 4660; this host is x86-64"},
        {__LINE__, Put(image, kElfType, 2, 2), FileProblem::NotSharedLibrary,
         "an ELF executable, not a shared library"},
        {__LINE__, Put(image, kElfType, 1, 2), FileProblem::NotSharedLibrary,
         "an ELF relocatable object (not linked), not a shared library"},
        {__LINE__, Put(image, flags1 + 8, Get(image, flags1 + 8, 8) | 0x08000000, 8), FileProblem::NotSharedLibrary,
         "a position-independent executable, not a shared library"},
        {__LINE__, Put(image, kElfPhnum, 0, 2), FileProblem::NotSharedLibrary, "an ELF file with no program headers"},
        {__LINE__, Put(image, kElfPhentsize, 32, 2), FileProblem::NotSharedLibrary,
         "not a valid ELF file (program headers of 32 bytes, not 56)"},
        {__LINE__, Put(image, kElfPhoff, image.size() - 8, 8), FileProblem::NotSharedLibrary,
         "truncated: the program headers (bytes " + std::to_string(image.size() - 8) + " to " +
             std::to_string(image.size() - 8 + 56 * Get(image, kElfPhnum, 2)) + ") ends past the end of the file (" +
             std::to_string(image.size()) + " bytes)"},
        {__LINE__, Put(image, firstLoad + 32, UINT64_MAX, 8), FileProblem::NotSharedLibrary,
         "truncated: loadable segment 1 (bytes 0 to " + std::to_string(UINT64_MAX) +
             ") ends past the end of the file (" + std::to_string(image.size()) + " bytes)"},
        {__LINE__, Put(image, firstLoad + 8, UINT64_MAX - 1, 8), FileProblem::NotSharedLibrary,
         "truncated: loadable segment 1 (bytes " + std::to_string(UINT64_MAX - 1) +
             " to beyond 2^64) ends past the end of the file (" +
             std::to_string(image.size()) + " bytes)"},
        {__LINE__, Put(image, firstLoad, 0, 4), FileProblem::None, ""},  // the first load made a null entry
        {__LINE__, Bytes("MZ\x90\0", 4), FileProblem::WrongArchitecture,
         "a Windows module; this host loads ELF shared objects"},
        {__LINE__, "not a library\n", FileProblem::NotSharedLibrary, "not an ELF file"},
        {__LINE__, "", FileProblem::NotSharedLibrary, "an empty file"},
        {__LINE__, image.substr(0, 10), FileProblem::NotSharedLibrary, "a truncated ELF header"},
        {__LINE__, image.substr(0, 40), FileProblem::NotSharedLibrary, "a truncated ELF header"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const host::FileCheck check = CheckElf(row.image);
        EXPECT_EQ(check.problem, row.problem) << check.detail;
        EXPECT_EQ(check.detail, row.detail);
        EXPECT_LE(ElfNames(row.image).size(), 1u);
    }
}

TEST(ModuleFile, PeHeaderFaultsGetTheirOwnWords) {
    const Bytes image = PeModule();
    const std::size_t pe = PeStart(image);
    const std::size_t sections = PeSectionTable(image);
    const std::uint64_t characteristics = Get(image, pe + 22, 2);
    struct Row {
        int line;
        Bytes image;
        FileProblem problem;
        std::string detail;
    };
    const Row rows[] = {
        {__LINE__, Put(image, pe + 4, 0xaa64, 2), FileProblem::WrongArchitecture, "built for ARM64; this host is x86-64"},
        {__LINE__, Put(image, pe + 4, 0x1234, 2), FileProblem::WrongArchitecture,
         "built for PE machine 0x1234; this host is x86-64"},
        {__LINE__, Put(image, pe + 24, 0x10b, 2), FileProblem::WrongArchitecture,
         "a 32-bit Windows module; this host is 64-bit"},
        {__LINE__, Put(image, pe + 24, 0x107, 2), FileProblem::NotSharedLibrary, "a PE file without a program image"},
        {__LINE__, Put(image, pe + 22, characteristics & ~0x2000u, 2), FileProblem::NotSharedLibrary,
         "a Windows program, not a DLL"},
        {__LINE__, Put(image, 60, 0, 4), FileProblem::NotSharedLibrary, "no PE header after the MZ header"},
        {__LINE__, Put(image, 60, 0xfffffff0, 4), FileProblem::NotSharedLibrary,
         "truncated: the PE header lies past the end of the file (" + std::to_string(image.size()) + " bytes)"},
        {__LINE__, Put(image, pe + 20, 0, 2), FileProblem::NotSharedLibrary,
         "not a valid PE file (an optional header of 0 bytes)"},
        {__LINE__, Put(image, pe + 6, 0xffff, 2), FileProblem::NotSharedLibrary,
         "truncated: the section table (bytes " + std::to_string(sections) + " to " +
             std::to_string(sections + 40 * std::size_t{0xffff}) + ") ends past the end of the file (" +
             std::to_string(image.size()) + " bytes)"},
        // Its end is past 2^32, which the loader's 32-bit sum would wrap to a small number.
        {__LINE__, Put(image, sections + 16, 0xffffffff, 4), FileProblem::NotSharedLibrary,
         "truncated: section 1 (bytes " + std::to_string(Get(image, sections + 20, 4)) +
             " to beyond 2^32) ends past the end of the file (" + std::to_string(image.size()) + " bytes)"},
        {__LINE__, Put(image, sections + 16, image.size(), 4), FileProblem::NotSharedLibrary,
         "truncated: section 1 (bytes " + std::to_string(Get(image, sections + 20, 4)) + " to " +
             std::to_string(Get(image, sections + 20, 4) + image.size()) + ") ends past the end of the file (" +
             std::to_string(image.size()) + " bytes)"},
        {__LINE__, Put(image, sections + 16, 0, 4), FileProblem::None, ""},  // a section with no bytes in the file
        {__LINE__, Bytes("\x7f" "ELF\2\1\1", 7), FileProblem::WrongArchitecture, "an ELF file; this host loads Windows DLLs"},
        {__LINE__, Bytes("MZ\x90\0\3\0\0\0", 8) + Bytes(120, '\0'), FileProblem::NotSharedLibrary,
         "no PE header after the MZ header"},
        {__LINE__, image.substr(0, 40), FileProblem::NotSharedLibrary, "a truncated header"},
        {__LINE__, "not a library\n", FileProblem::NotSharedLibrary, "not a Windows DLL"},
        {__LINE__, "", FileProblem::NotSharedLibrary, "an empty file"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const host::FileCheck check = CheckPe(row.image);
        EXPECT_EQ(check.problem, row.problem) << check.detail;
        EXPECT_EQ(check.detail, row.detail);
        EXPECT_LE(PeNames(row.image).size(), 1u);
    }
}

// A file of any size without the memory for it: image, then zeros.
class SparseBytes final : public host::ByteSource {
public:
    SparseBytes(const Bytes &image, std::uint64_t size) : image(image), size(size) {}
    std::uint64_t Size() const override { return size; }

private:
    bool ReadInside(std::uint64_t offset, void *out, std::size_t count) const override {
        auto *at = static_cast<char *>(out);
        for (std::size_t index = 0; index < count; ++index) {
            at[index] = offset + index < image.size() ? image[static_cast<std::size_t>(offset + index)] : '\0';
        }
        return true;
    }

    const Bytes &image;
    std::uint64_t size;
};

// A section whose 32-bit offset plus size passes 2^32 lies inside a file
// over 4 GiB by 64-bit sums, but the loader's own sum wraps to a small
// number: it is refused, however big the file.
TEST(ModuleFile, PeRangeWrappingItsThirtyTwoBitOffsetsIsRefusedRegression) {
    const Bytes image = PeModule();
    const std::size_t sections = PeSectionTable(image);
    const std::uint64_t first = Get(image, sections + 20, 4);
    const std::uint64_t past4GiB = (std::uint64_t{1} << 32) + 0x10000;
    const std::string wrapped = "not a valid PE file (section 1, bytes " + std::to_string(first) +
                                " to beyond 2^32, wraps its 32-bit offsets)";
    struct Row {
        int line;
        Bytes image;
        std::uint64_t size;
        FileProblem problem;
        std::string detail;
    };
    const Row rows[] = {
        {__LINE__, image, past4GiB, FileProblem::None, ""},
        {__LINE__, Put(image, sections + 16, 0xffffffff, 4), past4GiB, FileProblem::NotSharedLibrary, wrapped},
        {__LINE__, Put(image, sections + 16, (std::uint64_t{1} << 32) - first, 4), past4GiB,
         FileProblem::NotSharedLibrary, wrapped},  // ends at 2^32 exactly, which wraps to 0
        {__LINE__, Put(image, sections + 16, (std::uint64_t{1} << 32) - first - 1, 4), past4GiB, FileProblem::None, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const SparseBytes bytes(row.image, row.size);
        const host::FileCheck check = host::CheckPeImage(bytes, kPeX64);
        EXPECT_EQ(check.problem, row.problem) << check.detail;
        EXPECT_EQ(check.detail, row.detail);
    }
}

// Counts and sizes that claim far more than the file holds only shorten the
// listing; they never make it read outside the file or grow without end.
TEST(ModuleFile, ExportListingSurvivesHostileCounts) {
    const Bytes elf = ElfModule();
    const std::size_t stringsSize = ElfDynamicEntry(elf, 10);
    const std::size_t symbolSize = ElfDynamicEntry(elf, 11);
    const std::size_t gnuHash = ElfDynamicEntry(elf, 0x6ffffef5);
    ASSERT_NE(stringsSize * symbolSize * gnuHash, 0u);
    const Bytes pe = PeModule();
    const std::size_t exportAt = [&] {
        // The export directory's address, through the section that holds it.
        const std::uint64_t address = Get(pe, PeStart(pe) + 24 + 112, 4);
        for (std::uint64_t index = 0; index < Get(pe, PeStart(pe) + 6, 2); ++index) {
            const std::size_t at = PeSectionTable(pe) + index * 40;
            const std::uint64_t start = Get(pe, at + 12, 4);
            if (address >= start && address - start < Get(pe, at + 16, 4)) {
                return static_cast<std::size_t>(Get(pe, at + 20, 4) + address - start);
            }
        }
        return std::size_t{0};
    }();
    ASSERT_NE(exportAt, 0u);
    const std::vector<std::string> none;
    struct Row {
        int line;
        Bytes image;
        bool elf;
        bool exact;  // else names holds what must be among them
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {__LINE__, Put(elf, stringsSize + 8, UINT64_MAX, 8), true, true, kFactoryOnly},
        {__LINE__, Put(elf, stringsSize + 8, 0, 8), true, true, none},
        {__LINE__, Put(elf, symbolSize + 8, 1, 8), true, true, none},
        {__LINE__, Put(elf, gnuHash, 21, 8), true, true, none},  // no table left to count the symbols by
        {__LINE__, Put(pe, exportAt + 24, 0xffffffff, 4), false, false, kFactoryOnly},
        {__LINE__, Put(pe, exportAt + 32, 0xfffffff0, 4), false, true, none},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const std::vector<std::string> names = row.elf ? ElfNames(row.image) : PeNames(row.image);
        if (row.exact) {
            EXPECT_EQ(names, row.names);
            continue;
        }
        // Whatever the rest of the section reads as, within the caps.
        EXPECT_TRUE(std::includes(names.begin(), names.end(), row.names.begin(), row.names.end()));
        EXPECT_LE(names.size(), row.image.size() / 4);
    }
}

// The file offset of a loaded address in a PE file and the bytes of its
// section after it, by hand; {0, 0} when no section holds it.
std::pair<std::size_t, std::size_t> PeOffset(const Bytes &image, std::uint64_t address) {
    for (std::uint64_t index = 0; index < Get(image, PeStart(image) + 6, 2); ++index) {
        const std::size_t at = PeSectionTable(image) + index * 40;
        const std::uint64_t start = Get(image, at + 12, 4), size = Get(image, at + 16, 4);
        if (address >= start && address - start < size) {
            return {static_cast<std::size_t>(Get(image, at + 20, 4) + address - start), static_cast<std::size_t>(size - (address - start))};
        }
    }
    return {0, 0};
}

// The import list that the Windows module rule reads: the module's own DLLs,
// and hostile descriptors that only shorten it.
TEST(ModuleFile, ImportListingReadsTheDescriptorsWithinTheirSection) {
    const Bytes pe = PeModule();
    const std::size_t importEntry = PeStart(pe) + 24 + 120;
    const auto [tableAt, tableLeft] = PeOffset(pe, Get(pe, importEntry, 4));
    ASSERT_NE(tableAt, 0u);
    // The module's own name, in its export directory: a name every descriptor can point at.
    const std::uint64_t ownName = Get(pe, PeOffset(pe, Get(pe, PeStart(pe) + 24 + 112, 4)).first + 12, 4);
    const std::string own = pe.c_str() + PeOffset(pe, ownName).first;
    ASSERT_FALSE(own.empty());
#if defined(_WIN32)
    const std::vector<std::string> real{"KERNEL32.dll", "msvcrt.dll"};
#else
    const std::vector<std::string> real;  // the sample imports nothing
#endif
    Bytes unended = pe;  // every descriptor of the section names the module, none ends the table
    for (std::size_t at = tableAt; at + 20 <= tableAt + tableLeft; at += 20) unended = Put(unended, at + 12, ownName, 4);
    // The table's section cut to two descriptors; a third, past its end, names
    // another string (the module's name less its first byte).
    Bytes cut = Put(Put(Put(pe, tableAt + 12, ownName, 4), tableAt + 32, ownName, 4), tableAt + 52, ownName + 1, 4);
    for (std::uint64_t index = 0; index < Get(pe, PeStart(pe) + 6, 2); ++index) {
        const std::size_t at = PeSectionTable(pe) + index * 40;
        if (Get(pe, at + 20, 4) + Get(pe, importEntry, 4) - Get(pe, at + 12, 4) == tableAt) cut = Put(cut, at + 16, tableAt - Get(pe, at + 20, 4) + 40, 4);
    }
    Bytes outside = Put(Put(pe, tableAt + 12, 0xfffffff0, 4), tableAt + 32, ownName, 4);
    outside = Put(outside, tableAt + 52, 0, 4);
    const std::vector<std::string> none, ownOnly{own};
    struct Row {
        int line;
        Bytes image;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {__LINE__, pe, real},
        {__LINE__, Put(Put(pe, tableAt + 12, ownName, 4), tableAt + 32, 0, 4), ownOnly},
        {__LINE__, unended, ownOnly},
        {__LINE__, cut, ownOnly},                                                            // nothing read past the section
        {__LINE__, Put(Put(pe, tableAt + 12, 0, 4), tableAt + 32, ownName, 4), none},       // nothing read past the null entry
        {__LINE__, outside, ownOnly},                       // a name outside every section is passed over, not the end
        {__LINE__, Put(pe, importEntry, 0xfffffff0, 4), none},  // a table outside every section
        {__LINE__, Put(pe, importEntry, 0, 4), none},
        {__LINE__, Put(pe, PeStart(pe) + 24 + 108, 1, 4), none},  // a directory without the import entry
        {__LINE__, Put(pe, PeStart(pe), 0, 2), none},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        EXPECT_EQ(host::PeImports(Prefix(row.image)), row.names);
    }
    // Cut anywhere, the list is whatever lies inside, never a read past the end.
    for (std::size_t length = 0; length <= pe.size(); length += 7) {
        const std::vector<std::string> names = host::PeImports(Prefix(unended, length));
        EXPECT_TRUE(names.empty() || names == ownOnly) << "cut at " << length;
    }
}

// Section headers are no loader's business, so a file that claims 65,535 of
// them, each a symbol table spanning the file, is answered from its
// program headers alone.
TEST(ModuleFile, SectionHeadersAreNeverRead) {
    Bytes image = ElfModule();
    const std::uint64_t table = image.size();
    image = Put(image, kElfShoff, table, 8);
    image = Put(image, kElfShentsize, 64, 2);
    image = Put(image, kElfShnum, 0xffff, 2);
    Bytes header(64, '\0');
    header = Put(header, 4, 11, 4);                  // a dynamic symbol table
    header = Put(header, 32, table + std::uint64_t{0xffff} * 64, 8);  // as long as the whole file
    header = Put(header, 56, 24, 8);
    for (unsigned index = 0; index < 0xffff; ++index) image += header;
    ASSERT_GT(image.size(), 4000000u);

    const host::FileCheck check = CheckElf(image);
    EXPECT_EQ(check.problem, FileProblem::None) << check.detail;
    EXPECT_EQ(ElfNames(image), kFactoryOnly);
    EXPECT_EQ(host::ElfNeeded(Prefix(image)).needed, host::ElfNeeded(Prefix(ElfModule())).needed);
#if !defined(_WIN32)
    const TempFolder temp;
    const fs::path file = temp.path / "crafted.so";
    WriteFile(file, image);
    EXPECT_EQ(host::CheckModuleFile(file.string()).problem, FileProblem::None);
    EXPECT_EQ(host::ListExports(file.string()), kFactoryOnly);
#endif
}

#if !defined(_WIN32)
// Nothing past the loader's bytes is read: a module followed by 6 GB of
// holes is answered as the module alone.
TEST(ModuleFile, HugeSparseFileIsAnsweredFromItsHeaders) {
    const TempFolder temp;
    const fs::path file = temp.path / "driver_huge.so";
    fs::copy_file(kModulePath, file);
    std::error_code error;
    fs::resize_file(file, std::uint64_t{6} << 30, error);
    if (error) GTEST_SKIP() << "no sparse file here: " << error.message();
    const host::FileCheck check = host::CheckModuleFile(file.string());
    EXPECT_EQ(check.problem, FileProblem::None) << check.detail;
    EXPECT_EQ(host::ListExports(file.string()), kFactoryOnly);
}

TEST(ModuleFile, PositionIndependentExecutableIsNotTakenForALibrary) {
    const Bytes ls = ReadFile("/bin/ls");
    if (ls.size() < 64 || Get(ls, kElfType, 2) != 3) GTEST_SKIP() << "/bin/ls is not a PIE here";
    const host::FileCheck check = host::CheckModuleFile("/bin/ls");
    EXPECT_EQ(check.problem, FileProblem::NotSharedLibrary);
    EXPECT_EQ(check.detail, "a position-independent executable, not a shared library");
}

TEST(ModuleFile, PipesAndFoldersAreRefusedWithoutBlocking) {
    const TempFolder temp;
    const fs::path pipe = temp.path / "driver_pipe.so";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path &path : {pipe, temp.path}) {
        SCOPED_TRACE(path);
        const host::FileCheck check = host::CheckModuleFile(path.string());
        EXPECT_EQ(check.problem, FileProblem::NotSharedLibrary);
        EXPECT_EQ(check.detail, "not a regular file");
        EXPECT_TRUE(host::ListExports(path.string()).empty());
    }
    EXPECT_EQ(host::CheckModuleFile((temp.path / "missing.so").string()).detail, "no such file");
}

std::string Located(const std::string &argument) {
    const auto located = host::LocateModule(argument);
    if (const auto *failure = std::get_if<host::Failure>(&located)) return "failure: " + failure->message;
    return std::get<host::LocatedModule>(located).file;
}

// The path means what the file system means: through a link to a folder,
// ".." is that folder's parent.
TEST(ModuleLocator, ResolvesPathsThroughTheFileSystem) {
    const TempFolder temp;
    const fs::path root = fs::canonical(temp.path);
    const std::string file = std::string("driver_a") + kModuleSuffix;
    WriteFile(root / file, "the one beside the link");
    WriteFile(root / "deep" / file, "the one the link's parent holds");
    fs::create_directories(root / "deep" / "folder");
    fs::create_directory_symlink(root / "deep" / "folder", root / "l");
    // A module linked into a driver folder still belongs to that folder.
    const fs::path modules = root / "drivers" / "a" / "bin" / kPlatformFolder;
    fs::create_directories(modules);
    fs::create_symlink(root / file, modules / file);

    struct Row {
        int line;
        std::string argument;
        std::string file;
        std::string folder;
    };
    const Row rows[] = {
        {__LINE__, (root / "l" / ".." / file).string(), (root / "deep" / file).string(), (root / "deep").string()},
        {__LINE__, (root / "deep" / "folder" / ".." / ".." / file).string(), (root / file).string(), root.string()},
        {__LINE__, (root / "drivers" / "a").string(), (modules / file).string(), (root / "drivers" / "a").string()},
        {__LINE__, (modules / file).string(), (modules / file).string(), (root / "drivers" / "a").string()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.argument);
        const auto located = host::LocateModule(row.argument);
        ASSERT_TRUE(std::holds_alternative<host::LocatedModule>(located)) << Located(row.argument);
        EXPECT_EQ(std::get<host::LocatedModule>(located).file, row.file);
        EXPECT_EQ(std::get<host::LocatedModule>(located).installFolder, row.folder);
    }
}

// Runs LocateModule as a user whom permissions bind: root reads everything,
// so as root it runs in a child that has given its rights up. The result is
// the exit code, and whether the message was the one expected.
int LocateAsUnprivileged(const std::string &argument, const std::string &message) {
    const auto locate = [&] {
        const auto located = host::LocateModule(argument);
        const auto *failure = std::get_if<host::Failure>(&located);
        if (failure == nullptr) return 0;
        if (failure->message != message) {
            ADD_FAILURE() << failure->message;
            return 100;
        }
        return static_cast<int>(failure->code);
    };
    if (geteuid() != 0) return locate();
    const pid_t child = fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(101);
        _exit(locate());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A driver folder whose module folder cannot be read is unreadable, not empty.
TEST(ModuleLocator, UnreadableDriverFolderIsNotAnEmptyOne) {
    const TempFolder temp;
    fs::permissions(temp.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    const std::string suffix = kModuleSuffix;
    const std::string platform = std::string("bin/") + kPlatformFolder;
    struct Row {
        int line;
        std::string name;
        fs::perms modules;  // of bin/<platform>
        std::string module;  // a file in it, or none
        host::ExitCode code;
        std::string reason;  // in the message, after the folder's name
    };
    const Row rows[] = {
        {__LINE__, "closed", fs::perms::none, "driver_closed" + suffix, host::ExitCode::ModuleUnreadable,
         ": cannot be read (" + platform + ": Permission denied)"},
        {__LINE__, "unlisted", fs::perms::owner_exec | fs::perms::others_exec, "driver_x" + suffix,
         host::ExitCode::ModuleUnreadable, ": cannot be read (" + platform + ": Permission denied)"},
        {__LINE__, "empty", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec, "",
         host::ExitCode::NoModuleInFolder,
         ": driver folder with no module (looked for " + platform + "/driver_*" + suffix + ")"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const fs::path folder = temp.path / "drivers" / row.name;
        const fs::path modules = folder / "bin" / kPlatformFolder;
        fs::create_directories(modules);
        for (const fs::path &made : {temp.path / "drivers", folder, folder / "bin"}) {
            fs::permissions(made, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        }
        if (!row.module.empty()) WriteFile(modules / row.module, "module");
        fs::permissions(modules, row.modules);
        EXPECT_EQ(LocateAsUnprivileged(folder.string(), folder.string() + row.reason), static_cast<int>(row.code));
        fs::permissions(modules, fs::perms::owner_all);
    }
}
#endif

// The file offset of a loaded address in a 64-bit ELF image, through its
// loadable segments by hand; 0 when none holds it.
std::size_t ElfOffset(const Bytes &image, std::uint64_t address) {
    const std::uint64_t table = Get(image, kElfPhoff, 8);
    for (std::uint64_t index = 0; index < Get(image, kElfPhnum, 2); ++index) {
        const std::size_t at = table + index * 56;
        const std::uint64_t start = Get(image, at + 16, 8);
        if (Get(image, at, 4) == 1 && address >= start && address - start < Get(image, at + 32, 8)) {
            return static_cast<std::size_t>(Get(image, at + 8, 8) + address - start);
        }
    }
    return 0;
}

// The libraries a module needs come from its dynamic section and string
// table alone: dynamic entries retagged by hand show which tags count,
// which of two counts, and that a name outside the table is passed over.
TEST(ModuleFile, NeededLibrariesAndSearchPathsAreReadAsTheLoaderReadsThem) {
    const Bytes image = ElfModule();
    const std::size_t flags1 = ElfDynamicEntry(image, 0x6ffffffb);
    const std::size_t symbolSize = ElfDynamicEntry(image, 11);
    const std::size_t stringsAddress = ElfDynamicEntry(image, 5);
    const std::size_t stringsSize = ElfDynamicEntry(image, 10);
    ASSERT_NE(flags1 * symbolSize * stringsAddress * stringsSize, 0u);
    const std::size_t strings = ElfOffset(image, Get(image, stringsAddress + 8, 8));
    const std::size_t factory = image.find(std::string("HmdDriverFactory") + '\0', strings);
    ASSERT_NE(factory, std::string::npos);
    const std::uint64_t name = factory - strings;  // within the table
    const auto retag = [&](Bytes bytes, std::size_t entry, std::uint64_t tag, std::uint64_t value) {
        return Put(Put(std::move(bytes), entry, tag, 8), entry + 8, value, 8);
    };
    // Of two DT_RUNPATH entries the later one counts.
    const bool flagsFirst = flags1 < symbolSize;
    const Bytes twoRunPaths = retag(retag(image, flags1, 29, name), symbolSize, 29, name + 3);
    const std::vector<std::string> own = host::ElfNeeded(Prefix(image)).needed;
    std::vector<std::string> withFactory = own;
    withFactory.emplace_back("HmdDriverFactory");
    std::sort(withFactory.begin(), withFactory.end());
    const std::optional<std::string> none;
    struct Row {
        int line;
        Bytes image;
        std::vector<std::string> needed;
        std::optional<std::string> runPath, rPath;
    };
    const Row rows[] = {
        {__LINE__, retag(image, flags1, 1, name), withFactory, none, none},
        {__LINE__, retag(retag(image, flags1, 1, name), symbolSize, 1, name), withFactory, none, none},  // named once
        {__LINE__, retag(image, flags1, 29, name), own, "HmdDriverFactory", none},
        {__LINE__, retag(image, flags1, 15, name), own, none, "HmdDriverFactory"},
        {__LINE__, twoRunPaths, own, std::string(flagsFirst ? "DriverFactory" : "HmdDriverFactory"), none},
        {__LINE__, retag(image, flags1, 1, Get(image, stringsSize + 8, 8)), own, none, none},  // past the table
        // The table cut short of the name's end: the name does not end inside it.
        {__LINE__, Put(retag(image, flags1, 1, name), stringsSize + 8, name + 4, 8), {}, none, none},
        {__LINE__, Put(retag(image, flags1, 1, name), stringsAddress + 8, 0xfffffffffff0, 8), {}, none, none},
        {__LINE__, Put(image, kElfPhentsize, 32, 2), {}, none, none},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const host::LibraryNeeds needs = host::ElfNeeded(Prefix(row.image));
        if (row.line == rows[6].line) {
            // Names before the cut may remain; the factory's may not.
            EXPECT_EQ(std::count(needs.needed.begin(), needs.needed.end(), "HmdDriverFactory"), 0);
            continue;
        }
        EXPECT_EQ(needs.needed, row.needed);
        EXPECT_EQ(needs.runPath, row.runPath);
        EXPECT_EQ(needs.rPath, row.rPath);
    }
    // Cut anywhere, the lists are whatever lies inside, never a read past the end.
    const Bytes all = retag(retag(image, flags1, 29, name), symbolSize, 1, name);
    for (std::size_t length = 0; length <= all.size(); length += 5) {
        const host::LibraryNeeds needs = host::ElfNeeded(Prefix(all, length));
        EXPECT_LE(needs.needed.size(), withFactory.size()) << "cut at " << length;
        EXPECT_TRUE(!needs.runPath || *needs.runPath == "HmdDriverFactory") << "cut at " << length;
    }
}

// Each export comes with its binding: global, weak and unique are the
// loader's exports, a local or undefined symbol is none, and a name defined
// twice comes once with each binding. The factory's own symbol (and another
// entry made to name it) rebound by hand shows each.
TEST(ModuleFile, ExportsComeWithTheirBinding) {
    const Bytes image = ElfModule();
    const std::size_t symbolsAddress = ElfDynamicEntry(image, 6);
    const std::size_t stringsAddress = ElfDynamicEntry(image, 5);
    ASSERT_NE(symbolsAddress * stringsAddress, 0u);
    const std::size_t symbols = ElfOffset(image, Get(image, symbolsAddress + 8, 8));
    const std::size_t strings = ElfOffset(image, Get(image, stringsAddress + 8, 8));
    const std::size_t name = image.find(std::string("HmdDriverFactory") + '\0', strings) - strings;
    // The factory's entry, by hand.
    std::size_t factory = 0;
    for (std::size_t at = symbols + 24; at + 24 <= image.size() && at < symbols + std::size_t{24} * 4096 && factory == 0; at += 24) {
        if (Get(image, at, 4) == name && Get(image, at + 6, 2) != 0) factory = at;
    }
    ASSERT_NE(factory, 0u);
    const auto bound = [](const Bytes &bytes, std::size_t entry, unsigned binding) {
        return Put(bytes, entry + 4, (binding << 4) | (Get(bytes, entry + 4, 1) & 0xf), 1);
    };
    using host::Binding;
    const std::string factoryName = "HmdDriverFactory";
    struct Row {
        int line;
        Bytes image;
        std::vector<host::ExportedSymbol> symbols;
    };
    std::vector<Row> rows = {
        {__LINE__, bound(image, factory, 1), {{factoryName, Binding::Global}}},
        {__LINE__, bound(image, factory, 2), {{factoryName, Binding::Weak}}},
        {__LINE__, bound(image, factory, 10), {{factoryName, Binding::Unique}}},
        {__LINE__, bound(image, factory, 0), {}},   // local
        {__LINE__, bound(image, factory, 11), {}},  // another of the system's own bindings
        {__LINE__, Put(bound(image, factory, 2), factory + 6, 0, 2), {}},  // undefined, weak
    };
#if !defined(_WIN32)
    // Another entry as a second definition of the factory's name, bound so:
    // the built module has entries besides the factory's (its imports), the
    // committed sample none.
    const std::size_t other = factory == symbols + 24 ? symbols + 48 : symbols + 24;
    const auto twice = [&](unsigned binding) {
        return bound(Put(Put(image, other, name, 4), other + 6, Get(image, factory + 6, 2), 2), other, binding);
    };
    rows.insert(rows.end(), {
        {__LINE__, twice(2), {{factoryName, Binding::Global}, {factoryName, Binding::Weak}}},
        {__LINE__, twice(10), {{factoryName, Binding::Global}, {factoryName, Binding::Unique}}},
        {__LINE__, twice(1), {{factoryName, Binding::Global}}},
    });
#endif
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const std::vector<host::ExportedSymbol> found = host::ElfSymbols(Prefix(row.image));
        EXPECT_EQ(found.size(), row.symbols.size());
        for (std::size_t at = 0; at < std::min(found.size(), row.symbols.size()); ++at) {
            EXPECT_EQ(found[at].name, row.symbols[at].name);
            EXPECT_EQ(found[at].binding, row.symbols[at].binding) << found[at].name;
        }
        // The names alone, each once, whatever their bindings.
        EXPECT_EQ(ElfNames(row.image), row.symbols.empty() ? std::vector<std::string>{} : kFactoryOnly);
    }

#if defined(__GNUC__) && !defined(__clang__) && !defined(_WIN32)
    // Modules built by GCC as driver authors build them: the C++ library's
    // instances exported weak, make_shared's tag unique.
    const auto binding = [](const host::ModuleFile &module, const std::string &symbol) -> std::optional<Binding> {
        for (const host::ExportedSymbol &each : module.Symbols()) {
            if (each.name == symbol) return each.binding;
        }
        return std::nullopt;
    };
    const host::ModuleFile shared(kSharedDevicePath), listed(kListedVersionsPath);
    EXPECT_EQ(binding(shared, factoryName), Binding::Global);
    EXPECT_EQ(binding(shared, "_ZZNSt19_Sp_make_shared_tag5_S_tiEvE5__tag"), Binding::Unique);
    EXPECT_EQ(binding(shared, "_ZTISt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE"), Binding::Weak);
    EXPECT_EQ(binding(listed, "_ZNSt6vectorIPKcSaIS1_EE17_M_realloc_insertIJS1_EEEvN9__gnu_cxx17__normal_iteratorIPS1_S3_EEDpOT_"),
              Binding::Weak);
    EXPECT_EQ(shared.Exports(), host::SymbolNames(shared.Symbols()));
#endif
}

// Everything the host reads before a load comes from one open of the file.
TEST(ModuleFile, OneOpenGivesTheCheckExportsLibrariesAndIdentity) {
    const host::ModuleFile module(kModulePath);
    EXPECT_EQ(module.Path(), kModulePath);
    EXPECT_EQ(module.Check().problem, FileProblem::None) << module.Check().detail;
    EXPECT_FALSE(module.AsFailure());
    EXPECT_EQ(module.Exports(), kFactoryOnly);
    EXPECT_EQ(module.Symbols(), (std::vector<host::ExportedSymbol>{{"HmdDriverFactory", host::Binding::Global}}));
    EXPECT_EQ(module.Identity().size, fs::file_size(kModulePath));
    EXPECT_EQ(host::IdentityOf(kModulePath), module.Identity());
    EXPECT_TRUE(host::IsSameFile(kModulePath, module.Identity()));
    const Bytes image = ReadFile(kModulePath);
#if defined(_WIN32)
    EXPECT_EQ(module.Libraries().needed, host::PeImports(Prefix(image)));
#else
    EXPECT_EQ(module.Libraries().needed, host::ElfNeeded(Prefix(image)).needed);
    EXPECT_NE(std::find(module.Libraries().needed.begin(), module.Libraries().needed.end(), "libc.so.6"),
              module.Libraries().needed.end());
    // The fixture that ships its own library names its folder through $ORIGIN.
    const host::ModuleFile needy(kNeedsNeighbourPath);
    const std::vector<std::string> &needed = needy.Libraries().needed;
    EXPECT_NE(std::find(needed.begin(), needed.end(), "fixture_neighbour.so"), needed.end());
    EXPECT_EQ(needy.Libraries().runPath, std::optional<std::string>("$ORIGIN"));
    EXPECT_EQ(needy.Libraries().rPath, std::nullopt);
#endif

    const TempFolder temp;
    const std::string missing = (temp.path / "missing.so").string();
    const host::ModuleFile absent(missing);
    EXPECT_EQ(absent.Check().problem, FileProblem::Unreadable);
    ASSERT_TRUE(absent.AsFailure());
    EXPECT_EQ(absent.AsFailure()->code, host::ExitCode::ModuleUnreadable);
    EXPECT_EQ(absent.AsFailure()->message, missing + ": no such file");
    EXPECT_TRUE(absent.Exports().empty());
    EXPECT_FALSE(host::IdentityOf(missing));
    EXPECT_FALSE(host::IsSameFile(missing, absent.Identity()));
}

// Another process loads the module, as a run's worker does, while this one
// holds it open for its check.
TEST(ModuleFile, HeldModuleFileStillLoadsInAnotherProcess) {
    const host::ModuleFile module(kModulePath);
    ASSERT_EQ(module.Check().problem, FileProblem::None) << module.Check().detail;
    const host_run::Outcome outcome = host_run::RunHost({"--frames", "3", kModulePath});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(host::IsSameFile(kModulePath, module.Identity()));
}

TEST(LibraryRules, SearchListNamesTheModulesFolder) {
    struct Row {
        int line;
        const char *list;
        bool origin;
    };
    const Row rows[] = {
        {__LINE__, "$ORIGIN", true},         {__LINE__, "${ORIGIN}", true},       {__LINE__, "$ORIGIN/", true},
        {__LINE__, "${ORIGIN}/.", true},     {__LINE__, "$ORIGIN/./", true},      {__LINE__, "/opt/x:$ORIGIN", true},
        {__LINE__, "$ORIGIN:/opt/x", true},  {__LINE__, "::$ORIGIN::", true},     {__LINE__, "$ORIGIN/lib", false},
        {__LINE__, "$ORIGIN/..", false},     {__LINE__, "$ORIGINAL", false},      {__LINE__, "$ORIGIN.", false},
        {__LINE__, "${ORIGIN", false},       {__LINE__, "/opt/$ORIGIN", false},   {__LINE__, "", false},
        {__LINE__, ".", false},              {__LINE__, "$ORIGIN/.hidden", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.list);
        EXPECT_EQ(host::NamesOrigin(row.list), row.origin);
    }
}

// The verdict on one needed library: "" when it passes, else its reason.
std::string Verdict(const host::LibraryVerdict &verdict, std::size_t needed) {
    EXPECT_EQ(verdict.needed.size(), needed);
    EXPECT_LE(verdict.foreign.size(), 1u);
    return verdict.foreign.empty() ? "" : verdict.foreign.front().reason;
}

// The module's folder holds its own libraries; a folder whose name only
// starts with the module folder's name is another folder.
struct LibraryFolders {
    LibraryFolders() {
        fs::create_directories(module);
        fs::create_directories(lookalike);
        for (const char *name : {"libown.so.1", "Neighbour.DLL", "VCRUNTIME140.dll", "bare.dll"}) {
            WriteFile(module / name, "library");
        }
        for (const char *name : {"libother.so.1", "near.dll"}) WriteFile(lookalike / name, "library");
        fs::create_directories(module / "libfolder.so.1");
    }

    const TempFolder temp;
    const fs::path module = temp.path / "drv";
    const fs::path lookalike = temp.path / "drv2";
};

TEST(LibraryRules, LinuxModuleNeedsOnlyWhatEveryRuntimeProcessHas) {
    const LibraryFolders folders;
    const std::optional<std::string> none;
    const std::string notBeside = "not a library every runtime process has, and not beside the module";
    const std::string neverLooks = ", so the loader never looks there";
    struct Row {
        int line;
        std::string name;
        std::optional<std::string> runPath, rPath;
        std::vector<std::string> runtimes;
        std::string reason;
    };
    const Row rows[] = {
        {__LINE__, "libc.so.6", none, none, {}, ""},
        {__LINE__, "ld-linux-x86-64.so.2", none, none, {}, ""},
        {__LINE__, "libstdc++.so.6", none, none, {}, ""},
        {__LINE__, "libz.so.1", none, none, {}, notBeside},
        {__LINE__, "libc.so.7", none, none, {}, notBeside},
        {__LINE__, "libasan.so.8", none, none, {"libasan.so.8", "libubsan.so.1"}, ""},
        {__LINE__, "libasan.so.8", none, none, {}, notBeside},
        {__LINE__, "libtsan.so.2", none, none, {"libasan.so.8"}, notBeside},
        {__LINE__, "libown.so.1", std::string("$ORIGIN"), none, {}, ""},
        {__LINE__, "libown.so.1", std::string("/opt/lib:${ORIGIN}/"), none, {}, ""},
        {__LINE__, "libown.so.1", none, std::string("$ORIGIN"), {}, ""},
        {__LINE__, "libown.so.1", none, none, {}, "lies beside the module, but it has no DT_RUNPATH or DT_RPATH naming $ORIGIN" + neverLooks},
        {__LINE__, "libown.so.1", std::string("$ORIGIN/lib"), none, {},
         "lies beside the module, but its DT_RUNPATH \"$ORIGIN/lib\" does not name $ORIGIN" + neverLooks},
        {__LINE__, "libown.so.1", none, std::string("/opt"), {},
         "lies beside the module, but its DT_RPATH \"/opt\" does not name $ORIGIN" + neverLooks},
        {__LINE__, "libown.so.1", std::string("/opt"), std::string("$ORIGIN"), {},
         "lies beside the module, but its DT_RUNPATH \"/opt\" does not name $ORIGIN (its DT_RPATH does, which the "
         "loader ignores beside a DT_RUNPATH)" + neverLooks},
        {__LINE__, "libother.so.1", std::string("$ORIGIN"), none, {}, notBeside},  // in the lookalike folder only
        {__LINE__, "libfolder.so.1", std::string("$ORIGIN"), none, {}, notBeside},  // a folder, not a library
        {__LINE__, "libown.so.1", std::string("$ORIGIN"), none, {}, ""},
        {__LINE__, (folders.module / "libown.so.1").generic_string(), std::string("$ORIGIN"), none, {},
         "named by a path, which the loader takes as it stands"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.name);
        host::LibraryNeeds needs{{row.name}, row.runPath, row.rPath};
        const host::LibraryVerdict verdict = host::ClassifyElfLibraries(needs, folders.module.string(), row.runtimes);
        EXPECT_EQ(Verdict(verdict, 1), row.reason);
        if (!verdict.foreign.empty()) {
            EXPECT_EQ(verdict.foreign.front().name, row.name);
        }
    }
    // The module's folder is the folder, not a prefix of names: from the
    // lookalike's point of view the module's own library is not beside it.
    const host::LibraryVerdict fromLookalike =
        host::ClassifyElfLibraries({{"libown.so.1", "libother.so.1"}, std::string("$ORIGIN"), none},
                                   folders.lookalike.string(), {});
    ASSERT_EQ(fromLookalike.foreign.size(), 1u);
    EXPECT_EQ(fromLookalike.foreign.front().name, "libown.so.1");
}

TEST(LibraryRules, WindowsModuleNeedsOnlySystemDllsApiSetsAndItsOwn) {
    const LibraryFolders folders;
    const std::string notBeside = "not a DLL every Windows has, and not beside the module";
    const std::string msvc = "the MSVC runtime, which not every Windows has, and not beside the module";
    struct Row {
        int line;
        std::vector<std::string> needed;
        std::size_t once;  // how many names are left once each is named once
        std::string reason;
    };
    const Row rows[] = {
        {__LINE__, {"KERNEL32.dll"}, 1, ""},
        {__LINE__, {"kernel32"}, 1, ""},  // the loader adds the extension
        {__LINE__, {"KERNEL32.dll", "kernel32.DLL", "Kernel32.dll"}, 1, ""},
        {__LINE__, {"ucrtbase.dll", "msvcrt.dll", "ntdll.dll", "D3D11.dll", "dxgi.dll", "USER32.dll", "hid.dll"}, 7, ""},
        {__LINE__, {"api-ms-win-crt-runtime-l1-1-0.dll"}, 1, ""},
        {__LINE__, {"API-MS-WIN-CORE-SYNCH-L1-2-0.DLL"}, 1, ""},
        {__LINE__, {"ext-ms-win-gdi-desktop-l1-1-0.dll"}, 1, ""},
        {__LINE__, {"vcruntime140.dll"}, 1, ""},  // beside the module, as VCRUNTIME140.dll
        {__LINE__, {"msvcp140.dll"}, 1, msvc},
        {__LINE__, {"vcruntime140_1.dll"}, 1, msvc},
        {__LINE__, {"neighbour.dll"}, 1, ""},  // beside, as Neighbour.DLL
        {__LINE__, {"bare"}, 1, ""},           // beside, as bare.dll
        {__LINE__, {"near.dll"}, 1, notBeside},  // in the lookalike folder only
        {__LINE__, {"libgcc_s_seh-1.dll"}, 1, notBeside},
        {__LINE__, {"xinput1_3.dll"}, 1, notBeside},  // a redistributable's, unlike xinput1_4
        {__LINE__, {"..\\drv\\neighbour.dll"}, 1, "named by a path, which the loader takes as it stands"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.needed.front());
        const host::LibraryVerdict verdict = host::ClassifyPeLibraries(row.needed, folders.module.string());
        EXPECT_EQ(Verdict(verdict, row.once), row.reason);
        EXPECT_EQ(verdict.needed.front(), row.needed.front());
    }
}

// The rules agree with the loader: a real module and its own library, in
// the module's folder and in one whose name only starts with it. Each row
// has folders of its own, and the one the loader accepts comes last, so no
// earlier load leaves the library behind for a later one to find.
TEST(LibraryRules, RealModuleBesideItsLibraryAsTheLoaderFindsIt) {
    const std::string library = fs::path(kNeighbourPath).filename().string();
    struct Row {
        int line;
        const char *module;
        bool besideIt;  // else in the lookalike folder
        std::string reason;
    };
    const Row rows[] = {
#if defined(_WIN32)
        {__LINE__, kNeedsNeighbourPath, false, "not a DLL every Windows has, and not beside the module"},
#else
        {__LINE__, kNeedsNeighbourPath, false, "not a library every runtime process has, and not beside the module"},
        {__LINE__, kNeedsNeighbourNoOriginPath, true,
         "lies beside the module, but it has no DT_RUNPATH or DT_RPATH naming $ORIGIN, so the loader never looks there"},
#endif
        {__LINE__, kNeedsNeighbourPath, true, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const TempFolder temp;
        const fs::path folder = temp.path / "drv";
        const fs::path lookalike = temp.path / "drv-own";
        fs::create_directories(folder);
        fs::create_directories(lookalike);
        const fs::path file = folder / (std::string("driver_needs") + kModuleSuffix);
        fs::copy_file(row.module, file);
        fs::copy_file(kNeighbourPath, (row.besideIt ? folder : lookalike) / library);

        const host::LibraryVerdict verdict = host::ClassifyLibraries(host::ModuleFile(file.u8string()));
        EXPECT_NE(std::find(verdict.needed.begin(), verdict.needed.end(), library), verdict.needed.end());
        std::string reason;
        for (const host::ForeignLibrary &foreign : verdict.foreign) {
            if (foreign.name == library) {
                reason = foreign.reason;
            } else {
                ADD_FAILURE() << "foreign: " << foreign.name << ": " << foreign.reason;
            }
        }
        EXPECT_EQ(reason, row.reason);

#if defined(_WIN32)
        // The loader also searches the folder of the program that loads,
        // and this test program's holds the library: a refusal shows only
        // on a machine without it.
        if (!row.reason.empty()) continue;
#endif
        std::string error;
        host::LoadedModule loaded = host::LoadedModule::Open(file.u8string(), error);
        EXPECT_EQ(static_cast<bool>(loaded), row.reason.empty()) << error;
        if (loaded) {
            using Factory = void *(*)(const char *, int *);
            const auto factory = reinterpret_cast<Factory>(loaded.Symbol("HmdDriverFactory"));
            ASSERT_NE(factory, nullptr);
            int code = 0;
            factory("", &code);
            EXPECT_EQ(code, 4242);  // the answer of the library beside it
        }
    }
}

// The module file copied to a folder of its own, for tests that change it.
struct ModuleCopy {
    ModuleCopy() { fs::copy_file(kModulePath, file); }

    const TempFolder temp;
    const fs::path file = temp.path / (std::string("driver_copy") + kModuleSuffix);
    const fs::path other = temp.path / (std::string("driver_other") + kModuleSuffix);
};

#if defined(_WIN32)
// While a ModuleFile holds the module, nobody can write to it, replace it or
// rename it, and it still loads; once let go, a file put in its place is no
// longer the one that was checked.
TEST(ModuleFile, HeldModuleFileCannotBeChangedAndLoadsAsChecked) {
    const ModuleCopy copy;
    fs::copy_file(kOddModulePath, copy.other);
    const std::wstring file = copy.file.wstring(), other = copy.other.wstring();
    std::optional<host::FileIdentity> checked;
    {
        const host::ModuleFile module(copy.file.u8string());
        ASSERT_EQ(module.Check().problem, FileProblem::None) << module.Check().detail;
        checked = module.Identity();
        EXPECT_FALSE(MoveFileExW(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(MoveFileExW(file.c_str(), (file + L".moved").c_str(), 0));
        EXPECT_FALSE(DeleteFileW(file.c_str()));
        const HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

        std::string error;
        host::LoadedModule loaded = host::LoadedModule::Open(copy.file.u8string(), module.Identity(), error);
        ASSERT_TRUE(loaded) << error;
        EXPECT_NE(loaded.Symbol("HmdDriverFactory"), nullptr);
        EXPECT_TRUE(host::IsSameFile(copy.file.u8string(), module.Identity()));
    }
    ASSERT_TRUE(MoveFileExW(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(host::IsSameFile(copy.file.u8string(), *checked));
    std::string error;
    const host::LoadedModule loaded = host::LoadedModule::Open(copy.file.u8string(), *checked, error);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, host::kModuleFileReplaced);
}
#else
// A module file changed after its check is not loaded as if it were the
// checked one: replaced by a rename, rewritten in place, or only touched.
TEST(ModuleFile, ModuleFileChangedAfterItsCheckIsNotLoaded) {
    struct Row {
        int line;
        const char *change;
    };
    const Row rows[] = {
        {__LINE__, "none"},
        {__LINE__, "renamed over"},
        {__LINE__, "rewritten in place"},
        {__LINE__, "touched"},
        {__LINE__, "renamed away"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.change);
        const ModuleCopy copy;
        const host::ModuleFile module(copy.file.string());
        ASSERT_EQ(module.Check().problem, FileProblem::None) << module.Check().detail;
        const std::string change = row.change;
        if (change == "renamed over") {
            fs::copy_file(kOddModulePath, copy.other);
            fs::rename(copy.other, copy.file);
        } else if (change == "rewritten in place") {
            const Bytes image = ReadFile(kOddModulePath);
            std::ofstream(copy.file, std::ios::binary | std::ios::in | std::ios::out) << image;
        } else if (change == "touched") {
            struct timespec times[2] = {{0, UTIME_NOW}, {12345, 678}};
            ASSERT_EQ(utimensat(AT_FDCWD, copy.file.c_str(), times, 0), 0);
        } else if (change == "renamed away") {
            fs::rename(copy.file, copy.other);
        }
        const bool same = change == "none";
        EXPECT_EQ(host::IsSameFile(copy.file.string(), module.Identity()), same);
        std::string error;
        host::LoadedModule loaded = host::LoadedModule::Open(copy.file.string(), module.Identity(), error);
        EXPECT_EQ(static_cast<bool>(loaded), same) << error;
        if (!same) {
            EXPECT_EQ(error, host::kModuleFileReplaced);
            EXPECT_FALSE(host::LoadedModule::IsResident(copy.file.string()));
        }
    }
}

TEST(ModuleLoader, UndefinedSymbolsAreShownDemangledToo) {
    struct Row {
        int line;
        std::string message;
        std::string shown;
    };
    const Row rows[] = {
        {__LINE__, "/m/a.so: undefined symbol: _ZN3foo3barEv", "/m/a.so: undefined symbol: foo::bar() (_ZN3foo3barEv)"},
        {__LINE__, "/m/a.so: undefined symbol: _ZN3foo3barEv, version V1",
         "/m/a.so: undefined symbol: foo::bar() (_ZN3foo3barEv), version V1"},
        {__LINE__, "/m/a.so: undefined symbol: plain_c", "/m/a.so: undefined symbol: plain_c"},
        {__LINE__, "/m/a.so: undefined symbol: _Znot_mangled", "/m/a.so: undefined symbol: _Znot_mangled"},
        {__LINE__, "/m/a.so: undefined symbol: ", "/m/a.so: undefined symbol: "},
        {__LINE__, "/m/a.so: cannot open shared object file", "/m/a.so: cannot open shared object file"},
        {__LINE__, "/m/undefined symbol: _ZN1a1bEv/a.so: undefined symbol: _ZN1a1bEv",
         "/m/undefined symbol: _ZN1a1bEv/a.so: undefined symbol: a::b() (_ZN1a1bEv)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        EXPECT_EQ(host::DemangleLoaderMessage(row.message), row.shown);
    }
    std::string error;
    const host::LoadedModule refused = host::LoadedModule::Open(kRefusedPath, error);
    EXPECT_FALSE(refused);
    EXPECT_NE(error.find("undefined symbol: fixture::ZendrelFixtureMissing(int) (_ZN7fixture21ZendrelFixtureMissingEi)"),
              std::string::npos)
        << error;
}
#endif

}  // namespace
