// Whether a module needs only libraries that every runtime process has, since
// on a user's machine the runtime's loader refuses a module that needs any
// other. The rules of both platforms are plain functions over names and
// folders, so either can be judged (and tested) anywhere.
#pragma once

#include <string>
#include <vector>

#include "host/module_file/library_needs.h"

namespace host {

class ModuleFile;

struct ForeignLibrary {
    std::string name;    // as the module names it
    std::string reason;  // why a runtime process may lack it, for the user
};

struct LibraryVerdict {
    std::vector<std::string> needed;      // each once, as the module names it
    std::vector<ForeignLibrary> foreign;  // those a runtime process may lack, in the same order
};

// This platform's rules over the module's own list, its folder being that of its path.
LibraryVerdict ClassifyLibraries(const ModuleFile &module);

// Linux: a library every runtime process has (the C and C++ runtimes and the
// loader), one of hostRuntimes (the sanitizer runtimes a sanitizer build's
// host carries, which its modules take from it), or one that lies in
// moduleFolder itself while the module's DT_RUNPATH (or, without one, its
// DT_RPATH) names $ORIGIN, since only then does the loader look there.
LibraryVerdict ClassifyElfLibraries(const LibraryNeeds &needs, const std::string &moduleFolder,
                                    const std::vector<std::string> &hostRuntimes);

// Windows: a DLL of the fixed list that every supported Windows has, an API
// set, or a DLL that lies in moduleFolder, which the loader searches first.
// Names are compared without regard to case, and named once each.
LibraryVerdict ClassifyPeLibraries(const std::vector<std::string> &needed, const std::string &moduleFolder);

// Whether a folder of a DT_RUNPATH or DT_RPATH list (':' between folders)
// is the module's own: $ORIGIN or ${ORIGIN}, with nothing after it but "/"
// or "/.".
bool NamesOrigin(const std::string &searchList);

// The sanitizer runtimes this process has loaded, by file name; none outside
// a sanitizer build, and none on Windows.
std::vector<std::string> SanitizerRuntimesOfThisProcess();

}  // namespace host
