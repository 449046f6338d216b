/*
 * Turns a command and its paste analysis into an ordered list of verdicts. Two pattern searches
 * run first, then the paste hits are taken over, then commands with a line break or a '#' are read
 * again as scripts. When all the hosts seen are listed installer hosts, vendorDownloads() decides
 * which downloads are plain installer fetches; the risk drops to low only if every verdict in the
 * list is such a download. Hits and comments are ranged in Unicode scalars, ICU matches in UTF-16
 * units and verdict positions in UTF-8 bytes, so the small helpers convert between the three.
 */
#include "repo/triggers/trigger_rules.h"

#include <algorithm>
#include <memory>

#include "core/async/task.h"
#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "rules/analysis/script_analyzer.h"
#include "rules/engine/rule_book.h"
#include "rules/engine/rule_concept.h"
#include "rules/grammar/command_line_analysis.h"
#include "rules/shell/command_word.h"

namespace tarnu::TriggerRules {
namespace {

// Changes the bytes A to Z alone, so the multi-byte sequences of UTF-8 text pass through intact
// and the locale has no say.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The range counts UTF-16 units of the same text that was searched. A group that took no part in
// the match has no range and gives an empty string.
std::string groupText(const icu::UnicodeString& text, const std::optional<Utf16Range>& range) {
    if (!range) return {};
    std::string out;
    text.tempSubString(static_cast<int32_t>(range->location.value), static_cast<int32_t>(range->length.value))
        .toUTF8String(out);
    return out;
}

// The text of scalars [from, to) of a UTF-8 text.
std::string scalarSlice(std::string_view text, std::int64_t from, std::int64_t to) {
    // Both ends start at the text's size, so a `from` at or past the end gives an empty string and
    // a `to` past the end takes the rest. For "aéb" and [1, 2), start is byte 1 and end is byte 3,
    // as "é" takes two bytes.
    std::size_t at = 0;
    std::int64_t index = 0;
    std::size_t start = text.size();
    std::size_t end = text.size();
    while (at < text.size()) {
        if (index == from) start = at;
        if (index == to) {
            end = at;
            break;
        }
        at += unicode::decodeAt(text, at).length;
        ++index;
    }
    return std::string(text.substr(start, end - start));
}

// Scalar ranges of a text as UTF-16 ranges.
std::vector<Utf16Range> toUtf16Ranges(std::string_view text, const std::vector<ScalarRange>& ranges) {
    // One pass: UTF-16 offset of every scalar boundary the ranges name.
    std::vector<std::int64_t> starts;
    // A text has at most as many scalars as bytes, plus one entry for its end.
    starts.reserve(text.size() + 1);
    std::int64_t u = 0;
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(u);
        const auto d = unicode::decodeAt(text, at);
        // A scalar above U+FFFF is a surrogate pair in UTF-16. For "a😀b" the starts become 0, 1, 3
        // and 4, so the scalar range [1, 2) turns into location 1 with length 2.
        u += d.scalar > 0xFFFF ? 2 : 1;
        at += d.length;
    }
    // The end of the text is a boundary too; it also keeps the list from being empty, which the
    // clamp below relies on.
    starts.push_back(u);
    const auto pos = [&](std::int64_t scalar) {
        scalar = std::clamp<std::int64_t>(scalar, 0, static_cast<std::int64_t>(starts.size()) - 1);
        return starts[static_cast<std::size_t>(scalar)];
    };
    std::vector<Utf16Range> out;
    for (const auto& r : ranges) {
        const auto a = pos(r.lowerBound);
        const auto b = pos(r.upperBound);
        // Empty and reversed ranges are dropped, including those the clamp has shrunk to nothing.
        if (b > a) out.push_back(Utf16Range{Utf16Units(a), Utf16Units(b - a)});
    }
    std::sort(out.begin(), out.end(), [](const Utf16Range& x, const Utf16Range& y) { return x.location.value < y.location.value; });
    return out;
}

// Keeps high-risk findings whose concept is in scriptConcepts(). A finding without a concept is
// dropped, so those returned can be compared by concept.
std::vector<Finding> scriptFindings(std::string_view text) {
    std::vector<Finding> out;
    for (auto& finding : ScriptAnalyzer::findings(text, true, RuleScope::hook, false)) {
        if (finding.risk == RiskLevel::high && finding.facts.concept_ && scriptConcepts().contains(*finding.facts.concept_))
            out.push_back(std::move(finding));
    }
    return out;
}

std::string titleOf(const Finding& finding) { return asciiLower(finding.title); }

bool hasAny(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) { return unicode::trimWhitespace(text); }

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::int64_t scalarCount(std::string_view text) { return unicode::scalarCount(text).value; }

// The byte offset of scalar `index` of the text (its end when shorter).
std::size_t scalarByte(std::string_view text, std::int64_t index) {
    // Scalar 2 of "aéb" is byte 3. A negative index gives 0.
    std::size_t at = 0;
    for (std::int64_t i = 0; i < index && at < text.size(); ++i) at += unicode::decodeAt(text, at).length;
    return at;
}

// The byte offset of UTF-16 position `unit` of the text.
std::size_t utf16Byte(std::string_view text, std::int64_t unit) {
    std::size_t at = 0;
    std::int64_t units = 0;
    // Moves by whole scalars, so the result is never inside a UTF-8 sequence; a unit in the middle
    // of a surrogate pair gives the byte after that pair.
    while (units < unit && at < text.size()) {
        const auto d = unicode::decodeAt(text, at);
        units += d.scalar > 0xFFFF ? 2 : 1;
        at += d.length;
    }
    return at;
}

}  // namespace

