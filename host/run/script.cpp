/*
 * Turns script text into checked statements and writes statements back as text. ParseScript takes
 * the text line by line: SplitLine cuts a line into words, Read fills a Statement from them
 * through a Reader, StatementText stores its canonical form, and Refusal tests it against a State
 * carried from line to line. The first thing wrong ends the parse with a Failure naming script,
 * line and, where it is known, the verb. LoadScript reads a file or standard input under a size
 * limit and hands the text to ParseScript. Read and StatementText mirror each other, so a change
 * to a statement's words belongs in both.
 */
#include "host/run/script.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "default_script.h"
#include "host/common/numbers.h"
#include "runtime/interface_versions.h"

namespace host::run {

namespace {

using worker::Side;
using worker::Statement;
using worker::StatementOp;

// The largest signed 32-bit value, so a frame count also fits the unsigned 32-bit field it is
// stored in.
constexpr std::uint64_t kMostFrames = 2147483647;
// Far beyond any script written by hand or shrunk; a file larger is no script.
constexpr std::size_t kMostScriptBytes = std::size_t{16} << 20;
// The two limits bound a rate from both ends. A frame may last up to 86400 seconds, and 1/86400 is
// about 0.0000115741, the least rate the message in Read names.
constexpr double kFastestHz = 1000000.0;
constexpr double kMostSecondsPerFrame = 86400.0;

// Puts no limit on the number of digits, and an empty string gives 0. SplitLine passes exactly
// two, so the result stays within 0 to 255 and fits a byte.
std::optional<unsigned> ParseHex(const std::string &digits) {
    unsigned value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

// Whether the word was quoted is kept because Reader::Serial treats a bare all differently from a
// quoted one.
struct Word {
    std::string text;
    bool quoted = false;
};

// Splits a line into statements of words: spaces apart, '"' quotes with
// \" \\ and \xNN inside, ';' between statements, '#' to the end a comment.
// False, with why, on a quote left open or an escape that is not one.
bool SplitLine(const std::string &line, std::vector<std::vector<Word>> &statements, std::string &why) {
    // Starts with one empty statement so that back() is valid from the first word on. Blank lines
    // and doubled ';' therefore leave empty statements behind, which ParseScript skips.
    statements.emplace_back();
    std::size_t at = 0;
    while (at < line.size()) {
        const char c = line[at];
        // A carriage return counts as a space, so lines that end in CR LF read the same as those
        // that end in LF.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++at;
        } else if (c == '#') {
            break;
        } else if (c == ';') {
            statements.emplace_back();
            ++at;
        } else if (c == '"') {
            // A quoted word is stored even when it is empty, and it ends at its closing quote:
            // "a"b gives the two words a and b.
            Word word{"", true};
            ++at;
            bool closed = false;
            while (at < line.size()) {
                const char inside = line[at++];
                if (inside == '"') {
                    closed = true;
                    break;
                }
                if (inside != '\\') {
                    word.text += inside;
                    continue;
                }
                // A backslash at the very end of the line has nothing to escape; leaving the loop
                // with closed still false reports it as an open quote.
                if (at >= line.size()) break;
                const char escaped = line[at++];
                if (escaped == '"' || escaped == '\\') {
                    word.text += escaped;
                } else if (escaped == 'x' && at + 2 <= line.size()) {
                    // The branch needs two more characters on the line, so substr yields exactly
                    // two. For \x41 the value is 4 * 16 + 1 = 65, the letter A; with fewer than
                    // two left, the x is reported as no escape.
                    const auto hex = ParseHex(line.substr(at, 2));
                    if (!hex) {
                        why = "\\x wants two hex digits";
                        return false;
                    }
                    word.text += static_cast<char>(*hex);
                    at += 2;
                } else {
                    why = std::string("\\") + escaped + " is no escape (\\\", \\\\ and \\xNN are)";
                    return false;
                }
            }
            if (!closed) {
                why = "a quote is left open";
                return false;
            }
            statements.back().push_back(std::move(word));
        } else {
            // A bare word runs to the next space, ';' or '#'. Quotes and backslashes after its
            // first character are ordinary text here, so ab"c stays one word with the quote in it.
            Word word;
            while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r' && line[at] != ';' &&
                   line[at] != '#') {
                word.text += line[at++];
            }
            statements.back().push_back(std::move(word));
        }
    }
    return true;
}

struct Problem {
    std::string why;
};

// What the script has done by a statement, for telling which calls the
// runtime could make there.
struct State {
    bool loaded = false;
    bool server = false, client = false;             // the factory gave the provider since load
    bool serverInit = false, clientInit = false;     // between its Init and its Cleanup
};

// The number is the word's place in the table, so int32 gives 2. StatementText indexes a table of
// its own with that number, and the two must keep the same order.
std::optional<std::uint8_t> TypeNumber(const std::string &word) {
    static const char *const kTypes[] = {"bool", "float", "int32", "uint64", "matrix34", "string"};
    for (std::uint8_t type = 0; type < 6; ++type) {
        if (word == kTypes[type]) return type;
    }
    return std::nullopt;
}

// A cursor over one statement's words. Each taking method moves on by one word and, when the word
// is missing or unfit, leaves the reason in problem; callers can go on without testing each
// result, since End reports failure whenever problem is set. It holds references, so the words and
// the statement must outlive it.
class Reader {
public:
    Reader(const std::vector<Word> &words, Statement &statement) : words(words), statement(statement) {}

