/*
 * Reads ELF files without loading them: CheckElfImage finds the first reason why one cannot be
 * loaded as a shared library here, while ElfSymbols and ElfNeeded list what it exports and what it
 * asks for. The last two share a path: ReadLayout takes the header, the loadable segments and the
 * dynamic section, WalkDynamic collects the tags, and the address map turns the addresses in them
 * into file offsets. ElfReader hides the differences between the 32- and 64-bit layouts, and its
 * ReadHeader must succeed before its other fields mean anything. The listing functions report no
 * errors: what cannot be found or read is left out.
 */
#include "host/module_file/elf_image.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "host/module_file/image_reading.h"

namespace host {

using image::kMostSymbolsRead;
using image::Problem;

namespace {

// The few values of the format this host needs.
constexpr unsigned char kClass32 = 1, kClass64 = 2;
constexpr unsigned char kLittleEndian = 1, kBigEndian = 2;
constexpr std::size_t kIdentSize = 16, kClassByte = 4, kDataByte = 5;
constexpr std::uint16_t kTypeRelocatable = 1, kTypeExecutable = 2, kTypeShared = 3, kTypeCore = 4;
constexpr std::uint32_t kSegmentLoad = 1, kSegmentDynamic = 2;
// Signed, as tags are in the format; WalkEntries widens the tags of 32-bit files to match.
constexpr std::int64_t kDynNull = 0, kDynNeeded = 1, kDynHash = 4, kDynStrings = 5, kDynSymbols = 6,
                       kDynStringsSize = 10, kDynSymbolSize = 11, kDynRpath = 15, kDynRunpath = 29,
                       kDynGnuHash = 0x6ffffef5, kDynFlags1 = 0x6ffffffb;
constexpr std::uint64_t kFlag1Pie = 0x08000000;
constexpr unsigned kBindGlobal = 1, kBindWeak = 2, kBindUnique = 10;

constexpr std::uint16_t kMachine386 = 3, kMachineMips = 8, kMachinePpc64 = 21, kMachineS390 = 22, kMachineArm = 40,
                        kMachineX86_64 = 62, kMachineAarch64 = 183, kMachineRiscv = 243;

// A dynamic section longer than this is read no further; real ones hold a few dozen entries.
constexpr std::uint64_t kMostDynamicEntries = 65536;
// Loadable segments kept for mapping addresses to the file; real modules have a handful.
constexpr std::size_t kMostLoads = 64;

using AddressMap = image::AddressMap<kMostLoads>;

std::string MachineName(std::uint16_t machine) {
    switch (machine) {
    case kMachineX86_64: return "x86-64";
    case kMachine386: return "x86";
    case kMachineAarch64: return "AArch64";
    case kMachineArm: return "ARM";
    case kMachineRiscv: return "RISC-V";
    case kMachinePpc64: return "PowerPC 64";
    case kMachineS390: return "S/390";
    case kMachineMips: return "MIPS";
    default: return "ELF machine " + std::to_string(machine);
    }
}

// Asked only once kTypeShared is ruled out, so that type has no case here.
std::string TypeName(std::uint16_t type) {
    switch (type) {
    case kTypeExecutable: return "an ELF executable";
    case kTypeRelocatable: return "an ELF relocatable object (not linked)";
    case kTypeCore: return "an ELF core dump";
    default: return "an ELF file of type " + std::to_string(type);
    }
}

// One program header, widened to 64 bits for both classes. The address is where the segment is
// mapped and the offset where its bytes lie in the file; the two often differ.
struct Segment {
    std::uint32_t type = 0;
    std::uint64_t offset = 0, address = 0, fileSize = 0;
};

// The file's header fields in the file's own word size.
class ElfReader {
public:
    // Keeps a reference only, so bytes must outlive the reader.
    explicit ElfReader(const ByteSource &bytes) : bytes(bytes) {}

