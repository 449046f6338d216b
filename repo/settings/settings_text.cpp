/*
 * Turns settings text into records and answers small questions about addresses, programs and line
 * numbers. The flat formats share one splitter: settingsLines, settingsEntries and npmrcEntries
 * hand it a callback that makes a record from each piece of a line, and distributionURL builds on
 * settingsEntries. YAML and JSON go through parsers whose byte offsets are then mapped to line
 * numbers. Numbers are withheld from the first line with a stray break on; forEachSettingsLine,
 * yamlSettings and trustedLine each apply that rule themselves, so a change to it has to be made
 * in all three.
 */
#include "repo/settings/settings_text.h"
#include "core/foundation/line_breaks.h"

#include <algorithm>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "rules/formats/config_tree.h"
#include "rules/engine/deadline_regex.h"

namespace tarnu::TriggerRules {

namespace {

constexpr std::string_view kSource = "repo/settings/settings_text";

// Plain range tests do not depend on the locale and, unlike std::isalpha, are defined for the
// negative values a signed char takes for bytes above 0x7F.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Drops every leading and trailing byte that is in `set` (ASCII only).
std::string_view trimChars(std::string_view text, std::string_view set) {
    // Text made up wholly of `set` bytes gives an empty view. Past this check a byte outside the
    // set exists, so find_last_not_of below cannot return npos.
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

// Spaces and tabs. A settings line holds no line break, so the white space
// trim of the Unicode helpers trims exactly the tab and the space separators.
std::string_view trimBlanks(std::string_view text) { return unicode::trimWhitespace(text); }


// Calls `body` with each settings line, in order, without building a list.
template <typename Body>
void forEachSettingsLine(std::string_view text, Body&& body) {
    // Once false this stays false: after one stray break an editor's count may run ahead of the
    // line feed count for the rest of the text.
    bool trusted = true;
    std::int64_t number = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        const bool last = lf == std::string_view::npos;
        std::string_view line = text.substr(start, last ? std::string_view::npos : lf - start);
        ++number;
        // Only a carriage return directly before a line feed belongs to the line's end. On the
        // last line there is no line feed, so a closing carriage return stays and counts as stray.
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        if (trusted && hasStrayLineBreak(line)) trusted = false;
        const std::optional<std::int64_t> lineNumber = trusted ? std::optional<std::int64_t>(number) : std::nullopt;
        std::size_t pieceStart = 0;
        for (std::size_t at = 0; at <= line.size();) {
            // The position one past the end acts as a break of length 1, so the last piece is
            // flushed by the same code as the others and `at` then passes line.size(), ending the
            // loop. For "c = 3\rd = 4" the pieces are "c = 3" and "d = 4", both without a number.
            const std::size_t length = at < line.size() ? lineBreakLength(line, at) : 1;
            if (length == 0) {
                ++at;
                continue;
            }
            // Empty pieces are not reported, but their line was already counted above, so later
            // numbers still hold.
            if (at > pieceStart) body(lineNumber, line.substr(pieceStart, at - pieceStart));
            at += length;
            pieceStart = at;
        }
        if (last) return;
        start = lf + 1;
    }
}

// The host is a view into the text given to authorityOf and must not outlive it. It excludes
// userinfo, port and brackets, so the path can only be found through `end`, not from the host's
// length.
struct Authority {
    std::string_view host;
    std::size_t end;  // offset of the first byte after the authority
};

bool isSchemeChar(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.'; }

// The cast matters where char is signed: without it every byte of a non-ASCII letter would be
// negative, fall under the 0x20 test and be refused.
bool forbiddenInHost(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '<': case '>': case '"': case '\\': case '^': case '`': case '{': case '}': case '|':
        case '[': case ']': case '@': case '/': case '?': case '#':
            return true;
        default:
            return false;
    }
}

std::optional<Authority> authorityOf(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i)
        if (!isSchemeChar(text[i])) return std::nullopt;
    // Because both slashes matched here, colon + 3 is at most text.size(), which keeps the substr
    // below in range.
    if (text.compare(colon + 1, 2, "//") != 0) return std::nullopt;
    const std::size_t start = colon + 3;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view authority = text.substr(start, end - start);
    // The last "@" ends the userinfo, so an earlier "@" is dropped along with it and never reaches
    // the host.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view port;
    // A bracketed host has to be handled first, since its own colons would be mistaken for the
    // port separator: "[::1]:8080" gives host "::1" and port "8080". After the closing bracket
    // only a colon or the end may follow.
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
        }
        for (char c : host)
            if (!(isAsciiDigit(c) || isAsciiLetter(c) || c == ':' || c == '.')) return std::nullopt;
    } else {
        // Splitting at the last colon leaves any earlier one in the host, where the loop below
        // refuses it. Without a colon portColon is npos and substr takes the whole authority.
        const std::size_t portColon = authority.rfind(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
        for (char c : host)
            if (forbiddenInHost(c) || c == ':') return std::nullopt;
    }
    for (char c : port)
        if (!isAsciiDigit(c)) return std::nullopt;
    if (host.empty()) return std::nullopt;
    return Authority{host, end};
}

