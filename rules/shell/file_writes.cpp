/*
 * Finds commands in shell text that put downloaded, decoded or printed bytes into a file, by
 * running ICU patterns and then interpreting their matches. The write patterns share a layout that
 * writeTargets relies on: group 1 is the tool word and group 4 the raw target. writeTargets widens
 * a match to its statement, settles which tool is at work, drops statements without a sign of
 * decoding where one is required, and turns the raw target into paths. Interpreter code takes a
 * separate route: a span of code is cut out and searched for call names.
 */
#include "rules/shell/file_writes.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace tarnu::ShellGrammar {
namespace {

// Group 2 is the whole write operator and group 3 the option, unset for a redirection. Between
// tool and operator, quoted strings are skipped as units, so a ";" or ">" inside them does not
// count, and a second downloader word ends the attempt. The lookbehinds before ">" reject "=>",
// "->" and " 2>", and ">&" followed by a lone digit or "-" is a descriptor copy, not a file.
constexpr std::string_view kDownloaderWrite =
    R"re((?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(curl|wget|nscurl|aria2c|nc|ncat)\b(?![./\-]\w)(?:"[^"\n]*"|'[^'\n]*'|\\\n|(?!(?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(?:curl|wget|nscurl|aria2c|nc|ncat)\b(?![./\-]\w))[^;|&\n"']){0,300}?(\s(-[a-zA-Z]*[oO]|--output-document(?![\w-])|--output(?![\w-])|--remote-name(?:-all)?(?![\w-]))[\s=]*|(?<![=\->])(?<!\s[2-9])(?:>>?[|!]?|>&(?!\s*[0-9-](?:[\s;|&)]|$)))\s*)((?:"[^"\n]*"|'[^'\n]*'|[^\s;|&"'])+))re";
// Group 4 is the address itself here, and writeTargets derives the file name from it. The gap
// refuses to cross " -O" or "--output-document", because those name the file explicitly and
// kDownloaderWrite reads them.
constexpr std::string_view kWgetBareAddress =
    R"re((?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(wget)\b(?![./\-]\w)((?:(?!\s-[a-zA-Z]*O|\s--output-document|(?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(?:wget)\b(?![./\-]\w))[^;|&\n]){0,300}?)(\s)['"]?((?:https?|ftp)://[^\s;|&'"]+))re";
constexpr std::string_view kDecoderWrite =
    R"re((?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(base64|openssl|xxd|uudecode|gunzip|gzip|zcat|bunzip2|unxz|zstd)\b(?![./\-]\w)(?:"[^"\n]*"|'[^'\n]*'|\\\n|(?!(?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(?:base64|openssl|xxd|uudecode|gunzip|gzip|zcat|bunzip2|unxz|zstd)\b(?![./\-]\w))[^;|&\n"']){0,300}?(\s(-out|-o|--output)(?=[\s=])[\s=]*|(?<![=\->])(?<!\s[2-9])(?:>>?[|!]?|>&(?!\s*[0-9-](?:[\s;|&)]|$)))\s*)((?:"[^"\n]*"|'[^'\n]*'|[^\s;|&"'])+))re";
// The empty group 3 stands where the other patterns have their option, which keeps the target at
// group 4. The gap may be 20000 units long instead of 300 because the printed data itself lies
// between the tool and the redirection.
constexpr std::string_view kPrinterWrite =
    R"re((?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(printf|echo)\b(?![./\-]\w)(?:"[^"\n]*"|'[^'\n]*'|\\\n|(?!(?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(?:printf|echo)\b(?![./\-]\w))[^;|&\n"']){0,20000}?(()(?<![=\->])(?<!\s[2-9])(?:>>?[|!]?|>&(?!\s*[0-9-](?:[\s;|&)]|$)))\s*)((?:"[^"\n]*"|'[^'\n]*'|[^\s;|&"'])+))re";

// Head and tail enclose an alternation in group 1. Together they accept "/usr/bin/curl" but refuse
// "mycurl" through the lookbehind and "curl.sh" through the final lookahead.
constexpr std::string_view kToolHead = R"re((?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?()re";
constexpr std::string_view kToolTail = R"re()\b(?![./\-]\w))re";

// Four adjacent escapes are the minimum, each hexadecimal like \x41 or octal like \101 or \0101;
// ordinary text with a stray escape stays below that.
constexpr std::string_view kEscapedBytes = R"re((?:\\(?:x[0-9a-fA-F]{2}|0?[0-7]{3})){4,})re";

// The last option before the quoted code must end in "c" or "e", which admits clusters such as
// "-lc" as well as "-c". The code may hold backslash escapes, so an escaped quote does not end it.
constexpr std::string_view kInlineCode =
    R"re((?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(python[0-9.]*|ruby|node|perl)\b(?![./\-]\w)(?:\s+-[^\s"']*(?:(?:"[^"\s]*"|'[^'\s]*')[^\s"']*)*)*?\s+-[a-zA-Z]*[ce]\s*(?:"(?:[^"\\]|\\.){0,20000}"|'(?:[^'\\]|\\.){0,20000}'))re";
// The match ends right behind the delimiter word, and interpreterCodeWrites takes the body from
// there. Group 2 is the word without its quotes; it is unset when no word can be read.
constexpr std::string_view kHeredocCode =
    R"re((?<![\w./\-$\{])(?:[\w./\-]{0,200}/)?(python[0-9.]*|ruby|node|perl)\b(?![./\-]\w)(?:\s+-[^\s"']*(?:(?:"[^"\s]*"|'[^'\s]*')[^\s"']*)*)*?\s*<<-?\s*(?:\\?['"]?(\w+)['"]?)?)re";
// Writes to the standard streams are left out: ".write(" directly after stdout or stderr,
// "os.write(1," and "writeSync(1," do not match. An open call counts when a quoted write or append
// mode, such as 'wb' or '>>', follows within 200 characters on the same line.
constexpr std::string_view kCodeWrite =
    R"re((?i:(?<!stderr)(?<!stdout)(?<!stderr\.buffer)(?<!stdout\.buffer))(?<!\bos)\.write\(|\bos\.write\(\s*(?![12]\s*,)|\bopen\s*\([^\n]{0,200}?\\?['"](?:[wa]\+?b?\+?|>>?)\\?['"]|\bwrite_(?:bytes|text)\(|\b(?:File|IO)\.(?:write|binwrite)\b|\bwriteFile|\bappendFile|\bwriteSync\(\s*(?![012]\s*,)|\bcreateWriteStream\b|\bcopyfileobj\b|\bcopy_stream\b)re";

CompiledRegex compiled(std::string_view pattern, std::string_view name) {
    return compileBuiltinRegex(pattern, 0, name);
}

// The alternation must not contain capturing groups of its own that a caller would mistake for the
// word; group 1 is opened by the head and closed by the tail.
std::string toolPattern(std::string_view alternation) {
    std::string out(kToolHead);
    out += alternation;
    out += kToolTail;
    return out;
}

// ICU lengths are 32-bit, so the input has to be shorter than 2 GiB.
icu::UnicodeString u16(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// Start and length are UTF-16 units, as ICU reports them, and must not be used as offsets into the
// UTF-8 source, where one character can take a different number of units.
std::string utf8Of(const icu::UnicodeString& text, std::int64_t start, std::int64_t length) {
    std::string out;
    text.tempSubString(static_cast<int32_t>(start), static_cast<int32_t>(length)).toUTF8String(out);
    return out;
}

// An unset group and a group that matched nothing both give "". Code that must tell them apart
// asks match.group directly, as writeTargets does for group 4.
std::string groupText(const RegexMatch& match, std::size_t index, const icu::UnicodeString& text) {
    const auto range = match.group(index);
    if (!range) return {};
    return utf8Of(text, range->location.value, range->length.value);
}

// A plain first search (no deadline).
std::optional<RegexMatch> firstMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
    if (U_FAILURE(status) || !m || !m->find(status) || U_FAILURE(status)) return std::nullopt;
    RegexMatch match;
    match.range = Utf16Range{Utf16Units(m->start(status)), Utf16Units(m->end(status) - m->start(status))};
    // groupCount leaves out group 0, so the loop runs up to and including it; that way the index
    // in groups equals the group number in the pattern.
    for (int32_t g = 0; g <= m->groupCount(); ++g) {
        const int32_t s = m->start(g, status);
        // ICU reports -1 as the start of a group that took no part in the match.
        if (s < 0) {
            match.groups.push_back(std::nullopt);
        } else {
            match.groups.push_back(Utf16Range{Utf16Units(s), Utf16Units(m->end(g, status) - s)});
        }
    }
    return match;
}

bool found(const icu::RegexPattern& pattern, std::string_view text) { return firstMatch(pattern, u16(text)).has_value(); }

// The flag decides whether "&" separates statements. writeTargets sets it when looking backwards
// and clears it when looking forwards, so a later ">&" or an unquoted "&" in an address does not
// cut the statement short.
bool isStatementStop(char16_t c, bool ampersand) {
    return c == u';' || c == u'|' || c == u'\n' || (ampersand && c == u'&');
}

// A call like urlretrieve saves what it fetches, so it is enough alone. Otherwise a fetch and a
// write must both occur in the same piece of code; their order and whether the fetched data
// reaches the write are not examined.
bool testsCode(std::string_view code) {
    if (found(codeDownload(), code)) return true;
    return found(codeFetch(), code) && found(codeWrite(), code);
}

// Targets under "/dev/" are passed over, so "curl u > /dev/null" does not count, while a later
// match in the same text still can. The first counting target ends the enumeration, and the check
// after it skips the remaining patterns.
bool anyCountingWrite(const std::vector<CompiledRegex>& patterns, const icu::UnicodeString& text) {
    bool counted = false;
    for (const auto& pattern : patterns) {
        enumerateMatchesBeforeDeadline(*pattern, text, wholeRange(text), [&](const RegexMatch& match, bool& stop) {
            for (const auto& target : writeTargets(match, text)) {
                if (!target.starts_with("/dev/")) {
                    counted = true;
                    stop = true;
                    return;
                }
            }
        });
        if (counted) return true;
    }
    return false;
}

}  // namespace

const std::vector<CompiledRegex>& downloadWrites() {
    static const std::vector<CompiledRegex> patterns = {compiled(kDownloaderWrite, "downloader write"),
                                                        compiled(kWgetBareAddress, "wget bare address")};
    return patterns;
}

const std::vector<CompiledRegex>& decodeWrites() {
    static const std::vector<CompiledRegex> patterns = {compiled(kDecoderWrite, "decoder write"),
                                                        compiled(kPrinterWrite, "printer write")};
    return patterns;
}

// The alternations repeat the tool lists of the write patterns. A tool added to a write pattern
// has to be added here too, or writeTargets will not look for an earlier tool of its kind in the
// statement.
const std::vector<CompiledRegex>& toolFamilies() {
    static const std::vector<CompiledRegex> patterns = {
        compiled(toolPattern("curl|wget|nscurl|aria2c|nc|ncat"), "downloader family"),
        compiled(toolPattern("base64|openssl|xxd|uudecode|gunzip|gzip|zcat|bunzip2|unxz|zstd"), "decoder family"),
        compiled(toolPattern("printf|echo"), "printer family"),
    };
    return patterns;
}

// A null result means that the write counts without further proof, as for gunzip or zcat, which
// decode by nature, and for the downloaders. The pointer belongs to the static table and must not
// be freed.
const icu::RegexPattern* decodeConfirmation(std::string_view tool) {
    static const std::unordered_map<std::string, CompiledRegex> table = {
        {"base64", compiled(R"re(\s(?:-[a-zA-Z]*[dD]\b|--decode\b))re", "base64 confirmation")},
        {"openssl", compiled(R"re(\s-d\b)re", "openssl confirmation")},
        {"xxd", compiled(R"re(\s-[a-zA-Z]*r)re", "xxd confirmation")},
        {"gzip", compiled(R"re(\s(?:-[a-zA-Z]*d[a-zA-Z]*\b|--decompress\b|--uncompress\b))re", "gzip confirmation")},
        {"zstd", compiled(R"re(\s(?:-[a-zA-Z]*d[a-zA-Z]*\b|--decompress\b))re", "zstd confirmation")},
        {"printf", compiled(kEscapedBytes, "printf confirmation")},
        {"echo", compiled(kEscapedBytes, "echo confirmation")},
    };
    const auto it = table.find(std::string(tool));
    return it == table.end() ? nullptr : it->second.get();
}

// The short form takes its value attached or separated, so "-Pdl" and "-P dl" both give "dl" in
// group 1; the long form needs "=" or a blank.
const icu::RegexPattern& directoryPrefixOption() {
    static const CompiledRegex pattern =
        compiled(R"re(\s(?:-P\s*|--directory-prefix(?:=|\s+))((?:"[^"\n]*"|'[^'\n]*'|[^\s;|&"'])+))re",
                 "directory prefix option");
    return *pattern;
}

