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
