// The host's look at a module file before any load: whether this process
// could load it, so that the common mistakes and a file cut short get a plain
// message instead of the loader's (or a crash in it), the names it exports,
// the libraries it needs, and which file it was. Nothing in the module runs
// for any of it. Paths are as the host's std::filesystem gives them: the file
// system's own bytes on POSIX, UTF-8 on Windows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/common/exit_codes.h"
#include "host/module_file/byte_source.h"
#include "host/module_file/exported_symbol.h"
#include "host/module_file/file_check.h"
#include "host/platform/file_identity.h"
#include "host/module_file/library_needs.h"

namespace host {

class FileBytes;

// A module file opened once: the check, the exports, the libraries and the
// identity all come from that one open, read in place in bounded pieces
// whatever the file's size, in the constructor. The file stays open for the
// object's life; on Windows it shares reading only, so that nobody can
// write, replace or rename it while a run uses it, and the loader (in this
// process or another) can still load it. Move-only; a moved-from one may
// only be assigned to or destroyed. One thread at a time.
class ModuleFile {
public:
    explicit ModuleFile(std::string path);
    ~ModuleFile();
    ModuleFile(ModuleFile &&) noexcept;
    ModuleFile &operator=(ModuleFile &&) noexcept;
    ModuleFile(const ModuleFile &) = delete;
    ModuleFile &operator=(const ModuleFile &) = delete;

    const std::string &Path() const { return path; }

    // FileProblem::None when the file may go to the loader.
    const FileCheck &Check() const { return check; }

    // The check as a run ends on it: the exit code and the line naming the
    // path; nothing when the file may go to the loader.
    std::optional<Failure> AsFailure() const;

    // The names the file defines for others to link against, sorted. Empty
    // when the file carries no such table or could not be opened.
    const std::vector<std::string> &Exports() const { return exports; }

    // The same names with how the loader binds each, sorted by name; a name
    // the file defines with two bindings comes once with each. Every name of
    // a PE file is Global.
    const std::vector<ExportedSymbol> &Symbols() const { return symbols; }

    // The libraries the file needs, as the loader reads them.
    const LibraryNeeds &Libraries() const { return libraries; }

    // The file opened, as of the open; zeros when it could not be opened
    // (Check() is then Unreadable or names what it is instead of a file).
    const FileIdentity &Identity() const;

    // The open file's bytes, for any further reading; empty when it could not be opened.
    const ByteSource &Bytes() const;

private:
    std::string path;
    std::unique_ptr<FileBytes> file;
    FileCheck check;
    std::vector<std::string> exports;
    std::vector<ExportedSymbol> symbols;
    LibraryNeeds libraries;
};

// The check, failure and exports of a file opened for just that. Each opens
// the file again: read a ModuleFile instead.
FileCheck CheckModuleFile(const std::string &path);
std::optional<Failure> ModuleFileFailure(const std::string &path);
std::vector<std::string> ListExports(const std::string &path);

}  // namespace host