// Group 1 is the runner, group 2 the file path that verdict() quotes, group 3 the extension.
// Options between runner and file are skipped, but not across another runner's name followed by a
// space. The closing lookahead wants the extension to end the word: "node logo.png" matches, "node
// logo.png.js" does not.
const icu::RegexPattern& dataFileRunPattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"(\b(node|nodemon|bun|deno|tsx|ts-node|python3?)\s+(?:-(?:(?!\b(?:node|nodemon|bun|deno|tsx|ts-node|python3?)\s)\S)+\s+)*["']?([^\s"'&|;]+\.(woff2?|ttf|otf|eot|svg|png|jpe?g|gif|ico|webp|css|dict|list|npl|txt|dat|bin|log))(?=$|[\s"'&|;)]))",
        UREGEX_CASE_INSENSITIVE, "TriggerRules.dataFileRunPattern");
    return *pattern;
}

// Wants an eval or print flag and, at most 400 characters later, something that fetches, decodes
// or starts code. The dot does not cross a line break, so both must be on the same line. Unlike
// the pattern above, this one minds upper and lower case.
const icu::RegexPattern& inlineFetchPattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"(\b(node|bun|deno)\s+(?:-(?:(?!\b(?:node|bun|deno)\s)\S)+\s+)*(-e|--eval|-p|--print)\b.{0,400}?(https?:|fetch\(|require\(['"](https?|http|child_process|net)['"]\)|eval\(|Function\(|Buffer\.from|atob\())",
        0, "TriggerRules.inlineFetchPattern");
    return *pattern;
}

// The names are compared as text with the concept of a finding, so they must be spelled exactly as
// the analyzer gives them.
const std::unordered_set<std::string>& scriptConcepts() {
    static const std::unordered_set<std::string> set{"downloadAndRun", "removeQuarantine", "keychainRead", "persistence",
                                                     "reverseShell"};
    return set;
}

const std::unordered_map<std::string, std::unordered_set<std::string>>& installerScripts() {
    // Public hosts of well-known tool vendors' install scripts, with the
    // paths that serve the script ("/" for a host whose root is the script).
    static const std::unordered_map<std::string, std::unordered_set<std::string>> table{
        {"sh.rustup.rs", {"/"}},                           // language toolchain
        {"get.docker.com", {"/"}},                         // container engine
        {"tailscale.com", {"/install.sh"}},                // mesh network client
        {"ollama.com", {"/install.sh"}},                   // local model runner
        {"get.k3s.io", {"/"}},                             // small cluster distribution
        {"starship.rs", {"/install.sh"}},                  // shell prompt
        {"fnm.vercel.app", {"/install"}},                  // runtime version manager
        {"mise.run", {"/"}},                               // tool version manager
        {"astral.sh", {"/uv/install.sh", "/ruff/install.sh"}},  // Python tools
    };
    return table;
}

