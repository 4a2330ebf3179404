// The libraries a module file says it needs, as the loader reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

struct LibraryNeeds {
    std::vector<std::string> needed;     // ELF DT_NEEDED, or the PE import directory's DLLs; sorted, each once
    std::optional<std::string> runPath;  // ELF DT_RUNPATH as written, ':' between folders
    std::optional<std::string> rPath;    // ELF DT_RPATH, which the loader ignores beside a DT_RUNPATH
};

}  // namespace host