const icu::RegexPattern& outputDirOption() {
    static const CompiledRegex pattern =
        compiled(R"re(\s--output-dir(?:=|\s+)((?:"[^"\n]*"|'[^'\n]*'|[^\s;|&"'])+))re", "output dir option");
    return *pattern;
}

const icu::RegexPattern& inlineCode() {
    static const CompiledRegex pattern = compiled(kInlineCode, "inline code");
    return *pattern;
}

const icu::RegexPattern& heredocCode() {
    static const CompiledRegex pattern = compiled(kHeredocCode, "here-document code");
    return *pattern;
}

const icu::RegexPattern& codeDownload() {
    static const CompiledRegex pattern = compiled(R"re(\b(?:urlretrieve|getstore)\b)re", "code download");
    return *pattern;
}

// The optional quote and bracket before ".get" let the pattern recognise both "https.get" and
// "require('https').get".
const icu::RegexPattern& codeFetch() {
    static const CompiledRegex pattern = compiled(
        R"re(\b(?:urlopen|requests\.get|URI\.open|open-uri|https?(?:["']\))?\.get)\b|\bfetch\s*\()re", "code fetch");
    return *pattern;
}

const icu::RegexPattern& codeWrite() {
    static const CompiledRegex pattern = compiled(kCodeWrite, "code write");
    return *pattern;
}

// The order of steps matters: with the quotes gone first, a "${" or "~/" that stood behind a quote
// is seen by the later steps. Thus "'~/bin/run'" becomes "$HOME/bin/run", although a shell would
// not expand the quoted tilde.
std::string cleanedPath(std::string_view word) {
    std::string out;
    out.reserve(word.size());
    for (char c : word)
        if (c != '"' && c != '\'') out += c;
    if (out.find("${") != std::string::npos) {
        // "${NAME}" becomes "$NAME"; NAME is a run of word characters.
        static const CompiledRegex braced = compiled(R"re(\$\{(\w+)\})re", "braced variable");
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString text = u16(out);
        std::unique_ptr<icu::RegexMatcher> matcher(braced->matcher(text, status));
        if (U_SUCCESS(status) && matcher) {
            // In ICU replacement text "\$" is a literal dollar and "$1" the captured name, so
            // "${A}${B}/c" becomes "$A$B/c". If the replacement fails, the word keeps its braces.
            const icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(u"\\$$1"), status);
            if (U_SUCCESS(status)) {
                out.clear();
                replaced.toUTF8String(out);
            }
        }
    }
    // Just the tilde is replaced, which leaves the slash in place; "~user/x" does not start with
    // "~/" and stays as it is.
    if (out.starts_with("~/")) out.replace(0, 1, "$HOME");
    while (out.starts_with("./")) out.erase(0, 2);
    return out;
}

