/*
 * Turns the text of a pipeline stage into a memoised lexical view, and supplies the checks on
 * words, paths and gaps that the judgement is built on. lexical() pays for the stage, scans it,
 * derives words, redirections and marked home references from the scan, and stores the result in
 * the Read. A refused charge leaves the Read stopped for good, and the functions that take it then
 * answer null or Answer::stopped, which callers must keep apart from a plain no. Path checks go
 * through normalizedPath first, so an operand that names no fixed file is refused before its
 * folders are compared.
 */
#include "rules/cache-recovery/lexical_view.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "rules/cache-recovery/cache_command.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

// Put before a live home reference. Input that already holds this character is refused by
// markedHomeWords, so a mark in its result cannot stem from the input.
constexpr char32_t kMark = U'\u0001';

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The pieces are views into the text, which must outlive them. "a//b" gives "a" and "b". The last
// piece ends at the text's size, which moves the position one past it and ends the loop.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(separator, at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

bool isNameByte(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

// Expects a trimmed gap, so a bare line break arrives empty and counts as a separator. A single
// "&" is not in the list: it starts a background command and does not join two stages.
bool isSeparator(std::string_view gap) {
    return gap.empty() || gap == ";" || gap == "&&" || gap == "||" || gap == "|" || gap == "|&";
}

}  // namespace

std::string trimmedText(std::string_view text) { return std::string(unicode::trimWhitespace(text)); }

// The stop is sticky: after one refusal even a charge of zero fails. Without a budget, nothing but
// an earlier stop can refuse.
bool Read::pay(std::int64_t bytes, std::int64_t steps) {
    if (stopped_) return false;
    if (work && (work->isExhausted() || !work->spend(bytes, steps))) {
        stopped_ = true;
        return false;
    }
    return true;
}

// The pointer leads into the map held by the Read, so it must not outlive that Read. Stages with
// equal text share one view.
const Lexical* lexical(const ShellScan::Stage& stage, Read& read) {
    if (read.stopped_) return nullptr;
    if (read.work && !read.pay(stage.bytes, 0)) return nullptr;
    if (auto it = read.lexicalViews_.find(stage.text); it != read.lexicalViews_.end()) return &it->second;

    const ShellScan scan = ShellScan::scan(stage.text, ShellScan::Options{.budget = read.work});
    // A limited scan stops the whole analysis, so no view built on it can enter the memo and be
    // returned later.
    if (scan.projectionLimited || read.isStopped()) {
        read.stop();
        return nullptr;
    }
    if (!read.pay(2 * static_cast<std::int64_t>(scan.unquoted.size()), 0)) return nullptr;

    Lexical view;
    view.words = CommandWord::words(scan.unquoted);
    for (const std::string& w : view.words) ++view.visibleWords[w];
    // The count is checked before front() is used. substitutionBody then makes sure that nothing
    // surrounds the substitution: "x $(a)" gives no body.
    if (scan.substitutions.size() == 1) view.commandBody = substitutionBody(scan.substitutions.front(), trimmedText(stage.text));
    view.parentheses = contains(scan.unquoted, "(") || contains(scan.unquoted, ")");
    view.processSubstitution = contains(scan.unquoted, "<(") || contains(scan.unquoted, ">(");

    if (!read.pay(8 * stage.bytes, 0)) return nullptr;
    view.homeWords = markedHomeWords(stage.text, scan);
    // Targets are left out: "2>>e.log" is stored as "2>>", and "2>&1" as "2>&".
    for (const std::string& w : view.words)
        if (const std::optional<Redirection> r = parseRedirection(w)) view.operators.push_back(r->descriptor + r->operation);
    // A parenthesis counts anywhere in the unquoted text, a brace only as a word of its own, so
    // the "{}" placeholder of xargs does not make a group.
    view.groups = view.parentheses ||
                  std::any_of(view.words.begin(), view.words.end(), [](const std::string& w) { return w == "{" || w == "}"; });
    // Elements of an unordered_map keep their address when it grows, so pointers returned earlier
    // stay valid after this insertion.
    return &read.lexicalViews_.emplace(stage.text, std::move(view)).first->second;
}

// Rebuilds both spellings around the body and compares the whole text, so any character before or
// after the substitution rules it out.
std::optional<std::string> substitutionBody(std::string_view body, std::string_view trimmed) {
    const std::string dollar = "$(" + std::string(body) + ")";
    const std::string ticks = "`" + std::string(body) + "`";
    if (trimmed == dollar || trimmed == ticks) return std::string(body);
    return std::nullopt;
}