    // Reads the identification and the header; false when there is no whole header of either class.
    bool ReadHeader() {
        // Read in two steps, because the class byte decides how long the header is. Asking for 64
        // bytes at once would refuse a 32-bit file that ends after its 52.
        unsigned char header[64] = {};
        if (!bytes.Read(0, header, kIdentSize) || std::memcmp(header, "\x7f" "ELF", 4) != 0) return false;
        if (header[kClassByte] != kClass32 && header[kClassByte] != kClass64) return false;
        // The fields are decoded with Le16, Le32 and Le64, which would give wrong numbers for the
        // other byte order.
        if (header[kDataByte] != kLittleEndian) return false;
        wide = header[kClassByte] == kClass64;
        if (!bytes.Read(0, header, HeaderSize())) return false;
        type = Le16(header + 16);
        machine = Le16(header + 18);
        // The entry address and the two table offsets take 8 bytes each in one class and 4 in the
        // other, which shifts the fields after them.
        if (wide) {
            programHeaders = Le64(header + 32);
            entrySize = Le16(header + 54);
            entryCount = Le16(header + 56);
        } else {
            programHeaders = Le32(header + 28);
            entrySize = Le16(header + 42);
            entryCount = Le16(header + 44);
        }
        return true;
    }

    unsigned Bits() const { return wide ? 64 : 32; }
    std::size_t HeaderSize() const { return wide ? 64 : 52; }
    std::size_t SegmentSize() const { return wide ? 56 : 32; }
    std::size_t SymbolSize() const { return wide ? 24 : 16; }

    // Steps by SegmentSize(), not by the file's own entrySize, so callers first check that the two
    // are equal. In a 64-bit file with its headers at 64, index 2 is read at 64 + 2 * 56 = 176.
    bool ReadSegment(unsigned index, Segment &segment) const {
        unsigned char record[56];
        if (!bytes.Read(programHeaders + std::uint64_t{index} * SegmentSize(), record, SegmentSize())) return false;
        segment.type = Le32(record);
        // The 64-bit record has its flags right after the type, the 32-bit one near its end, so
        // the offset starts at 8 in one and at 4 in the other.
        if (wide) {
            segment.offset = Le64(record + 8);
            segment.address = Le64(record + 16);
            segment.fileSize = Le64(record + 32);
        } else {
            segment.offset = Le32(record + 4);
            segment.address = Le32(record + 8);
            segment.fileSize = Le32(record + 16);
        }
        return true;
    }

    // Calls visit(tag, value) for each entry of a dynamic section up to its
    // null entry; one that would wrap the file's offsets has none.
    template <class Visit>
    void WalkDynamic(const Segment &dynamic, Visit visit) const {
        if (!image::Reaches(dynamic.offset, dynamic.fileSize, Bits())) return;
        // The entry size is a template argument, so the class known at run time picks one of two
        // instances.
        if (wide) {
            WalkEntries<16>(dynamic, visit);
        } else {
            WalkEntries<8>(dynamic, visit);
        }
    }

    // The fields below hold mere defaults until ReadHeader has returned true.
    const ByteSource &bytes;
    bool wide = true;
    std::uint16_t type = 0, machine = 0, entrySize = 0, entryCount = 0;
    std::uint64_t programHeaders = 0;

private:
    // Entries of Size bytes: a tag and a value of half that each.
    template <std::size_t Size, class Visit>
    void WalkEntries(const Segment &dynamic, Visit &visit) const {
        image::WalkTable<Size>(bytes, dynamic.offset, dynamic.fileSize, kMostDynamicEntries,
                               [&](std::uint64_t, const unsigned char *record) {
            // The 32-bit tag goes through int32_t so that its sign is kept and both classes
            // compare against the same kDyn constants.
            const std::int64_t tag = Size == 16 ? static_cast<std::int64_t>(Le64(record))
                                                : static_cast<std::int32_t>(Le32(record));
            // The null entry ends the section even when fileSize leaves room for more; what
            // follows it is padding.
            if (tag == kDynNull) return false;
            if constexpr (Size == 16) {
                visit(tag, Le64(record + 8));
            } else {
                visit(tag, std::uint64_t{Le32(record + 4)});
            }
            return true;
        });
    }
};

// What the loader reads first: the header, the loadable segments as an
// address map and the first dynamic section. False when there is no dynamic
// section to read names from.
struct Layout {
    explicit Layout(const ElfReader &elf) : map(elf.Bits()) {}