    bool More() const { return at < words.size(); }
    const Word *Peek() const { return More() ? &words[at] : nullptr; }
    // Drops the quoted flag, so keywords and numbers are accepted in quotes as well. what
    // completes the sentence "wants ..." in the message.
    std::optional<std::string> Next(const char *what) {
        if (!More()) {
            problem = std::string("wants ") + what;
            return std::nullopt;
        }
        return words[at++].text;
    }
    // A serial, or the word all (unquoted) for every serial announced.
    bool Serial() {
        if (!More()) {
            problem = "wants a serial or all";
            return false;
        }
        // A quoted "all" goes to serial, which is how a script names a device whose serial really
        // is all. Quoted writes such a serial back in quotes for the same reason.
        const Word &word = words[at++];
        if (!word.quoted && word.text == "all") {
            statement.all = true;
        } else {
            statement.serial = word.text;
        }
        return true;
    }
    // A word that is no number and one out of range get the same message. The cast is not checked,
    // so most must fit T; the callers here use 32-bit fields with limits up to 0xFFFFFFFF.
    template <typename T>
    std::optional<T> Whole(const char *what, std::uint64_t least, std::uint64_t most) {
        const std::optional<std::string> word = Next(what);
        if (!word) return std::nullopt;
        std::optional<std::uint64_t> value = ParseWholeNumber(*word);
        if (value && (*value < least || *value > most)) value.reset();
        if (!value) {
            problem = std::string("wants ") + what + ", a whole number from " + std::to_string(least) + " to " +
                      std::to_string(most) + ", not '" + *word + "'";
            return std::nullopt;
        }
        return static_cast<T>(*value);
    }
    // An earlier problem wins over leftover words. With none, words still unread are an error:
    // load now fails with "does not take 'now'".
    bool End() {
        if (!problem.empty()) return false;
        if (More()) {
            problem = "does not take '" + words[at].text + "'";
            return false;
        }
        return true;
    }