std::string leafName(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // Trailing slashes lie outside the searched part. For "a//b/" the end is 4, the last slash
    // before it is at 2, and the result is "b"; for "/" the end is 0 and the result is empty.
    const auto slash = path.substr(0, end).rfind('/');
    return std::string(path.substr(slash == std::string_view::npos ? 0 : slash + 1, end - (slash == std::string_view::npos ? 0 : slash + 1)));
}

bool isShellStartupFile(std::string_view word) {
    const std::string path = cleanedPath(word);
    const std::string leaf = leafName(path);
    static constexpr std::string_view kLeaves[] = {".zshrc",   ".zshenv",  ".zprofile",     ".zlogin",
                                                   ".zlogout", ".bashrc",  ".bash_profile", ".bash_login",
                                                   ".profile", ".kshrc",   ".cshrc",        ".tcshrc"};
    if (std::find(std::begin(kLeaves), std::end(kLeaves), leaf) != std::end(kLeaves)) return true;
    // What a framework or fish sources at every start.
    if (path.find(".oh-my-zsh/custom/") != std::string::npos && leaf.ends_with(".zsh")) return true;
    // Any file below fish/conf.d counts whatever its name, whereas config.fish must be the end of
    // the path, directly inside a folder whose name ends in "fish".
    if (path.find("fish/conf.d/") != std::string::npos || path.ends_with("fish/config.fish")) return true;
    return false;
}

