// One grammar for every command: a command is a table of option rows, read
// by getopt_long (so "--name=value" and "--name value" both work) and shown
// as help from the same rows. The kinds of value below (whole numbers,
// decimals, choices, file names, regular expressions) each say once what they
// take, how it is read, and how a refusal and the help put it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/common/numbers.h"
#include "host/common/exit_codes.h"

namespace host::cli {

// One option of a command.
struct OptionRow {
    std::string name;       // the long name, without "--"
    char shortName = '\0';  // '\0': none
    std::string valueName;  // empty: a flag, which takes no value
    std::string help;       // one line: what it does, what it takes, its default
    // Takes the value (nullptr for a flag) into the options being read. A
    // refusal is the words after the option's name: "wants ..., not '...'".
    std::function<std::optional<std::string>(const char *value)> take;
};

using OptionTable = std::vector<OptionRow>;

// Reads argv[1] on (argv[0] being the command's own word) into the table's
// rows and gives the other words, the operands, in order; "--" ends the
// options. Names are taken whole, never abbreviated, so that a word means the
// same to every command. A Failure carries ExitCode::Usage, names the option
// and echoes the value, and ends "(see <command> --help)".
std::variant<std::vector<std::string>, Failure> ParseArguments(const OptionTable &table, int argc, char **argv,
                                                               const std::string &command);

// What a refusal says: what + " (see <command> --help)".
Failure Refusal(const std::string &what, const std::string &command);

// The rows as help, one an option ("  --name VALUE  what it does"), wrapped
// to 79 columns.
std::string OptionsHelp(const OptionTable &table);

// "wants <wants>, not '<text>'", with a long text cut short.
std::string Wants(const std::string &wants, const std::string &text);

// --- Kinds of value. Each has Type, Describe() for the refusal and the help,
// Read(text, out), which gives a refusal or stores the value, and Show(value)
// for the help's default.

template <typename T>
struct WholeNumber {
    using Type = T;
    T least;
    T most;

    std::string Describe() const {
        return "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
    }
    std::optional<std::string> Read(const char *text, T &out) const {
        const auto value = ParseWholeNumber(text);
        if (!value || *value < least || *value > most) return Wants(Describe(), text);
        out = static_cast<T>(*value);
        return std::nullopt;
    }
    std::string Show(T value) const { return std::to_string(value); }
};

struct Decimal {
    using Type = double;
    double least;
    bool aboveLeast;  // least itself is refused
    double most;
    const char *unit;  // "seconds"

    std::string Describe() const;
    std::optional<std::string> Read(const char *text, double &out) const;
    std::string Show(double value) const { return ShowDecimal(value); }
};

template <typename E>
struct Choice {
    using Type = E;
    std::vector<std::pair<const char *, E>> names;

    std::string Describe() const {
        std::string text = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + std::string(names[i].first);
        return text;
    }
    std::optional<std::string> Read(const char *text, E &out) const {
        for (const auto &[name, value] : names) {
            if (std::string(name) == text) {
                out = value;
                return std::nullopt;
            }
        }
        return Wants(Describe(), text);
    }
    std::string Show(E value) const {
        for (const auto &[name, known] : names) {
            if (known == value) return name;
        }
        return "?";
    }
};

// Any name but the empty one; what "-" means is the option's to say.
struct FileName {
    using Type = std::string;
    std::string Describe() const { return "a file name"; }
    std::optional<std::string> Read(const char *text, std::string &out) const;
    std::string Show(const std::string &value) const { return value; }
};

// std::regex recurses as it compiles and as it matches, about once a group
// deep and once a term long, so a long or deeply nested pattern could
// overflow the stack; these bounds keep it far from that on any platform.
inline constexpr std::size_t kMostPatternBytes = 1000;
inline constexpr std::size_t kMostPatternDepth = 32;

// Why std::regex (ECMAScript, as the check compiles it) cannot take the
// pattern, or none.
std::optional<std::string> PatternRefusal(const std::string &pattern);

struct Pattern {
    using Type = std::string;
    std::string Describe() const { return "a regular expression"; }
    std::optional<std::string> Read(const char *text, std::string &out) const;
    std::string Show(const std::string &value) const { return value; }
};

// What the help adds to an option's own words about its value: the kind's
// description, but nothing for a file name, which says nothing there.
template <typename Kind>
std::string HelpNote(const Kind &kind) {
    return kind.Describe();
}
inline std::string HelpNote(const FileName &) { return ""; }

// "what (note; default X)", leaving out what is empty.
std::string HelpLine(const std::string &what, const std::string &note, const std::string &shownDefault);

// --- Rows, built over the options being read: a row stores into the field
// it was built with. The help gives what, the kind's description and the
// field's value at the time, which is the default when built on fresh options.

template <typename Kind>
OptionRow Option(const char *name, const char *valueName, const Kind &kind, typename Kind::Type &field,
                 const std::string &what) {
    OptionRow row;
    row.name = name;
    row.valueName = valueName;
    row.help = HelpLine(what, HelpNote(kind), kind.Show(field));
    row.take = [kind, &field](const char *text) { return kind.Read(text, field); };
    return row;
}

// none until given; the help says what none means, in what.
template <typename Kind>
OptionRow Option(const char *name, const char *valueName, const Kind &kind, std::optional<typename Kind::Type> &field,
                 const std::string &what) {
    OptionRow row;
    row.name = name;
    row.valueName = valueName;
    row.help = HelpLine(what, HelpNote(kind), field ? kind.Show(*field) : std::string());
    row.take = [kind, &field](const char *text) {
        typename Kind::Type value{};
        auto refusal = kind.Read(text, value);
        if (!refusal) field = std::move(value);
        return refusal;
    };
    return row;
}

// Repeatable: each value is added to the ones before.
template <typename Kind>
OptionRow Option(const char *name, const char *valueName, const Kind &kind, std::vector<typename Kind::Type> &field,
                 const std::string &what) {
    OptionRow row;
    row.name = name;
    row.valueName = valueName;
    const std::string note = HelpNote(kind);
    row.help = HelpLine(what, note.empty() ? "repeatable" : note + "; repeatable", "");
    row.take = [kind, &field](const char *text) {
        typename Kind::Type value{};
        auto refusal = kind.Read(text, value);
        if (!refusal) field.push_back(std::move(value));
        return refusal;
    };
    return row;
}

OptionRow Flag(const char *name, bool &field, const std::string &what);
OptionRow Flag(const char *name, std::function<void()> set, const std::string &what);

}  // namespace host::cli
