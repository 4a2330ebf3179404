/*
 * Decides from a Windows module's bytes whether a loader for a given target would take it, and
 * lists the names it exports and the DLLs it imports. ReadHeaders finds the fixed headers and
 * fills a PeHeaders, which ReadExportEntry or ReadImportEntry completes from the optional header;
 * SectionMap then turns the loaded addresses found there into file offsets. The three public
 * readers each start again from the bytes and share no state. The check reports the first fault it
 * meets, while the two list readers return the names gathered so far when a step fails.
 */
#include "host/module_file/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/module_file/image_reading.h"

namespace host {

using image::kMostSymbolsRead;
using image::Problem;

namespace {

// The few values of the format this host needs.
constexpr std::size_t kDosHeaderSize = 64, kNewHeaderField = 60;
constexpr std::size_t kFileHeaderSize = 20, kSectionSize = 40, kExportDirectorySize = 40, kImportDescriptorSize = 20;
constexpr std::uint16_t kMagic32 = 0x10b, kMagic64 = 0x20b;
constexpr std::uint16_t kCharacteristicDll = 0x2000;
constexpr std::uint16_t kMachineI386 = 0x14c, kMachineArmNt = 0x1c4, kMachineIa64 = 0x200, kMachineAmd64 = 0x8664,
                        kMachineArm64 = 0xaa64;

// Sections kept for mapping addresses to the file; real modules have a few
// dozen at most, and the classic loader took no more than this.
constexpr std::size_t kMostSectionsMapped = 96;

// A machine not listed is still told by its number: 0x1234 gives "PE machine 0x1234", 17
// characters and a terminator, well within the 32.
std::string MachineName(std::uint16_t machine) {
    switch (machine) {
    case kMachineAmd64: return "x86-64";
    case kMachineI386: return "x86";
    case kMachineArm64: return "ARM64";
    case kMachineArmNt: return "ARM";
    case kMachineIa64: return "Itanium";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "PE machine 0x%04X", machine);
        return text;
    }
    }
}

// Offsets, addresses and sizes are 32-bit in the format and in the loader's
// arithmetic, 64-bit modules included.
constexpr unsigned kBits = 32;

// What the headers say, offsets within the file. Every field read is 32-bit
// at most, so sums of two of them never overflow 64 bits; whether they stay
// within 32 is checked where the loader would refuse them.
struct PeHeaders {
    std::uint64_t fileHeader = 0;  // just after the signature
    std::uint16_t machine = 0, sectionCount = 0, optionalSize = 0, characteristics = 0, magic = 0;
    std::uint64_t optionalHeader = 0, sectionTable = 0;
    std::uint32_t exportAddress = 0, exportSize = 0;
    bool hasExportEntry = false;
    std::uint32_t importAddress = 0;

    // Any magic other than the 64-bit one counts as 32-bit here, so callers rule out unknown
    // magics before they use this or OptionalNeeded().
    bool Wide() const { return magic == kMagic64; }
    // The optional header up to and including its first data directory entry.
    std::size_t OptionalNeeded() const { return Wide() ? 120 : 104; }
};

// PastEnd is kept apart from NoPe so that the check can call a file truncated; the list readers
// treat both alike.
enum class HeaderRead { Ok, NoPe, PastEnd };

