// What the check reads from the loaded module's image and the process: the
// libraries the module needs and where the loader found them, and how many
// threads the process runs. One source file per platform.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host::check {

struct ModuleLibraries {
    bool read = false;
    std::string detail;                // why it could not be read
    std::vector<std::string> needed;   // as the module names them
    std::vector<std::string> foreign;  // those the runtime's process may lack
};

// The module at path, loaded in this process; address is any address inside it.
ModuleLibraries ListLibraries(const std::string &path, const void *address);

std::size_t ThreadCount();

}  // namespace host::check
