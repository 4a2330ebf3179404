// The host's look at a module file before any load: whether this process
// could load it, so that the common mistakes and a file cut short get a plain
// message instead of the loader's (or a crash in it), and the names it
// exports. Nothing in the module runs for either. Paths are as the host's
// std::filesystem gives them: the file system's own bytes on POSIX, UTF-8 on
// Windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/common/exit_codes.h"
#include "host/module_file/file_check.h"

namespace host {

// Reads the file's headers in place, in bounded pieces, whatever its size.
FileCheck CheckModuleFile(const std::string &path);

// The same check as a run ends on it: the exit code and the line naming the
// path, or nothing when the file may go to the loader.
std::optional<Failure> ModuleFileFailure(const std::string &path);

// The names the file defines for others to link against, sorted. Empty when
// the file carries no such table or cannot be read.
std::vector<std::string> ListExports(const std::string &path);

}  // namespace host