// Fills the fields up to the optional header's magic, but judges none of them: the caller still
// has to check magic. With the signature at 128, the file header is at 132 and the optional header
// at 152; an optionalSize of 240 then puts the section table at 392.
HeaderRead ReadHeaders(const ByteSource &bytes, PeHeaders &pe) {
    unsigned char dos[kDosHeaderSize];
    if (!bytes.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return HeaderRead::NoPe;
    const std::uint64_t signatureAt = Le32(dos + kNewHeaderField);
    unsigned char start[4 + kFileHeaderSize + 2];
    // The signature is read alone first, so that a short file with something else at this place is
    // NoPe and only one with a real signature is reported as cut short after it.
    if (!bytes.Read(signatureAt, start, 4)) return HeaderRead::PastEnd;
    if (std::memcmp(start, "PE\0\0", 4) != 0) return HeaderRead::NoPe;
    if (!bytes.Read(signatureAt, start, sizeof start)) return HeaderRead::PastEnd;
    pe.fileHeader = signatureAt + 4;
    pe.machine = Le16(start + 4);
    pe.sectionCount = Le16(start + 6);
    pe.optionalSize = Le16(start + 20);
    pe.characteristics = Le16(start + 22);
    pe.magic = Le16(start + 24);
    pe.optionalHeader = pe.fileHeader + kFileHeaderSize;
    pe.sectionTable = pe.optionalHeader + pe.optionalSize;
    return HeaderRead::Ok;
}

// Reads the export directory's entry; false when the optional header is too short or cut short.
bool ReadExportEntry(const ByteSource &bytes, PeHeaders &pe) {
    // The entry must lie within the size the file declares, or the bytes read would belong to the
    // section table that follows.
    if (pe.optionalSize < pe.OptionalNeeded()) return false;
    unsigned char tail[16];
    // These 16 bytes end with the first directory entry: the entry count is at 4, the export
    // address at 8 and its size at 12. In a 64-bit header they start at 104, in a 32-bit one at
    // 88.
    const std::uint64_t countAt = pe.optionalHeader + pe.OptionalNeeded() - 16;
    if (!bytes.Read(countAt, tail, sizeof tail)) return false;
    // With a count of zero the bytes after it are no directory entry, so address and size stay 0,
    // which callers take as no exports.
    pe.hasExportEntry = Le32(tail + 4) > 0;  // the number of directory entries
    pe.exportAddress = pe.hasExportEntry ? Le32(tail + 8) : 0;
    pe.exportSize = pe.hasExportEntry ? Le32(tail + 12) : 0;
    return true;
}

// Reads the import directory's address, 0 when the header has no such entry.
bool ReadImportEntry(const ByteSource &bytes, PeHeaders &pe) {
    // Called for its check that the optional header reaches the first entry; the export fields it
    // fills are not used for imports.
    if (!ReadExportEntry(bytes, pe)) return false;
    const std::uint64_t countAt = pe.optionalHeader + pe.OptionalNeeded() - 16;
    const std::uint64_t entryAt = pe.optionalHeader + pe.OptionalNeeded();
    unsigned char count[4], entry[8];
    if (!bytes.Read(countAt + 4, count, sizeof count)) return false;
    // Having no import entry is not a failure: the address stays 0 and the result is true. In a
    // 64-bit header the entry takes bytes 120 to 127, so optionalSize must be at least 128.
    if (Le32(count) < 2 || pe.optionalSize < pe.OptionalNeeded() + sizeof entry) return true;
    if (!bytes.Read(entryAt, entry, sizeof entry)) return false;
    pe.importAddress = Le32(entry);
    return true;
}

// A section as the region of the image it loads from the file.
bool ReadSection(const ByteSource &bytes, const PeHeaders &pe, unsigned index, image::Region &section) {
    unsigned char record[kSectionSize];
    if (!bytes.Read(pe.sectionTable + std::uint64_t{index} * kSectionSize, record, sizeof record)) return false;
    // The size is that of the section's bytes in the file, not its size in memory, so an address
    // in a zero-filled tail maps to nothing.
    section.address = Le32(record + 12);
    section.size = Le32(record + 16);
    section.offset = Le32(record + 20);
    return true;
}

// Loaded addresses as file offsets, through the sections' bytes in the file.
image::AddressMap<kMostSectionsMapped> SectionMap(const ByteSource &bytes, const PeHeaders &pe) {
    image::AddressMap<kMostSectionsMapped> map(kBits);
    image::Region section;
    // An unreadable section header ends the loop but keeps the sections before it, so addresses in
    // those can still be found.
    for (unsigned index = 0; index < pe.sectionCount && index < kMostSectionsMapped; ++index) {
        if (!ReadSection(bytes, pe, index, section)) break;
        map.Add(section);
    }
    return map;
}

}  // namespace