    AddressMap map;
    Segment dynamic;
};

// Fills layout for ElfSymbols and ElfNeeded, which may be given a file that CheckElfImage has not
// passed, so it repeats the tests that the reading itself depends on.
bool ReadLayout(ElfReader &elf, Layout &layout) {
    // ReadHeader has to run first: it sets both entrySize and the class that SegmentSize() goes
    // by.
    if (!elf.ReadHeader() || elf.entrySize != elf.SegmentSize()) return false;
    bool hasDynamic = false;
    for (unsigned index = 0; index < elf.entryCount; ++index) {
        Segment segment;
        // An unreadable header ends the walk but keeps what was gathered so far, whereas
        // CheckElfImage reports it as a fault.
        if (!elf.ReadSegment(index, segment)) break;
        // The size in the file counts here, not the size in memory: the zero-filled tail of a
        // segment has no bytes to read.
        if (segment.type == kSegmentLoad) layout.map.Add({segment.address, segment.offset, segment.fileSize});
        if (segment.type == kSegmentDynamic && !hasDynamic) {
            layout.dynamic = segment;
            hasDynamic = true;
        }
    }
    return hasDynamic;
}

// A symbol's binding as an export; none for a local one or one of a binding
// the loader does not export.
std::optional<Binding> ExportBinding(unsigned binding) {
    switch (binding) {
    case kBindGlobal: return Binding::Global;
    case kBindWeak: return Binding::Weak;
    case kBindUnique: return Binding::Unique;
    default: return std::nullopt;
    }
}

// The dynamic string table, where the loader finds it: the bytes of its
// segment from its address on, and no more than its stated size.
struct Strings {
    // The table's offset in the file, and how many bytes may be read from there.
    std::uint64_t at = 0, left = 0;

