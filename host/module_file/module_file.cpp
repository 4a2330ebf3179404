// Both parsers build everywhere; this is where the platform picks the one
// whose files its loader takes.
#include "host/module_file/module_file.h"

#include <utility>

#include "host/module_file/file_bytes.h"

#if defined(_WIN32)
#include "host/module_file/pe_image.h"
#else
#include "host/module_file/elf_image.h"
#endif

namespace host {

// The member path is filled first, as it is declared before file, and FileBytes is built from
// this->path because the bare name means the parameter, which has already been moved from.
// Everything is read once here, so the getters only hand out stored results.
ModuleFile::ModuleFile(std::string path) : path(std::move(path)), file(std::make_unique<FileBytes>(this->path)) {
    check = file->Opened();
    // A failed open leaves the lists empty, while a file that fails the format check below still
    // has its names read.
    if (check.problem != FileProblem::None) return;
#if defined(_WIN32)
    check = CheckPeImage(*file, PeTarget::ThisProcess());
    exports = PeExports(*file);
    for (const std::string &name : exports) symbols.push_back(ExportedSymbol{name, Binding::Global});
    libraries.needed = PeImports(*file);
#else
    check = CheckElfImage(*file, ElfTarget::ThisProcess());
    symbols = ElfSymbols(*file);
    exports = SymbolNames(symbols);
    libraries = ElfNeeded(*file);
#endif
}

// Defaulted here because destroying the unique_ptr needs FileBytes complete, and the header only
// declares it.
ModuleFile::~ModuleFile() = default;
ModuleFile::ModuleFile(ModuleFile &&) noexcept = default;
ModuleFile &ModuleFile::operator=(ModuleFile &&) noexcept = default;

std::optional<Failure> ModuleFile::AsFailure() const {
    switch (check.problem) {
    case FileProblem::None: break;
    case FileProblem::Unreadable: return Failure{ExitCode::ModuleUnreadable, path + ": " + check.detail};
    case FileProblem::NotSharedLibrary:
        return Failure{ExitCode::NotSharedLibrary, path + ": not a shared library: " + check.detail};
    case FileProblem::WrongArchitecture:
        return Failure{ExitCode::WrongArchitecture, path + ": wrong architecture: " + check.detail};
    }
    // Also reached by a problem the switch does not list, so a new FileProblem without its own
    // case would pass as loadable.
    return std::nullopt;
}

const FileIdentity &ModuleFile::Identity() const { return file->Identity(); }

const ByteSource &ModuleFile::Bytes() const { return *file; }

FileCheck CheckModuleFile(const std::string &path) { return ModuleFile(path).Check(); }

std::optional<Failure> ModuleFileFailure(const std::string &path) { return ModuleFile(path).AsFailure(); }

std::vector<std::string> ListExports(const std::string &path) { return ModuleFile(path).Exports(); }

}  // namespace host