bool grantsExecute(std::string_view mode) {
    if (!mode.empty() && std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // The last three octal digits hold the rights of user, group and others, and an odd digit
        // contains the execute bit 1. "0100" gives "100" and grants it; "4000" gives "000" and
        // does not.
        const std::string_view last = mode.substr(mode.size() > 3 ? mode.size() - 3 : 0);
        return last.find_first_of("1357") != std::string_view::npos;
    }
    // Starting at "-" makes letters before an operator harmless, so "ux" grants nothing. A comma
    // starts a new clause and resets the operator: in "go-w,+X" the "+" then makes the "X" count.
    char op = '-';
    for (char c : mode) {
        if (c == '+' || c == '-' || c == '=')
            op = c;
        else if (c == ',')
            op = '-';
        else if ((c == 'x' || c == 'X') && (op == '+' || op == '='))
            return true;
    }
    return false;
}

std::optional<std::string> outputDirectory(const icu::RegexPattern& option, std::string_view statement) {
    const icu::UnicodeString text = u16(statement);
    const auto match = firstMatch(option, text);
    if (!match) return std::nullopt;
    std::string d = cleanedPath(groupText(*match, 1, text));
    // Testing before the slashes are trimmed separates an empty value, which gives no directory,
    // from "/", which gives "". Callers append "/" and the name, so the root correctly becomes
    // "/name".
    if (d.empty()) return std::nullopt;
    while (!d.empty() && d.back() == '/') d.pop_back();
    return d;
}

