// Both parsers build everywhere; this is where the platform picks the one
// whose files its loader takes.
#include "host/module_file/module_file.h"

#include "host/module_file/file_bytes.h"

#if defined(_WIN32)
#include "host/module_file/pe_image.h"
#else
#include "host/module_file/elf_image.h"
#endif

namespace host {

FileCheck CheckModuleFile(const std::string &path) {
    const FileBytes file(path);
    if (file.Opened().problem != FileProblem::None) return file.Opened();
#if defined(_WIN32)
    return CheckPeImage(file, PeTarget::ThisProcess());
#else
    return CheckElfImage(file, ElfTarget::ThisProcess());
#endif
}

std::optional<Failure> ModuleFileFailure(const std::string &path) {
    const FileCheck check = CheckModuleFile(path);
    switch (check.problem) {
    case FileProblem::None: break;
    case FileProblem::Unreadable: return Failure{ExitCode::ModuleUnreadable, path + ": " + check.detail};
    case FileProblem::NotSharedLibrary:
        return Failure{ExitCode::NotSharedLibrary, path + ": not a shared library: " + check.detail};
    case FileProblem::WrongArchitecture:
        return Failure{ExitCode::WrongArchitecture, path + ": wrong architecture: " + check.detail};
    }
    return std::nullopt;
}

std::vector<std::string> ListExports(const std::string &path) {
    const FileBytes file(path);
    if (file.Opened().problem != FileProblem::None) return {};
#if defined(_WIN32)
    return PeExports(file);
#else
    return ElfExports(file);
#endif
}

}  // namespace host