// CommandWord::redirectionSpan decides whether the word is a redirection at all and whether its
// target is the next word. The rest just splits it: "2>>e.log" gives descriptor "2", operation
// ">>" and attached "e.log".
std::optional<Redirection> parseRedirection(std::string_view word) {
    const std::optional<int> span = CommandWord::redirectionSpan(word);
    if (!span) return std::nullopt;
    // The first match wins, so a longer operator must stand before its own prefixes. With ">"
    // ahead of ">>", "2>>e.log" would be read as ">" with the target ">e.log".
    static constexpr std::string_view kOperators[] = {"<<<", "<<-", "<<", "<>", ">>", ">|",
                                                      ">&",  "<&",  "&>>", "&>", "<",  ">"};
    std::size_t digits = 0;
    while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
    const std::string_view rest = word.substr(digits);
    for (std::string_view op : kOperators) {
        if (!startsWith(rest, op)) continue;
        return Redirection{.descriptor = std::string(word.substr(0, digits)),
                           .operation = std::string(op),
                           .attached = std::string(rest.substr(op.size())),
                           .used = *span};
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> markedHomeWords(std::string_view text, const ShellScan& scan) {
    if (contains(text, "\x01") || (!contains(text, "~") && !contains(text, "$"))) return std::nullopt;
    const std::u32string t = unicode::scalars(text);
    const std::u32string u = unicode::scalars(scan.unquoted);
    // The loop compares both forms at the same index to tell live characters from quoted ones.
    // With different lengths the positions no longer correspond, so nothing is marked.
    if (t.size() != u.size()) return std::nullopt;

    const auto& literals = scan.literals;
    std::size_t literal = 0;
    std::size_t backslashes = 0;  // immediately before position i
    std::u32string marked;
    marked.reserve(t.size() + 4);
    const std::u32string_view home = U"$HOME";
    const std::u32string_view braced = U"${HOME}";
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto at = static_cast<std::int64_t>(i);
        while (literal < literals.size() && literals[literal].upperBound <= at) ++literal;
        // The literal index moves only forward, which relies on literals in ascending order with
        // an exclusive upper bound. The character at the lower bound tells double quotes, where
        // "$" still expands, from other literals.
        const bool inDouble = literal < literals.size() && literals[literal].lowerBound <= at &&
                              t[static_cast<std::size_t>(literals[literal].lowerBound)] == U'"';
        // A blank starts a word only if the unquoted form still shows it, so a quoted blank does
        // not. "<" and ">" count as well, for redirections such as ">~/x".
        const bool startsWord = i == 0 || (unicode::isWhitespaceOrNewline(t[i - 1]) && u[i - 1] == t[i - 1]) ||
                                u[i - 1] == U'<' || u[i - 1] == U'>';
        if (t[i] == U'~' && i + 1 < t.size() && startsWord && u[i] == U'~' && t[i + 1] == U'/') marked.push_back(kMark);
        // Inside double quotes the parity of the backslashes decides: after one the dollar is
        // escaped, after two they escape each other and the dollar is live.
        if (t[i] == U'$' && (u[i] == U'$' || (inDouble && backslashes % 2 == 0))) {
            const std::u32string_view from = std::u32string_view(t).substr(i);
            const bool isBraced = from.starts_with(braced);
            // The name has to end after "$HOME", or "$HOMEX", which is another variable, would be
            // marked too.
            const bool isPlain = from.starts_with(home) && (from.size() == home.size() || !isNameByte(from[home.size()]));
            if (isBraced || isPlain) marked.push_back(kMark);
        }
        marked.push_back(t[i]);
        backslashes = t[i] == U'\\' ? backslashes + 1 : 0;
    }
    // The marks were added to the original text with its quotes, so the words are split only now.
    return CommandWord::words(unicode::utf8(marked));
}

// Works on the text alone and does not look at the disk. The result starts with "/", "~/" or "./",
// so two operands written differently can be compared as strings.
std::optional<std::string> normalizedPath(std::string_view path) {
    if (path.empty() || hasExpansionCharacters(path) || hasGlobCharacters(path) || path == "-" ||
        startsWith(path, "/dev/") || startsWith(path, "-") || contains(path, "://"))
        return std::nullopt;
    std::vector<std::string_view> pieces = splitDroppingEmpty(path, '/');
    std::erase(pieces, std::string_view("."));
    // "." and "/" leave no pieces, and a trailing slash names a folder.
    if (pieces.empty() || path.back() == '/') return std::nullopt;
    // ".." is refused and not folded, because "x/../y" can differ from "y" when "x" is a symbolic
    // link.
    if (std::find(pieces.begin(), pieces.end(), std::string_view("..")) != pieces.end()) return std::nullopt;

    std::string out;
    std::size_t first = 0;
    if (startsWith(path, "/")) {
        out = "/";
    } else if (startsWith(path, "~/")) {
        out = "~/";
        // The first piece is the "~" already written to the result, so it is skipped. The prefix
        // is tested on the path as typed, which keeps "./~/x", a folder named "~", apart from
        // "~/x".
        first = 1;
    } else {
        out = "./";
    }
    for (std::size_t i = first; i < pieces.size(); ++i) {
        if (i > first) out.push_back('/');
        out += pieces[i];
    }
    return out;
}

// Compares without regard to ASCII case, and by exact depth: a file nested deeper than an entry is
// no match.
bool isBrowserCacheLocation(std::string_view path, bool directory) {
    std::optional<std::string> normal = normalizedPath(path);
    if (!normal) return false;
    for (char& c : *normal)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::vector<std::string_view> all = splitDroppingEmpty(*normal, '/');

    // Counts the leading pieces that make up the home folder: one for "~", two for "/Users/name".
    // A relative path begins with "." here and is refused.
    std::size_t skip = 0;
    if (!all.empty() && all.front() == "~") skip = 1;
    else if (startsWith(path, "/") && all.size() > 2 && all.front() == "users") skip = 2;
    else return false;
    const std::vector<std::string_view> r(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
    if (r.size() < 2 || r[0] != "library" || r[1] != "caches") return false;

    static const std::vector<std::vector<std::string_view>> roots = {
        {"google", "chrome"}, {"microsoft edge"}, {"bravesoftware", "brave-browser"}};
    for (const auto& root : roots) {
        // The index of the profile folder, whose name is left free. For
        // "~/Library/Caches/Google/Chrome/Default/Cache/Cache_Data/x" it is 4: r has eight pieces,
        // which is 4 + 4 for an entry, and the folder itself would have seven.
        const std::size_t h = 2 + root.size();
        if (r.size() < h || !std::equal(root.begin(), root.end(), r.begin() + 2)) continue;
        if (r.size() == h + (directory ? 3 : 4) && r[h + 1] == "cache" && r[h + 2] == "cache_data") return true;
    }
    // Firefox has the profile name at r[4], which is likewise not compared.
    return r.size() == (directory ? 7u : 8u) && r[2] == "firefox" && r[3] == "profiles" && r[5] == "cache2" &&
           r[6] == "entries";
}

bool isCachePath(std::string_view path, bool directory, const Command& command) {
    // Looks up the path as typed: a quoted "~/" is an ordinary folder name to the shell and must
    // not pass as the home folder.
    if (startsWith(path, "~/") && !command.expandedTildes.contains(path)) return false;
    if (!normalizedPath(path)) return false;
    return isBrowserCacheLocation(path, directory);
}

Answer isSeparatorGap(Scalars from, Scalars to, const std::u32string& scalars, Read& read) {
    if (read.stopped()) return Answer::stopped;
    // Positions in reverse order give length zero and so an empty gap, which counts as a
    // separator.
    const std::int64_t length = std::max<std::int64_t>(to.value - from.value, 0);
    // The length counts scalars, and one scalar takes up to four bytes in UTF-8.
    if (!read.pay(4 * length, 0)) return Answer::stopped;
    // The start is clamped because substr throws when it lies beyond the end.
    const auto begin = static_cast<std::size_t>(std::clamp<std::int64_t>(from.value, 0, static_cast<std::int64_t>(scalars.size())));
    const auto count = std::min(static_cast<std::size_t>(length), scalars.size() - begin);
    const std::string gap = trimmedText(unicode::utf8(std::u32string_view(scalars).substr(begin, count)));
    if (isSeparator(gap)) return Answer::yes;
    // Without a "#" there can be no comment to remove, so the answer is settled without a scan.
    if (!contains(gap, "#")) return read.isStopped() ? Answer::stopped : Answer::no;

    const ShellScan scan = ShellScan::scan(gap, ShellScan::Options{.budget = read.work});
    if (scan.projectionLimited || read.isStopped()) {
        read.stop();
        return Answer::stopped;
    }
    // A statement found here means that a real command stands in the gap. Past this point, what
    // remains is comments and separators.
    if (!scan.statements.empty()) return read.isStopped() ? Answer::stopped : Answer::no;
    if (!read.pay(2 * static_cast<std::int64_t>(gap.size()), 0)) return Answer::stopped;

    std::string joined;
    std::size_t at = 0;
    while (at <= gap.size()) {
        std::size_t end = gap.find('\n', at);
        if (end == std::string::npos) end = gap.size();
        std::string_view line = std::string_view(gap).substr(at, end - at);
        // With no "#" the search returns npos and the whole line is kept. For "; # note" the line
        // becomes ";", which is a separator, and a gap of comments alone ends up empty and passes
        // too.
        line = line.substr(0, line.find('#'));
        joined += trimmedText(line);
        at = end + 1;
    }
    return isSeparator(joined) ? Answer::yes : Answer::no;
}

bool hasExpansionCharacters(std::string_view text) {
    // The explicit length is needed because the set begins with NUL. Built from the bare literal,
    // the view would end there and hold no characters.
    return text.find_first_of(std::string_view("\0\n\r$`", 5)) != std::string_view::npos;
}

bool hasGlobCharacters(std::string_view text) { return text.find_first_of("*?[]{}") != std::string_view::npos; }

bool hasNonDigit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; });
}

