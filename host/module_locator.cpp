/*
 * Turns the MODULE argument into an absolute module path and the folder it counts as installed in.
 * LocateModule makes the path absolute and looks at what is there: a folder goes to FromFolder,
 * which searches its bin folder for this platform, and anything else is taken as the module
 * itself, with InstallFolderOf working out its folder. Problems come back as a Failure whose text
 * starts from the argument as the user gave it.
 */
#include "host/module_locator.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "build_paths.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// The length must exceed prefix and suffix together, so something has to stand between them: with
// a suffix of ".so", "driver_.so" has 10 characters, 7 + 3, and is refused. This also keeps the
// subtraction below from wrapping on a short name.
bool IsModuleName(const fs::path &file) {
    const std::string name = file.filename().string();
    const std::string prefix = "driver_";
    const std::string suffix = kModuleSuffix;
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// drivers/<name> when file sits at drivers/<name>/bin/<platform>/, else the file's own folder.
fs::path InstallFolderOf(const fs::path &file) {
    fs::path platform = file.parent_path();
    const fs::path bin = platform.parent_path();
    if (platform.filename() == kPlatformFolder && bin.filename() == "bin") return bin.parent_path();
    return platform;
}

std::variant<LocatedModule, Failure> FromFolder(const std::string &argument, const fs::path &folder) {
    const fs::path modules = folder / "bin" / kPlatformFolder;
    const std::string where = "bin/" + std::string(kPlatformFolder) + "/driver_*" + kModuleSuffix;
    // The runtime's own name for the module: the folder's name after "driver_".
    const fs::path named = modules / ("driver_" + folder.filename().string() + kModuleSuffix);
    std::error_code error;
    // The expected name wins at once, however many other modules lie beside it.
    if (fs::is_regular_file(named, error)) return LocatedModule{named.string(), folder.string()};

    std::vector<fs::path> found;
    for (fs::directory_iterator entry(modules, error), end; !error && entry != end; entry.increment(error)) {
        if (IsModuleName(entry->path()) && entry->is_regular_file(error)) found.push_back(entry->path());
    }
    // A lone candidate is taken under any driver_ name; several are refused, since directory order
    // is unspecified and picking the first would be arbitrary.
    if (found.size() == 1) return LocatedModule{found.front().string(), folder.string()};
    if (found.empty()) {
        return Failure{ExitCode::NoModuleInFolder, argument + ": driver folder with no module (looked for " + where + ")"};
    }
    return Failure{ExitCode::NoModuleInFolder, argument + ": driver folder with " + std::to_string(found.size()) +
                                                   " modules in bin/" + kPlatformFolder + " and none named " +
                                                   named.filename().string() + "; name the file instead"};
}

}  // namespace

std::variant<LocatedModule, Failure> LocateModule(const std::string &argument) {
    std::error_code error;
    // Absolute, so the loader takes the file named and never searches for it.
    const fs::path path = fs::absolute(fs::path(argument), error).lexically_normal();
    if (error || argument.empty()) return Failure{ExitCode::ModuleUnreadable, "'" + argument + "': no such file"};
    const fs::file_status status = fs::status(path, error);
    // Tested before error, because status() may set error for a missing file as well, and this
    // message is the plainer one.
    if (status.type() == fs::file_type::not_found) return Failure{ExitCode::ModuleUnreadable, argument + ": no such file"};
    if (error) return Failure{ExitCode::ModuleUnreadable, argument + ": cannot be read (" + error.message() + ")"};
    if (fs::is_directory(status)) {
        // "drivers/zendrel/" names the same folder as "drivers/zendrel".
        const fs::path folder = path.has_filename() ? path : path.parent_path();
        return FromFolder(argument, folder);
    }
    // A file given outright is taken whatever its name; the driver_ pattern applies only to the
    // folder search.
    return LocatedModule{path.string(), InstallFolderOf(path).string()};
}

}  // namespace host