    // Empty as long as nothing is wrong; End and several branches of Read test it to decide
    // whether to go on.
    std::string problem;

private:
    const std::vector<Word> &words;
    Statement &statement;
    // Word 0 is the verb, which Read has looked at itself, so reading starts at the word after it.
    std::size_t at = 1;
};

// Reads one statement's words; the problem in reader.problem.
bool Read(const std::vector<Word> &words, Statement &statement, std::string &problem, bool hostSteps) {
    // words must not be empty, because the verb is taken from words[0]; ParseScript passes over
    // empty statements before it calls here.
    Reader in(words, statement);
    const std::string &verb = words[0].text;
    // Leaves its reason in in.problem, so init and cleanup can ignore the result and let End
    // report it.
    const auto side = [&]() -> bool {
        const std::optional<std::string> word = in.Next("server or client");
        if (!word) return false;
        if (*word != "server" && *word != "client") {
            in.problem = "wants server or client, not '" + *word + "'";
            return false;
        }
        statement.side = *word == "server" ? Side::Server : Side::Client;
        return true;
    };
    if (verb == "load") {
        statement.op = StatementOp::Load;
    } else if (verb == "unload") {
        statement.op = StatementOp::Unload;
    } else if (verb == "reload") {
        statement.op = StatementOp::Reload;
    } else if (verb == "factory") {
        statement.op = StatementOp::Factory;
        if (const auto name = in.Next("an interface name")) statement.name = *name;
    } else if (verb == "init" || verb == "cleanup") {
        statement.op = verb == "init" ? StatementOp::Init : StatementOp::Cleanup;
        side();
    } else if (verb == "frames") {
        statement.op = StatementOp::Frames;
        // Count and rate are each optional, giving four forms: frames, frames 90, frames at 60 and
        // frames 90 at 60. Peeking for at tells a missing count from a bad one. What is left out
        // stays unset in the statement.
        if (in.More() && in.Peek()->text != "at") statement.count = in.Whole<std::uint32_t>("a frame count", 0, kMostFrames);
        if (in.More() && in.Peek()->text == "at") {
            in.Next("at");
            const std::optional<std::string> word = in.Next("a rate after at");
            const std::optional<double> hz = word ? ParsePlainDecimal(*word) : std::nullopt;
            // The first two comparisons also keep the division away from zero. A rate of 0.00001
            // would make a frame last 100000 seconds, more than 86400, and is refused. A missing
            // word already has its problem from Next.
            if (word && (!hz || *hz <= 0 || *hz > kFastestHz || 1.0 / *hz > kMostSecondsPerFrame)) {
                in.problem = "wants a plain decimal rate from 0.0000115741 to 1000000 after at, not '" + *word + "'";
            }
            statement.hz = hz;
        }
    } else if (verb == "activate") {
        statement.op = StatementOp::Activate;
        // The id is optional, but once a word follows the serial it must be as with a number
        // behind it: activate X as 7.
        if (in.Serial() && in.More()) {
            const std::optional<std::string> as = in.Next("as");
            if (as && *as != "as") {
                in.problem = "wants as ID after the serial, not '" + *as + "'";
            } else {
                statement.id = in.Whole<std::uint32_t>("an object id after as", 0, 0xFFFFFFFF);
            }
        }
    } else if (verb == "deactivate") {
        statement.op = StatementOp::Deactivate;
        in.Serial();
    } else if (verb == "power-off") {
        statement.op = StatementOp::PowerOff;
        if (in.More()) {
            in.Serial();
        } else {
            // power-off alone means the same as power-off all.
            statement.all = true;
        }
    } else if (verb == "standby") {
        statement.op = StatementOp::Standby;
        const std::optional<std::string> word = in.Next("enter or leave");
        if (word && *word != "enter" && *word != "leave") in.problem = "wants enter or leave, not '" + *word + "'";
        // enter carries the choice between two words for standby, and on-announce uses the same
        // field with activate as true.
        statement.enter = word && *word == "enter";
    } else if (verb == "property") {
        statement.op = StatementOp::Property;
        if (in.Serial()) {
            const std::optional<std::string> id = in.Next("a property id");
            const std::optional<std::int32_t> number = id ? ParseSignedInt32(*id) : std::nullopt;
            if (id && !number) in.problem = "wants a property id, a whole number that fits 32 bits, not '" + *id + "'";
            statement.property = static_cast<std::int32_t>(number.value_or(0));
            // The type is read only if the id was good, so that a later complaint does not replace
            // the first one. The type is required, while the buffer size after it may be left out.
            if (const std::optional<std::string> type = in.problem.empty() ? in.Next("a type") : std::nullopt) {
                statement.type = TypeNumber(*type);
                if (!statement.type) in.problem = "wants a type (bool, float, int32, uint64, matrix34 or string), not '" + *type + "'";
            }
            if (in.problem.empty() && in.More()) statement.size = in.Whole<std::uint32_t>("a buffer size", 0, 32768);
        }
    } else if (verb == "component") {
        statement.op = StatementOp::Component;
        if (in.Serial()) {
            if (const auto name = in.Next("a component name")) statement.name = *name;
        }
    } else if (verb == "state") {
        statement.op = StatementOp::State;
        in.Serial();
    } else if (verb == "pose") {
        statement.op = StatementOp::Pose;
        in.Serial();
    } else if (verb == "haptic") {
        statement.op = StatementOp::Haptic;
        if (in.Serial()) {
            // The 0 that stands in for a bad number never reaches a script: problem is set by
            // then, and End makes Read fail.
            statement.axis = in.Whole<std::uint32_t>("an axis", 0, 0xFFFFFFFF).value_or(0);
            if (in.problem.empty()) statement.microseconds = in.Whole<std::uint32_t>("microseconds", 0, 65535).value_or(0);
        }
    } else if (verb == "debug-request") {
        statement.op = StatementOp::DebugRequest;
        if (in.Serial()) {
            if (const auto text = in.Next("a request text")) statement.name = *text;
            // Unlike the size of a property statement, this one is required; leaving it out is a
            // problem.
            if (in.problem.empty()) statement.size = in.Whole<std::uint32_t>("a buffer size", 0, 32768);
        }
    } else if (verb == "on-announce") {
        statement.op = StatementOp::OnAnnounce;
        const std::optional<std::string> word = in.Next("activate or wait");
        if (word && *word != "activate" && *word != "wait") in.problem = "wants activate or wait, not '" + *word + "'";
        statement.enter = word && *word == "activate";
    } else if (verb == "versions") {
        statement.op = StatementOp::Versions;
    } else if (verb == "lookups") {
        statement.op = StatementOp::Lookups;
    } else if (verb == "client") {
        statement.op = StatementOp::Client;
    } else if (verb == "block-standby") {
        statement.op = StatementOp::BlockStandby;
    } else if (hostSteps && verb == "probe-factory") {
        // The hostSteps test is part of the condition, so without it the words of the host's own
        // steps fall through to the last branch and are reported as unknown statements.
        statement.op = StatementOp::ProbeFactory;
    } else if (hostSteps && (verb == "probe-strings" || verb == "probe-properties" || verb == "probe-components")) {
        statement.op = verb == "probe-strings"      ? StatementOp::ProbeStrings
                       : verb == "probe-properties" ? StatementOp::ProbeProperties
                                                    : StatementOp::ProbeComponents;
        in.Serial();
    } else if (hostSteps && verb == "probe-thread") {
        statement.op = StatementOp::ProbeThread;
    } else if (hostSteps && verb == "threads") {
        statement.op = StatementOp::Threads;
    } else if (verb == "sleep" || verb == "settle") {
        statement.op = verb == "sleep" ? StatementOp::Sleep : StatementOp::Settle;
        // The milliseconds share the count field with the frame count of frames; op tells which is
        // meant.
        statement.count = in.Whole<std::uint32_t>("milliseconds", 0, 60000);
    } else {
        // Returns before End, since the words after an unknown verb cannot be judged.
        problem = "no such statement '" + verb + "' (see docs/script.md)";
        return false;
    }
    // The one place where the branches above have their problems and surplus words turned into a
    // failure.
    if (!in.End()) {
        problem = in.problem;
        return false;
    }
    return true;
}

// What the runtime could not do at this point of the script, or empty.
std::string Refusal(const Statement &statement, State &state) {
    // Chooses the wording below: a statement that names a device gets the added hint that none can
    // have been announced yet.
    const bool namesSerial = statement.op == StatementOp::Activate || statement.op == StatementOp::Deactivate ||
                             statement.op == StatementOp::PowerOff || statement.op == StatementOp::Property ||
                             statement.op == StatementOp::Component || statement.op == StatementOp::State ||
                             statement.op == StatementOp::Haptic || statement.op == StatementOp::DebugRequest ||
                             statement.op == StatementOp::Pose;
    const char *serverDown = "the server provider is not started (init server comes first, and no cleanup server since)";
    // Accepting a statement also moves state on, as if the call had succeeded, so this must run
    // once for each statement and in script order.
    switch (statement.op) {
    case StatementOp::Load:
        if (state.loaded) return "the module is loaded already (reload loads it again)";
        state = State{};
        state.loaded = true;
        return "";
    case StatementOp::Unload:
    case StatementOp::Reload:
        if (!state.loaded) return "the module is not loaded";
        // Providers and their started flags belong to one load of the module. After reload the
        // script has to go through factory and init again, even if no cleanup came before it.
        state = State{};
        state.loaded = statement.op == StatementOp::Reload;
        return "";
    case StatementOp::Factory:
        if (!state.loaded) return "the module is not loaded (load comes first)";
        // Any interface name may be asked for, but just these two names unlock init, the first for
        // server and the second for client.
        if (statement.name == vr::IServerTrackedDeviceProvider_Version) state.server = true;
        if (statement.name == vr::IClientTrackedDeviceProvider_Version) state.client = true;
        return "";
    case StatementOp::Init: {
        const bool server = statement.side == Side::Server;
        if (!(server ? state.server : state.client)) {
            return std::string("no ") + (server ? "server" : "client") + " provider yet (factory " +
                   (server ? vr::IServerTrackedDeviceProvider_Version : vr::IClientTrackedDeviceProvider_Version) +
                   " comes first)";
        }
        (server ? state.serverInit : state.clientInit) = true;
        return "";
    }
    // Clears the started flag but keeps the provider, so init may follow again without another
    // factory.
    case StatementOp::Cleanup: {
        const bool server = statement.side == Side::Server;
        if (!(server ? state.serverInit : state.clientInit)) {
            return std::string("the ") + (server ? "server" : "client") + " provider is not started (its init comes first)";
        }
        (server ? state.serverInit : state.clientInit) = false;
        return "";
    }
    case StatementOp::Client:
        if (!state.clientInit) return "the client provider is not started (init client comes first)";
        return "";
    // These need nothing from the module and are accepted at any point, even before load.
    case StatementOp::OnAnnounce:
    case StatementOp::Threads:
    case StatementOp::Sleep:
    case StatementOp::Settle: return "";
    case StatementOp::ProbeThread:
    case StatementOp::ProbeFactory:
        if (!state.loaded) return "the module is not loaded (load comes first)";
        return "";
    // Everything without a case of its own needs a started server provider, frames and standby
    // included. A new StatementOp falls under this rule until it gets a case.
    default:
        if (!state.serverInit) {
            return namesSerial ? std::string("no device can have been announced yet: ") + serverDown : serverDown;
        }
        return "";
    }
}

// Leaves a word bare when SplitLine would read it back unchanged and Serial would not take it for
// all. Otherwise it is quoted: my pad becomes "my pad", and a;b becomes "a\x3bb". Line breaks turn
// into escapes too, which keeps a statement on one line.
std::string Quoted(const std::string &text) {
    bool plain = !text.empty() && text != "all";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative; they would compare as less
        // than a space and print as more than two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 0x7F || c == '"' || c == '#' || c == ';' || c == '\\') plain = false;
    }
    if (plain) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < ' ' || byte >= 0x7F || c == '#' || c == ';') {
            // Room for the backslash, the x, two digits and the closing null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            quoted += hex;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace

std::variant<std::vector<Statement>, Failure> ParseScript(const std::string &text, const std::string &name, bool hostSteps) {
    std::vector<Statement> script;
    State state;
    std::uint32_t lineNumber = 0;
    std::size_t at = 0;
    // Runs once more when at equals the size, so a text without a final line break keeps its last
    // line and an empty text counts as one empty line. Setting at to size + 1 is what ends the
    // loop.
    while (at <= text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() + 1 : end + 1;
        ++lineNumber;
        std::vector<std::vector<Word>> statements;
        std::string why;
        // Builds messages such as "run.script:3: load: does not take 'now'". The verb is left out
        // when the line could not even be split.
        const auto bad = [&](const std::string &statement, const std::string &what) {
            std::string message = name + ":" + std::to_string(lineNumber) + ": ";
            if (!statement.empty()) message += statement + ": ";
            return Failure{ExitCode::Usage, message + what};
        };
        if (!SplitLine(line, statements, why)) return bad("", why);
        for (const std::vector<Word> &words : statements) {
            if (words.empty()) continue;
            Statement statement;
            statement.line = lineNumber;
            std::string problem;
            if (!Read(words, statement, problem, hostSteps)) return bad(words[0].text, problem);
            // The source is the canonical form, not the user's spelling: power-off is kept as
            // power-off all.
            statement.source = StatementText(statement);
            // Comes after Read because Refusal relies on op, side and name being filled in.
            if (const std::string refusal = Refusal(statement, state); !refusal.empty()) return bad(words[0].text, refusal);
            script.push_back(std::move(statement));
        }
    }
    return script;
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::string &DefaultScript() {
    static const std::string script = kDefaultScript;
    return script;
}

std::string ScriptName(const std::string &path) { return path == "-" ? "standard input" : path; }

std::variant<std::vector<Statement>, Failure> LoadScript(const std::string &path) {
    const std::string name = ScriptName(path);
    const auto unreadable = [&](int error) {
        return Failure{ExitCode::Usage, name + ": cannot read the script (" + std::strerror(error) + ")"};
    };
    // Binary mode passes the bytes through unchanged; SplitLine deals with carriage returns.
    std::FILE *file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) return unreadable(errno);
    std::string text;
    char chunk[65536];
    bool tooLarge = false;
    int error = 0;
    // Cleared so that a read error is not reported with a code left over from an earlier call. If
    // the failed read sets none, EIO stands in.
    errno = 0;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        // Tested before appending, so text never grows past the limit. A file of exactly 16 MiB
        // (16777216 bytes) still passes.
        if (text.size() + got > kMostScriptBytes) {
            tooLarge = true;
            break;
        }
        text.append(chunk, got);
        // A short read means the end or an error. A file whose size is a multiple of the chunk
        // ends with a read of 0 bytes.
        if (got < sizeof chunk) {
            // A folder opens on some systems and fails only when read.
            if (std::ferror(file) != 0) error = errno != 0 ? errno : EIO;
            break;
        }
    }
    // Standard input was not opened here and stays open. The error code was copied before this, as
    // fclose may change errno.
    if (file != stdin) std::fclose(file);
    if (error != 0) return unreadable(error);
    if (tooLarge) {
        return Failure{ExitCode::Usage, name + ": larger than a script may be (" + std::to_string(kMostScriptBytes >> 20) + " MiB)"};
    }
    auto parsed = ParseScript(text, name);
    // ParseScript accepts a text of nothing but comments and blank lines; for a file that is
    // refused here.
    if (const auto *statements = std::get_if<std::vector<Statement>>(&parsed); statements != nullptr && statements->empty()) {
        return Failure{ExitCode::Usage, name + ": the script holds no statement"};
    }
    return parsed;
}

