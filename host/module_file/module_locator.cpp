#include "host/module_file/module_locator.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "build_paths.h"

namespace host {

namespace fs = std::filesystem;

namespace {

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
    if (fs::is_regular_file(named, error)) return LocatedModule{named.string(), folder.string()};

    // A folder that is there but cannot be searched or listed is not an empty one.
    const auto unreadable = [&](const std::error_code &why) {
        return Failure{ExitCode::ModuleUnreadable, argument + ": cannot be read (bin/" + std::string(kPlatformFolder) +
                                                       ": " + why.message() + ")"};
    };
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        return unreadable(error);
    }
    error.clear();
    std::vector<fs::path> found;
    fs::directory_iterator entry(modules, error);
    for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
        std::error_code typeError;
        if (IsModuleName(entry->path()) && entry->is_regular_file(typeError)) found.push_back(entry->path());
    }
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        return unreadable(error);
    }
    if (found.size() == 1) return LocatedModule{found.front().string(), folder.string()};
    if (found.empty()) {
        return Failure{ExitCode::NoModuleInFolder, argument + ": driver folder with no module (looked for " + where + ")"};
    }
    return Failure{ExitCode::NoModuleInFolder, argument + ": driver folder with " + std::to_string(found.size()) +
                                                   " modules in bin/" + kPlatformFolder + " and none named " +
                                                   named.filename().string() + "; name the file instead"};
}

// Absolute, so the loader takes the file named and never searches for it,
// and resolved through the file system: with l a link to a folder, l/..
// is that folder's parent, not the folder l sits in. The file's own name is
// kept, so that a module linked into a driver folder still belongs to it.
fs::path Resolved(const fs::path &argument, std::error_code &error) {
    const fs::path absolute = fs::absolute(argument, error);
    if (error) return {};
    const fs::path name = absolute.filename();
    if (name.empty() || name == "." || name == "..") return fs::weakly_canonical(absolute, error);
    const fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
    return error ? fs::path() : folder / name;
}

}  // namespace

std::variant<LocatedModule, Failure> LocateModule(const std::string &argument) {
    if (argument.empty()) return Failure{ExitCode::ModuleUnreadable, "'': no such file"};
    std::error_code error;
    const fs::path path = Resolved(fs::path(argument), error);
    if (error) return Failure{ExitCode::ModuleUnreadable, argument + ": cannot be read (" + error.message() + ")"};
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return Failure{ExitCode::ModuleUnreadable, argument + ": no such file"};
    if (error) return Failure{ExitCode::ModuleUnreadable, argument + ": cannot be read (" + error.message() + ")"};
    if (fs::is_directory(status)) {
        // "drivers/zendrel/" names the same folder as "drivers/zendrel".
        const fs::path folder = path.has_filename() ? path : path.parent_path();
        return FromFolder(argument, folder);
    }
    return LocatedModule{path.string(), InstallFolderOf(path).string()};
}

}  // namespace host