// Both offsets are UTF-16 units and from must not be negative. An end beyond the text is clamped
// first, so the value returned for "not found" may be smaller than the one passed in.
std::int64_t firstStandaloneOccurrence(std::u16string_view word, std::u16string_view text, std::int64_t from,
                                       std::int64_t to) {
    to = std::min<std::int64_t>(to, static_cast<std::int64_t>(text.size()));
    if (word.empty() || from >= to) return to;
    const auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    const auto isBreak = [](char16_t c) { return c == u'\n' || c == u'\r' || c == u';'; };
    const std::u16string_view range = text.substr(0, static_cast<std::size_t>(to));
    for (auto at = range.find(word, static_cast<std::size_t>(from)); at != std::u16string_view::npos;
         at = range.find(word, at + 1)) {
        auto k = static_cast<std::int64_t>(at);
        while (k > from && isBlank(text[k - 1])) --k;
        // A break character has to lie inside the range. Blanks that lead back to from itself do
        // not make a line start, because what precedes from is not looked at.
        const bool startsLine = k > from && isBreak(text[k - 1]);
        auto e = static_cast<std::int64_t>(at + word.size());
        while (e < to && isBlank(text[e])) ++e;
        const bool endsLine = e == to || isBreak(text[e]);
        if (startsLine && endsLine) return static_cast<std::int64_t>(at);
    }
    return to;
}

std::vector<std::string> writeTargets(const RegexMatch& match, const icu::UnicodeString& text) {
    if (!match.group(4)) return {};
    std::string tool = groupText(match, 1, text);
    const std::int64_t length = text.length();
    const std::int64_t start = match.range.location.value;
    const std::int64_t end = match.range.end().value;

    // Up to 300 units on either side of the match are searched for the statement's edges; without
    // a separator the window's edge serves. The match itself is included whole, so a long printed
    // payload stays available to the confirmation pattern.
    std::int64_t statementStart = std::max<std::int64_t>(start - 300, 0);
    for (std::int64_t k = start - 1; k >= std::max<std::int64_t>(start - 300, 0); --k) {
        if (isStatementStop(text.charAt(static_cast<int32_t>(k)), true)) {
            statementStart = k + 1;
            break;
        }
    }
    std::int64_t statementEnd = std::min<std::int64_t>(end + 300, length);
    for (std::int64_t k = end; k < std::min<std::int64_t>(end + 300, length); ++k) {
        if (isStatementStop(text.charAt(static_cast<int32_t>(k)), false)) {
            statementEnd = k;
            break;
        }
    }
    const std::string statement = utf8Of(text, statementStart, statementEnd - statementStart);
    const icu::UnicodeString statementUnits = u16(statement);

    // The match may begin at a tool name that is merely an argument. In "curl -A wget -o x u" it
    // starts at "wget", but the first downloader in the statement is "curl", and the later choices
    // by tool must follow that one.
    for (const auto& family : toolFamilies()) {
        if (!found(*family, tool)) continue;
        if (const auto first = firstMatch(*family, statementUnits); first && first->group(1))
            tool = groupText(*first, 1, statementUnits);
        break;
    }
    // Many tools both encode and decode: "base64 > out" stops here, while "base64 -d > out" goes
    // on. For printf and echo the sign is a run of escaped bytes.
    if (const icu::RegexPattern* confirmation = decodeConfirmation(tool);
        confirmation && !firstMatch(*confirmation, statementUnits))
        return {};
    if (tool == "wget" && statement.find("--spider") != std::string::npos) return {};

    const std::string target = cleanedPath(groupText(match, 4, text));
    std::vector<std::string> candidates;
    if (const auto scheme = target.find("://"); scheme == std::string::npos) {
        candidates = {target};
        // Relative names are joined to curl's output directory. A target starting with "$" is left
        // alone because its value is unknown and may be an absolute path.
        if (tool == "curl" && !target.starts_with('/') && !target.starts_with('$') &&
            statement.find("--output-dir") != std::string::npos) {
            if (const auto dir = outputDirectory(outputDirOption(), statement)) candidates = {*dir + "/" + target};
        }
    } else {
        std::string_view rest = std::string_view(target).substr(scheme + 3);
        rest = rest.substr(0, rest.find('#'));
        const std::string_view hostAndPath = rest.substr(0, rest.find('?'));
        if (hostAndPath.find('/') == std::string_view::npos) return {};
        const std::string name = leafName(hostAndPath);
        const std::string query(rest.substr(hostAndPath.size()));
        candidates = query.empty() ? std::vector<std::string>{name} : std::vector<std::string>{name + query, name};
        const icu::RegexPattern& option = tool == "wget" ? directoryPrefixOption() : outputDirOption();
        if (const auto dir = outputDirectory(option, statement))
            for (auto& candidate : candidates) candidate = *dir + "/" + candidate;
    }
    std::vector<std::string> targets;
    for (auto& candidate : candidates)
        if (candidate != "-" && !leafName(candidate).empty()) targets.push_back(std::move(candidate));
    return targets;
}

