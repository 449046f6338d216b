#include "rules/analysis/script_risk_checks.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "core/base/unicode.h"
#include "rules/analysis/script_analyzer.h"
#include "rules/engine/url_trust.h"

namespace tarnu::ScriptAnalyzer {

namespace {

CompiledRegex builtin(std::string_view pattern) { return compileBuiltinRegex(pattern, 0, "script risk checks"); }

#define TARNU_SCRIPT_PATTERN(name, text)              \
    const icu::RegexPattern& name() {                 \
        static const CompiledRegex p = builtin(text); \
        return *p;                                    \
    }

TARNU_SCRIPT_PATTERN(launchIdioms,
    R"re(\bxattr\s+(?:-\w+\s+)*(?:com\.apple\.quarantine|-c\b|-cr\b)|\bspctl\s+--(?:master|global)-disable|\bnohup\b|\bdisown\b|[^&|>]&[ \t]*(?:$|[;#)])|/Library/Launch(?:Agents|Daemons)/|\blaunchctl\s+(?:load|bootstrap|submit)\b|\blogin\s+items?\b|\bSMAppService\b|\bLSSharedFileList|\bcrontab\b|/etc/periodic/|/(?:usr/lib/cron|var/at)/tabs/|\bopen\s+(?:-[A-Za-z]+\s+)*["']?[^\s"';|&]*\.app\b|\bhdiutil\s+attach\b|\binstaller\s+(?:-\w+\s+)*-pkg\b|\|\s*(?:sudo\s+)?(?:(?:ba|z|k|da)?sh|python[0-9.]*|perl|ruby|node|osascript)\b|\beval\b|\bsource\b)re")
TARNU_SCRIPT_PATTERN(chmodExecutable,
    R"re(\bchmod\s+(?:-\w+\s+)*(?:\+x|[ugoa]*\+[rwX]*x[rwX]*|[0-7]*[1357][0-7]{0,2})[ \t]+([^\n;&|#]{1,400}))re")
TARNU_SCRIPT_PATTERN(inertLine,
    R"re(\A[ \t]*(?:#.*|(?:chmod|echo|printf(?![ \t]+-v\b))\b(?:[^;&|`$<>\n\\]|\$(?!\()|[0-9]?>&[0-9])*)\z)re")
TARNU_SCRIPT_PATTERN(testLine,
    R"re(\A[ \t]*(?:(?:if|elif|while|until)[ \t]+)?(?:![ \t]*)?(?:\[\[?|test\b)(?:[^;&|`$<>\n\\]|\$(?!\())*(?:;[ \t]*(?:then|do)\b[ \t]*)?\z)re")
TARNU_SCRIPT_PATTERN(inlineProgram,
    R"re(\A[ \t]*(?:-(?:r[ \t]*(?:json|yaml)|I|S|B|u|W0)[ \t]+)*-[ce][ \t]*(?:'([^'\n]*)'|"([^"\n$`\\]*)")([^\n]*))re")
TARNU_SCRIPT_PATTERN(parseStdin,
    R"re(\b(?:JSON\.(?:parse|load)|YAML\.safe_load)\s*\(\s*(?:STDIN|\$stdin|ARGF)\.read\s*\)|\bjson\.load\s*\(\s*sys\.stdin\s*\)|\bjson\.loads\s*\(\s*sys\.stdin\.read\(\s*\)\s*\)|\byaml\.safe_load\s*\(\s*sys\.stdin\s*\))re")
TARNU_SCRIPT_PATTERN(dataOnlyProgram,
    R"re(\A(?:[ \t;,()]|P|puts|print|p|import[ \t]+(?:json|sys|yaml)(?:[ \t]*,[ \t]*(?:json|sys|yaml))*|\[[ \t]*(?:"[\w.\-]*"|'[\w.\-]*'|[0-9]+)[ \t]*\]|\.(?:get|fetch|dig)\([ \t]*(?:"[\w.\-]*"|'[\w.\-]*')(?:[ \t]*,[ \t]*(?:"[\w.\-]*"|'[\w.\-]*'))*[ \t]*\))*\z)re")
TARNU_SCRIPT_PATTERN(quietTail,
    R"re(\A[ \t]*(?:(?:[0-9]?>>?[ \t]*/dev/null|[0-9]?>&[0-9])[ \t]*)*(?:\)[ \t]*)*(?:\z|;|&&|\|\||#))re")
TARNU_SCRIPT_PATTERN(captureOpening,
    R"re(\A[ \t]*(?:(?:(?:export|local|readonly|declare|typeset)[ \t]+)?([A-Za-z_]\w*)=["']?\$\([ \t]*)?\z)re")
TARNU_SCRIPT_PATTERN(networkWords,
    R"re((?i)curl|wget|fetch|aria2|https?:|ftp|/dev/(?:tcp|udp)|\bncat\b|\bsocat\b|scp|rsync|urllib|urlopen|invoke-webrequest)re")
TARNU_SCRIPT_PATTERN(netcatWord, R"re((?im)(?:^|[^$\w{.-])nc(?![\w=}-]))re")
TARNU_SCRIPT_PATTERN(installerPipe,
    R"re((?<f>(?:curl|wget)\s[^|;&$`<>()#\\]*)\|\s*(?:sudo\s+(?:-E\s+)?)?(?:\/bin\/)?(?:ba|z)?sh(?:\s+[-\w=.\/]+)*(?:\s+#.*)?)re")
TARNU_SCRIPT_PATTERN(installerSubshell,
    R"re((?:\/bin\/)?(?:ba|z)?sh\s+-c\s+"\$\((?<f>(?:curl|wget)\s[^|;&$`<>()#"\\]*)\)"(?:\s+#.*)?)re")
TARNU_SCRIPT_PATTERN(quietOptionCluster, R"re(-[fsSLq]+)re")

#undef TARNU_SCRIPT_PATTERN

constexpr std::string_view kSendsData[] = {
    R"re(\bcurl\b[^\n]{0,300}?\s(?-i:-[A-Za-z]*[FTd]))re",
    R"re(\b(?:curl|wget)\b[^\n]{0,300}?\s(?:--form|--upload-file|--data|--json|--post-(?:data|file)|--body-file|--method[\s=]*(?:POST|PUT)\b|-X\s*(?:POST|PUT)\b|--request[\s=]*(?:POST|PUT)\b))re",
    R"re(\b(?:nc|ncat|netcat|scp|sftp|ftp|rsync)\s)re",
    R"re(\.(?:post|put|post_form|upload)\s*\()re",
    R"re(\.request\s*\(\s*['"](?:POST|PUT)['"])re",
    R"re(\bNet::HTTP::(?:Post|Put)\b)re",
    R"re(method\s*[:=]\s*['"](?:POST|PUT)['"])re",
    R"re(\b(?:urlopen|Request)\s*\((?:[^)\n]{0,200}\bdata\s*=|\s*[^,()\n]+,\s*(?!\w+\s*=)[^\s)]))re",
    R"re(\bsmtplib\b)re",
    R"re(\bsendmail\b)re",
    R"re(\bsendBeacon\b)re",
    R"re(\bXMLHttpRequest\b)re",
    R"re(\bWebSocket\s*\()re",
    R"re(\.send(?:all|to)\s*\()re",
    R"re(\bsocket\.socket\b)re",
    R"re(/dev/tcp/)re",
    R"re((?:discord|discordapp)\.com/api/webhooks)re",
    R"re(api\.telegram\.org/bot)re",
    R"re(\b(?:ssh|aws\s+s3|rclone|gsutil|azcopy|gh\s+(?:gist|release|api)|git\s+push)\b)re",
    R"re(\b(?:curl|wget)\b[^\n]{0,300}?https?://[^\s"']*(?:\$\(|`))re",
    R"re(\b(?:requests|httpx|session)\.get\s*\(\s*(?:f["']|[^,)\n]*\+))re",
    R"re(\burlopen\s*\(\s*(?:f["']|[^,)\n]*\+))re",
    R"re(\bhttps?\.get\s*\(\s*(?:`[^`\n]*\$\{|[^,)\n]*\+))re",
};

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

bool matchesIn(const icu::RegexPattern& p, const icu::UnicodeString& s) {
    return firstMatch(p, s, wholeRange(s)).has_value();
}

// The whole of `s` matches `p` (no match once the deadline has passed);
// gives the range of capture 1.
std::optional<Utf16Range> wholeMatchGroup1(const icu::RegexPattern& p, const icu::UnicodeString& s) {
    if (RegexDeadline::hasPassed()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(p.matcher(s, status));
    if (U_FAILURE(status) || !m || !m->matches(status) || U_FAILURE(status)) return std::nullopt;
    const int32_t start = m->start(1, status);
    const int32_t end = m->end(1, status);
    if (U_FAILURE(status) || start < 0) return std::nullopt;
    return Utf16Range{Utf16Units(start), Utf16Units(end - start)};
}

bool wholeMatches(const icu::RegexPattern& p, const icu::UnicodeString& s) {
    if (RegexDeadline::hasPassed()) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(p.matcher(s, status));
    return U_SUCCESS(status) && m && m->matches(status) && U_SUCCESS(status);
}

bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The lines of [from, to) of `s`, each without its terminator; a CR LF is
// one terminator. With `keepEmpty` false, a final empty piece after the last
// terminator is left out.
std::vector<Utf16Range> lineRanges(const icu::UnicodeString& s, int32_t from, int32_t to, bool keepEmpty) {
    std::vector<Utf16Range> lines;
    int32_t start = from;
    for (int32_t i = from; i < to; ++i) {
        const char16_t c = s.charAt(i);
        if (!isLineBreak(c)) continue;
        lines.push_back(Utf16Range{Utf16Units(start), Utf16Units(i - start)});
        if (c == u'\r' && i + 1 < to && s.charAt(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start < to || keepEmpty) lines.push_back(Utf16Range{Utf16Units(start), Utf16Units(to - start)});
    return lines;
}

icu::UnicodeString sub(const icu::UnicodeString& s, Utf16Range r) {
    return icu::UnicodeString(s, static_cast<int32_t>(r.location.value), static_cast<int32_t>(r.length.value));
}

void replaceAll(icu::UnicodeString& s, std::u16string_view from, std::u16string_view to) {
    s.findAndReplace(icu::UnicodeString(from.data(), static_cast<int32_t>(from.size())),
                     icu::UnicodeString(to.data(), static_cast<int32_t>(to.size())));
}

// The names one chmod target word stands for.
void addChmodTargets(const std::string& capture, std::set<std::string>& names) {
    std::size_t i = 0;
    while (i < capture.size()) {
        while (i < capture.size() && (capture[i] == ' ' || capture[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < capture.size() && capture[j] != ' ' && capture[j] != '\t') ++j;
        std::string word;
        for (char c : std::string_view(capture).substr(i, j - i))
            if (c != '"' && c != '\'') word += c;
        i = j;
        if (word.empty() || word.front() == '-') continue;
        if (auto cut = word.find_first_of("*?["); cut != std::string::npos) word.resize(cut);
        while (word.size() > 1 && word.back() == '/') word.pop_back();
        if (word.empty() || word == "." || word == "/") continue;
        std::string braced;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (word[k] == '$' && k + 1 < word.size() && word[k + 1] == '{') {
                braced += '$';
                ++k;
            } else if (word[k] != '}') {
                braced += word[k];
            }
        }
        for (const std::string& form : {word, braced}) {
            names.insert(form);
            std::string_view rest(form);
            while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
            const auto slash = rest.rfind('/');
            const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
            if (unicode::characterCount(last).value > 1 && last != form) names.insert(std::string(last));
        }
    }
}

}  // namespace

icu::UnicodeString joinedContinuations(const icu::UnicodeString& text) {
    icu::UnicodeString joined(text);
    replaceAll(joined, u"\\\r\n", u" ");
    replaceAll(joined, u"\\\n", u" ");
    return joined;
}

bool runsOrPersists(const icu::UnicodeString& original) {
    const icu::UnicodeString text = joinedContinuations(original);
    const Utf16Range whole = wholeRange(text);
    if (firstMatch(launchIdioms(), text, whole)) return true;
    std::set<std::string> names;
    std::optional<Utf16Units> firstEnd;
    eachMatch(chmodExecutable(), text, whole, [&](const RegexMatch& m, bool&) {
        if (!firstEnd) firstEnd = m.range.end();
        if (auto g = m.group(1)) addChmodTargets(toUtf8(sub(text, *g)), names);
    });
    if (!firstEnd || names.empty()) return false;
    std::vector<std::string> ordered(names.begin(), names.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string alternatives;
    for (const std::string& n : ordered) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += escapeRegex(n);
    }
    const auto namesPattern = compileRegex(R"re((?<![\w.$-])(?:)re" + alternatives + R"re()(?![\w.-]))re", 0);
    if (!namesPattern) return true;
    for (const Utf16Range& line :
         lineRanges(text, static_cast<int32_t>(firstEnd->value), text.length(), /*keepEmpty=*/false)) {
        const icu::UnicodeString lineText = sub(text, line);
        if (matchesIn(inertLine(), lineText)) continue;
        if (matchesIn(**namesPattern, lineText)) return true;
    }
    return false;
}

CapturingVariable capturingVariable(const icu::UnicodeString& text, Utf16Units offset) {
    const int32_t at = static_cast<int32_t>(std::clamp<std::int64_t>(offset.value, 0, text.length()));
    int32_t lineStart = at;
    while (lineStart > 0 && !isLineBreak(text.charAt(lineStart - 1))) --lineStart;
    const icu::UnicodeString prefix(text, lineStart, at - lineStart);
    const auto m = firstMatch(captureOpening(), prefix, wholeRange(prefix));
    if (!m) return ContinuesConstruct{};
    if (auto g = m->group(1)) return toUtf8(sub(prefix, *g));
    int32_t end = lineStart;
    while (end > 0) {
        const char16_t c = text.charAt(end - 1);
        if (!isLineBreak(c) && !u_isUWhiteSpace(c)) break;
        --end;
    }
    if (end > 0) {
        const char16_t last = text.charAt(end - 1);
        if (std::u16string_view(u"({\\|&`").find(last) != std::u16string_view::npos) return ContinuesConstruct{};
    }
    return NoVariable{};
}

bool usesVariable(std::string_view name, const icu::UnicodeString& text, Utf16Range outside) {
    const auto pattern = compileRegex(R"re(\$\{?)re" + escapeRegex(name) + R"re(\b)re", 0);
    if (!pattern) return true;
    icu::UnicodeString blanked(text);
    const int32_t from = static_cast<int32_t>(std::clamp<std::int64_t>(outside.location.value, 0, text.length()));
    const int32_t to = static_cast<int32_t>(std::clamp<std::int64_t>(outside.end().value, from, text.length()));
    for (int32_t i = from; i < to; ++i) {
        const char16_t c = blanked.charAt(i);
        if (!isLineBreak(c) && c != 0x0B && c != 0x0C) blanked.setCharAt(i, u' ');
    }
    for (const Utf16Range& line : lineRanges(blanked, 0, blanked.length(), /*keepEmpty=*/false)) {
        const icu::UnicodeString lineText = sub(blanked, line);
        if (!matchesIn(**pattern, lineText)) continue;
        if (matchesIn(inertLine(), lineText) || matchesIn(testLine(), lineText)) continue;
        return true;
    }
    return false;
}

bool isDataOnlyPipe(const icu::UnicodeString& text, Utf16Range match) {
    const int32_t end = static_cast<int32_t>(std::clamp<std::int64_t>(match.end().value, 0, text.length()));
    const icu::UnicodeString after(text, end);
    const auto m = firstMatch(inlineProgram(), after, wholeRange(after));
    if (!m) return false;
    const auto programRange = m->group(1) ? m->group(1) : m->group(2);
    const auto tailRange = m->group(3);
    if (!programRange || !tailRange) return false;
    if (!matchesIn(quietTail(), sub(after, *tailRange))) return false;
    const CapturingVariable variable = capturingVariable(text, match.location);
    if (std::holds_alternative<ContinuesConstruct>(variable)) return false;
    if (const auto* name = std::get_if<std::string>(&variable); name && usesVariable(*name, text, match)) return false;
    const icu::UnicodeString program = sub(after, *programRange);
    if (!matchesIn(parseStdin(), program)) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> replacer(parseStdin().matcher(program, status));
    if (U_FAILURE(status) || !replacer) return false;
    const icu::UnicodeString reduced = replacer->replaceAll(icu::UnicodeString(u"P"), status);
    if (U_FAILURE(status)) return false;
    return matchesIn(dataOnlyProgram(), reduced);
}

const icu::RegexPattern& sendsData() {
    static const CompiledRegex p = [] {
        std::string joined;
        for (std::string_view alternative : kSendsData) {
            if (!joined.empty()) joined += '|';
            joined += alternative;
        }
        return builtin(joined);
    }();
    return *p;
}

NetworkMention mentionsNetwork(const icu::UnicodeString& text) {
    const bool found = matchesIn(networkWords(), text) || matchesIn(netcatWord(), text);
    if (RegexDeadline::hasPassed()) return NetworkMention::undecided;
    return found ? NetworkMention::yes : NetworkMention::no;
}

bool isPlainTrustedFetch(std::string_view command) {
    if (command.find('$') != std::string_view::npos) return false;
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
        std::size_t j = i;
        while (j < command.size() && !std::isspace(static_cast<unsigned char>(command[j]))) ++j;
        std::string_view w = command.substr(i, j - i);
        i = j;
        if (w.empty()) continue;
        while (!w.empty() && (w.front() == '"' || w.front() == '\'')) w.remove_prefix(1);
        while (!w.empty() && (w.back() == '"' || w.back() == '\'')) w.remove_suffix(1);
        words.emplace_back(w);
    }
    if (words.size() < 2 || (words[0] != "curl" && words[0] != "wget")) return false;
    const bool curl = words[0] == "curl";
    static const std::set<std::string, std::less<>> curlPlain = {"--fail",     "--silent",   "--show-error",
                                                                 "--location", "--tlsv1.2", "--tlsv1.3"};
    static const std::set<std::string, std::less<>> wgetPlain = {"-q", "--quiet", "-O-", "-qO-",
                                                                 "--output-document=-"};
    std::optional<std::string> url;
    for (std::size_t k = 1; k < words.size(); ++k) {
        const std::string& w = words[k];
        std::string lower = w;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.starts_with("https://")) {
            if (url || w.find_first_of("{}[]") != std::string::npos) return false;
            url = w;
        } else if (curl) {
            if (w == "--proto" && k + 1 < words.size() && words[k + 1] == "=https") {
                ++k;
            } else if (!wholeMatches(quietOptionCluster(), fromUtf8(w)) && !curlPlain.contains(w)) {
                return false;
            }
        } else if (!wgetPlain.contains(w)) {
            return false;
        }
    }
    if (!url) return false;
    return URLTrust::isTrusted(*url) && !URLTrust::isStaging(URLTrust::hostPath(*url).host);
}

bool isTrustedInstallerLine(const icu::UnicodeString& line) {
    int32_t start = 0;
    int32_t end = line.length();
    while (start < end && (line.charAt(start) == u' ' || line.charAt(start) == u'\t')) ++start;
    while (end > start && (line.charAt(end - 1) == u' ' || line.charAt(end - 1) == u'\t')) --end;
    const icu::UnicodeString trimmed(line, start, end - start);
    auto fetch = wholeMatchGroup1(installerPipe(), trimmed);
    if (!fetch) fetch = wholeMatchGroup1(installerSubshell(), trimmed);
    if (!fetch) return false;
    return isPlainTrustedFetch(toUtf8(sub(trimmed, *fetch)));
}

bool isTrustedInstallerScript(const icu::UnicodeString& text, bool shellGrammar) {
    std::vector<icu::UnicodeString> kept;
    bool dropped = false;
    for (const Utf16Range& r : lineRanges(text, 0, text.length(), /*keepEmpty=*/true)) {
        if (RegexDeadline::hasPassed()) return false;
        icu::UnicodeString line = sub(text, r);
        if (isTrustedInstallerLine(line)) {
            dropped = true;
            continue;
        }
        kept.push_back(std::move(line));
    }
    if (!dropped) return false;
    icu::UnicodeString code;
    icu::UnicodeString rest;
    bool firstCode = true;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) rest.append(u'\n');
        rest.append(kept[i]);
        int32_t k = 0;
        while (k < kept[i].length() && (u_isUWhiteSpace(kept[i].charAt(k)))) ++k;
        if (k < kept[i].length() && kept[i].charAt(k) == u'#') continue;
        if (!firstCode) code.append(u'\n');
        firstCode = false;
        code.append(kept[i]);
    }
    replaceAll(code, u"'", u"");
    replaceAll(code, u"\"", u"");
    replaceAll(code, u"\\", u"");
    if (RegexDeadline::hasPassed()) return false;
    if (mentionsNetwork(code) != NetworkMention::no) return false;
    const Result nested = evaluate(toUtf8(rest), shellGrammar, RuleScope::script, /*complete=*/false);
    if (nested.incomplete) return false;
    for (const Finding& f : nested.findings)
        if (f.facts.concept_ == "downloadAndRun" && f.risk == RiskLevel::high) return false;
    return true;
}

}  // namespace tarnu::ScriptAnalyzer