bool isAllDigits(std::string_view text, std::size_t from, std::size_t to) {
    // The range is checked before substr, and an empty one fails, although hasNonDigit finds
    // nothing wrong with an empty text.
    if (from >= to || to > text.size()) return false;
    return !hasNonDigit(text.substr(from, to - from));
}

// When the splits are used up, the rest stays one piece: "a;b;c" with one split gives "a" and
// "b;c". In "a&&b" each "&" is a split of its own, and the empty piece between them uses one up
// even when it is omitted. The pieces are views into the text.
std::vector<std::string_view> splitCommands(std::string_view text, std::size_t maxSplits, bool omittingEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t splits = 0;
    auto emit = [&](std::size_t end) {
        if (!omittingEmpty || end > start) pieces.push_back(text.substr(start, end - start));
    };
    for (std::size_t i = 0; i < text.size() && splits < maxSplits; ++i) {
        const char c = text[i];
        // A line feed after a carriage return belongs to that one character.
        const bool separator = c == ';' || c == '|' || c == '&' || (c == '\n' && (i == 0 || text[i - 1] != '\r'));
        if (!separator) continue;
        emit(i);
        start = i + 1;
        ++splits;
    }
    emit(text.size());
    return pieces;
}

// Like the sets below, built on the first call and kept until the program ends, so the reference
// may be held. Members are whole words: "0755" is not among them.
const WordSet& executableModes() {
    static const WordSet set{"+x", "u+x", "a+x", "755", "+rx"};
    return set;
}
const WordSet& clearedModes() {
    static const WordSet set{"-x", "u-x", "a-x"};
    return set;
}
const WordSet& shells() {
    static const WordSet set{"sh", "bash", "zsh", "dash", "ash", "ksh", "mksh"};
    return set;
}
const WordSet& interpreters() {
    static const WordSet set{"python", "node", "ruby", "perl", "osascript"};
    return set;
}
const WordSet& commandRunners() {
    static const WordSet set{"sudo",    "doas",   "env",        "command", "builtin", "exec",
                             "nice",    "nohup",  "time",       "timeout", "stdbuf",  "caffeinate",
                             "arch",    "xargs",  "setsid",     "taskpolicy"};
    return set;
}
// "-c" and "-m", with which Python takes its program from the next argument, are not members.
const WordSet& pythonOptions() {
    static const WordSet set{"-u", "-w", "-B", "-O", "-OO", "-s", "-S", "-q", "-v", "-b", "-d", "-t", "-x", "-P"};
    return set;
}
// Overlaps with modeledCommands: "cat", "grep" and "head" are in both, so membership in one does
// not exclude the other.
const WordSet& viewers() {
    static const WordSet set{"shellcheck", "bat", "pygmentize", "highlight", "less",    "more", "file",
                             "head",       "tail", "cat",       "grep",      "rg",      "wc",   "xxd",
                             "hexdump",    "strings", "od",     "vim",       "nvim",    "nano", "code"};
    return set;
}
const WordSet& modeledCommands() {
    static const WordSet set{"cat", "strings", "grep", "egrep", "fgrep", "rg",    "head",  "tail",   "cut",
                             "sed", "tee",     "dd",   "find",  "base64", "xxd",  "file",  "ls",     "du",
                             "wc",  "printf",  "echo", "true",  "false",  "pbcopy", "chmod"};
    return set;
}

}  // namespace tarnu::CacheRecoveryAnalysis