// Built from the table's keys at the first call, so a new row there is enough to admit its host
// here.
const std::unordered_set<std::string>& installerHosts() {
    static const std::unordered_set<std::string> hosts = [] {
        std::unordered_set<std::string> out;
        for (const auto& [host, paths] : installerScripts()) out.insert(host);
        return out;
    }();
    return hosts;
}

FirstMatch firstMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    // Under the regular-expression deadline bound to the running thread: a
    // search cut by it, or given up by the engine, is a failure.
    FirstRegexMatch found = searchFirstBeforeDeadline(pattern, text, wholeRange(text));
    return FirstMatch{.match = std::move(found.match), .failed = found.cut};
}

// Accepts one statement of two stages: curl or wget with known options and a listed URL as its
// last word, then a bare shell name. Whatever is not recognized gives false, because a true can
// lower the reported risk.
bool isPlainInstallerFetch(std::string_view text) {
    // With expansion, globbing, escapes or redirection the shell could run something other than
    // the words read below.
    if (hasAny(text, "$`\\*?[]{}<>")) return false;
    const ShellScan scan(text);
    if (scan.projectionLimited || scan.statements.size() != 1 || scan.statements[0].size() != 2) return false;
    const auto& stages = scan.statements[0];
    // The whole stage must be the shell's name, so "sudo sh" or a shell with arguments fails.
    if (!CommandWord::shells().contains(trimmed(stages[1].text))) return false;
    const auto words = CommandWord::words(stages[0].text);
    if (words.size() < 2) return false;
    const std::string& program = words.front();
    if (program != "curl" && program != "wget") return false;
    const std::string& url = words.back();
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return false;
    const std::string_view rest = std::string_view(url).substr(scheme.size());
    const std::size_t hostEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, hostEnd);
    // User info and port are cut off just to look up the host. The comparison below uses the full
    // URL, so one that carries either of them, or an upper-case host, is still refused.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view hostPart = authority.substr(0, authority.find(':'));
    if (hostPart.empty()) return false;
    const std::string host = asciiLower(hostPart);
    const auto entry = installerScripts().find(host);
    if (entry == installerScripts().end()) return false;
    const std::string base = "https://" + host;
    bool urlListed = false;
    for (const auto& path : entry->second) {
        if (url == base + path || (path == "/" && url == base)) urlListed = true;
    }
    if (!urlListed) return false;
    // The match must cover the whole word: "-fsSL" passes, while "-fsSLo" is refused because of
    // its "o".
    static const CompiledRegex shortFlags = compileBuiltinRegex("-[fsSLq]+", 0, "TriggerRules.curlFlags");
    const std::size_t last = words.size() - 1;
    for (std::size_t i = 1; i < last; ++i) {
        const std::string& option = words[i];
        if (option == "--") return i + 1 == last;
        if (program == "curl") {
            if (option == "--proto") {
                // This option takes its value from the next word, and "=https" is the one value
                // accepted. The bound keeps the URL from being read as that value, and the extra
                // step skips it.
                if (i + 1 < last && words[i + 1] == "=https") {
                    ++i;
                    continue;
                }
                return false;
            }
            UErrorCode status = U_ZERO_ERROR;
            const auto u = icu::UnicodeString::fromUTF8(option);
            std::unique_ptr<icu::RegexMatcher> m(shortFlags->matcher(u, status));
            // An ICU error counts as no match; the word must then be one of the long options or
            // the fetch is refused.
            if (U_SUCCESS(status) && m && m->matches(status) && U_SUCCESS(status)) continue;
            static const std::unordered_set<std::string> longOptions{"--fail",     "--silent",  "--show-error", "--location",
                                                                     "--disable",  "--tlsv1.2", "--tlsv1.3"};
            if (longOptions.contains(option)) continue;
            return false;
        }
        static const std::unordered_set<std::string> wgetOptions{"-q", "--quiet", "-O-", "-qO-", "--output-document=-"};
        if (!wgetOptions.contains(option)) return false;
    }
    return true;
}