const icu::RegexPattern& bareProgramPattern() {
    // Compiled on the first call and kept for the life of the program, which is what makes
    // returning a reference valid.
    static const CompiledRegex r = compileBuiltinRegex(R"re(^[\w.+-]+$)re", 0, kSource);
    return *r;
}

bool wholeMatch(const icu::RegexPattern& pattern, std::string_view text) {
    // The matcher refers to this string rather than copying it, so the string must stay alive
    // until the match is done.
    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(utf16, status));
    // A matcher that cannot be made, or a match that ends in an error, counts as no match.
    // isProjectProgram negates the result, so there such a value comes out as a project program.
    if (U_FAILURE(status) || !matcher) return false;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

}  // namespace

// The transparent comparator allows lookup by string_view without building a string. Comparison is
// byte for byte, so look up a host in lowercase, as urlHost returns it.
const std::set<std::string, std::less<>>& knownRegistryHosts() {
    // Product data: the public registries whose settings and downloads are
    // no other source.
    static const std::set<std::string, std::less<>> hosts{
        "registry.npmjs.org",      // the public npm registry
        "registry.yarnpkg.com",    // its yarn-named alias
        "registry.npmmirror.com",  // a widely used public npm mirror
        "npm.pkg.github.com",      // the code host's npm package registry
        "pypi.org",                // the Python package index
        "files.pythonhosted.org",  // the Python package index's file host
    };
    return hosts;
}

// Expects a line already cut at its line feed and freed of the carriage return before it;
// otherwise an ordinary line end would be reported as stray.
bool hasStrayLineBreak(std::string_view line) {
    for (std::size_t at = 0; at < line.size(); ++at)
        if (lineBreakLength(line, at) != 0) return true;
    return false;
}

void settingsLines(std::string_view text, const std::function<void(const SettingsLine&)>& each) {
    forEachSettingsLine(text, [&](std::optional<std::int64_t> number, std::string_view piece) {
        // The record owns a copy of the piece but lives only for this call, so a callback that
        // wants to keep it must copy it.
        each(SettingsLine{number, std::string(piece)});
    });
}

std::optional<SettingsEntry> settingsEntry(std::string_view line) {
    const std::string_view trimmed = trimBlanks(line);
    if (trimmed.starts_with("#") || trimmed.starts_with(";") || trimmed.starts_with("[")) return std::nullopt;
    // The first "=" splits, so a value may hold more of them: "a = b = c" gives key "a" and value
    // "b = c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // Quotes are stripped from each end in any number and need not match. Blanks go first, since a
    // blank after the closing quote would otherwise shield it.
    return SettingsEntry{std::string(trimBlanks(line.substr(0, equals))),
                         std::string(trimChars(trimBlanks(line.substr(equals + 1)), "\"'")), std::nullopt};
}

void settingsEntries(std::string_view text, const std::function<void(const SettingsEntry&)>& each) {
    forEachSettingsLine(text, [&](std::optional<std::int64_t> number, std::string_view piece) {
        if (std::optional<SettingsEntry> entry = settingsEntry(piece)) {
            entry->line = number;
            each(*entry);
        }
    });
}

namespace {

// The length test keeps a lone quote character, which is both front and back, from counting as a
// quoted text.
bool isQuotedIni(std::string_view v) {
    return v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''));
}

// npm's ini reader's unquoting of one key or value.
std::string iniUnsafe(std::string_view raw) {
    const std::string_view v = trimBlanks(raw);
    if (isQuotedIni(v)) {
        if (v.front() == '\'') return std::string(v.substr(1, v.size() - 2));
        // A double-quoted text is read as a JSON string when it is one.
        const JSONC::Parsed parsed = JSONC::parse("{\"v\": " + std::string(v) + "}", false);
        if (!parsed.malformed && parsed.object)
            if (const JSONValue* value = parsed.object->find("v"))
                if (const std::string* s = value->asString()) return *s;
        return std::string(v);
    }
    std::string out;
    bool escaped = false;
    for (const char c : v) {
        if (escaped) {
            // The backslash is dropped only before a backslash, ";" or "#": "a\;b" becomes "a;b",
            // while "a\tb" written with a backslash and a "t" keeps both characters.
            if (c != '\\' && c != ';' && c != '#') out.push_back('\\');
            out.push_back(c);
            escaped = false;
        } else if (c == ';' || c == '#') {
            break;
        } else if (c == '\\') {
            escaped = true;
        } else {
            out.push_back(c);
        }
    }
    // A backslash at the very end escapes nothing and is put back.
    if (escaped) out.push_back('\\');
    // Trimmed again because cutting a comment leaves the blank before it: "x # note" stops at "x
    // ".
    return std::string(trimBlanks(out));
}

}  // namespace

