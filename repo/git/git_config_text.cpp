// The text format of git configuration files: lines, values with their
// quotes, escapes and continuation lines, section headers and settings; and
// the strict form of the same that the re-read accepts. Each text is walked
// once, byte by byte, without regular expressions.
#include <algorithm>
#include <optional>

#include "core/base/identity.h"
#include "repo/git/git_config.h"
#include "repo/scan/repo_path_rules.h"

namespace tarnu::GitConfig {

namespace {

// Plain ranges keep the test independent of the locale and well defined for bytes above 127, which
// may be negative in a char.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// An underscore or a dot is not a key character and ends the key.
bool isKeyChar(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

// Returns a view into the same text; nothing is copied, so the caller's text must stay alive.
std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return text;
}

// Used between a key and its "=". Only spaces and tabs are passed there; after any other byte the
// line does not start with "=" and the setting counts as one without a value.
std::string_view skipTabSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The run of key characters at the start.
std::string_view keyRun(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && isKeyChar(text[n])) ++n;
    return text.substr(0, n);
}

// The longest prefix of at most `bytes` bytes that ends at a character boundary.
std::string_view cutAtBoundary(std::string_view text, std::size_t bytes) {
    // This also keeps text[end] below in range, since the text is longer than the limit from here
    // on.
    if (text.size() <= bytes) return text;
    // `end` is the first byte dropped. While that byte is a UTF-8 continuation byte (10xxxxxx),
    // its character began earlier, so the cut moves back. With "é" (C3 A9) and a limit of 1,
    // text[1] is A9, so the cut falls to 0 and the half character goes too.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The lines of a text as `lines` splits them, one at a time: a text of many
// short lines costs no list of them.
class LineWalk {
public:
    explicit LineWalk(std::string_view text) : text_(text) {
        // The UTF-8 byte order mark is dropped; left in place, it would hide a "[" at the start
        // and the first header would be missed.
        if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    }
    // The next line, or none past the last.
    std::optional<std::string_view> next() {
        if (done_) return std::nullopt;
        const std::size_t feed = text_.find('\n', start_);
        std::string_view line = text_.substr(start_, feed == std::string_view::npos ? text_.npos : feed - start_);
        // Just one carriage return goes, so "a\r\r\n" gives "a\r". The strict check relies on the
        // rest staying visible.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Text after the last line feed is a line too, even when empty: "a\n" gives "a" and then
        // "", and an empty text gives one empty line.
        if (feed == std::string_view::npos) done_ = true;
        else start_ = feed + 1;
        return line;
    }

private:
    // A view only: the walked text must outlive the walker and the lines it hands out.
    std::string_view text_;
    std::size_t start_ = 0;
    // Needed besides `start_`, because a last line that is empty begins at the end of the text and
    // must still be returned once.
    bool done_ = false;
};

// The lines of a list from `next` on, one a call, `next` moving past each.
auto listed(const Lines& lines, std::size_t& next) {
    // Both captures are references, so the list and the index must outlive the returned function.
    // The index moves only when a line is really taken.
    return [&lines, &next]() -> std::optional<std::string_view> {
        if (next >= lines.size()) return std::nullopt;
        return lines[next++];
    };
}

// `value`, with the lines a continuation moves to taken from `more`.
template <typename More>
std::string valueOf(std::string_view afterEquals, More&& more) {
    std::string buffer;
    // The quote state carries over a continuation, so a quoted part may span several lines. A
    // value whose quote is never closed simply ends with its line.
    bool quoted = false;
    // `content` is false while the last thing read is an unquoted blank, and `keep` is then the
    // length before that run of blanks. For "less  -R  " the first run sets keep to 4, "-" makes
    // content true again, the last run sets keep to 8, and the final resize leaves "less  -R" with
    // its inner blanks.
    bool content = true;
    std::size_t keep = 0;
    std::string_view line = afterEquals;
    std::size_t index = 0;
    while (index < line.size()) {
        const char c = line[index];
        if (!quoted && isBlank(c)) {
            // Blanks before the first byte of the value are dropped. Later ones are stored as they
            // come, since only what follows tells whether they are inner or trailing.
            if (!buffer.empty()) {
                if (content) keep = buffer.size();
                buffer += c;
            }
            content = false;
            ++index;
        } else if (!quoted && (c == '#' || c == ';')) {
            break;
        } else if (c == '"') {
            quoted = !quoted;
            // A quote counts as content though it adds no byte, so a blank just inside the closing
            // quote survives the trimming at the end.
            content = true;
            ++index;
        } else if (c == '\\') {
            content = true;
            // A backslash as the last byte of the line joins the next line on. Taking that line
            // through `more` also moves the caller past it, so it is not parsed again as a
            // setting.
            if (index + 1 == line.size()) {
                // A continuation: an empty next line, or none, ends the value.
                const std::optional<std::string_view> following = more();
                if (!following) break;
                line = *following;
                index = 0;
                if (line.empty()) break;
            } else {
                const char escaped = line[index + 1];
                // An escape other than b, t or n stands for the character itself, so "\q" gives
                // "q" here, while the strict form refuses it.
                buffer += escaped == 'b' ? '\b' : escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped;
                index += 2;
            }
        } else {
            buffer += c;
            content = true;
            ++index;
        }
    }
    // Only trailing unquoted blanks are cut, including those in front of a comment.
    if (!content) buffer.resize(keep);
    return buffer;
}

}  // namespace

// The lines are views into `text`, which must outlive the list.
Lines lines(std::string_view text) {
    Lines out;
    LineWalk walk(text);
    while (const auto line = walk.next()) out.push_back(*line);
    return out;
}

// `next` must be the index of the line after the one that holds the value. It is left just past
// the last continuation line used, so a caller can go on from there.
std::string value(std::string_view afterEquals, const Lines& lines, std::size_t& next) {
    return valueOf(afterEquals, listed(lines, next));
}

// Turns the inside of a header into the key's first part: Remote "Origin" becomes remote.Origin.
// The name before the quote is lower-cased and ends at its first blank, so "core extra" gives
// "core"; the quoted subsection keeps its case.
std::string sectionName(std::string_view inside) {
    inside = skipBlanks(inside);
    const std::size_t quote = inside.find('"');
    // Without a quote this is the whole text, as substr accepts npos as a length.
    const std::string_view head = inside.substr(0, quote);
    std::size_t run = 0;
    while (run < head.size() && !isBlank(head[run])) ++run;
    std::string out = lowercased(head.substr(0, run));
    if (quote != std::string_view::npos) {
        out += '.';
        for (std::size_t i = quote + 1; i < inside.size(); ++i) {
            const char c = inside[i];
            if (c == '"') break;
            // The byte after a backslash is taken as it is, so an escaped quote does not end the
            // subsection. A backslash with nothing after it is dropped.
            if (c == '\\') {
                if (i + 1 < inside.size()) out += inside[++i];
                continue;
            }
            out += c;
        }
    }
    // The key name is added after this cut, so a shortened section still leaves a key with its
    // true ending, such as ".path" or ".clean".
    if (out.size() > sectionKeptBytes) out.resize(cutAtBoundary(out, sectionKeptBytes).size());
    return out;
}

// Both views are valid only during the call: `key` is one buffer refilled for each setting and the
// value is a local string. A callback that keeps them must copy them.
void parseEach(std::string_view text, const std::function<void(std::string_view key, std::string_view value)>& each) {
    LineWalk walk(text);
    std::string section;
    std::string key;
    while (const auto read = walk.next()) {
        std::string_view line = skipBlanks(*read);
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']', 1);
            // A "[" with no "]" on its line leaves the section unchanged. The line then has no key
            // characters at its start and is skipped, so later settings still belong to the
            // previous section.
            if (close != std::string_view::npos) {
                section = sectionName(line.substr(1, close - 1));
                // A setting may share the line with its header, as in "[core] editor = vi", so the
                // rest of the line goes on to the checks below.
                line = skipBlanks(line.substr(close + 1));
            }
        }
        // Settings before the first header have no section to name them and are passed over.
        if (line.empty() || line.front() == '#' || line.front() == ';' || section.empty()) continue;
        const std::string_view name = keyRun(line);
        if (name.empty()) continue;
        line = skipTabSpace(line.substr(name.size()));
        key.assign(section);
        key += '.';
        // Only the key name is lowered here; the section already has its final form, with the
        // subsection's case kept.
        for (const char c : name) key += asciiLower(c);
        if (line.starts_with('=')) {
            // The value draws its continuation lines from the same walk as the outer loop, so "x =
            // a\" followed by "y = 2" gives one value, "ay = 2", and no setting y.
            const std::string v = valueOf(line.substr(1), [&] { return walk.next(); });
            each(key, v);
        } else {
            // A key without "=" is reported as "true", and other words after it are ignored, so
            // "bare junk" counts as "bare".
            each(key, "true");
        }
    }
}

