// Turns the MODULE argument into the module file to load.
#pragma once

#include <string>
#include <variant>

#include "host/common/exit_codes.h"

namespace host {

struct LocatedModule {
    std::string file;           // absolute path of the module file
    std::string installFolder;  // the driver folder the runtime would name, or the file's folder
};

// argument is a module file or a driver folder (drivers/<name>), where the
// module is bin/<platform>/driver_<name><suffix> or else the one
// driver_*<suffix> there. Fails with ModuleUnreadable or NoModuleInFolder.
std::variant<LocatedModule, Failure> LocateModule(const std::string &argument);

}  // namespace host
