// Which git settings hold a command git runs by itself, and which command.
#include <array>

#include "repo/git/git_config.h"

namespace tarnu::GitConfig {

namespace {

// How many "."-separated parts a key row asks for.
enum class Parts { two, threeOrMore, any };

struct Row {
    std::string_view section;
    std::string_view name;  // empty: any name
    Parts parts;
    std::string_view canonical;
};

// Section and name must be lowercase here, as they are compared byte for byte with keys that parse
// has lowercased. The canonical spelling is what command compares against. The array size must
// equal the number of rows: a larger one would add blank rows, which match two-part keys that
// begin with ".".
constexpr std::array<Row, 20> commandRows{{
    {"core", "fsmonitor", Parts::two, "core.fsmonitor"},
    {"core", "sshcommand", Parts::two, "core.sshCommand"},
    {"core", "pager", Parts::two, "core.pager"},
    {"core", "editor", Parts::two, "core.editor"},
    {"core", "askpass", Parts::two, "core.askPass"},
    {"sequence", "editor", Parts::two, "sequence.editor"},
    {"diff", "external", Parts::two, "diff.external"},
    {"gpg", "program", Parts::any, "gpg.program"},
    {"filter", "smudge", Parts::threeOrMore, "filter.smudge"},
    {"filter", "clean", Parts::threeOrMore, "filter.clean"},
    {"filter", "process", Parts::threeOrMore, "filter.process"},
    {"diff", "textconv", Parts::threeOrMore, "diff.textconv"},
    {"diff", "command", Parts::threeOrMore, "diff.command"},
    {"merge", "driver", Parts::threeOrMore, "merge.driver"},
    {"difftool", "cmd", Parts::threeOrMore, "difftool.cmd"},
    {"mergetool", "cmd", Parts::threeOrMore, "mergetool.cmd"},
    {"pager", "", Parts::any, "pager"},
    {"interactive", "difffilter", Parts::two, "interactive.diffFilter"},
    {"credential", "helper", Parts::any, "credential.helper"},
    {"alias", "", Parts::any, "alias"},
}};

// When a further key counts as running a command.
enum class When { always, slashFirst, bangFirst };

struct FurtherRow {
    std::string_view section;
    std::string_view name;
    Parts parts;
    When when;
};

// runsCommand looks here after commandRows gave no match. These rows have no canonical name, so
// commandKey does not report their keys, and a name has to match exactly.
constexpr std::array<FurtherRow, 17> furtherRows{{
    {"core", "gitproxy", Parts::two, When::always},
    {"core", "alternaterefscommand", Parts::two, When::always},
    {"uploadpack", "packobjectshook", Parts::two, When::always},
    {"trailer", "command", Parts::threeOrMore, When::always},
    {"trailer", "cmd", Parts::threeOrMore, When::always},
    {"remote", "uploadpack", Parts::threeOrMore, When::always},
    {"remote", "receivepack", Parts::threeOrMore, When::always},
    {"sendemail", "sendmailcmd", Parts::any, When::always},
    {"browser", "cmd", Parts::threeOrMore, When::always},
    {"browser", "path", Parts::threeOrMore, When::always},
    {"man", "cmd", Parts::threeOrMore, When::always},
    {"man", "path", Parts::threeOrMore, When::always},
    {"difftool", "path", Parts::threeOrMore, When::always},
    {"mergetool", "path", Parts::threeOrMore, When::always},
    {"lfs", "path", Parts::threeOrMore, When::always},
    {"sendemail", "smtpserver", Parts::any, When::slashFirst},
    {"submodule", "update", Parts::threeOrMore, When::bangFirst},
}};

// The first and last "."-separated parts of a key and whether it has more
// than two; found from both ends, so a long subsection costs nothing.
struct Shape {
    std::string_view section;
    std::string_view name;
    bool moreThanTwo = false;
};

// "filter.a.b.clean" gives section "filter", name "clean" and moreThanTwo true, whatever dots the
// subsection holds. With a single dot, first equals last and the flag is false. The views point
// into the key and must not outlive it.
std::optional<Shape> shape(std::string_view key) {
    const std::size_t first = key.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t last = key.rfind('.');
    return Shape{key.substr(0, first), key.substr(last + 1), first != last};
}

bool partsMatch(Parts parts, const Shape& s) {
    switch (parts) {
        case Parts::two: return !s.moreThanTwo;
        case Parts::threeOrMore: return s.moreThanTwo;
        case Parts::any: return true;
    }
    return false;
}

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

}  // namespace

// The longest word, "false", has five bytes, and command does not look up longer values; adding a
// longer word means raising that limit too.
const std::unordered_set<std::string>& booleanWords() {
    static const std::unordered_set<std::string> words{"true", "false", "yes", "no", "on", "off", "1", "0", ""};
    return words;
}

// The first matching row wins. Both "gpg.program" and "gpg.x.program" give "gpg.program", while
// "filter.clean" gives none because its row wants three parts or more.
std::optional<std::string> commandKey(std::string_view key) {
    const auto s = shape(key);
    if (!s) return std::nullopt;
    for (const Row& row : commandRows) {
        if (s->section != row.section) continue;
        if (!row.name.empty() && s->name != row.name) continue;
        if (!partsMatch(row.parts, *s)) continue;
        return std::string(row.canonical);
    }
    return std::nullopt;
}

// Expects a name from commandKey. Names without a rule of their own fall to the last one, where a
// non-empty value is the command as it stands.
std::optional<std::string> command(std::string_view value, std::string_view canonicalKey) {
    if (canonicalKey == "core.fsmonitor") {
        // The nine words are short; a longer value is no word.
        if (value.size() <= 5 && booleanWords().contains(asciiLowered(value))) return std::nullopt;
        return std::string(value);
    }
    if (canonicalKey == "alias") {
        // An alias without "!" stands for another git command, not a shell one. A value of just
        // "!" gives an empty string, which runsCommand still counts as a command.
        if (!value.starts_with('!')) return std::nullopt;
        return std::string(value.substr(1));
    }
    if (canonicalKey == "credential.helper") {
        if (value.starts_with('!')) return std::string(value.substr(1));
        if (value.find('/') != std::string_view::npos) return std::string(value);
        // A bare helper name such as "store" has neither a leading "!" nor a "/", so it gives
        // none.
        return std::nullopt;
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

bool runsCommand(std::string_view key, std::string_view value) {
    // A key found in commandRows is settled by its value alone: "core.fsmonitor" set to "false"
    // returns false without a look at furtherRows.
    if (const auto canonical = commandKey(key)) return command(value, *canonical).has_value();
    const auto s = shape(key);
    if (value.empty() || !s) return false;
    for (const FurtherRow& row : furtherRows) {
        if (s->section != row.section || s->name != row.name || !partsMatch(row.parts, *s)) continue;
        // A section and name pair stands in one row, so the first match can settle it.
        // "sendemail.smtpserver" counts for "/bin/x" but not for "mail"; "submodule.a.update"
        // counts for "!x" but not for "rebase".
        switch (row.when) {
            case When::always: return true;
            case When::slashFirst: return value.starts_with('/');
            case When::bangFirst: return value.starts_with('!');
        }
    }
    return false;
}

}  // namespace tarnu::GitConfig
