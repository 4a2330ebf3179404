// An ELF shared object read as hostile bytes: what a loader of the given
// kind would make of it, and the names it exports. Declares its own few
// records, so it builds and is tested on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_file/byte_source.h"
#include "host/module_file/exported_symbol.h"
#include "host/module_file/file_check.h"
#include "host/module_file/library_needs.h"

namespace host {

struct ElfTarget {
    bool wide = true;           // 64-bit
    std::uint16_t machine = 0;  // 0: any, the loader decides

    // This process, as the compiler describes it.
    static ElfTarget ThisProcess();
};

// Header, program headers, every loadable segment and the dynamic section
// inside the file, and not a position-independent executable. A file in the
// other format gets WrongArchitecture with a word on what it is.
FileCheck CheckElfImage(const ByteSource &bytes, const ElfTarget &own);

// The defined global, weak and unique names of the dynamic symbol table,
// each with its binding, found through the dynamic section as the loader
// finds them, sorted by name and then binding, without repeats. Section
// headers are not read. Empty for anything that is not such a file; counts
// and lengths are capped, so hostile sizes only shorten the list.
std::vector<ExportedSymbol> ElfSymbols(const ByteSource &bytes);

// The names of ElfSymbols alone, sorted and without repeats.
std::vector<std::string> ElfExports(const ByteSource &bytes);

// DT_NEEDED, DT_RUNPATH and DT_RPATH, found through the dynamic section and
// its DT_STRTAB as the loader finds them, never through section headers,
// under the same caps as the exports. Of several DT_RUNPATH or DT_RPATH
// entries the last counts, as for the loader.
LibraryNeeds ElfNeeded(const ByteSource &bytes);

}  // namespace host
