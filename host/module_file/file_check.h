// What the host says about a module file before it lets the loader near it.
#pragma once

#include <string>

namespace host {

enum class FileProblem {
    None,
    Unreadable,         // missing, or cannot be opened
    NotSharedLibrary,   // not a shared library at all, or one cut short
    WrongArchitecture,  // a shared library, but not one this process can load
};

struct FileCheck {
    FileProblem problem = FileProblem::None;
    std::string detail;  // what exactly was wrong, for the user
};

}  // namespace host
