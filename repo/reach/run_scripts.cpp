#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <map>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/base/unicode.h"
#include "repo/reach/reachability.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/run_input.h"
#include "rules/engine/deadline_regex.h"
#include "rules/shell/command_word.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::Reachability {
namespace {

const icu::RegexPattern& runScriptPattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"(\b(?:npm|pnpm|bun)\s+(?:-[\w-]+\s+)*+(?:run(?:-script)?\s+(?:-[\w-]+\s+)*+)?([\w:.][\w:.-]*)|\byarn\s+(?:-[\w-]+\s+)*+(?:run\s+(?:-[\w-]+\s+)*+)?([\w:.][\w:.-]*))",
        0,
        "Reachability.runScriptPattern");
    return *pattern;
}

std::string joinFolder(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder).push_back('/');
    out.append(name);
    return out;
}

// The script names the command runs, in order.
std::vector<std::string> runScriptNames(std::string_view command) {
    std::vector<std::string> out;
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(command.data(), static_cast<int32_t>(command.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(runScriptPattern().matcher(u, status));
    if (U_FAILURE(status) || !m) return out;
    while (m->find(status) && U_SUCCESS(status)) {
        int group = 1;
        if (m->start(1, status) < 0) group = 2;
        if (m->start(group, status) < 0) continue;
        std::string name;
        m->group(group, status).toUTF8String(name);
        out.push_back(std::move(name));
    }
    return out;
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isRunLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; }

// Whether the literal whose opening quote is at `quote` follows require,
// import, or from (the last not through a parenthesis).
bool isImportContext(std::string_view text, std::size_t quote) {
    std::size_t at = quote;
    const auto skipBlanks = [&] {
        while (at > 0 && isBlank(static_cast<unsigned char>(text[at - 1]))) --at;
    };
    skipBlanks();
    bool paren = false;
    if (at > 0 && text[at - 1] == '(') {
        paren = true;
        --at;
        skipBlanks();
    }
    const std::size_t end = at;
    while (at > 0 && isRunLetter(static_cast<unsigned char>(text[at - 1]))) --at;
    if (at == end) return false;
    if (at > 0) {
        const char before = text[at - 1];
        if (before == '.' || (before >= '0' && before <= '9')) return false;
    }
    const std::string_view word = text.substr(at, end - at);
    if (word == "require" || word == "import") return true;
    return word == "from" && !paren;
}

bool isCandidate(std::string_view content) {
    if (content.starts_with("./") || content.starts_with("../")) return true;
    if (content.empty() || content.size() > 256) return false;
    if (content.front() == '.' || content.front() == '/') return false;
    for (const char ch : content) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == ':' || c == '\\') return false;
    }
    return true;
}

}  // namespace

const std::vector<std::string>& moduleExtensions() {
    static const std::vector<std::string> list{"js", "cjs", "mjs", "jsx", "ts", "cts", "mts", "tsx"};
    return list;
}

const std::set<std::string, std::less<>>& scriptExtensions() {
    static const std::set<std::string, std::less<>> set{"", "sh", "bash", "zsh", "py", "rs", "ps1", "bat", "cmd"};
    return set;
}

bool isCommandSeparator(char32_t scalar) {
    switch (scalar) {
        case U'&': case U'|': case U';': case U'(': case U')': case U'<': case U'>':
        case U'"': case U'\'': case U'`': case U',': case U'=':
            return true;
        default: return unicode::isWhitespaceOrNewline(scalar);
    }
}

