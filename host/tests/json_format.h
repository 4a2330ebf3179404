// The JSON documents' fields as docs/json.md names them, and a walk of a
// real document against them: a field the page does not name, a named
// required field that is missing or a value of another type is a problem.
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace json_format {

// Turns the field tables of a Markdown page into a lookup by format and path, then checks a parsed
// JSON document against one format's fields. ReadFormats builds the lookup, and a Walk is made
// over the map of one format. Inside a Walk, At goes through a value's children and Named checks
// each child's path and type before handing it back to At, so the two recurse together down the
// document. Problems found on the way gather in one list shared by the whole walk.
struct Field {
    std::string type;
    bool required = false;
};

// By format ("zendrel-host/run/1"), by path ("devices[].serial").
using Formats = std::map<std::string, std::map<std::string, Field>>;

inline Formats ReadFormats(const std::string &page) {
    Formats formats;
    std::istringstream in(page);
    std::string line, format;
    const std::regex heading("^## `(zendrel-host/[a-z-]+/[0-9]+)`");
    const std::regex row(R"(^\| `([^`]+)` \| ([^|]+?) \| (yes|no) \|)");
    for (std::smatch match; std::getline(in, line);) {
        // This test must come before the one for plain "## " headings, which would also match a
        // format's heading and clear it.
        if (std::regex_search(line, match, heading)) {
            format = match[1];
        } else if (line.rfind("## ", 0) == 0) {
            // Rows under a heading that names no format are ignored until the next one that does.
            format.clear();
        } else if (!format.empty() && std::regex_search(line, match, row)) {
            formats[format][match[1]] = Field{match[2], match[3] == "yes"};
        }
    }
    return formats;
}

inline bool OfType(const nlohmann::ordered_json &value, std::string type) {
    constexpr char orNull[] = " or null";
    // The array's size counts its terminator, hence the - 1: "text or null" has its last 8
    // characters compared, and a value that is not null is then judged as "text".
    if (type.size() > sizeof orNull - 1 && type.compare(type.size() - (sizeof orNull - 1), std::string::npos, orNull) == 0) {
        if (value.is_null()) return true;
        type.erase(type.size() - (sizeof orNull - 1));
    }
    if (type == "any") return true;
    if (type == "text") return value.is_string();
    if (type == "texts" || type == "list") return value.is_array();
    if (type == "object") return value.is_object();
    if (type == "bool") return value.is_boolean();
    if (type == "bool or byte") return value.is_boolean() || value.is_number_unsigned() || value.is_number_integer();
    if (type == "integer") return value.is_number_integer() || value.is_number_unsigned();
    if (type == "number") {
        return value.is_number() || (value.is_string() && (value == "NaN" || value == "Infinity" || value == "-Infinity"));
    }
    // A type word not handled above fits no value, so a misspelt type on the page shows up as a
    // problem.
    return false;
}

class Walk {
public:
    explicit Walk(const std::map<std::string, Field> &fields) : fields(fields) {}

    // Every problem with document, one line each.
    std::vector<std::string> Problems(const nlohmann::ordered_json &document) {
        problems.clear();
        At(document, "");
        return problems;
    }

private:
    void At(const nlohmann::ordered_json &value, const std::string &path) {
        if (value.is_array()) {
            // Entries share one path whatever their index: those of "devices" are all looked up as
            // "devices[]", which therefore needs a row of its own.
            for (const nlohmann::ordered_json &entry : value) Named(entry, path + "[]");
            return;
        }
        if (!value.is_object()) return;
        for (const auto &[key, entry] : value.items()) {
            std::string child = path;
            if (!child.empty()) child += ".";
            child += key;
            if (key.size() > 4 && key.compare(key.size() - 4, 4, "_hex") == 0 && value.contains(key.substr(0, key.size() - 4))) {
                // The bytes beside a text that was not UTF-8.
                const auto text = fields.find(child.substr(0, child.size() - 4));
                if (text == fields.end() || (text->second.type != "text" && text->second.type != "texts" &&
                                             text->second.type.rfind("text or", 0) != 0 && text->second.type != "any")) {
                    problems.push_back(child + ": bytes beside a field that is no text");
                }
                // The bytes need no row on the page. Without the text beside it, a key ending in
                // "_hex" is checked like any other.
                continue;
            }
            Named(entry, child);
        }
        for (const auto &[named, field] : fields) {
            // Only direct children of this object count, so required fields below an absent
            // optional object are not missed. Paths ending in "[]" are array entries, not keys.
            if (!field.required || Parent(named) != path || named.back() == ']') continue;
            // With path "devices[]", "devices[].serial" is cut after 10 characters, dot included,
            // leaving "serial".
            const std::string key = named.substr(path.empty() ? 0 : path.size() + 1);
            if (!value.contains(key)) problems.push_back(named + ": required, missing");
        }
    }

    void Named(const nlohmann::ordered_json &value, const std::string &path) {
        const auto field = fields.find(path);
        if (field == fields.end()) {
            problems.push_back(path + ": not named on the page");
            // Not descending gives one problem for an unnamed subtree instead of one for each
            // field in it.
            return;
        }
        if (!OfType(value, field->second.type)) problems.push_back(path + ": " + value.dump() + " is not " + field->second.type);
        At(value, path);
    }

    static std::string Parent(const std::string &path) {
        const std::size_t dot = path.rfind('.');
        // Tested before the dot, so the parent of "a.b[]" is "a.b" and not "a".
        if (path.size() > 2 && path.compare(path.size() - 2, 2, "[]") == 0) return path.substr(0, path.size() - 2);
        return dot == std::string::npos ? "" : path.substr(0, dot);
    }

    // Held by reference: the map must outlive the Walk.
    const std::map<std::string, Field> &fields;
    std::vector<std::string> problems;
};

}  // namespace json_format