std::vector<Entry> parse(std::string_view text, const std::string& file) {
    std::vector<Entry> out;
    parseEach(text, [&](std::string_view key, std::string_view v) {
        // The copies are needed because the views end with the callback.
        out.push_back(Entry{std::string(key), std::string(v), file});
    });
    return out;
}

// Later settings replace earlier ones, as git takes the last. Includes are noted but not followed,
// so with `hasInclude` set the two values may not be the final ones.
HooksSetting hooksSetting(std::string_view text) {
    HooksSetting out;
    std::optional<std::string> hooksPath;
    std::optional<std::string> worktree;
    parseEach(text, [&](std::string_view key, std::string_view value) {
        if (isInclude(key)) out.hasInclude = true;
        if (key == "core.hookspath") hooksPath = std::string(value);
        if (key == "core.worktree") worktree = std::string(value);
    });
    // The check comes after the whole text is read, so an empty last value cancels an earlier one
    // and leaves the field unset.
    if (hooksPath && !hooksPath->empty()) out.hooksPath = std::move(hooksPath);
    if (worktree && !worktree->empty()) out.worktree = std::move(worktree);
    return out;
}

namespace {

// "/" and the normalised path; above the root is the root.
std::string absoluteNormal(std::string_view path) {
    // Any ".." still in front after normalising would climb above the root. The loop below strips
    // them one by one, three bytes each or two for a lone "..", so "../../b" ends as "/b".
    std::string normal = RepoPathRules::normalize(path);
    while (normal == ".." || normal.starts_with("../")) normal.erase(0, std::min<std::size_t>(3, normal.size()));
    return "/" + normal;
}

}  // namespace

