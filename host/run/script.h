// The script language for the runtime's side of a run: one statement a line
// (or several, apart by ';'), '#' to the end of the line a comment. Checked
// whole before any module is loaded: a statement the runtime could not make
// in the state the script has reached is bad input, named with its line.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "host/common/exit_codes.h"
#include "host/worker/job.h"

namespace host::run {

// name names the script in messages ("run.script", "standard input").
// hostSteps: the check's own statements are taken too (probe-factory,
// probe-properties, probe-strings, probe-components, probe-thread,
// threads); a user's script has none of them.
std::variant<std::vector<worker::Statement>, Failure> ParseScript(const std::string &text, const std::string &name,
                                                                  bool hostSteps = false);

// The script a run plays when none is given; the same text ships as
// host/run/default.script.
const std::string &DefaultScript();

// A script file's name in messages: its path, or "standard input" for "-".
std::string ScriptName(const std::string &path);
// The file at path ("-": standard input) read whole and parsed as a user's
// script. Bad input names the path: a file that cannot be read, one larger
// than a script may be, one with no statement, a statement with its line.
std::variant<std::vector<worker::Statement>, Failure> LoadScript(const std::string &path);

// One statement as the parser reads it back, for a script written out (a
// shrunk sequence): ParseScript gives the same statement again.
std::string StatementText(const worker::Statement &statement);

}  // namespace host::run