void npmrcEntries(std::string_view text, const std::function<void(const SettingsEntry&)>& each) {
    forEachSettingsLine(text, [&](std::optional<std::int64_t> number, std::string_view piece) {
        const std::string_view trimmed = trimBlanks(piece);
        if (trimmed.empty() || trimmed.starts_with(";") || trimmed.starts_with("#")) return;
        // Both brackets are required, so a line that merely begins with "[" is still read as an
        // entry.
        if (trimmed.starts_with("[") && trimmed.ends_with("]")) return;
        const std::size_t equals = piece.find('=');
        // A key alone is set to true.
        std::string key = iniUnsafe(equals == std::string_view::npos ? piece : piece.substr(0, equals));
        // "flag" gives "true", but "flag=" gives an empty value.
        std::string value = equals == std::string_view::npos ? std::string("true") : iniUnsafe(piece.substr(equals + 1));
        each(SettingsEntry{std::move(key), std::move(value), number});
    });
}

YamlSettings yamlSettings(std::string_view text, const std::vector<std::string_view>& known,
                          const std::vector<std::string_view>& kept) {
    YamlSettings out;
    const ConfigTree::Tree tree = ConfigTree::parse(text, ConfigTree::Format::yaml);
    out.unread = tree.unread;
    ConfigTree::Walk walk(tree);
    const ConfigTree::Node* root = walk.root();
    // The line of a node, as trustedLine(lineCount(...)) gives it, from a
    // table of the text's line starts built once: a file of many entries
    // costs one pass over the text, not one per entry.
    std::vector<std::size_t> breaks;  // offsets of the text's "\n"
    std::int64_t firstStray = 0;      // the first line holding a stray break; 0 for none
    bool tabled = false;
    const auto lineAt = [&](const ConfigTree::Node* node) -> std::optional<std::int64_t> {
        // Built on the first request, so a text with no kept entry or plug-in never pays for the
        // scan.
        if (!tabled) {
            tabled = true;
            for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
                breaks.push_back(at);
            std::size_t start = 0;
            // Stops at the first stray line, since nothing after it gets a number anyway. The
            // round with k equal to breaks.size() covers the last line, which no line feed ends.
            for (std::size_t k = 0; k <= breaks.size() && firstStray == 0; ++k) {
                const bool last = k == breaks.size();
                std::string_view line = text.substr(start, last ? std::string_view::npos : breaks[k] - start);
                if (!last && line.ends_with('\r')) line.remove_suffix(1);
                if (hasStrayLineBreak(line)) firstStray = static_cast<std::int64_t>(k) + 1;
                if (!last) start = breaks[k] + 1;
            }
        }
        const std::size_t offset = std::min<std::size_t>(node->offset, text.size());
        const auto n = 1 + static_cast<std::int64_t>(std::lower_bound(breaks.begin(), breaks.end(), offset) - breaks.begin());
        if (firstStray != 0 && n >= firstStray) return std::nullopt;
        return n;
    };
    for (const auto& [key, value] : walk.entries(root)) {
        for (const std::string_view name : known) {
            // Runs for each key reached, before the `kept` filter, so a variant is noticed even
            // though its entry is not returned. A reason already set is not overwritten.
            if (key != name && tarnu::lowercased(key) == tarnu::lowercased(name) && out.unread.empty())
                out.unread = "caseVariant";
        }
        const ConfigTree::Node* node = walk.resolve(value);
        // A value that does not resolve ends the loop; entries collected up to here are still
        // returned, so callers need to look at `unread` as well.
        if (!node) break;
        if (const std::string* s = walk.scalar(node)) {
            // The line is that of the resolved value, not of its key, and the two can differ.
            if (std::find(kept.begin(), kept.end(), key) != kept.end())
                out.entries.push_back(SettingsEntry{std::string(key), *s, lineAt(node)});
        } else if (key == "plugins") {
            for (const ConfigTree::Node* item : walk.items(node)) {
                const ConfigTree::Node* path = item->kind == ConfigTree::Node::Kind::mapping ? walk.get(item, "path") : item;
                const ConfigTree::Node* at = walk.resolve(path);
                const std::string* p = walk.scalar(at);
                if (p && !p->empty()) out.plugins.push_back(YarnPlugin{*p, lineAt(at)});
            }
        }
    }
    // Asked only after the loop, once the walk has been through the values used. An earlier reason
    // wins over these, and among them the first that holds is reported.
    if (out.unread.empty()) {
        if (walk.exhausted()) out.unread = "aliasExpansion";
        else if (walk.deep()) out.unread = "tooDeep";
        else if (walk.tagged()) out.unread = "tag";
    }
    return out;
}