// Each statement must be a plain installer fetch, an echo, a simple printf, or a step whose
// concept is already in `concepts`. A single other statement, such as "rm -rf build", makes the
// whole command fail.
bool onlyInstallerSteps(const ShellScan& scan, const std::vector<std::string>& concepts) {
    for (const auto& statement : scan.statements) {
        std::size_t first = 0;
        while (first < statement.size() && trimmed(statement[first].text).empty()) ++first;
        // A statement with nothing but blank stages runs nothing and is passed over.
        if (first == statement.size()) continue;
        if (statement.size() == 2) {
            // The stages are joined again because the fetch check scans a full pipeline text
            // itself.
            if (!isPlainInstallerFetch(statement[0].text + " | " + statement[1].text)) return false;
            continue;
        }
        if (statement.size() > 2) return false;
        const std::string& text = statement[first].text;
        // Parentheses are refused here in addition to the characters the fetch check refuses,
        // since the words below are taken as they stand.
        if (hasAny(text, "$`\\*?[]{}<>()")) return false;
        const auto words = CommandWord::words(text);
        if (words.empty()) return false;
        const std::string& program = words[0];
        if (program == "echo") continue;
        if (program == "printf") {
            // A leading "-" may be an option and a "%" a format directive, so printf is accepted
            // for plain text alone.
            for (std::size_t i = 1; i < words.size(); ++i)
                if (words[i].starts_with('-') || words[i].find('%') != std::string::npos) return false;
            continue;
        }
        std::string concept_;
        if (program == "xattr") {
            concept_ = "removeQuarantine";
        } else if (program == "launchctl") {
            if (words.size() < 2 || (words[1] != "load" && words[1] != "bootstrap")) return false;
            concept_ = "persistence";
        } else if (program == "security") {
            if (words.size() < 2 || (words[1] != "find-generic-password" && words[1] != "find-internet-password" &&
                                     words[1] != "dump-keychain"))
                return false;
            concept_ = "keychainRead";
        } else {
            return false;
        }
        // The step must already be known to the caller. verdict() gives that concept its own
        // verdict, which is never vendor eligible, so letting the step through here does not hide
        // it.
        if (!contains(concepts, concept_)) return false;
        bool found = false;
        // The concept in the list may stem from another statement, so this step must give a
        // high-risk finding of the same concept by itself.
        for (const auto& finding : ScriptAnalyzer::findings(text, false, RuleScope::hook, false))
            if (finding.risk == RiskLevel::high && finding.facts.concept_ == concept_) found = true;
        if (!found) return false;
    }
    return true;
}