// A relative value counts from the git directory, not from the work tree: "../../../m" in
// /w/.git/modules/m gives /w/m.
std::string worktreeFolder(std::string_view value, std::string_view gitDir) {
    if (value.starts_with('/')) return absoluteNormal(value);
    return absoluteNormal(std::string(gitDir) + "/" + std::string(value));
}

std::optional<std::string> hooksFolder(std::string_view value, std::string_view top, std::string_view home) {
    // git runs hooks with the top of the work tree as working folder, so for the hook this prefix
    // means `top`. It must be tested before the plain "/" case, which would match it too and keep
    // the /proc path.
    static constexpr std::string_view workingFolder = "/proc/self/cwd/";
    std::string joined;
    const auto under = [&](std::string_view folder, std::string_view rest) {
        joined.assign(folder);
        if (!rest.empty()) joined.append("/").append(rest);
    };
    if (value.empty()) return std::nullopt;
    if (value == "~") {
        under(home, "");
    } else if (value.starts_with("~/")) {
        under(home, value.substr(2));
    } else if (value.starts_with('~')) {
        // The home of another named user cannot be worked out from `home`, so there is no answer
        // for "~other/hooks".
        return std::nullopt;
    } else if (value.starts_with(workingFolder)) {
        under(top, value.substr(workingFolder.size()));
    } else if (value.starts_with('/')) {
        joined.assign(value);
    } else {
        under(top, value);
    }
    return absoluteNormal(joined);
}

bool isInclude(std::string_view key) {
    if (key.size() == 12 && asciiLowered(key) == "include.path") return true;
    // The shortest conditional key, "includeif.path", has 14 bytes: the 10 of "includeif." and the
    // 5 of ".path" share one dot. The length check also keeps both substr calls in range. What
    // lies between is not looked at, so any condition matches.
    if (key.size() < 14) return false;
    return asciiLowered(key.substr(0, 10)) == "includeif." && asciiLowered(key.substr(key.size() - 5)) == ".path";
}

// ---- strict ----

