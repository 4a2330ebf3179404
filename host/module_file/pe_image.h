// A Windows module (PE file) read as hostile bytes: what a loader of the
// given kind would make of it, and the names it exports. Declares its own
// few records, so it builds and is tested on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_file/byte_source.h"
#include "host/module_file/file_check.h"

namespace host {

struct PeTarget {
    bool wide = true;           // 64-bit
    std::uint16_t machine = 0;  // 0: any, the loader decides

    // This process, as the compiler describes it.
    static PeTarget ThisProcess();
};

// Headers, the section table, each section's bytes and the export directory
// inside the file, and a DLL rather than a program. A file in the other
// format gets WrongArchitecture with a word on what it is.
FileCheck CheckPeImage(const ByteSource &bytes, const PeTarget &own);

// The names in the export directory, sorted and without repeats. Empty for
// anything that is not such a file; counts and lengths are capped, so hostile
// sizes only shorten the list.
std::vector<std::string> PeExports(const ByteSource &bytes);

// The DLL names in the import directory, sorted and without repeats, under the
// same caps: a descriptor whose name lies outside every section is passed
// over, and the table ends at its null entry or its section's end.
std::vector<std::string> PeImports(const ByteSource &bytes);

}  // namespace host
