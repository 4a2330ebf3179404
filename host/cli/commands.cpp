/*
 * Picks a command from the first word of the command line and runs it. The table in Commands
 * drives everything: ChooseCommand looks names up in it, Main calls the chosen entry's main, and
 * the help texts are put together from its names, usages and summaries. Each command's main parses
 * its arguments, answers help and version requests, then makes sure there is a module before
 * calling the function that Program supplies for the work. Errors travel as Failure values up to
 * Fail, which prints them and turns them into the exit code.
 */
#include "host/cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "host/common/text_escape.h"

namespace host::cli {

namespace {

namespace fs = std::filesystem;

int Fail(const Failure &failure) {
    std::fprintf(stderr, "zendrel-host: %s\n", Printable(failure.message).c_str());
    return static_cast<int>(failure.code);
}

// A help or version that did not reach its reader is a failure too (a full
// disk, a closed pipe).
int Show(const std::string &text, const char *what) {
    // Without the flush, text still in the buffer could fail to be written at exit, after success
    // had already been returned.
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zendrel-host: could not write the %s\n", what);
        return static_cast<int>(ExitCode::Internal);
    }
    return 0;
}

std::string CommandNames() {
    std::string names;
    for (const Command &command : Commands()) names += (names.empty() ? "" : ", ") + std::string(command.name);
    return names;
}

Failure UnknownCommand(const std::string &word) {
    return Failure{ExitCode::Usage, "unknown command '" + word + "' (commands: " + CommandNames() + ")"};
}

// Matches the whole name, case included; null when there is none. The pointer goes into the static
// table and stays valid until the program ends.
const Command *FindCommand(const std::string &name) {
    for (const Command &command : Commands()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

std::string CommandList() {
    std::size_t width = 0;
    for (const Command &command : Commands()) width = std::max(width, std::string(command.name).size());
    std::string text = "Commands:\n";
    for (const Command &command : Commands()) {
        // Pads to the longest name plus two. With "check" as the longest, at 5, the column is 7
        // wide: "run" gets 4 spaces and "check" gets 2.
        text += "  " + std::string(command.name) + std::string(width + 2 - std::string(command.name).size(), ' ') +
                command.summary + "\n";
    }
    return text;
}

std::string ExitCodeList() {
    std::string text = "Exit codes:\n";
    for (const ExitCodeInfo &info : kExitCodes) {
        const std::string code = std::to_string(static_cast<int>(info.code));
        // Pads the code to five columns, so "0" gets 4 spaces and "15" gets 3. A code of five
        // digits or more still gets one space, and the subtraction cannot wrap below zero.
        text += "  " + code + std::string(code.size() < 5 ? 5 - code.size() : 1, ' ') + info.meaning + "\n";
    }
    return text;
}

std::string VersionText(const Program &program) { return "zendrel-host " + program.version + "\n"; }

// A host without a module of its own (an installed one) cannot run or check
// anything until it is told which module.
Failure NoModule(const char *command, const char *helpCommand) {
    return Failure{ExitCode::Usage, std::string(command) +
                                        " wants a MODULE: a module file or a driver folder such as drivers/zendrel, "
                                        "since this host has no module of its own (see " +
                                        helpCommand + " --help)"};
}

// A command's usage, with MODULE bracketed only where it may be left out.
std::string UsageOf(const Command &command, const std::string &builtModule) {
    std::string usage = command.usage;
    const std::string optional = "[MODULE]";
    // Without a built module, "[run] [options] [MODULE]" becomes "[run] [options] MODULE". A usage
    // that does not hold the bracketed word, such as that of check, passes through unchanged.
    if (const std::size_t at = usage.find(optional); builtModule.empty() && at != std::string::npos) {
        usage.replace(at, optional.size(), "MODULE");
    }
    return "zendrel-host " + usage;
}

// What the help says of MODULE left out, after a sentence that ends the line.
std::string ModuleText(const std::string &builtModule, const char *without) {
    // The two answers begin differently because the caller's sentence stops without a newline: one
    // ends that line, the other continues it after a space and puts the path on a line of its own.
    if (builtModule.empty()) return "\nThis host has no module of its own: MODULE must be given.\n";
    return " " + std::string(without) + "\n  " + builtModule + "\n";
}

// Help and version are answered before the module is asked for, so both work on a host that has
// none. Help wins when both are given, but an argument that does not parse is refused before
// either.
int RunMain(const Program &program, int argc, char **argv) {
    auto parsed = ParseRunOptions(argc, argv);
    if (const auto *failure = std::get_if<Failure>(&parsed)) return Fail(*failure);
    const RunOptions &options = std::get<RunOptions>(parsed);
    if (options.help) return Show(RunHelpText(program.builtModule), "help");
    if (options.version) return Show(VersionText(program), "version");
    if (!options.module && program.builtModule.empty()) return Fail(NoModule("run", kRunCommandName));
    return program.run(options);
}

int CheckMain(const Program &program, int argc, char **argv) {
    auto parsed = ParseCheckOptions(argc, argv);
    if (const auto *failure = std::get_if<Failure>(&parsed)) return Fail(*failure);
    const CheckOptions &options = std::get<CheckOptions>(parsed);
    if (options.help) return Show(CheckHelpText(program.builtModule), "help");
    if (options.version) return Show(VersionText(program), "version");
    // --list is let through without a module, since listing the rules and scenarios loads none.
    if (!options.module && !options.list && program.builtModule.empty()) return Fail(NoModule("check", kCheckCommandName));
    return program.check(options);
}

struct HelpOptions {
    bool help = false;
};

// The row refers to the caller's HelpOptions, which is how parsing sets the flag, so that object
// must outlive the table.
OptionTable HelpOptionTable(HelpOptions &o) {
    OptionRow row = Flag("help", o.help, "show this text");
    row.shortName = 'h';
    return {row};
}

constexpr char kHelpCommandName[] = "zendrel-host help";

int HelpMain(const Program &program, int argc, char **argv) {
    HelpOptions options;
    auto operands = ParseArguments(HelpOptionTable(options), argc, argv, kHelpCommandName);
    if (const auto *failure = std::get_if<Failure>(&operands)) return Fail(*failure);
    const auto &words = std::get<std::vector<std::string>>(operands);
    // Tested before the operands are counted, so --help is answered whatever other words came with
    // it.
    if (options.help) return Show(HelpHelpText(), "help");
    if (words.size() > 1) {
        return Fail(Refusal("one COMMAND at most, but " + std::to_string(words.size()) + " were given",
                            kHelpCommandName));
    }
    // With no word, the help of run serves as the help of the whole program, since that text also
    // lists the commands and exit codes.
    if (words.empty()) return Show(RunHelpText(program.builtModule), "help");
    const Command *command = FindCommand(words.front());
    if (command == nullptr) return Fail(UnknownCommand(words.front()));
    return Show(command->help(program), "help");
}

}  // namespace

// The order is part of the behaviour: ChooseCommand takes the first entry as the default, and the
// lists in the help follow it. The help functions call Commands themselves, which works because
// building the table only stores them; calling one while it is being built would enter the
// initialisation again.
const std::vector<Command> &Commands() {
    static const std::vector<Command> commands = {
        {"run", "[run] [options] [MODULE]", "run a module as the runtime does and report what it did; the default", RunMain,
         [](const Program &program) { return RunHelpText(program.builtModule); }},
        {"check", "check [options] MODULE", "check a module against the runtime's contract, rule by rule", CheckMain,
         [](const Program &program) { return CheckHelpText(program.builtModule); }},
        {"help", "help [COMMAND]", "show the help of a command: zendrel-host help check", HelpMain,
         [](const Program &) { return HelpHelpText(); }},
    };
    return commands;
}

// The number in the choice says how many leading arguments to drop. It is 0 for the implied run,
// which keeps the program's name in front, and 1 for a named command, whose own word then takes
// that place. A command name wins over a file of the same name.
std::variant<CommandChoice, Failure> ChooseCommand(int argc, char **argv) {
    const CommandChoice run{&Commands().front(), 0};
    if (argc < 2) return run;
    const std::string word = argv[1];
    if (const Command *command = FindCommand(word)) return CommandChoice{command, 1};
    // Such a word is an option or a path, or is empty, and goes to run, which has the better
    // message for it if it is wrong.
    if (word.empty() || word.front() == '-' || word.find_first_of("/\\.") != std::string::npos) return run;
    try {
        std::error_code error;
        // The link itself is looked at and not its target, so a dangling link counts as existing.
        // So does a name whose status cannot be read, as only a definite not_found makes the word
        // a mistyped command.
        if (fs::symlink_status(fs::path(word), error).type() != fs::file_type::not_found) return run;
    } catch (const std::exception &) {
        return run;  // no name this system can hold: the locator says so
    }
    return UnknownCommand(word);
}

std::string RunHelpText(const std::string &builtModule) {
    // Default options for the table to refer to; nothing is parsed into them.
    RunOptions defaults;
    std::string usage;
    for (const Command &command : Commands()) {
        // Only the first line carries the label; the others are indented by its width so that the
        // usages line up.
        usage += (usage.empty() ? "Usage: " : "       ") + UsageOf(command, builtModule) + "\n";
    }
    return usage +
           "\n"
           "Loads a driver module as the VR runtime does, plays the runtime's side of\n"
           "every call and reports what the module did.\n"
           "\n" +
           CommandList() +
           "\n"
           "MODULE is a module file or a driver folder (drivers/<name>, searched at\n"
           "bin/<platform>/driver_*)." +
           ModuleText(builtModule, "Without it, the module built beside this host:") +
           "A first word that is no command, names nothing that exists and holds no\n"
           "path separator and no dot is taken for a mistyped command: name such a\n"
           "module ./NAME, or after run.\n"
           "\n"
           "Options of run:\n" +
           OptionsHelp(RunOptionTable(defaults)) +
           "\n"
           "Numbers are plain decimals (\"2100\", \"0.5\"), sizes plain decimals with a\n"
           "unit (\"512MiB\"). The default of 2100 frames suits the demo module built\n"
           "here, which announces its controller on frame 2001; other modules keep\n"
           "schedules of their own.\n"
           "\n" +
           ExitCodeList();
}

// The check always names its module, as CI names the driver it judges.
std::string CheckHelpText(const std::string &builtModule) {
    CheckOptions defaults;
    // The result is dereferenced without a test, which relies on the table having an entry named
    // "check"; renaming it there means changing it here.
    return "Usage: " + UsageOf(*FindCommand("check"), builtModule) +
           "\n"
           "\n"
           "Checks a driver module (a module file or a driver folder) against the\n"
           "runtime's contract, rule by rule. MODULE must be given; --list needs none.\n" +
           "\n"
           "Options:\n" +
           OptionsHelp(CheckOptionTable(defaults)) +
           "\n"
           "A rule is checked when it matches any --only (or none is given) and no\n"
           "--skip; --scenario chooses scenarios the same way. Numbers are plain\n"
           "decimals (\"3000\", \"0.5\").\n"
           "\n"
           "Exit code: 0 when no rule failed, 15 when one did, and the host's usual\n"
           "codes for bad input (zendrel-host --help lists them).\n";
}

std::string HelpHelpText() {
    HelpOptions defaults;
    return "Usage: zendrel-host " + std::string(FindCommand("help")->usage) +
           "\n"
           "\n"
           "Shows the help of COMMAND, the same as zendrel-host COMMAND --help, or\n"
           "without one, of zendrel-host.\n"
           "\n" +
           CommandList() +
           "\n"
           "Options:\n" +
           OptionsHelp(HelpOptionTable(defaults));
}

int Main(const Program &program, int argc, char **argv) {
    auto chosen = ChooseCommand(argc, argv);
    if (const auto *failure = std::get_if<Failure>(&chosen)) return Fail(*failure);
    const CommandChoice &choice = std::get<CommandChoice>(chosen);
    // Count and pointer move together. For "zendrel-host check --list" the choice drops 1, so argc
    // goes from 3 to 2 and the command sees "check" as its argv[0] and "--list" as its first
    // argument.
    return choice.command->main(program, argc - choice.first, argv + choice.first);
}

}  // namespace host::cli
