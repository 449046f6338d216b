#include <memory>
#include <unordered_map>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/base/unicode.h"
#include "repo/reach/reachability.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "rules/engine/deadline_regex.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::Reachability {
namespace {

const icu::RegexPattern& runScriptPattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"(\b(?:npm|pnpm|bun)\s+(?:run(?:-script)?\s+)?([\w:.-]+)|\byarn\s+(?:run\s+)?([\w:.-]+))", 0,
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
    const std::string_view name = RepoPathRules::lastComponent(word);
    return name == "sh" || name == "bash" || name == "zsh";
}

// Scalars that end one simple command of a line.
bool endsSimpleCommand(char32_t scalar) {
    switch (scalar) {
        case U'&': case U'|': case U';': case U'(': case U')': case U'\n': case U'\r': return true;
        default: return false;
    }
}

}  // namespace

void followRunScripts(std::string_view command, int depth, const std::string& packageFolder, RepoSnapshot& snapshot,
                      std::vector<std::string>& files, const JSONObject* scripts, int maxDepth, const Trigger* trigger,
                      VisitedScripts& visited, CutScripts& cut, std::int64_t* resolutionBudget,
                      std::set<std::string, std::less<>>* shellRun) {
    std::size_t at = 0;
    std::size_t wordStart = 0;
    // The word before, options aside, names sh, bash or zsh in the same
    // simple command: a file named now is run through that shell.
    bool afterShell = false;
    // A word met again in this text resolves as it did the first time.
    std::unordered_map<std::string_view, std::optional<std::string>> known;
    const auto resolveWord = [&](std::string_view word) -> std::optional<std::string> {
        if (const auto seen = known.find(word); seen != known.end()) return seen->second;
        if (resolutionBudget) {
            if (*resolutionBudget <= 0) {
                snapshot.noteGap(std::string(RepoGapTokens::reachable));
                return std::nullopt;
            }
            --*resolutionBudget;
        }
        auto& answer = known[word];
        answer = resolveFile(RepoPathRules::normalize(joinFolder(packageFolder, word)), snapshot);
        return answer;
    };
    const auto takeWord = [&](std::size_t end) {
        if (end <= wordStart || command[wordStart] == '-') return;
        const std::string_view word = command.substr(wordStart, end - wordStart);
        const auto file = resolveWord(word);
        if (file) {
            files.push_back(*file);
            // Only the file the shell is given, not one found by an added
            // extension or an index file.
            if (afterShell && shellRun && *file == RepoPathRules::normalize(joinFolder(packageFolder, word)))
                shellRun->insert(*file);
        }
        afterShell = isShellName(word);
    };
    while (at < command.size()) {
        const auto d = unicode::decodeAt(command, at);
        if (isCommandSeparator(d.scalar)) {
            takeWord(at);
            wordStart = at + d.length;
            if (endsSimpleCommand(d.scalar)) afterShell = false;
        }
        at += d.length;
    }
    takeWord(command.size());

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