std::optional<std::string> pointerValue(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    // The length 3 is given because the list starts with a NUL, where a plain literal would end.
    // After the trailing line ends are gone, a line end left inside means more than one line,
    // which is refused.
    if (text.empty() || text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

// `after` is the text behind the "[", and on success `rest` is what follows the "]". The returned
// name leaves out the subsection, which is enough for the include check in isStrict.
std::optional<StrictSection> strictSection(std::string_view after) {
    std::size_t n = 0;
    while (n < after.size() && (isKeyChar(after[n]) || after[n] == '.')) ++n;
    if (n == 0) return std::nullopt;
    std::string name = asciiLowered(after.substr(0, n));
    std::string_view rest = after.substr(n);
    if (rest.starts_with(']')) return StrictSection{std::move(name), rest.substr(1)};
    if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return std::nullopt;
    rest = skipBlanks(rest);
    if (!rest.starts_with('"')) return std::nullopt;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '\\') {
            // A "]" inside the quotes is refused, escaped or not. parseEach ends a header at the
            // first "]", so this keeps both readings of an accepted header ending at the same
            // byte.
            if (i + 1 >= rest.size() || rest[i + 1] == ']') return std::nullopt;
            ++i;
        } else if (c == ']') {
            return std::nullopt;
        } else if (c == '"') {
            // The closing quote must be followed at once by "]"; even a blank between them is
            // refused.
            if (i + 1 < rest.size() && rest[i + 1] == ']') return StrictSection{std::move(name), rest.substr(i + 2)};
            return std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

// `isStrictValue`, with the lines a continuation moves to taken from `more`.
template <typename More>
bool isStrictValueOf(std::string_view after, More&& more) {
    bool quoted = false;
    std::string_view line = after;
    std::size_t i = 0;
    for (;;) {
        // The end of the line ends the value, which is accepted only with its quotes closed.
        if (i >= line.size()) return !quoted;
        const char c = line[i];
        if (!quoted && (c == '#' || c == ';')) return true;
        if (c == '"') {
            quoted = !quoted;
            ++i;
        } else if (c == '\\') {
            if (i + 1 == line.size()) {
                const std::optional<std::string_view> following = more();
                // A backslash at the very end of the text is accepted, as valueOf also ends the
                // value there, unless a quote is still open.
                if (!following) return !quoted;
                line = *following;
                // isStrict checks for carriage returns only in the lines its own loop reads, so
                // lines taken here need the same check.
                if (line.find('\r') != std::string_view::npos) return false;
                i = 0;
            } else {
                const char e = line[i + 1];
                if (e != '\\' && e != '"' && e != 'b' && e != 'n' && e != 't') return false;
                i += 2;
            }
        } else {
            ++i;
        }
    }
}

}  // namespace

bool isStrictValue(std::string_view after, const Lines& lines, std::size_t& next) {
    return isStrictValueOf(after, listed(lines, next));
}

bool isStrict(std::string_view text) {
    // NUL, vertical tab and form feed are refused anywhere, even in comments. The length is given
    // because the list starts with a NUL.
    if (text.find_first_of(std::string_view("\0\x0B\x0C", 3)) != std::string_view::npos) return false;
    // These bytes are U+FFFD, which decoders put in place of bytes they could not read, so the
    // text may no longer be what the file held.
    if (text.find("\xEF\xBF\xBD") != std::string_view::npos) return false;
    LineWalk walk(text);
    std::optional<std::string> section;
    while (const auto read = walk.next()) {
        std::string_view line = *read;
        // The walk has already removed one carriage return at the line's end, so CRLF files pass
        // and any other carriage return fails.
        if (line.find('\r') != std::string_view::npos) return false;
        line = skipBlanks(line);
        if (line.starts_with('[')) {
            auto header = strictSection(line.substr(1));
            if (!header) return false;
            section = std::move(header->name);
            line = skipBlanks(header->rest);
        }
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Stricter than parseEach, which skips settings before a header and lets a key start with
        // a digit or "-".
        if (!section || !isAsciiLetter(line.front())) return false;
        const std::string_view key = keyRun(line);
        line = skipTabSpace(line.substr(key.size()));
        if (line.starts_with('=')) {
            // As in parseEach, continuation lines come from the shared walk and are not checked
            // again as settings.
            if (!isStrictValueOf(line.substr(1), [&] { return walk.next(); })) return false;
            continue;
        }
        // A key without "=" must stand alone on its line; even a comment after it is refused.
        if (!line.empty()) return false;
        // An include must name a file. parseEach would report "true" for the missing value, which
        // would then pass for a file name.
        if (asciiLowered(key) == "path" && (*section == "include" || *section == "includeif")) return false;
    }
    return true;
}

}  // namespace tarnu::GitConfig