std::string extensionOf(std::string_view path) {
    const std::string_view last = RepoPathRules::lastComponent(path);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(last.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool isScriptFile(std::string_view path) {
    const std::string ext = extensionOf(path);
    for (const auto& m : moduleExtensions())
        if (m == ext) return true;
    return scriptExtensions().contains(ext);
}

std::optional<std::string> resolveFile(const std::string& path, RepoSnapshot& snapshot) {
    if (path.empty() || path.starts_with("../")) return std::nullopt;
    if (snapshot.exists(path) || snapshot.isRefused(path)) return path;
    for (const auto& ext : moduleExtensions()) {
        std::string candidate = path + "." + ext;
        if (snapshot.exists(candidate)) return candidate;
    }
    for (const auto& ext : moduleExtensions()) {
        std::string candidate = path + "/index." + ext;
        if (snapshot.exists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<JSONObject> packageScripts(const std::string& path, RepoSnapshot& snapshot) {
    const auto text = snapshot.read(path);
    if (!text) return std::nullopt;
    auto parsed = JSONC::parse(*text, false);
    if (!parsed.object) return std::nullopt;
    const auto* scripts = parsed.object->find("scripts");
    if (!scripts || !scripts->asObject()) return std::nullopt;
    return *scripts->asObject();
}

namespace {

bool isShellName(std::string_view word) {
    return CommandWord::shells().contains(RepoPathRules::lastComponent(word));
}

// The programs that run a package folder named as "." by its entry file.
bool isNodeRuntime(std::string_view word) {
    const std::string_view name = RepoPathRules::lastComponent(word);
    return name == "node" || name == "nodejs" || name == "bun" || name == "tsx" || name == "ts-node";
}

// Scalars that end one simple command of a line.
bool endsSimpleCommand(char32_t scalar) {
    switch (scalar) {
        case U'&': case U'|': case U';': case U'(': case U')': case U'\n': case U'\r': return true;
        default: return false;
    }
}

// One word of a command as the shell reads it: quotes removed and
// backslash escapes applied. `plain` unless an escape or a quote joined
// what the separator split takes apart.
struct ShellWord {
    std::string text;
    bool plain = true;
    bool quoted = false;
};

// A simple command's words, and the operator that ended it ("|", "||",
// "&&", ";", "&", or empty at the end of the text).
struct SimpleCommand {
    std::vector<ShellWord> words;
    std::string_view end;
};

// Splits a command line into simple commands the way the shell does, as far
// as naming files goes: quotes and backslash escapes make one word of what
// they hold, and an operator outside quotes ends the simple command.
// Substitutions stay inside the word that holds them. Linear in the text,
// and one simple command at a time: a long text of many commands costs the
// words of the longest, not a record per command.
class ShellCommands {
public:
    explicit ShellCommands(std::string_view line) : line_(line) {}

    // The next simple command into `out` (its words replaced), or false
    // once the last one, which the text's end closes, was given.
    bool next(SimpleCommand& out) {
        if (done_) return false;
        out.words.clear();
        out.end = {};
        const std::string_view line = line_;
        std::size_t& i = at_;
        ShellWord word;
        bool inWord = false;
        const auto finishWord = [&] {
            if (word.quoted) {
                for (const char ch : word.text)
                    if (isCommandSeparator(static_cast<unsigned char>(ch))) word.plain = false;
            }
            if (inWord) out.words.push_back(std::move(word));
            word = ShellWord{};
            inWord = false;
        };
        while (i < line.size()) {
            const char c = line[i];
            if (c == '\\') {
                inWord = true;
                word.plain = false;
                if (i + 1 < line.size() && line[i + 1] != '\n') word.text.push_back(line[i + 1]);
                i += 2;
            } else if (c == '\'') {
                inWord = true;
                word.quoted = true;
                const std::size_t close = line.find('\'', i + 1);
                const std::size_t end = close == std::string_view::npos ? line.size() : close;
                word.text.append(line.substr(i + 1, end - i - 1));
                i = end + 1;
            } else if (c == '"') {
                inWord = true;
                word.quoted = true;
                ++i;
                while (i < line.size() && line[i] != '"') {
                    if (line[i] == '\\' && i + 1 < line.size() &&
                        (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`' ||
                         line[i + 1] == '\n')) {
                        if (line[i + 1] != '\n') word.text.push_back(line[i + 1]);
                        i += 2;
                        continue;
                    }
                    word.text.push_back(line[i]);
                    ++i;
                }
                ++i;
            } else if (c == '`') {
                inWord = true;
                const std::size_t close = line.find('`', i + 1);
                const std::size_t end = close == std::string_view::npos ? line.size() : close + 1;
                word.text.append(line.substr(i, end - i));
                i = end;
            } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '(') {
                // A substitution belongs to the word that holds it, operators
                // and all; nesting is followed by counting parentheses.
                inWord = true;
                int open = 0;
                const std::size_t from = i;
                i += 1;
                while (i < line.size()) {
                    if (line[i] == '(') ++open;
                    if (line[i] == ')' && --open == 0) break;
                    ++i;
                }
                i = std::min(i + 1, line.size());
                word.text.append(line.substr(from, i - from));
            } else if (c == '#' && !inWord) {
                // A comment runs nothing: it ends at the line's end.
                const std::size_t end = line.find('\n', i);
                i = end == std::string_view::npos ? line.size() : end;
            } else if (c == '|' || c == '&' || c == ';' || c == '\n') {
                const bool doubled = (c == '|' || c == '&') && i + 1 < line.size() && line[i + 1] == c;
                finishWord();
                out.end = line.substr(i, doubled ? 2 : 1);
                i += doubled ? 2 : 1;
                return true;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                finishWord();
                ++i;
            } else {
                inWord = true;
                word.text.push_back(c);
                ++i;
            }
        }
        finishWord();
        done_ = true;
        return true;
    }

private:
    std::string_view line_;
    std::size_t at_ = 0;
    bool done_ = false;
};

// The first word of a simple command past its variable assignments.
std::size_t commandWordAt(const SimpleCommand& command) {
    std::size_t at = 0;
    while (at < command.words.size()) {
        const std::string& w = command.words[at].text;
        const std::size_t eq = w.find('=');
        if (eq == std::string::npos || eq == 0) break;
        bool name = true;
        for (std::size_t k = 0; k < eq; ++k)
            name = name && (std::isalnum(static_cast<unsigned char>(w[k])) || w[k] == '_');
        if (!name) break;
        ++at;
    }
    return at;
}

// The file a substitution in `word` prints: `$(cat F)`, `$(< F)` and the
// same in backquotes.
std::optional<std::string> catSubstitutionFile(std::string_view word) {
    for (const std::string_view open : {std::string_view("$("), std::string_view("`")}) {
        std::size_t at = word.find(open);
        if (at == std::string_view::npos) continue;
        at += open.size();
        const auto skipBlanks = [&] {
            while (at < word.size() && (word[at] == ' ' || word[at] == '\t')) ++at;
        };
        skipBlanks();
        if (word.substr(at).starts_with("<")) {
            ++at;
        } else if (word.substr(at).starts_with("cat ") || word.substr(at).starts_with("cat\t")) {
            at += 3;
            skipBlanks();
            while (at < word.size() && word[at] == '-') {
                while (at < word.size() && word[at] != ' ' && word[at] != '\t') ++at;
                skipBlanks();
            }
        } else {
            continue;
        }
        skipBlanks();
        std::size_t end = at;
        while (end < word.size() && word[end] != ')' && word[end] != '`' && word[end] != ' ' && word[end] != '\t')
            ++end;
        if (end > at) return std::string(word.substr(at, end - at));
    }
    return std::nullopt;
}

bool isOption(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// The spellings of the folder a script or hook runs in (npm runs a script
// in its package folder, git a hook at the top of the work tree), and of the
// folder npm was started in.
constexpr std::array<std::string_view, 6> kWorkingFolder{"$PWD/", "${PWD}/", "$(pwd)/", "`pwd`/", "$(pwd -P)/",
                                                        "/proc/self/cwd/"};
constexpr std::array<std::string_view, 2> kStartFolder{"$INIT_CWD/", "${INIT_CWD}/"};
// The work tree's top, as a hook or script asks git for it.
constexpr std::array<std::string_view, 3> kTopFolder{"$(git rev-parse --show-toplevel)/",
                                                     "`git rev-parse --show-toplevel`/",
                                                     "$(git rev-parse --show-cdup)"};
// The package folder's programs, as the package managers print their folder.
constexpr std::array<std::string_view, 3> kBinFolder{"$(npm bin)/", "$(yarn bin)/", "$(pnpm bin)/"};

// Folders of the system's and the package managers' own programs: a path
// under them names no project file and no run input of the project.
constexpr std::array<std::string_view, 13> kSystemFolders{
    "/bin/",         "/sbin/",     "/usr/",    "/etc/",     "/dev/",     "/opt/homebrew/", "/opt/local/",
    "/nix/",         "/System/",   "/Library/", "/Applications/", "/run/current-system/", "/private/etc/"};

std::optional<std::string_view> afterPrefix(std::string_view word, std::span<const std::string_view> prefixes) {
    for (const std::string_view prefix : prefixes)
        if (word.starts_with(prefix)) return word.substr(prefix.size());
    return std::nullopt;
}

}  // namespace

std::string placedPath(std::string_view word, const std::string& packageFolder, const RepoSnapshot& snapshot) {
    if (const auto rest = afterPrefix(word, kWorkingFolder)) return RepoPathRules::normalize(joinFolder(packageFolder, *rest));
    // npm starts every script of one install or run from the folder it was
    // asked in: the project's top for the checks made here.
    if (const auto rest = afterPrefix(word, kStartFolder)) return RepoPathRules::normalize(*rest);
    if (const auto rest = afterPrefix(word, kTopFolder)) return RepoPathRules::normalize(*rest);
    if (const auto rest = afterPrefix(word, kBinFolder))
        return RepoPathRules::normalize(joinFolder(packageFolder, "node_modules/.bin/" + std::string(*rest)));
    if (word.starts_with('/')) {
        // The project's own absolute path, as install scripts write it.
        const std::string absolute = "/" + RepoPathRules::normalize(word);
        std::string root = snapshot.rootPath;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        for (const std::string& top : {root, snapshot.realRoot}) {
            if (top.empty() || top == "/") continue;
            if (absolute.size() > top.size() + 1 && absolute.starts_with(top) && absolute[top.size()] == '/')
                return absolute.substr(top.size() + 1);
        }
        return absolute;
    }
    return RepoPathRules::normalize(joinFolder(packageFolder, word));
}

std::optional<std::string> unplacedRunWord(std::string_view written, const std::string& packageFolder,
                                           const RepoSnapshot& snapshot,
                                           const std::set<std::string, std::less<>>& assigned) {
    std::string_view word = written;
    while (word.starts_with('(')) word.remove_prefix(1);
    while (word.ends_with(')') && word.find("$(") == std::string_view::npos) word.remove_suffix(1);
    // A path longer than the system takes runs nothing.
    if (word.empty() || word == "-" || word.size() > 4096) return std::nullopt;
    // The spellings of the hook's own folder are placed by the hook reader;
    // npm's own values ($npm_package_config_dir, $npm_config_local_prefix)
    // come from the package file and npm's settings, read where they are.
    for (const std::string_view own : {"$0", "${0", "dirname", "$(cd ", "`cd ", "$BASH_SOURCE", "${BASH_SOURCE", "$npm_",
                                       "${npm_"})
        if (word.find(own) != std::string_view::npos) return std::nullopt;
    if (word.find_first_of("*?[") != std::string_view::npos) return std::nullopt;
    for (const auto prefixes : {std::span<const std::string_view>(kWorkingFolder), std::span<const std::string_view>(kStartFolder),
                                std::span<const std::string_view>(kTopFolder), std::span<const std::string_view>(kBinFolder)}) {
        if (afterPrefix(word, prefixes)) {
            const std::string placed = placedPath(word, packageFolder, snapshot);
            if (placed == ".." || placed.starts_with("../")) return std::string(word);
            return std::nullopt;
        }
    }
    // The user's own files, as the user's start-up files are: no project
    // puts them there.
    if (word.starts_with('~') || word.starts_with("$HOME/") || word.starts_with("${HOME}/")) return std::nullopt;
    if (word.find_first_of("$`") != std::string_view::npos) {
        // A name without a folder is looked up on the PATH ($npm_execpath).
        if (word.find('/') == std::string_view::npos) return std::nullopt;
        if (word.front() == '$') {
            std::string_view name = word.substr(1);
            if (name.starts_with('{')) name.remove_prefix(1);
            const std::size_t end = name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
            if (assigned.contains(name.substr(0, end))) return std::nullopt;
        }
        return std::string(word);
    }
    const std::string placed = placedPath(word, packageFolder, snapshot);
    if (placed == ".." || placed.starts_with("../")) return placed;
    if (placed.starts_with('/')) {
        for (const std::string_view system : kSystemFolders)
            if (placed.starts_with(system)) return std::nullopt;
        return placed;
    }
    return std::nullopt;
}

namespace {

// Words kept end to end in one buffer: a long text of short words costs
// about its own bytes, not a string record per word.
class PackedWords {
public:
    void push_back(std::string_view word) {
        bytes_.append(word);
        ends_.push_back(bytes_.size());
    }
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t at) const {
        const std::size_t from = at == 0 ? 0 : ends_[at - 1];
        return std::string_view(bytes_).substr(from, ends_[at] - from);
    }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

// The words a shell reads as script text though no shell name stands right
// before them: `cat F | sh`, `. F`, `source F`, `eval "$(cat F)"` and
// `sh -c "$(cat F)"`. And the quoted or escaped words that name a file
// only as the shell reads them ("dir with space/x.js"), with whether a
// shell runs them (`sh "my dir/x.sh"`).
struct ShellReading {
    std::vector<std::string> shellFed;
    std::vector<std::pair<std::string, bool>> quoted;
    // The folders `cd` and `pushd` move to, in order.
    std::vector<std::string> cdTargets;
    // The quoted texts `eval` and `sh -c` run as command lines.
    std::vector<std::string> nested;
    // The code `node -e` and its kin run.
    std::vector<std::string> inlineCode;
    // The files `find F -name P -exec PROGRAM {} ;` hands to a program.
    struct Found {
        std::vector<std::string> folders;
        std::vector<std::string> names;
        bool throughShell = false;
    };
    std::vector<Found> found;
    // The words a line runs as programs or scripts, as written: each
    // command word, the script a shell or runtime is given, and the file
    // `.` or `source` reads.
    PackedWords runWords;
    // The variables the text assigns (NAME=…): words built on them are
    // placed, where they can be, by the reader of the text's own kind.
    std::set<std::string, std::less<>> assigned;
    // The folders the text puts on the PATH (`export PATH="./tools:$PATH"`,
    // `PATH=bin:$PATH cmd`), as written.
    std::vector<std::string> pathFolders;
};

// How deep command lines inside command lines are read (`eval "sh -c '…'"`):
// each level is read whole again.
constexpr int kNestedLines = 4;
thread_local int nestedLines = 0;

// How many listed names the patterns and `find`s of one outermost call may
// be matched against in all, whatever the resolution budget: past it they
// are not expanded and the gap "reachable" says so.
constexpr std::int64_t kPatternWork = 1 << 20;
thread_local std::int64_t patternWork = 0;
thread_local int followDepth = 0;
// At most this many files one outermost call records unchecked: one is
// enough for the verdict, a few tell the user which.
constexpr int kUnplacedNoted = 8;
thread_local int unplacedNoted = 0;

// At most this many folders a line is read from (its own and those it
// changes to), at most this many files one pattern word names, and one
// resolution charged per so many listed files a pattern is matched against.
constexpr std::size_t kLineFolders = 4;
constexpr std::size_t kPathFolders = 4;
constexpr std::size_t kGlobMatches = 64;
constexpr std::size_t kGlobFilesPerResolution = 512;

bool hasGlob(std::string_view path) { return path.find_first_of("*?[") != std::string_view::npos; }

// Words after which the next word is the command the shell runs.
bool isCommandPrefix(std::string_view word) {
    for (const std::string_view prefix : {"if", "then", "else", "elif", "do", "while", "until", "!", "{", "exec",
                                          "command", "nohup", "time", "builtin"})
        if (word == prefix) return true;
    return false;
}

// A redirection word: its target is no program ("2>/dev/null", "<", ">>").
bool isRedirection(std::string_view word) {
    std::size_t at = 0;
    while (at < word.size() && word[at] >= '0' && word[at] <= '9') ++at;
    return at < word.size() && (word[at] == '<' || word[at] == '>' || (word[at] == '&' && at + 1 < word.size() && word[at + 1] == '>'));
}

bool isBareRedirection(std::string_view word) {
    if (!isRedirection(word)) return false;
    const std::size_t last = word.find_last_not_of("<>&0123456789");
    return last == std::string_view::npos;
}

// The words of one simple command that it runs as a program or a script.
void addRunWords(const SimpleCommand& command, std::size_t first, PackedWords& out) {
    const auto& words = command.words;
    std::size_t at = first;
    const auto skipRedirections = [&] {
        while (at < words.size() && isRedirection(words[at].text)) at += isBareRedirection(words[at].text) ? 2 : 1;
    };
    skipRedirections();
    while (at < words.size()) {
        std::string_view w = words[at].text;
        while (w.starts_with('(')) w.remove_prefix(1);
        if (!isCommandPrefix(w)) break;
        // `command -v NAME` looks a name up and runs nothing.
        if (w == "command" && at + 1 < words.size() && (words[at + 1].text == "-v" || words[at + 1].text == "-V")) return;
        ++at;
        while (at < words.size() && isOption(words[at].text)) ++at;
        skipRedirections();
    }
    if (at >= words.size()) return;
    std::string name = words[at].text;
    name.erase(0, std::min(name.find_first_not_of('('), name.size()));
    if (name.empty()) return;
    const bool shell = isShellName(name);
    const auto argument = [&](bool inputFromRedirection) -> const std::string* {
        for (std::size_t k = at + 1; k < words.size(); ++k) {
            const std::string& text = words[k].text;
            if (inputFromRedirection && text == "<" && k + 1 < words.size()) return &words[k + 1].text;
            if (isRedirection(text)) {
                if (isBareRedirection(text)) ++k;
                continue;
            }
            if (isOption(text)) {
                // Code given inline is no file; its reader reads it.
                if (shell ? text[1] != '-' && text.find('c') != std::string::npos
                          : text == "-e" || text == "--eval" || text == "-p" || text == "--print")
                    return nullptr;
                continue;
            }
            return &text;
        }
        return nullptr;
    };
    if (name == "." || name == "source") {
        if (const auto* file = argument(false)) out.push_back(*file);
        return;
    }
    out.push_back(name);
    if (shell) {
        if (const auto* file = argument(true)) out.push_back(*file);
    } else if (isNodeRuntime(name)) {
        if (const auto* file = argument(false)) out.push_back(*file);
    }
}

// What one simple command adds to the reading; `following` is the command
// after it, where there is one.
void readCommand(const SimpleCommand& command, const SimpleCommand* following, ShellReading& out) {
    const std::size_t first = commandWordAt(command);
    for (std::size_t k = 0; k < first; ++k)
        out.assigned.insert(command.words[k].text.substr(0, command.words[k].text.find('=')));
    for (std::size_t k = first; k < command.words.size(); ++k) {
        // export NAME=… and local, readonly, declare.
        const std::string& w = command.words[k].text;
        const std::size_t eq = w.find('=');
        if (k > first && eq != std::string::npos && eq > 0 &&
            std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(eq),
                        [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }))
            out.assigned.insert(w.substr(0, eq));
    }
    for (std::size_t k = 0; k < command.words.size(); ++k) {
        const std::string& w = command.words[k].text;
        if (!w.starts_with("PATH=") || (k >= first && (k == 0 || command.words[first].text != "export"))) continue;
        std::string_view value = std::string_view(w).substr(5);
        while (!value.empty()) {
            const std::size_t colon = value.find(':');
            out.pathFolders.emplace_back(value.substr(0, colon));
            if (colon == std::string_view::npos) break;
            value.remove_prefix(colon + 1);
        }
    }
    // `for f in …` assigns f.
    if (first < command.words.size() && command.words[first].text == "for" && first + 1 < command.words.size())
        out.assigned.insert(command.words[first + 1].text);
    if (first < command.words.size()) addRunWords(command, first, out.runWords);
    if (first >= command.words.size()) return;
    const std::string& name = command.words[first].text;
    const std::string_view program = RepoPathRules::lastComponent(name);
    const auto firstArgument = [&]() -> const ShellWord* {
        for (std::size_t k = first + 1; k < command.words.size(); ++k)
            if (!isOption(command.words[k].text)) return &command.words[k];
        return nullptr;
    };
    // A subshell's parenthesis stays on its first word here.
    const std::string_view inner = std::string_view(name).substr(std::min(name.find_first_not_of('('), name.size()));
    if (inner == "cd" || inner == "pushd") {
        const auto* target = firstArgument();
        if (target && target->text != "-" && target->text.find_first_of("$`~") == std::string::npos)
            out.cdTargets.push_back(target->text);
    }
    if (name == "." || name == "source") {
        if (const auto* file = firstArgument()) out.shellFed.push_back(file->text);
    }
    if (program == "cat" && command.end == "|" && following) {
        const SimpleCommand& next = *following;
        const std::size_t at = commandWordAt(next);
        if (at < next.words.size() && isShellName(next.words[at].text)) {
            for (std::size_t k = first + 1; k < command.words.size(); ++k)
                if (!isOption(command.words[k].text)) out.shellFed.push_back(command.words[k].text);
        }
    }
    bool evaluates = name == "eval";
    if (isShellName(name)) {
        for (std::size_t k = first + 1; k < command.words.size() && isOption(command.words[k].text); ++k)
            evaluates = evaluates || command.words[k].text.find('c') != std::string::npos;
    }
    if (evaluates) {
        for (std::size_t k = first + 1; k < command.words.size(); ++k) {
            if (auto file = catSubstitutionFile(command.words[k].text)) out.shellFed.push_back(std::move(*file));
            // The text a shell runs is a command line of its own, with
            // its own quotes (`sh -c "sh \"tools/x.sh\""`).
            if (!isOption(command.words[k].text) && command.words[k].quoted)
                out.nested.push_back(command.words[k].text);
        }
    }
    // run-parts [options] FOLDER runs every file of the folder.
    if (program == "run-parts") {
        for (std::size_t k = command.words.size(); k > first + 1; --k) {
            if (isOption(command.words[k - 1].text)) continue;
            out.found.push_back({.folders = {command.words[k - 1].text}, .names = {}, .throughShell = false});
            break;
        }
    }
    if (program == "find") {
        ShellReading::Found found;
        bool runs = false;
        std::size_t k = first + 1;
        for (; k < command.words.size() && !command.words[k].text.starts_with('-'); ++k)
            found.folders.push_back(command.words[k].text);
        for (; k < command.words.size(); ++k) {
            const std::string& word = command.words[k].text;
            if ((word == "-name" || word == "-path") && k + 1 < command.words.size()) {
                found.names.push_back(command.words[++k].text);
            } else if (word == "-exec" || word == "-execdir" || word == "-ok" || word == "-okdir") {
                runs = true;
                if (k + 1 < command.words.size()) found.throughShell = found.throughShell || isShellName(command.words[k + 1].text);
            }
        }
        if (found.folders.empty()) found.folders.emplace_back(".");
        if (runs) out.found.push_back(std::move(found));
    }
    // Code a runtime is given inline: its imports name files.
    if (isNodeRuntime(name)) {
        for (std::size_t k = first + 1; k + 1 < command.words.size() && isOption(command.words[k].text); ++k) {
            const std::string& option = command.words[k].text;
            if (option == "-e" || option == "--eval" || option == "-p" || option == "--print")
                out.inlineCode.push_back(command.words[k + 1].text);
        }
    }
    bool shellBefore = false;
    for (std::size_t k = first; k < command.words.size(); ++k) {
        const ShellWord& w = command.words[k];
        // A leading $(pwd) is the working folder, not a command the
        // word's file depends on; the separator split cuts it apart.
        const std::size_t from = w.text.starts_with("$(pwd") || w.text.starts_with("`pwd`") ? w.text.find('/') : 0;
        const std::string_view rest = from == std::string::npos ? std::string_view() : std::string_view(w.text).substr(from);
        if ((!w.plain || from > 0) && !w.text.empty() && w.text.front() != '-' && rest.find("$(") == std::string::npos &&
            rest.find('`') == std::string::npos)
            out.quoted.emplace_back(w.text, shellBefore);
        if (!isOption(w.text)) shellBefore = isShellName(w.text);
    }
}

ShellReading readAsShell(std::string_view line) {
    ShellReading out;
    ShellCommands commands(line);
    SimpleCommand command;
    SimpleCommand following;
    bool more = commands.next(command);
    while (more) {
        const bool hasFollowing = commands.next(following);
        readCommand(command, hasFollowing ? &following : nullptr, out);
        std::swap(command, following);
        more = hasFollowing;
    }
    return out;
}

}  // namespace

void followRunScripts(std::string_view command, int depth, const std::string& packageFolder, RepoSnapshot& snapshot,
                      std::vector<std::string>& files, const JSONObject* scripts, int maxDepth, const Trigger* trigger,
                      VisitedScripts& visited, CutScripts& cut, std::int64_t* resolutionBudget,
                      std::set<std::string, std::less<>>* shellRun) {
    struct Depth {
        Depth() {
            if (followDepth++ == 0) {
                patternWork = 0;
                unplacedNoted = 0;
            }
        }
        ~Depth() { --followDepth; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
    } callDepth;
    std::size_t at = 0;
    std::size_t wordStart = 0;
    // The word before, options aside, names sh, bash or zsh in the same
    // simple command: a file named now is run through that shell.
    bool afterShell = false;
    // A path met again in this text resolves as it did the first time. The
    // keys are owned paths: a word may come from a manifest read and
    // dropped while the walk goes on (the package folder's main file).
    std::map<std::string, std::optional<std::string>, std::less<>> known;
    const auto charge = [&](std::int64_t cost) {
        if (!resolutionBudget) return true;
        if (*resolutionBudget <= 0) {
            snapshot.noteGap(std::string(RepoGapTokens::reachable));
            return false;
        }
        *resolutionBudget -= cost;
        return true;
    };
    // One pattern costs resolutions in proportion to the listing, and all
    // patterns of the outermost call share one bound of their own.
    const auto chargePattern = [&] {
        const auto listed = static_cast<std::int64_t>(snapshot.files.size());
        if (patternWork + listed > kPatternWork) {
            snapshot.noteGap(std::string(RepoGapTokens::reachable));
            return false;
        }
        patternWork += listed;
        return charge(1 + listed / static_cast<std::int64_t>(kGlobFilesPerResolution));
    };
    const auto resolvePlaced = [&](const std::string& placed) -> std::optional<std::string> {
        if (const auto seen = known.find(placed); seen != known.end()) return seen->second;
        if (!charge(1)) return std::nullopt;
        auto& answer = known[placed];
        if (!placed.starts_with('/')) answer = resolveFile(placed, snapshot);
        return answer;
    };
    // The words read as the shell reads them: what it feeds to a shell, the
    // quoted names the separator split cannot see whole, and the folders
    // the line changes to.
    const ShellReading asShell = readAsShell(command);
    // The folders a word may be named from: the package folder, then every
    // folder a `cd` earlier in the line moves to (each from the one
    // before). A word is looked for in each, since a subshell's `cd` ends
    // with it and which command follows which is not tracked here.
    std::vector<std::string> folders{packageFolder};
    for (const std::string& target : asShell.cdTargets) {
        if (folders.size() >= kLineFolders) break;
        const std::string folder = placedPath(target, folders.back(), snapshot);
        if (folder.starts_with('/') || folder.starts_with("../") || folder == "..") continue;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    // What the line runs that no project file is: a path out of the
    // project or one built while it runs. Each is a file left unchecked, as
    // a script of the trigger that cannot be read is: a run input of a
    // required trigger or of a run or test.
    for (std::size_t n = 0; n < asShell.runWords.size(); ++n) {
        if (unplacedNoted >= kUnplacedNoted) break;
        const std::string_view word = asShell.runWords[n];
        const auto unplaced = unplacedRunWord(word, packageFolder, snapshot, asShell.assigned);
        if (!unplaced || !trigger) continue;
        ++unplacedNoted;
        RepoSnapshot::Unchecked entry{.file = *unplaced, .reason = "unreadable", .trigger = trigger->title(),
                                      .moment = trigger->moment(), .count = std::nullopt};
        if (isOutsideRunAndTest(trigger->action) && !trigger->required) snapshot.noteUnchecked(std::move(entry));
        else noteUnreadRunInput(snapshot, std::move(entry));
    }
    // A name without a folder is looked for in the project folders the
    // text puts on the PATH, and, in a hook husky runs, in the package
    // programs its runner puts first.
    std::vector<std::string> pathFolders;
    if (trigger && trigger->source == Trigger::Source::gitHook && trigger->file.starts_with(".husky/"))
        pathFolders.emplace_back("node_modules/.bin");
    for (const std::string& written : asShell.pathFolders) {
        if (pathFolders.size() >= kPathFolders) break;
        if (written.empty() || written == "$PATH" || written == "${PATH}") continue;
        const std::string folder = placedPath(written, packageFolder, snapshot);
        if (folder.empty() || folder.starts_with('/') || folder == ".." || folder.starts_with("../") ||
            folder.find_first_of("$`~") != std::string::npos)
            continue;
        if (std::find(pathFolders.begin(), pathFolders.end(), folder) == pathFolders.end()) pathFolders.push_back(folder);
    }
    if (!pathFolders.empty()) {
        std::set<std::string, std::less<>> asked;
        for (std::size_t n = 0; n < asShell.runWords.size(); ++n) {
            const std::string_view word = asShell.runWords[n];
            // A file name is at most 255 bytes long.
            if (word.empty() || word.size() > 255 || word.find_first_of("/$`*?[=") != std::string_view::npos ||
                !asked.emplace(word).second)
                continue;
            for (const std::string& folder : pathFolders) {
                if (!charge(1)) break;
                const std::string candidate = joinFolder(folder, word);
                if (snapshot.exists(candidate) || snapshot.isRefused(candidate)) {
                    files.push_back(candidate);
                    break;
                }
            }
        }
    }
    std::set<std::string, std::less<>> shellFed;
    for (const auto& word : asShell.shellFed)
        for (const std::string& folder : folders) shellFed.insert(placedPath(word, folder, snapshot));
    const auto takePlaced = [&](const std::string& named, bool throughShell) {
        const auto file = resolvePlaced(named);
        if (!file) return;
        files.push_back(*file);
        // Only the file the shell is given, not one found by an added
        // extension or an index file.
        if (shellRun && *file == named && (throughShell || shellFed.contains(named))) shellRun->insert(*file);
    };
    // npm gives every script its package's `config` members as
    // npm_package_config_<name>: a word built from them names what they hold.
    std::optional<std::map<std::string, std::string, std::less<>>> config;
    const auto expandConfig = [&](std::string_view word) -> std::string {
        static constexpr std::string_view kPrefix = "npm_package_config_";
        std::string out;
        std::size_t i = 0;
        while (i < word.size()) {
            const std::size_t dollar = word.find('$', i);
            if (dollar == std::string_view::npos) break;
            const bool braced = word.substr(dollar + 1).starts_with('{');
            const std::size_t nameAt = dollar + (braced ? 2 : 1);
            if (!word.substr(nameAt).starts_with(kPrefix)) {
                out.append(word.substr(i, nameAt - i));
                i = nameAt;
                continue;
            }
            std::size_t nameEnd = nameAt + kPrefix.size();
            while (nameEnd < word.size() && (std::isalnum(static_cast<unsigned char>(word[nameEnd])) || word[nameEnd] == '_'))
                ++nameEnd;
            if (braced && (nameEnd >= word.size() || word[nameEnd] != '}')) {
                out.append(word.substr(i, nameEnd - i));
                i = nameEnd;
                continue;
            }
            if (!config) {
                config.emplace();
                const std::string manifest = RepoPathRules::normalize(joinFolder(packageFolder, "package.json"));
                if (const auto text = snapshot.exists(manifest) ? snapshot.read(manifest) : std::nullopt) {
                    const auto parsed = JSONC::parse(*text, false);
                    const auto* members = parsed.object ? parsed.object->find("config") : nullptr;
                    if (members && members->asObject())
                        for (const auto& [key, value] : members->asObject()->members())
                            if (value.asString()) config->emplace(key, *value.asString());
                }
            }
            out.append(word.substr(i, dollar - i));
            const std::string_view key = word.substr(nameAt + kPrefix.size(), nameEnd - nameAt - kPrefix.size());
            if (const auto value = config->find(key); value != config->end()) out.append(value->second);
            i = nameEnd + (braced ? 1 : 0);
        }
        out.append(word.substr(std::min(i, word.size())));
        return out;
    };
    // A pattern is expanded only where what it matches is run: after a
    // shell or a runtime, or as the command itself (`sh too*/x.sh`), not
    // where a tool is handed files to read (`eslint src/*.js`).
    const auto take = [&](std::string_view written, bool throughShell, bool runs = false) {
        const std::string expanded = written.find("npm_package_config_") == std::string_view::npos
                                         ? std::string()
                                         : expandConfig(written);
        const std::string_view word = expanded.empty() ? written : std::string_view(expanded);
        for (const std::string& folder : folders) {
            const std::string named = placedPath(word, folder, snapshot);
            if (hasGlob(named)) {
                if (!runs && !throughShell) continue;
                // The shell gives the program every listed file the pattern
                // matches; each match costs as a word does.
                if (!chargePattern()) return;
                std::size_t matched = 0;
                for (const std::string& listed : snapshot.files) {
                    if (::fnmatch(named.c_str(), listed.c_str(), FNM_PATHNAME | FNM_PERIOD) != 0) continue;
                    if (++matched > kGlobMatches) {
                        snapshot.noteGap(std::string(RepoGapTokens::reachable));
                        break;
                    }
                    takePlaced(listed, throughShell || shellFed.contains(named));
                }
            } else {
                takePlaced(named, throughShell);
            }
            // An absolute path is the same from every folder.
            if (named.starts_with('/')) return;
        }
    };
    // The package folder itself, as a runtime given "." starts it: by its
    // manifest's main file, else its index file.
    const auto takePackageFolder = [&] {
        for (const std::string& folder : folders) {
            const std::string manifest = RepoPathRules::normalize(joinFolder(folder, "package.json"));
            bool found = false;
            if (const auto text = snapshot.exists(manifest) ? snapshot.read(manifest) : std::nullopt) {
                const auto parsed = JSONC::parse(*text, false);
                const auto* main = parsed.object ? parsed.object->find("main") : nullptr;
                if (main && main->asString() && !main->asString()->empty()) {
                    if (const auto file = resolvePlaced(placedPath(*main->asString(), folder, snapshot))) {
                        files.push_back(*file);
                        found = true;
                    }
                }
            }
            if (!found) takePlaced(RepoPathRules::normalize(joinFolder(folder, "index")), false);
        }
    };
    std::string_view previous;
    const auto takeWord = [&](std::size_t end) {
        if (end <= wordStart || command[wordStart] == '-') return;
        const std::string_view word = command.substr(wordStart, end - wordStart);
        if ((word == "." || word == "./") && isNodeRuntime(previous)) {
            takePackageFolder();
        } else {
            take(word, afterShell, previous.empty() || isNodeRuntime(previous));
        }
        afterShell = isShellName(word);
        previous = word;
    };
    while (at < command.size()) {
        const auto d = unicode::decodeAt(command, at);
        if (isCommandSeparator(d.scalar)) {
            takeWord(at);
            wordStart = at + d.length;
            if (endsSimpleCommand(d.scalar)) {
                afterShell = false;
                previous = {};
            }
        }
        at += d.length;
    }
    takeWord(command.size());
    for (const auto& [word, throughShell] : asShell.quoted) take(word, throughShell);
    for (const ShellReading::Found& found : asShell.found) {
        for (const std::string& written : found.folders) {
            for (const std::string& folder : folders) {
                const std::string top = placedPath(written, folder, snapshot);
                if (top.starts_with('/') || top.starts_with("..")) continue;
                if (!chargePattern()) break;
                std::size_t matched = 0;
                for (const std::string& listed : snapshot.files) {
                    if (!top.empty() && !(listed.size() > top.size() && listed.starts_with(top) && listed[top.size()] == '/'))
                        continue;
                    const std::string name(RepoPathRules::lastComponent(listed));
                    const bool named = found.names.empty() ||
                                       std::any_of(found.names.begin(), found.names.end(), [&](const std::string& p) {
                                           return ::fnmatch(p.c_str(), name.c_str(), 0) == 0 ||
                                                  ::fnmatch(p.c_str(), listed.c_str(), 0) == 0;
                                       });
                    if (!named) continue;
                    if (++matched > kGlobMatches) {
                        snapshot.noteGap(std::string(RepoGapTokens::reachable));
                        break;
                    }
                    files.push_back(listed);
                    if (shellRun && found.throughShell) shellRun->insert(listed);
                }
            }
        }
    }
    for (const std::string& code : asShell.inlineCode)
        for (const std::string& specifier : importSpecifiers(code))
            if (specifier.starts_with("./") || specifier.starts_with("../")) take(specifier, false);
    if (!asShell.nested.empty()) {
        if (nestedLines >= kNestedLines) {
            snapshot.noteGap(std::string(RepoGapTokens::reachable));
        } else {
            struct Level {
                Level() { ++nestedLines; }
                ~Level() { --nestedLines; }
                Level(const Level&) = delete;
                Level& operator=(const Level&) = delete;
            } level;
            // From the package folder only: each level is read once more
            // whole, not once per folder.
            for (const std::string& line : asShell.nested)
                followRunScripts(line, depth, packageFolder, snapshot, files, scripts, maxDepth, trigger, visited, cut,
                                 resolutionBudget, shellRun);
        }
    }

    if (!scripts || scripts->empty()) return;
    if (depth >= maxDepth && !trigger) return;
    for (const auto& name : runScriptNames(command)) {
        const auto* value = scripts->find(name);
        if (!value || !value->asString() || value->asString()->empty()) continue;
        const int next = depth + 1;
        if (const auto seen = visited.find(name); seen != visited.end() && seen->second <= next) continue;
        if (depth == maxDepth) {
            cut.insert(name);
            continue;
        }
        visited[name] = next;
        followRunScripts(*value->asString(), next, packageFolder, snapshot, files, scripts, maxDepth, trigger, visited, cut,
                         resolutionBudget, shellRun);
    }
}

std::vector<std::string> calledScripts(std::string_view command, const JSONObject& scripts, int maxDepth) {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    std::vector<std::pair<std::string, int>> pending;
    for (auto& name : runScriptNames(command)) pending.emplace_back(std::move(name), 1);
    for (std::size_t at = 0; at < pending.size(); ++at) {
        const auto [name, depth] = pending[at];
        const auto* value = scripts.find(name);
        if (!value || !value->asString() || value->asString()->empty() || !seen.insert(name).second) continue;
        out.push_back(name);
        if (depth >= maxDepth) continue;
        for (auto& next : runScriptNames(*value->asString())) pending.emplace_back(std::move(next), depth + 1);
    }
    return out;
}

std::vector<JoinedLiteral> joinedLiterals(std::string_view text) {
    std::vector<JoinedLiteral> out;
    // The literal whose quote is at `at`: its end past the closing quote,
    // or none when it does not close on its line.
    const auto literal = [&](std::size_t at, std::string* content) -> std::optional<std::size_t> {
        const char q = text[at];
        std::size_t j = at + 1;
        while (j < text.size() && text[j] != q && text[j] != '\n') {
            if (text[j] == '\\') {
                if (content && j + 1 < text.size()) content->push_back(text[j + 1]);
                j += 2;
                continue;
            }
            if (q == '`' && text[j] == '$' && j + 1 < text.size() && text[j + 1] == '{') return std::nullopt;
            if (content) content->push_back(text[j]);
            ++j;
        }
        if (j >= text.size() || text[j] != q) return std::nullopt;
        return j + 1;
    };
    const auto isQuote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
    const auto blanks = [&](std::size_t at) {
        while (at < text.size() && isBlank(static_cast<unsigned char>(text[at]))) ++at;
        return at;
    };
    std::size_t i = 0;
    while (i < text.size() && out.size() < joinedKept) {
        if (!isQuote(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::string joined;
        auto end = literal(i, &joined);
        if (!end) {
            ++i;
            continue;
        }
        bool plus = false;
        for (;;) {
            std::size_t next = blanks(*end);
            if (next >= text.size() || text[next] != '+') break;
            next = blanks(next + 1);
            if (next >= text.size() || !isQuote(text[next])) break;
            std::string piece;
            const auto pieceEnd = literal(next, &piece);
            if (!pieceEnd) break;
            plus = true;
            if (joined.size() + piece.size() <= joinedBytes) joined += piece;
            end = pieceEnd;
        }
        if (plus) out.push_back({std::move(joined), start});
        i = *end;
    }
    return out;
}

std::vector<std::string> importSpecifiers(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char q = text[i];
        if (q != '"' && q != '\'' && q != '`') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool closed = false;
        while (j < text.size()) {
            const char c = text[j];
            if (c == '\\') {
                j += 2;
                continue;
            }
            if (c == '\n') break;
            if (c == q) {
                closed = true;
                break;
            }
            ++j;
        }
        if (!closed) {
            // Resume at the line feed (or the end).
            i = std::min(j, text.size());
            continue;
        }
        const std::string_view content = text.substr(i + 1, j - i - 1);
        if (isCandidate(content) && isImportContext(text, i)) out.push_back(unicode::repairUtf8(content));
        i = j + 1;
    }
    return out;
}

}  // namespace tarnu::Reachability
