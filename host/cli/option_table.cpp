#include "host/cli/option_table.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include <getopt.h>

namespace host::cli {

namespace {

// getopt's code for row i; above every character a short name can be.
constexpr int kFirstRowCode = 256;

// The start of a long text, for a refusal that must stay one readable line.
std::string Excerpt(const std::string &text) {
    constexpr std::size_t kMostShown = 60;
    return text.size() <= kMostShown ? text : text.substr(0, kMostShown) + "...";
}

// How deep the pattern's groups nest, as std::regex's ECMAScript grammar
// reads them: an escaped parenthesis or one inside a bracket expression opens
// no group, and "]" always ends a bracket expression there.
std::size_t GroupDepth(const std::string &pattern) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inBracket = false;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char c = pattern[at];
        if (c == '\\') {
            ++at;
        } else if (inBracket) {
            if (c == ']') {
                inBracket = false;
            } else if (c == '[' && at + 1 < pattern.size() &&
                       (pattern[at + 1] == ':' || pattern[at + 1] == '.' || pattern[at + 1] == '=')) {
                // "[:alpha:]" and the like hold a "]" of their own.
                const std::size_t end = pattern.find(std::string{pattern[at + 1], ']'}, at + 2);
                at = end == std::string::npos ? pattern.size() : end + 1;
            }
        } else if (c == '[') {
            inBracket = true;
            if (at + 1 < pattern.size() && pattern[at + 1] == '^') ++at;
        } else if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

const OptionRow *FindRow(const OptionTable &table, const std::string &name) {
    for (const OptionRow &row : table) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// Words of text filled to width, the first line starting at column start of
// a line already that long, the others indented by indent.
std::string Wrapped(const std::string &text, std::size_t start, std::size_t indent, std::size_t width) {
    std::istringstream words(text);
    std::string out;
    std::size_t column = start;
    bool first = true;
    for (std::string word; words >> word;) {
        if (!first && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out;
}

}  // namespace

Failure Refusal(const std::string &what, const std::string &command) {
    return Failure{ExitCode::Usage, what + " (see " + command + " --help)"};
}

std::string Wants(const std::string &wants, const std::string &text) {
    return "wants " + wants + ", not '" + Excerpt(text) + "'";
}

std::string HelpLine(const std::string &what, const std::string &note, const std::string &shownDefault) {
    std::string inside = note;
    if (!shownDefault.empty()) inside += (inside.empty() ? "default " : "; default ") + shownDefault;
    return inside.empty() ? what : what + " (" + inside + ")";
}

std::string Decimal::Describe() const {
    return "plain decimal " + std::string(unit) + (aboveLeast ? " above " : " from ") + ShowDecimal(least) +
           (aboveLeast ? " up to " : " to ") + ShowDecimal(most);
}

std::optional<std::string> Decimal::Read(const char *text, double &out) const {
    const auto value = ParsePlainDecimal(text);
    if (!value || (aboveLeast ? *value <= least : *value < least) || *value > most) return Wants(Describe(), text);
    out = *value;
    return std::nullopt;
}

std::optional<std::string> FileName::Read(const char *text, std::string &out) const {
    if (*text == '\0') return Wants(Describe(), text);
    out = text;
    return std::nullopt;
}

std::optional<std::string> PatternRefusal(const std::string &pattern) {
    if (pattern.size() > kMostPatternBytes) {
        return "wants a regular expression of at most " + std::to_string(kMostPatternBytes) + " bytes, not one of " +
               std::to_string(pattern.size()) + " ('" + Excerpt(pattern) + "')";
    }
    if (const std::size_t depth = GroupDepth(pattern); depth > kMostPatternDepth) {
        return "wants a regular expression of groups nested at most " + std::to_string(kMostPatternDepth) +
               " deep, not " + std::to_string(depth) + " ('" + Excerpt(pattern) + "')";
    }
    try {
        const std::regex compiled(pattern);
    } catch (const std::regex_error &error) {
        return Wants("a regular expression", pattern) + ": " + error.what();
    }
    return std::nullopt;
}

std::optional<std::string> Pattern::Read(const char *text, std::string &out) const {
    if (auto refusal = PatternRefusal(text)) return refusal;
    out = text;
    return std::nullopt;
}

OptionRow Flag(const char *name, bool &field, const std::string &what) {
    return Flag(name, [&field] { field = true; }, what);
}

OptionRow Flag(const char *name, std::function<void()> set, const std::string &what) {
    OptionRow row;
    row.name = name;
    row.help = what;
    row.take = [set = std::move(set)](const char *) -> std::optional<std::string> {
        set();
        return std::nullopt;
    };
    return row;
}

std::variant<std::vector<std::string>, Failure> ParseArguments(const OptionTable &table, int argc, char **argv,
                                                               const std::string &command) {
    std::vector<option> longOptions;
    // "-": operands come back in order, as code 1, so nothing is reordered
    // whatever POSIXLY_CORRECT says; ":": a missing value is told apart.
    std::string shortOptions = "-:";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const OptionRow &row = table[i];
        const int takes = row.valueName.empty() ? no_argument : required_argument;
        longOptions.push_back({row.name.c_str(), takes, nullptr, kFirstRowCode + static_cast<int>(i)});
        if (row.shortName != '\0') shortOptions += std::string(1, row.shortName) + (takes == no_argument ? "" : ":");
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
    const auto refuse = [&command](const std::string &what) { return Refusal(what, command); };

    std::vector<std::string> operands;
    opterr = 0;  // the refusals below name the option and the fix
    optind = 0;  // 0, not 1: starts afresh, inside a group of short options too
    for (;;) {
        // The word this call reads: getopt reads one at a time, in order.
        const int at = optind == 0 ? 1 : optind;
        const int code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        if (code == 1) {
            operands.emplace_back(optarg);
            continue;
        }
        const std::string word = at < argc ? argv[at] : "";
        const bool isLong = word.rfind("--", 0) == 0;
        // A single dash starts short options: "-frames" is refused whole, not as "-f".
        const std::string given = isLong ? word.substr(0, word.find('='))
                                  : word.size() > 2 || optopt <= 0 ? word
                                                                   : "-" + std::string(1, static_cast<char>(optopt));
        // A value given to an option that takes none: glibc calls it unknown,
        // mingw's getopt says the value is missing; either way it is this.
        if (code == ':' || code == '?') {
            const OptionRow *row = isLong ? FindRow(table, given.substr(2)) : nullptr;
            if (row != nullptr && row->valueName.empty() && word.find('=') != std::string::npos) {
                return refuse(given + " takes no value, not '" + Excerpt(word.substr(word.find('=') + 1)) + "'");
            }
        }
        if (code == ':') return refuse(given + " wants a value");
        if (code == '?') {
            const OptionRow *row = isLong ? FindRow(table, given.substr(2)) : nullptr;
            if (row != nullptr && row->valueName.empty() && word.find('=') != std::string::npos) {
                return refuse(given + " takes no value, not '" + Excerpt(word.substr(word.find('=') + 1)) + "'");
            }
            return refuse("unknown option " + given);
        }
        const OptionRow *row = nullptr;
        if (code >= kFirstRowCode) {
            row = &table[static_cast<std::size_t>(code - kFirstRowCode)];
        } else {
            for (const OptionRow &candidate : table) {
                if (candidate.shortName == code) row = &candidate;
            }
        }
        if (row == nullptr) return refuse("unknown option " + given);
        // getopt takes a prefix that names one option; one command's prefix
        // could name another option in the other command.
        if (isLong && given != "--" + row->name) return refuse("unknown option " + given);
        if (auto refusal = row->take(row->valueName.empty() ? nullptr : optarg)) return refuse("--" + row->name + " " + *refusal);
    }
    for (; optind < argc; ++optind) operands.emplace_back(argv[optind]);
    return operands;
}

std::string OptionsHelp(const OptionTable &table) {
    constexpr std::size_t kWidth = 79;
    constexpr std::size_t kMostLeft = 26;
    std::vector<std::string> lefts;
    std::size_t column = 0;
    for (const OptionRow &row : table) {
        std::string left = "  ";
        if (row.shortName != '\0') left += "-" + std::string(1, row.shortName) + ", ";
        left += "--" + row.name;
        if (!row.valueName.empty()) left += " " + row.valueName;
        if (left.size() + 2 <= kMostLeft) column = std::max(column, left.size() + 2);
        lefts.push_back(std::move(left));
    }
    std::string out;
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::string line = lefts[i];
        if (line.size() + 2 > column) {
            line += "\n" + std::string(column, ' ');
        } else {
            line += std::string(column - line.size(), ' ');
        }
        out += line + Wrapped(table[i].help, column, column, kWidth) + "\n";
    }
    return out;
}

}  // namespace host::cli