bool interpreterCodeWrites(std::string_view utf8Text) {
    const icu::UnicodeString text = u16(utf8Text);
    bool counted = false;
    enumerateMatchesBeforeDeadline(inlineCode(), text, wholeRange(text), [&](const RegexMatch& match, bool& stop) {
        if (testsCode(utf8Of(text, match.range.location.value, match.range.length.value))) {
            counted = true;
            stop = true;
        }
    });
    if (counted) return true;
    // The matches are collected before use because a body may not reach past the start of the next
    // here-document.
    const std::vector<RegexMatch> heredocs = matchesBeforeDeadline(heredocCode(), text, wholeRange(text));
    // The view borrows the string's buffer, so text must stay alive and unchanged while units is
    // in use.
    const std::u16string_view units(text.getBuffer(), static_cast<std::size_t>(text.length()));
    for (std::size_t i = 0; i < heredocs.size(); ++i) {
        const std::int64_t bodyStart = heredocs[i].range.end().value;
        const std::int64_t next = i + 1 < heredocs.size() ? heredocs[i + 1].range.location.value : text.length();
        // Without a delimiter word, or when its closing line is not found, the body runs to this
        // limit: 20000 units or the next here-document, whichever comes first.
        const std::int64_t limit = std::min(bodyStart + 20000, next);
        std::int64_t bodyEnd = limit;
        if (const auto delimiter = heredocs[i].group(2)) {
            const std::u16string_view word =
                units.substr(static_cast<std::size_t>(delimiter->location.value), static_cast<std::size_t>(delimiter->length.value));
            bodyEnd = firstStandaloneOccurrence(word, units, bodyStart, limit);
        }
        if (bodyEnd > bodyStart && testsCode(utf8Of(text, bodyStart, bodyEnd - bodyStart))) return true;
    }
    return false;
}

bool writesAFile(std::string_view utf8Text) {
    const icu::UnicodeString text = u16(utf8Text);
    if (anyCountingWrite(downloadWrites(), text) || anyCountingWrite(decodeWrites(), text)) return true;
    return interpreterCodeWrites(utf8Text);
}

bool writesADecodedFile(std::string_view utf8Text) { return anyCountingWrite(decodeWrites(), u16(utf8Text)); }

// Unlike the yes-or-no functions, this keeps targets under "/dev/". The set receives a copy of the
// target before the string is moved into the result.
std::vector<std::string> writtenPaths(const std::vector<CompiledRegex>& patterns, const ShellScan& scan) {
    const icu::UnicodeString text = u16(scan.clean);
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (const auto& pattern : patterns) {
        enumerateMatchesBeforeDeadline(*pattern, text, wholeRange(text), [&](const RegexMatch& match, bool&) {
            for (auto& target : writeTargets(match, text))
                if (seen.insert(target).second) paths.push_back(std::move(target));
        });
    }
    return paths;
}

}  // namespace tarnu::ShellGrammar