PeTarget PeTarget::ThisProcess() {
    PeTarget own;
    // The machine stays 0 on an architecture not listed below, and CheckPeImage then compares only
    // the width.
    own.wide = sizeof(void *) == 8;
#if defined(__x86_64__) || defined(_M_X64)
    own.machine = kMachineAmd64;
#elif defined(__i386__) || defined(_M_IX86)
    own.machine = kMachineI386;
#elif defined(__aarch64__) || defined(_M_ARM64)
    own.machine = kMachineArm64;
#endif
    return own;
}

// The order of the tests picks the message: what kind of file it is, then width, DLL flag and
// machine, and only then whether its parts fit in the file. A module for another architecture is
// thus named as such even when it is also cut short further on.
FileCheck CheckPeImage(const ByteSource &bytes, const PeTarget &own) {
    unsigned char start[4] = {};
    const std::size_t got = bytes.ReadSome(0, start, sizeof start);
    // The literal is split because a hex escape takes every hex digit after it, and would swallow
    // the E of ELF.
    if (got >= 4 && std::memcmp(start, "\x7f" "ELF", 4) == 0) {
        return Problem(FileProblem::WrongArchitecture, "an ELF file; this host loads Windows DLLs");
    }
    if (got < 2 || start[0] != 'M' || start[1] != 'Z') {
        return Problem(FileProblem::NotSharedLibrary, got == 0 ? "an empty file" : "not a Windows DLL");
    }
    // ReadHeaders would answer NoPe for a file too short for the DOS header, so the truncation is
    // reported here.
    if (bytes.Size() < kDosHeaderSize) return Problem(FileProblem::NotSharedLibrary, "a truncated header");

    PeHeaders pe;
    switch (ReadHeaders(bytes, pe)) {
    case HeaderRead::Ok: break;
    case HeaderRead::NoPe: return Problem(FileProblem::NotSharedLibrary, "no PE header after the MZ header");
    case HeaderRead::PastEnd:
        return Problem(FileProblem::NotSharedLibrary, "truncated: the PE header lies past the end of the file (" +
                                                          std::to_string(bytes.Size()) + " bytes)");
    }
    if (pe.magic != kMagic32 && pe.magic != kMagic64) {
        return Problem(FileProblem::NotSharedLibrary, "a PE file without a program image");
    }
    if (pe.Wide() != own.wide) {
        return Problem(FileProblem::WrongArchitecture, "a " + image::BitsName(pe.Wide()) +
                                                           " Windows module; this host is " + image::BitsName(own.wide));
    }
    if ((pe.characteristics & kCharacteristicDll) == 0) {
        return Problem(FileProblem::NotSharedLibrary, "a Windows program, not a DLL");
    }
    if (own.machine != 0 && pe.machine != own.machine) {
        return Problem(FileProblem::WrongArchitecture,
                       "built for " + MachineName(pe.machine) + "; this host is " + MachineName(own.machine));
    }

    // ReadExportEntry returns false for this too; ruling it out here means that a false from it
    // below can only be a failed read.
    if (pe.optionalSize < pe.OptionalNeeded()) {
        return Problem(FileProblem::NotSharedLibrary, "not a valid PE file (an optional header of " +
                                                          std::to_string(pe.optionalSize) + " bytes)");
    }
    const auto range = [&](const std::string &what, std::uint64_t offset, std::uint64_t size) {
        return image::RangeFault(bytes, "PE", what, offset, size, kBits);
    };
    FileCheck fault = range("the optional header", pe.optionalHeader, pe.optionalSize);
    if (fault.problem != FileProblem::None) return fault;
    fault = range("the section table", pe.sectionTable, std::uint64_t{pe.sectionCount} * kSectionSize);
    if (fault.problem != FileProblem::None) return fault;
    // Goes through all the declared sections, though SectionMap keeps only the first
    // kMostSectionsMapped of them.
    for (unsigned index = 0; index < pe.sectionCount; ++index) {
        image::Region section;
        if (!ReadSection(bytes, pe, index, section)) {
            return Problem(FileProblem::Unreadable, "cannot read its section header " + std::to_string(index + 1));
        }
        // A section with no bytes in the file is all zeros, whatever its offset says.
        if (section.size == 0) continue;
        fault = range("section " + std::to_string(index + 1), section.offset, section.size);
        if (fault.problem != FileProblem::None) return fault;
    }
    if (!ReadExportEntry(bytes, pe)) return Problem(FileProblem::Unreadable, "cannot read its data directory");
    if (pe.exportAddress != 0) {
        std::uint64_t at = 0, left = 0;
        // left counts the section's file bytes from the directory's start on: with 30 left, the
        // 40-byte directory cannot fit.
        if (SectionMap(bytes, pe).Find(pe.exportAddress, at, left) && left < kExportDirectorySize) {
            return Problem(FileProblem::NotSharedLibrary, "not a valid PE file (its export directory runs past the end "
                                                          "of its section)");
        }
    }
    return {};
}