std::string StatementText(const Statement &s) {
    const auto serial = [&] { return s.all ? std::string("all") : Quoted(s.serial); };
    const auto sideWord = [&] { return std::string(s.side == Side::Server ? "server" : "client"); };
    static const char *const kTypes[] = {"bool", "float", "int32", "uint64", "matrix34", "string"};
    switch (s.op) {
    case StatementOp::Load: return "load";
    case StatementOp::Unload: return "unload";
    case StatementOp::Reload: return "reload";
    case StatementOp::Factory: return "factory " + Quoted(s.name);
    case StatementOp::Init: return "init " + sideWord();
    case StatementOp::Cleanup: return "cleanup " + sideWord();
    case StatementOp::Frames: {
        std::string text = "frames";
        if (s.count) text += " " + std::to_string(*s.count);
        if (s.hz) {
            char hz[32];
            std::snprintf(hz, sizeof hz, "%.10g", *s.hz);
            text += std::string(" at ") + hz;
        }
        return text;
    }
    // Tests whether an id is present, not its value, so as 0 is written out too.
    case StatementOp::Activate: return "activate " + serial() + (s.id ? " as " + std::to_string(*s.id) : "");
    case StatementOp::Deactivate: return "deactivate " + serial();
    case StatementOp::PowerOff: return "power-off " + serial();
    case StatementOp::Standby: return std::string("standby ") + (s.enter ? "enter" : "leave");
    case StatementOp::Property:
        // The type is written even if unset, as string, because the size can only follow a type.
        // The remainder keeps the index inside the table.
        return "property " + serial() + " " + std::to_string(s.property) + " " + (s.type ? kTypes[*s.type % 6] : "string") +
               (s.size ? " " + std::to_string(*s.size) : "");
    case StatementOp::Component: return "component " + serial() + " " + Quoted(s.name);
    case StatementOp::State: return "state " + serial();
    case StatementOp::Haptic: return "haptic " + serial() + " " + std::to_string(s.axis) + " " + std::to_string(s.microseconds);
    case StatementOp::DebugRequest: return "debug-request " + serial() + " " + Quoted(s.name) + " " + std::to_string(s.size.value_or(0));
    case StatementOp::Pose: return "pose " + serial();
    case StatementOp::OnAnnounce: return std::string("on-announce ") + (s.enter ? "activate" : "wait");
    case StatementOp::Versions: return "versions";
    case StatementOp::Lookups: return "lookups";
    case StatementOp::Client: return "client";
    case StatementOp::BlockStandby: return "block-standby";
    case StatementOp::ProbeFactory: return "probe-factory";
    case StatementOp::ProbeStrings: return "probe-strings " + serial();
    case StatementOp::ProbeProperties: return "probe-properties " + serial();
    case StatementOp::ProbeComponents: return "probe-components " + serial();
    case StatementOp::Threads: return "threads";
    case StatementOp::ProbeThread: return "probe-thread";
    case StatementOp::Sleep: return "sleep " + std::to_string(s.count.value_or(0));
    case StatementOp::Settle: return "settle " + std::to_string(s.count.value_or(0));
    }
    // Reached for a value outside the enumeration. The switch has no default, so compilers that
    // warn about unhandled enumerators can point at a new one.
    return "";
}

}  // namespace host::run