    // Adds the name at offset within the table to names, with what follows it.
    template <typename Names, typename... Rest>
    void AddTo(Names &names, const ByteSource &bytes, std::uint64_t offset, Rest... rest) const {
        // The test also keeps left - offset from wrapping. With 100 bytes left, a name at 90 may
        // run for 10 at most, and one at 100 or beyond is dropped without a word. The extra
        // arguments carry the binding for ElfSymbols; ElfNeeded passes none.
        if (offset < left) names.AddAt(bytes, at + offset, left - offset, rest...);
    }
};

// Takes the smaller of two limits: with 4096 bytes left in the segment and a stated size of 300,
// names must lie within 300. A file that states no size gets 0, which still succeeds here but
// makes AddTo drop each name.
bool FindStrings(const AddressMap &map, std::uint64_t address, std::uint64_t size, Strings &strings) {
    if (!map.Find(address, strings.at, strings.left)) return false;
    strings.left = std::min(strings.left, size);
    return true;
}

// How many entries the dynamic symbol table has, which the format gives only
// through its hash tables: the classic one says so, the GNU one must be walked.
std::uint64_t SymbolCount(const ElfReader &elf, const AddressMap &map, std::uint64_t hash, std::uint64_t gnuHash) {
    const ByteSource &bytes = elf.bytes;
    std::uint64_t at = 0, left = 0;
    unsigned char word[4];
    // The classic table starts with its bucket count and its chain count; the second, at byte 4,
    // equals the number of symbols. If it cannot be read, the GNU table is tried.
    if (hash != 0 && map.Find(hash, at, left) && left >= 8 && bytes.Read(at + 4, word, 4)) return Le32(word);
    if (gnuHash == 0 || !map.Find(gnuHash, at, left) || left < 16) return 0;
    unsigned char header[16];
    if (!bytes.Read(at, header, sizeof header)) return 0;
    // The fourth word of the header, a shift for the Bloom filter, plays no part in counting.
    const std::uint64_t buckets = Le32(header), first = Le32(header + 4), bloomWords = Le32(header + 8);
    if (buckets > kMostSymbolsRead || bloomWords > kMostSymbolsRead) return 0;
    // Distances from at, which stay far below 2^64 under the caps above.
    const std::uint64_t bucketsFrom = 16 + bloomWords * (elf.wide ? 8 : 4);
    // The parts follow one another: header, Bloom words, buckets, chains. In a 64-bit file with 2
    // Bloom words and 3 buckets, the buckets start at 16 + 2 * 8 = 32 and the chains at 32 + 3 * 4
    // = 44.
    const std::uint64_t chainsFrom = bucketsFrom + buckets * 4;
    if (chainsFrom > left) return 0;
    std::uint64_t last = 0;
    // A bucket holds the index of the first symbol of its chain, or 0 when empty, so the largest
    // value is where the last chain starts.
    image::WalkTable<4>(bytes, at + bucketsFrom, buckets * 4, buckets, [&](std::uint64_t, const unsigned char *bucket) {
        last = std::max<std::uint64_t>(last, Le32(bucket));
        return true;
    });
    // With every bucket empty, only the symbols before first exist, which the table leaves
    // unhashed.
    if (last < first) return first;
    // The chain of the highest bucket ends at the table's last symbol, marked by its low bit.
    for (std::uint64_t symbol = last; symbol < kMostSymbolsRead; ++symbol) {
        // Chains have one word per symbol, counted from first. With first 5 and last 9, the walk
        // starts 16 bytes into them; if the word of symbol 9 is even and that of 10 odd, the count
        // is 11.
        const std::uint64_t chainFrom = chainsFrom + (symbol - first) * 4;
        // left is at least 16 by now, so left - 4 cannot wrap.
        if (chainFrom > left - 4 || !bytes.Read(at + chainFrom, word, 4)) return 0;
        if ((Le32(word) & 1) != 0) return symbol + 1;
    }
    return kMostSymbolsRead;
}

}  // namespace

// Describes the build this code was compiled into, not the machine's kernel: a 32-bit host on a
// 64-bit system wants 32-bit modules. For a processor not listed, machine keeps its default, and
// CheckElfImage compares machines only when it is not 0.
ElfTarget ElfTarget::ThisProcess() {
    ElfTarget own;
    own.wide = sizeof(void *) == 8;
#if defined(__x86_64__) || defined(_M_X64)
    own.machine = kMachineX86_64;
#elif defined(__i386__) || defined(_M_IX86)
    own.machine = kMachine386;
#elif defined(__aarch64__) || defined(_M_ARM64)
    own.machine = kMachineAarch64;
#elif defined(__arm__)
    own.machine = kMachineArm;
#elif defined(__riscv)
    own.machine = kMachineRiscv;
#elif defined(__powerpc64__)
    own.machine = kMachinePpc64;
#elif defined(__s390x__)
    own.machine = kMachineS390;
#endif
    return own;
}

// The first fault found is the one reported, so the order of the tests decides the message: what
// kind of file it is, then whether it fits this host, then whether its tables lie inside it. An
// empty FileCheck means that none of them found anything.
FileCheck CheckElfImage(const ByteSource &bytes, const ElfTarget &own) {
    unsigned char ident[kIdentSize] = {};
    // ReadSome rather than Read, so that a file shorter than the identification can still be told
    // apart as empty, foreign or truncated.
    const std::size_t got = bytes.ReadSome(0, ident, sizeof ident);
    // Comes before the ELF test, which would call a Windows module merely "not an ELF file".
    if (got >= 2 && ident[0] == 'M' && ident[1] == 'Z') {
        return Problem(FileProblem::WrongArchitecture, "a Windows module; this host loads ELF shared objects");
    }
    if (got < 4 || std::memcmp(ident, "\x7f" "ELF", 4) != 0) {
        return Problem(FileProblem::NotSharedLibrary, got == 0 ? "an empty file" : "not an ELF file");
    }
    // The magic has matched by now, so a 10-byte file that starts with it is cut short rather than
    // of another kind.
    if (got < kIdentSize) return Problem(FileProblem::NotSharedLibrary, "a truncated ELF header");
    const unsigned char elfClass = ident[kClassByte];
    if (elfClass != kClass32 && elfClass != kClass64) {
        return Problem(FileProblem::NotSharedLibrary,
                       "not a valid ELF file (class byte " + std::to_string(elfClass) + ", neither 32- nor 64-bit)");
    }
    if ((elfClass == kClass64) != own.wide) {
        return Problem(FileProblem::WrongArchitecture, "a " + image::BitsName(elfClass == kClass64) +
                                                           " ELF file; this host is " + image::BitsName(own.wide));
    }
    const unsigned char order = ident[kDataByte];
    if (order != kLittleEndian && order != kBigEndian) {
        return Problem(FileProblem::NotSharedLibrary,
                       "not a valid ELF file (byte-order byte " + std::to_string(order) + ")");
    }
    // Must come before ReadHeader, which also refuses this byte order but only with false, and
    // that is reported below as a truncated header.
    if (order != kLittleEndian) {
        return Problem(FileProblem::WrongArchitecture, "an ELF file of the other byte order than this host's");
    }

    ElfReader elf(bytes);
    if (!elf.ReadHeader()) return Problem(FileProblem::NotSharedLibrary, "a truncated ELF header");
    // Position-independent executables carry the shared type too and pass here; the flag in the
    // dynamic section tells them apart further down.
    if (elf.type != kTypeShared) {
        return Problem(FileProblem::NotSharedLibrary, TypeName(elf.type) + ", not a shared library");
    }
    if (own.machine != 0 && elf.machine != own.machine) {
        return Problem(FileProblem::WrongArchitecture,
                       "built for " + MachineName(elf.machine) + "; this host is " + MachineName(own.machine));
    }

    // Tested before the entry size, since a file without program headers may well state a size of
    // 0 and would get the less helpful message.
    if (elf.entryCount == 0) return Problem(FileProblem::NotSharedLibrary, "an ELF file with no program headers");
    if (elf.entrySize != elf.SegmentSize()) {
        return Problem(FileProblem::NotSharedLibrary, "not a valid ELF file (program headers of " +
                                                          std::to_string(elf.entrySize) + " bytes, not " +
                                                          std::to_string(elf.SegmentSize()) + ")");
    }
    const auto range = [&](const std::string &what, std::uint64_t offset, std::uint64_t size) {
        return image::RangeFault(bytes, "ELF", what, offset, size, elf.Bits());
    };
    // Both factors are 16-bit fields, so the 64-bit product cannot overflow. With the whole table
    // known to lie inside the file, a ReadSegment that fails below points to a read error and not
    // to a short file.
    FileCheck fault = range("the program headers", elf.programHeaders, std::uint64_t{elf.entryCount} * elf.entrySize);
    if (fault.problem != FileProblem::None) return fault;

    unsigned loads = 0;
    Segment dynamic;
    bool hasDynamic = false;
    for (unsigned index = 0; index < elf.entryCount; ++index) {
        Segment segment;
        if (!elf.ReadSegment(index, segment)) {
            return Problem(FileProblem::Unreadable, "cannot read its program header " + std::to_string(index));
        }
        if (segment.type == kSegmentLoad) {
            // Counts loadable segments alone, from 1, so the number in the message is not the
            // index of the program header.
            ++loads;
            fault = range("loadable segment " + std::to_string(loads), segment.offset, segment.fileSize);
        } else if (segment.type == kSegmentDynamic && !hasDynamic) {
            // The loader takes the first; so does this check.
            fault = range("the dynamic section", segment.offset, segment.fileSize);
            dynamic = segment;
            hasDynamic = true;
        }
        // Segments of other types leave fault as it was, which is without a problem, since any
        // earlier one has already returned.
        if (fault.problem != FileProblem::None) return fault;
    }
    if (loads == 0) return Problem(FileProblem::NotSharedLibrary, "an ELF file with no loadable segments");

    bool pie = false;
    // A missing dynamic section is no fault here, though ElfSymbols and ElfNeeded find nothing in
    // such a file.
    if (hasDynamic) {
        elf.WalkDynamic(dynamic, [&](std::int64_t tag, std::uint64_t value) {
            // The walk visits every entry, so the flag is gathered with "or": a later entry cannot
            // clear it.
            pie = pie || (tag == kDynFlags1 && (value & kFlag1Pie) != 0);
        });
    }
    if (pie) return Problem(FileProblem::NotSharedLibrary, "a position-independent executable, not a shared library");
    return {};
}

// Lists the defined symbols of the dynamic table that are bound for export. The section headers
// are not used, so a file stripped of them reads the same.
std::vector<ExportedSymbol> ElfSymbols(const ByteSource &bytes) {
    image::NameListOf<ExportedSymbol> names;
    ElfReader elf(bytes);
    Layout layout(elf);
    if (!ReadLayout(elf, layout)) return names.Take();

    // A tag that is absent leaves its 0, and of a repeated tag the last value stands.
    std::uint64_t symbols = 0, strings = 0, stringsSize = 0, symbolSize = 0, hash = 0, gnuHash = 0;
    elf.WalkDynamic(layout.dynamic, [&](std::int64_t tag, std::uint64_t value) {
        switch (tag) {
        case kDynSymbols: symbols = value; break;
        case kDynStrings: strings = value; break;
        case kDynStringsSize: stringsSize = value; break;
        case kDynSymbolSize: symbolSize = value; break;
        case kDynHash: hash = value; break;
        case kDynGnuHash: gnuHash = value; break;
        default: break;
        }
    });
    std::uint64_t symbolsAt = 0, symbolsLeft = 0;
    Strings table;
    // WalkTable steps by a fixed record size, so a table that states another one, or none at all,
    // is not read.
    if (symbolSize != elf.SymbolSize() || !layout.map.Find(symbols, symbolsAt, symbolsLeft) ||
        !FindStrings(layout.map, strings, stringsSize, table)) {
        return names.Take();
    }
    // The classic hash table's count is whatever the file claims, up to 32 bits of it, so it needs
    // the cap as well.
    const std::uint64_t count = std::min(SymbolCount(elf, layout.map, hash, gnuHash), kMostSymbolsRead);
    const auto each = [&](std::uint64_t index, const unsigned char *symbol) {
        // Entry 0 is the null symbol.
        if (index == 0) return true;
        // 32-bit symbols have value and size ahead of the info byte, 64-bit ones after the section
        // index; the name offset comes first in both.
        const unsigned info = elf.wide ? symbol[4] : symbol[12];
        const std::uint16_t section = elf.wide ? Le16(symbol + 6) : Le16(symbol + 14);
        const std::optional<Binding> binding = ExportBinding(info >> 4);
        // Section 0 marks a symbol that the file uses but does not define, so it is no export. The
        // binding is the upper half of the info byte: 0x12 gives 1, global, and the 2 is the
        // symbol's type.
        if (binding && section != 0) table.AddTo(names, bytes, Le32(symbol), *binding);
        return names.Open();
    };
    if (elf.wide) {
        image::WalkTable<24>(bytes, symbolsAt, symbolsLeft, count, each);
    } else {
        image::WalkTable<16>(bytes, symbolsAt, symbolsLeft, count, each);
    }
    return names.Take();
}

std::vector<std::string> ElfExports(const ByteSource &bytes) { return SymbolNames(ElfSymbols(bytes)); }

// Gives the libraries the file names as needed and its two search paths. Without a readable layout
// or string table the result stays empty.
LibraryNeeds ElfNeeded(const ByteSource &bytes) {
    LibraryNeeds needs;
    ElfReader elf(bytes);
    Layout layout(elf);
    if (!ReadLayout(elf, layout)) return needs;

    std::uint64_t strings = 0, stringsSize = 0;
    // Offsets are collected first and turned into names after the walk, because the string table's
    // own entry may come later than the entries that refer to it.
    std::vector<std::uint64_t> needed;
    std::uint64_t runPath = 0, rPath = 0;
    bool hasRunPath = false, hasRPath = false;
    elf.WalkDynamic(layout.dynamic, [&](std::int64_t tag, std::uint64_t value) {
        switch (tag) {
        case kDynStrings: strings = value; break;
        case kDynStringsSize: stringsSize = value; break;
        case kDynNeeded:
            // Bounds the memory that a dynamic section full of such entries could claim.
            if (needed.size() < image::kMostNames) needed.push_back(value);
            break;
        // The loader keeps the last of each.
        case kDynRunpath: runPath = value, hasRunPath = true; break;
        case kDynRpath: rPath = value, hasRPath = true; break;
        default: break;
        }
    });
    Strings table;
    if (!FindStrings(layout.map, strings, stringsSize, table)) return needs;
    image::NameList names;
    for (const std::uint64_t name : needed) table.AddTo(names, bytes, name);
    needs.needed = names.Take();
    // The flag is separate from the offset because 0 is a possible offset and cannot stand for
    // "absent". A path whose offset lies outside the table, or whose text cannot be read, counts
    // as absent too.
    const auto path = [&](bool has, std::uint64_t offset) -> std::optional<std::string> {
        std::string text;
        std::uint64_t scanned = 0;
        if (!has || offset >= table.left ||
            !image::ReadName(bytes, table.at + offset, table.left - offset, text, scanned)) {
            return std::nullopt;
        }
        return text;
    };
    // Each path is reported on its own, with no choice made between them when a file has both.
    needs.runPath = path(hasRunPath, runPath);
    needs.rPath = path(hasRPath, rPath);
    return needs;
}

}  // namespace host