// Follows three levels of addresses, each mapped to a file offset on its own: the export
// directory, its table of name addresses, then each name. Functions exported by ordinal alone have
// no entry in that table and so do not appear.
std::vector<std::string> PeExports(const ByteSource &bytes) {
    image::NameList names;
    PeHeaders pe;
    if (ReadHeaders(bytes, pe) != HeaderRead::Ok || (pe.magic != kMagic32 && pe.magic != kMagic64) ||
        !ReadExportEntry(bytes, pe) || pe.exportAddress == 0) {
        return names.Take();
    }
    const auto map = SectionMap(bytes, pe);
    std::uint64_t directoryAt = 0, left = 0;
    unsigned char directory[kExportDirectorySize];
    if (!map.Find(pe.exportAddress, directoryAt, left) || left < sizeof directory ||
        !bytes.Read(directoryAt, directory, sizeof directory)) {
        return names.Take();
    }
    std::uint64_t tableAt = 0, tableLeft = 0;
    if (!map.Find(Le32(directory + 32), tableAt, tableLeft)) return names.Take();
    // The count comes from the file and can be as large as 32 bits allow, so it is capped before
    // it sets the length of the walk.
    const std::uint64_t count = std::min<std::uint64_t>(Le32(directory + 24), kMostSymbolsRead);
    image::WalkTable<4>(bytes, tableAt, tableLeft, count, [&](std::uint64_t, const unsigned char *address) {
        std::uint64_t nameAt = 0, nameLeft = 0;
        // A name outside the mapped sections is skipped and the walk goes on, so one bad entry
        // does not cost the others.
        if (map.Find(Le32(address), nameAt, nameLeft)) names.AddAt(bytes, nameAt, nameLeft);
        return names.Open();
    });
    return names.Take();
}

// Works as PeExports does, but the import table is an array of descriptors that each hold the
// address of a DLL's name.
std::vector<std::string> PeImports(const ByteSource &bytes) {
    image::NameList names;
    PeHeaders pe;
    if (ReadHeaders(bytes, pe) != HeaderRead::Ok || (pe.magic != kMagic32 && pe.magic != kMagic64) ||
        !ReadImportEntry(bytes, pe) || pe.importAddress == 0) {
        return names.Take();
    }
    const auto map = SectionMap(bytes, pe);
    std::uint64_t tableAt = 0, tableLeft = 0;
    if (!map.Find(pe.importAddress, tableAt, tableLeft)) return names.Take();
    // The format stores no count of descriptors, so the walk is bounded by the section's remaining
    // bytes and the cap until the null entry ends it.
    image::WalkTable<kImportDescriptorSize>(bytes, tableAt, tableLeft, kMostSymbolsRead,
                                            [&](std::uint64_t, const unsigned char *descriptor) {
        const std::uint32_t nameAddress = Le32(descriptor + 12);
        if (nameAddress == 0) return false;  // the null entry: a descriptor names its DLL or ends the table
        std::uint64_t nameAt = 0, nameLeft = 0;
        if (map.Find(nameAddress, nameAt, nameLeft)) names.AddAt(bytes, nameAt, nameLeft);
        return names.Open();
    });
    return names.Take();
}

}  // namespace host
