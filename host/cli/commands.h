// zendrel-host's commands: one table of them (name, one line of help, what
// runs it), chosen by the first word. `run` is the default, so
// `zendrel-host [run] [options] [MODULE]`; then `check` and `help`.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "host/cli/options.h"
#include "host/common/exit_codes.h"

namespace host::cli {

// What the commands do once their options are read: the program's side,
// given by main().
struct Program {
    // The MODULE when none is given, shown in the help; empty for an
    // installed host, which has none and wants MODULE.
    std::string builtModule;
    std::string version;      // --version shows "zendrel-host <version>"
    std::function<int(const RunOptions &)> run;
    std::function<int(const CheckOptions &)> check;
};

struct Command {
    const char *name;
    const char *usage;    // its words after "zendrel-host "
    const char *summary;  // one line, for the list of commands
    // argv[0] is the command's word (the program's own for the default run).
    int (*main)(const Program &program, int argc, char **argv);
    std::string (*help)(const Program &program);
};

// The commands, in the order the help lists them; run first.
const std::vector<Command> &Commands();

// Which command the first word names, and where its words start in argv:
// a command's name; else run, with the word as its first option or MODULE.
// A bare word that names nothing on disk and holds no path separator and no
// dot is a mistyped command, not a module ("chek"): a Failure naming the
// commands. `zendrel-host ./chek` or `zendrel-host run chek` runs it.
struct CommandChoice {
    const Command *command;
    int first;  // argv[first] is the command's argv[0]
};
std::variant<CommandChoice, Failure> ChooseCommand(int argc, char **argv);

// The help of each command. run's is the program's: the commands, then run's
// options and every exit code.
std::string RunHelpText(const std::string &builtModule);
std::string CheckHelpText(const std::string &builtModule);
std::string HelpHelpText();

// Chooses the command, reads its options and runs it. argv as main() got it.
// Bad input ends with one line on standard error and ExitCode::Usage; a help
// or version that could not be written, with ExitCode::Internal.
int Main(const Program &program, int argc, char **argv);

}  // namespace host::cli