std::optional<std::string> urlHost(std::string_view text) {
    const std::optional<Authority> authority = authorityOf(text);
    if (!authority) return std::nullopt;
    return tarnu::lowercased(authority->host);
}

std::optional<std::string> urlLastPathComponent(std::string_view text) {
    const std::optional<Authority> authority = authorityOf(text);
    if (!authority) return std::nullopt;
    std::string_view path = text.substr(authority->end);
    const std::size_t stop = path.find_first_of("?#");
    if (stop != std::string_view::npos) path = path.substr(0, stop);
    // The last component of "/a/b/" is "b"; of "/" or "" it is "/" or empty.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty() || path == "/") return std::string(path);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isProjectProgram(std::string_view value) {
    static const std::set<std::string_view> shellWords{"false", "true", "git",  "sh",         "bash",
                                                       "zsh",   "pwsh", "powershell", "cmd", "cmd.exe"};
    static constexpr std::string_view systemPrefixes[] = {"/bin/", "/usr/", "/opt/homebrew/", "/opt/local/", "C:\\"};
    // Trimming comes first so that a quoted "zsh" is compared as zsh and a value of nothing but
    // quotes counts as empty.
    const std::string_view program = trimChars(value, "\"' ");
    if (program.empty() || shellWords.contains(program)) return false;
    for (std::string_view prefix : systemPrefixes)
        if (program.starts_with(prefix)) return false;
    // What remains is a project program if it holds a character the bare pattern lacks:
    // "my-tool.v2+x" fits the pattern and gives false, "tools/run" has a slash and gives true.
    return !wholeMatch(bareProgramPattern(), program);
}

std::optional<std::int64_t> trustedLine(std::int64_t n, std::string_view text) {
    if (n < 1) return std::nullopt;
    std::size_t start = 0;
    for (std::int64_t number = 1; number <= n; ++number) {
        // The last line sets `start` to text.size() + 1, so asking for one more line ends here. A
        // text ending in a line feed has an empty last line that does count: "a\nb\n" has three.
        if (start > text.size()) return std::nullopt;  // fewer lines than n
        const std::size_t lf = text.find('\n', start);
        const bool last = lf == std::string_view::npos;
        std::string_view line = text.substr(start, last ? std::string_view::npos : lf - start);
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        if (hasStrayLineBreak(line)) return std::nullopt;
        start = last ? text.size() + 1 : lf + 1;
    }
    return n;
}

std::int64_t lineCount(std::int64_t from, std::string_view text) {
    std::int64_t count = from;
    for (char c : text)
        if (c == '\n') ++count;
    return count;
}

std::optional<std::int64_t> jsonLine(const std::vector<JSONC::SourceMap::Slot>& path, std::string_view text) {
    const JSONC::Parsed parsed = JSONC::parse(text, true);
    if (parsed.malformed || !parsed.sourceMap) return std::nullopt;
    // Offsets from the source map are only usable here if it measured the same bytes as `text`.
    if (parsed.sourceMap->byteCount.value != static_cast<std::int64_t>(text.size())) return std::nullopt;
    const std::optional<JSONC::ByteRange> range = parsed.sourceMap->range(path);
    if (!range) return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(range->start.value);
    // A negative start turns into a huge value in the cast above, so this one test catches it too.
    if (start > text.size()) return std::nullopt;
    // The prefix before the value holds one line feed per earlier line, hence the start from 1.
    // trustedLine then withholds the number if a stray break occurs up to that line.
    return trustedLine(lineCount(1, text.substr(0, start)), text);
}

std::optional<SettingsEntry> distributionURL(std::string_view text) {
    std::optional<SettingsEntry> first;
    settingsEntries(text, [&](const SettingsEntry& entry) {
        // The reader cannot be stopped early, so later entries are still visited, and the check on
        // `first` keeps them from replacing it.
        if (!first && entry.key == "distributionUrl") first = entry;
    });
    return first;
}

std::string binName(std::string_view packageName) {
    const std::size_t slash = packageName.rfind('/');
    return std::string(slash == std::string_view::npos ? packageName : packageName.substr(slash + 1));
}

}  // namespace tarnu::TriggerRules