// Downloads are collected twice, from the shell grammar and from the rule book's patterns, and
// each one found either way must be a plain installer fetch. No value means no exemption; a
// returned set is never empty.
std::optional<std::unordered_set<std::string>> vendorDownloads(std::string_view command,
                                                               const std::vector<std::string>& concepts) {
    const ShellScan scan(command);
    const auto grammar = ShellGrammar::analyze(scan);
    // A command that was not read to its end could hold another download, so the exemption is
    // given up.
    if (scan.projectionLimited || grammar.incompleteReason || isCancelled()) return std::nullopt;
    if (!onlyInstallerSteps(scan, concepts)) return std::nullopt;
    std::unordered_set<std::string> out;
    const std::int64_t scalars = scalarCount(command);
    for (const auto& hit : grammar.hits) {
        if (hit.concept_ != RuleConcept::downloadAndRun) continue;
        // Without a range inside the command the download's text cannot be cut out and checked.
        if (!hit.range || hit.range->lowerBound < 0 || hit.range->upperBound > scalars) return std::nullopt;
        const std::string text = scalarSlice(command, hit.range->lowerBound, hit.range->upperBound);
        if (!isPlainInstallerFetch(text)) return std::nullopt;
        // Stored as a snippet because isVendorDownload() turns its text into a snippet before
        // looking it up.
        out.insert(ScriptAnalyzer::snippet(text));
    }
    // The length is passed along because a string_view need not end in a null byte. Match
    // positions below count UTF-16 units of this copy.
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(command.data(), static_cast<int32_t>(command.size())));
    for (const auto& rule : RuleBook::rules(RuleScope::hook)) {
        if (rule.concept_ != RuleConcept::downloadAndRun) continue;
        // A search cut short leaves downloads unseen: no exemption then.
        bool plain = true;
        const bool finished = enumerateMatchesBeforeDeadline(
            *rule.pattern, u, wholeRange(u), [&](const RegexMatch& match, bool& stop) {
                std::string matched;
                u.tempSubString(static_cast<int32_t>(match.range.location.value),
                                static_cast<int32_t>(match.range.length.value))
                    .toUTF8String(matched);
                if (isCancelled() || !isPlainInstallerFetch(matched)) {
                    plain = false;
                    stop = true;
                    return;
                }
                out.insert(ScriptAnalyzer::snippet(matched));
            });
        if (!plain || !finished) return std::nullopt;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool isVendorDownload(const std::optional<std::string>& text, const std::optional<std::unordered_set<std::string>>& set) {
    if (!set || !text) return false;
    return set->contains(ScriptAnalyzer::snippet(*text));
}

// The order of the verdicts matters: strongest() keeps the earlier of two equals, so the pattern
// searches come before the paste hits, and these before the script findings.
std::vector<Verdict> verdict(std::string_view command, const PasteVerdict& v) {
    std::vector<Verdict> r;
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(command.data(), static_cast<int32_t>(command.size())));

    // A match is used even if the search was also cut. A cut without a match becomes an unread
    // high verdict, so a search that could not finish does not pass as finding nothing.
    if (const auto m = firstMatch(dataFileRunPattern(), u); m.match) {
        r.push_back({.risk = RiskLevel::high,
                     .rule = "T3",
                     .why = "runs " + groupText(u, m.match->group(2)) + " as a program",
                     .at = utf16Byte(command, m.match->range.location.value)});
    } else if (m.failed) {
        r.push_back({.risk = RiskLevel::high, .rule = "T3", .why = "runs a command too long to check", .unread = true});
    }
    if (const auto m = firstMatch(inlineFetchPattern(), u); m.match) {
        r.push_back({.risk = RiskLevel::high,
                     .rule = "inline-code",
                     .why = "runs inline code that fetches or decodes",
                     .at = utf16Byte(command, m.match->range.location.value)});
    } else if (m.failed) {
        r.push_back({.risk = RiskLevel::high, .rule = "inline-code", .why = "runs a command too long to check", .unread = true});
    }

    const bool multiLine = command.find('\n') != std::string_view::npos;
    std::vector<Finding> f;
    // A single line without '#' has neither further lines nor comments, so the paste hits suffice
    // for it.
    if (multiLine || command.find('#') != std::string_view::npos) f = scriptFindings(command);
    std::vector<Finding> masked = f;
    // The script is analyzed again with its comments masked, and what disappears was found through
    // a comment. For "echo hi # curl ... | sh" the first pass has the download and the second does
    // not.
    if (!f.empty()) {
        const ShellScan scan(command);
        if (!scan.comments.empty())
            masked = scriptFindings(ScriptAnalyzer::masked(command, toUtf16Ranges(command, scan.comments)));
    }
    // The live findings of a one-line command already come from the paste hits, so script findings
    // are added for several lines alone.
    const std::vector<Finding> lines = multiLine ? masked : std::vector<Finding>{};
    std::vector<const Finding*> commentOnly;
    for (const auto& finding : f) {
        // Compared by concept, not by text: a download in a comment is not listed separately when
        // another download remains outside the comments.
        const bool matched = std::any_of(masked.begin(), masked.end(),
                                         [&](const Finding& m) { return m.facts.concept_ == finding.facts.concept_; });
        if (!matched) commentOnly.push_back(&finding);
    }

    std::vector<std::string> concepts;
    for (const auto& hit : v.hits)
        if (hit.risk == RiskLevel::high) concepts.emplace_back(toString(hit.concept_));
    for (const auto& finding : lines)
        if (finding.facts.concept_) concepts.push_back(*finding.facts.concept_);

    std::optional<std::unordered_set<std::string>> downloads;
    // An incomplete analysis, a staging host or one unlisted host rules the exemption out before
    // the command is scanned again. The test for an empty host list is needed because all_of is
    // true for an empty list.
    if (!v.incompleteReason && !v.stagingHost && !v.hosts.empty() &&
        std::all_of(v.hosts.begin(), v.hosts.end(), [](const std::string& h) { return installerHosts().contains(h); }))
        downloads = vendorDownloads(command, concepts);

    const std::int64_t scalars = scalarCount(command);
    for (const auto& hit : v.hits) {
        if (hit.risk != RiskLevel::high || hit.concept_ == RuleConcept::tooLongToCheck ||
            hit.concept_ == RuleConcept::nestedTooDeep)
            continue;
        Verdict out{.risk = RiskLevel::high,
                    .rule = std::string(toString(hit.concept_)),
                    .why = asciiLower(scriptTitle(hit.concept_))};
        if (v.stagingHost) out.host = v.stagingHost;
        else if (!v.hosts.empty()) out.host = v.hosts.front();
        if (hit.range && hit.range->lowerBound >= 0 && hit.range->lowerBound <= scalars)
            out.at = scalarByte(command, hit.range->lowerBound);
        // Slicing needs both ends inside the command, while the position above needs just the
        // start. No other concept can become vendor eligible.
        if (hit.concept_ == RuleConcept::downloadAndRun && hit.range && hit.range->lowerBound >= 0 &&
            hit.range->upperBound <= scalars)
            out.vendorEligible = isVendorDownload(scalarSlice(command, hit.range->lowerBound, hit.range->upperBound), downloads);
        r.push_back(std::move(out));
    }
    for (const auto& finding : lines) {
        Verdict out{.risk = RiskLevel::high, .rule = finding.facts.concept_.value_or("script"), .why = titleOf(finding)};
        out.vendorEligible = out.rule == "downloadAndRun" && isVendorDownload(finding.detail, downloads);
        r.push_back(std::move(out));
    }
    // The shell does not run comments, so these stay at medium and are marked.
    for (const Finding* finding : commentOnly) {
        r.push_back({.risk = RiskLevel::medium,
                     .rule = finding->facts.concept_.value_or("script"),
                     .why = titleOf(*finding),
                     .commentOnly = true});
    }
    if (v.incompleteReason)
        r.push_back({.risk = RiskLevel::medium, .rule = "unchecked", .why = "could not be fully checked", .unread = true});
    if (!r.empty() && std::all_of(r.begin(), r.end(), [](const Verdict& x) { return x.vendorEligible; }))
        for (auto& x : r) x.risk = RiskLevel::low;
    return r;
}

bool Verdict::operator==(const Verdict& other) const {
    return risk == other.risk && rule == other.rule && why == other.why && host == other.host &&
           vendorEligible == other.vendorEligible && unread == other.unread && commentOnly == other.commentOnly;
}

std::optional<Verdict> Verdict::strongest(const std::vector<Verdict>& verdicts) {
    // Holds pointers into the caller's list, which outlives them; the winner is copied on return.
    // An eligible high verdict is left out when a medium one that is not eligible exists, so the
    // medium one is reported.
    std::vector<const Verdict*> candidates;
    for (const auto& v : verdicts)
        if (!v.vendorEligible) candidates.push_back(&v);
    if (candidates.empty())
        for (const auto& v : verdicts) candidates.push_back(&v);
    if (candidates.empty()) return std::nullopt;
    const Verdict* best = candidates.front();
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const Verdict* c = candidates[i];
        // Risk must be strictly higher to replace the current best; at equal risk the one way to
        // replace it is a read verdict against an unread one.
        if (c->risk > best->risk || (c->risk == best->risk && best->unread && !c->unread)) best = c;
    }
    return *best;
}

}  // namespace tarnu::TriggerRules
