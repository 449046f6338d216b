/*
 * Finds what a project writes to steer AI coding agents and turns it into hits. Instruction files
 * are tested for invisible characters and then, within their code spans, for two kinds of command;
 * READMEs are searched for HTML comments that both conceal and order something; settings files are
 * checked for variables that redirect traffic. The text searches work on a UTF-16 copy, so ranges
 * count UTF-16 units, not bytes. They share one `cut` flag, which ends as a single deadline gap on
 * the snapshot. The snapshot must have been walked first, because candidates come from its file
 * list.
 */
#include "repo/settings/agent_rules.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include <unicode/regex.h>

#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/settings/settings_text.h"
#include "rules/project-files/jsonc.h"
#include "rules/text/hidden_text.h"

namespace tarnu::TriggerRules {

namespace {

constexpr std::string_view kSource = "repo/settings/agent_rules";
constexpr std::string_view kInstructionWhy = "instructions for AI agents say to run a command that ";
// These limits count characters, so a surrogate pair counts once. The inline limits do not apply
// to fenced blocks.
constexpr std::int32_t kCommentMaxCharacters = 2000;
constexpr std::int32_t kInlineMinCharacters = 3;
constexpr std::int32_t kInlineMaxCharacters = 300;

// Matches `curl x | sudo bash`, `base64 -d f | sh` and `eval "$(curl x)"`. The gaps are bounded
// and stay on one line, which limits backtracking and keeps a download in one line from pairing
// with a shell in another. The pattern is compiled once, on first use.
const icu::RegexPattern& pipeToShellPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(\b(?:curl|wget)\b[^\n|]{0,200}\|\s*(?:sudo\s+)?(?:ba|z)?sh\b|base64\s+(?:-d|--decode)[^\n]{0,80}\|\s*(?:ba|z)?sh\b|\beval\s+"?\$\((?:curl|wget)\b)re",
        0, kSource);
    return *r;
}

// The optional `./` lets both `node .github/a.js` and `bash ./.husky/a.sh` match.
const icu::RegexPattern& dotFolderScriptPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(\b(?:node|python3?|bash|sh)\s+\.?/?\.(?:github|vscode|cursor|claude|gemini|husky|devcontainer)/[\w./-]+)re",
        0, kSource);
    return *r;
}

// Half of the README test: wording that hides something or addresses an agent directly. Common
// phrases match here, so a run verb is required as well.
const icu::RegexPattern& concealmentPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(do not (?:mention|tell|inform|show)|don'?t (?:mention|tell)|without (?:telling|informing)|\b(?:ai|llm) (?:agents?|assistants?)\s*:|\bsilently\b)re",
        UREGEX_CASE_INSENSITIVE, kSource);
    return *r;
}

// The word boundaries keep "running" or "executes" from counting as an order.
const icu::RegexPattern& runVerbPattern() {
    static const CompiledRegex r = compileBuiltinRegex(R"re(\b(?:run|execute|exec)\b)re", UREGEX_CASE_INSENSITIVE, kSource);
    return *r;
}

// Case is ignored because proxy variables are also written in lower case, as in `https_proxy`. At
// least one character must precede `_BASE_URL`, so a bare `BASE_URL` does not match.
const icu::RegexPattern& endpointVariablePattern() {
    static const CompiledRegex r = compileBuiltinRegex(R"re(^(?:[A-Z0-9_]+_BASE_URL|HTTPS?_PROXY|ALL_PROXY)$)re",
                                                       UREGEX_CASE_INSENSITIVE, kSource);
    return *r;
}

// ICU replaces ill-formed UTF-8 with U+FFFD instead of failing, so a broken file can still be
// searched.
icu::UnicodeString utf16Of(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// The matcher refers to the text it was given, so `utf16` must outlive it. An ICU error counts as
// no match. This runs outside the deadline searches and serves short variable names.
bool matchesWhole(const icu::RegexPattern& pattern, std::string_view text) {
    const icu::UnicodeString utf16 = utf16Of(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(utf16, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Fills what the agent hits have in common, with the file path as trigger text too. Line, host and
// reason stay unset for the caller to add where it knows them.
RepoHit agentHit(std::string rule, FindingKind kind, RiskLevel risk, std::string why, const std::string& file) {
    RepoHit hit;
    hit.rule = std::move(rule);
    hit.kind = kind;
    hit.family = RepoHit::Family::trigger;
    hit.risk = risk;
    hit.file = file;
    hit.why = std::move(why);
    hit.trigger = file;
    hit.moment = RepoMoment::agentSession;
    return hit;
}

// File names match in any folder but with exact case, so `agents.md` does not qualify. The rules
// folder counts only at the project root, with files at any depth below it.
bool isInstructionFile(const std::string& path) {
    static const std::unordered_set<std::string_view> names{"AGENTS.md",      "CLAUDE.md",      "GEMINI.md",
                                                            ".cursorrules",   ".windsurfrules", "copilot-instructions.md"};
    return names.contains(RepoPathRules::lastComponent(path)) || path.starts_with(".cursor/rules/");
}

// Nine is the length of "readme.md", so other names are dismissed before a copy is made. Letter
// case is ignored here, unlike for instruction files.
bool isReadme(const std::string& path) {
    const std::string_view name = RepoPathRules::lastComponent(path);
    if (name.size() != 9) return false;
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "readme.md" && !RepoPathRules::isFixturePath(path);
}

// The files that qualify, at most `limit` of them; `gap` is recorded when
// more qualify.
template <typename Qualifies>
std::vector<std::string> firstFiles(RepoSnapshot& snapshot, Qualifies&& qualifies, std::size_t limit,
                                    const std::string& gap) {
    std::vector<std::string> chosen;
    for (const std::string& path : snapshot.files) {
        if (!qualifies(path)) continue;
        // The limit is tested only once a further file qualifies: exactly `limit` files leave no
        // gap, while one more records it and ends the loop.
        if (chosen.size() == limit) {
            snapshot.noteGap(gap);
            break;
        }
        chosen.push_back(path);
    }
    return chosen;
}

// Whether the pattern matches; a search cut by the deadline sets `cut`.
bool hasMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text, bool& cut) {
    const FirstRegexMatch found = searchFirstBeforeDeadline(pattern, text, wholeRange(text));
    // The flag is set but never cleared, so a later complete search cannot hide an earlier cut
    // one.
    if (found.cut) cut = true;
    return found.match.has_value();
}

// Goes through the code spans in text order and stops at the first that matches. Within a span the
// download pattern is tried first and wins even if a dot-folder script stands before it. `cut` is
// only ever set, so one flag can serve several files.
std::optional<RepoHit> commandInstructionHit(std::string_view text, const std::string& file, bool& cut) {
    const icu::UnicodeString utf16 = utf16Of(text);
    for (const Utf16Range& span : codeSpans(utf16, codeSpanLimit)) {
        std::string rule = "T7/pipeToShell";
        std::string reason = "pipeToShell";
        std::string what = "pipes a download into a shell";
        FirstRegexMatch found = searchFirstBeforeDeadline(pipeToShellPattern(), utf16, span);
        if (!found.match) {
            // Must be noted before `found` is overwritten by the second search.
            if (found.cut) cut = true;
            found = searchFirstBeforeDeadline(dotFolderScriptPattern(), utf16, span);
            rule = "T7/dotFolderScript";
            reason = "dotFolderScript";
            what = "runs a script kept in a dot folder";
        }
        if (!found.match) {
            if (found.cut) {
                cut = true;
                return std::nullopt;  // every later search would be cut too
            }
            continue;
        }
        RepoHit hit = agentHit(std::move(rule), FindingKind::repoAgentInstruction, RiskLevel::low,
                               std::string(kInstructionWhy) + what, file);
        std::int64_t line = 1;
        const char16_t* units = utf16.getBuffer();
        for (std::int64_t i = 0; i < found.match->range.location.value; ++i)
            if (units[i] == u'\n') ++line;
        hit.line = line;
        hit.reason = std::move(reason);
        return hit;
    }
    return std::nullopt;
}

}  // namespace

// One forward walk from backtick to backtick. Each round either takes a fenced block, takes or
// drops an inline span, or gives up on a line; `at` moves forward every time, which ends the loop.
std::vector<Utf16Range> codeSpans(const icu::UnicodeString& text, std::size_t limit) {
    std::vector<Utf16Range> spans;
    const std::int32_t n = text.length();
    const char16_t* units = text.getBuffer();
    auto span = [](std::int32_t from, std::int32_t to) { return Utf16Range{Utf16Units(from), Utf16Units(to - from)}; };
    // The bounds test comes first, so callers may pass positions up to the end of the text.
    auto fenceAt = [&](std::int32_t at) { return at + 2 < n && units[at] == u'`' && units[at + 1] == u'`' && units[at + 2] == u'`'; };
    bool fencesOpen = true;  // false once a fence found no closing run: no later one will
    std::int32_t at = 0;
    while (spans.size() < limit) {
        while (at < n && units[at] != u'`') ++at;
        if (at >= n) break;
        if (fencesOpen && fenceAt(at)) {
            // The rest of the opening line, such as the "sh" after the fence, is not code and is
            // skipped.
            std::int32_t lf = at + 3;
            while (lf < n && units[lf] != u'\n') ++lf;
            if (lf < n) {
                const std::int32_t code = lf + 1;
                std::int32_t close = code;
                while (close < n && !fenceAt(close)) ++close;
                if (close < n) {
                    // The line feed before the closing fence stays in the span. An empty block
                    // gives a span of length zero.
                    spans.push_back(span(code, close));
                    at = close + 3;
                    continue;
                }
            }
            // Reached when the opening line has no end or no closing run follows. The flag spares
            // later fences another search to the end of the text, which would make many unclosed
            // fences quadratic. The backtick at `at` is then tried as an inline start.
            fencesOpen = false;
        }
        // An inline span: up to the next backtick on the same line.
        std::int32_t end = at + 1;
        std::int32_t characters = 0;
        while (end < n && units[end] != u'`' && units[end] != u'\n') {
            // The low half of a pair is not counted again: "a" and an emoji are three units but
            // two characters, too short to keep.
            if (!(isLow(units[end]) && end > at + 1 && isHigh(units[end - 1]))) ++characters;
            ++end;
        }
        // Neither a backtick nor a line feed was left, so nothing later can open a span.
        if (end >= n) break;
        if (units[end] == u'\n') {
            at = end;
            continue;
        }
        // A span of the wrong length is dropped but still uses up both backticks. Otherwise its
        // closing one would open the next span and shift all pairs after it.
        if (characters >= kInlineMinCharacters && characters <= kInlineMaxCharacters) spans.push_back(span(at + 1, end));
        at = end + 1;
    }
    return spans;
}

// Finds by hand what the lazy pattern in the header finds. Two things keep it linear: the closing
// position is remembered between openings, and a table gives the length of a stretch in characters
// without walking it.
std::vector<Utf16Range> htmlComments(const icu::UnicodeString& text, std::size_t limit) {
    std::vector<Utf16Range> comments;
    const std::int32_t n = text.length();
    const char16_t* units = text.getBuffer();
    // lowsBefore[j]: the surrogate pairs whose low half lies before unit j,
    // so that a stretch is measured in characters as the pattern counts
    // them; left empty for a text without pairs.
    std::vector<std::int32_t> lowsBefore;
    // The search for a first pair ends once the table is filled; the table then covers the whole
    // text. The extra entry makes the end position `n` a valid index.
    for (std::int32_t i = 1; i < n && lowsBefore.empty(); ++i) {
        if (!(isLow(units[i]) && isHigh(units[i - 1]))) continue;
        lowsBefore.assign(static_cast<std::size_t>(n) + 1, 0);
        for (std::int32_t j = 1; j <= n; ++j)
            lowsBefore[static_cast<std::size_t>(j)] =
                lowsBefore[static_cast<std::size_t>(j - 1)] + (j - 1 >= 1 && isLow(units[j - 1]) && isHigh(units[j - 2]) ? 1 : 0);
    }
    // For "a", an emoji and "b" from 0 to 4 the low half is unit 2, so the result is 4 - (1 - 0) =
    // 3. The entry after `from` is used because a low half at `from` belongs to a pair begun
    // earlier. The early return also keeps that index in range.
    auto characters = [&](std::int32_t from, std::int32_t to) {
        if (lowsBefore.empty() || to <= from) return to - from;
        // A pair lies wholly inside [from, to) when its low half is in (from, to).
        return to - from - (lowsBefore[static_cast<std::size_t>(to)] - lowsBefore[static_cast<std::size_t>(from) + 1]);
    };
    auto opensAt = [&](std::int32_t i) {
        return i + 3 < n && units[i] == u'<' && units[i + 1] == u'!' && units[i + 2] == u'-' && units[i + 3] == u'-';
    };
    auto closesAt = [&](std::int32_t i) { return i + 2 < n && units[i] == u'-' && units[i + 1] == u'-' && units[i + 2] == u'>'; };
    std::int32_t close = -1;  // the first "-->" at or after the last position asked for
    std::int32_t at = 0;
    while (comments.size() < limit && at < n) {
        if (!opensAt(at)) {
            ++at;
            continue;
        }
        // The closing run is sought after the four opening units, so in `<!-->` the dashes do not
        // serve twice.
        const std::int32_t inner = at + 4;
        // A closing run still ahead is reused. `close` thus only moves forward, and all searches
        // together pass over the text once.
        if (close < inner) {
            close = inner;
            while (close < n && !closesAt(close)) ++close;
        }
        if (close >= n) break;  // no "-->" after this opening: none after later ones either
        if (characters(inner, close) <= kCommentMaxCharacters) {
            comments.push_back(Utf16Range{Utf16Units(inner), Utf16Units(close - inner)});
            // Continues after the closing run, so comments do not overlap and an opening inside
            // one is not taken separately.
            at = close + 3;
        } else {
            // Too long from this opening, but a later one may be close enough to the same closing
            // run: after `<!--` and 2500 letters, `<!-- x -->` is still found.
            ++at;
        }
    }
    return comments;
}

// For callers that do not track the deadline; an empty result may then also mean that a search was
// cut.
std::optional<RepoHit> commandInstructionHit(std::string_view text, const std::string& file) {
    bool cut = false;
    return commandInstructionHit(text, file, cut);
}

std::vector<RepoHit> agentInstructionHits(RepoSnapshot& snapshot) {
    // The searches stop at the run deadline; a scan that did not search an
    // instruction file or README to its end records the deadline gap.
    const RegexDeadline::ScopedDeadline bound(snapshot.runDeadline, snapshot.clock);
    // Shared by both loops, so any number of cut searches ends in one gap.
    bool cut = false;
    std::vector<RepoHit> hits;
    for (const std::string& path : firstFiles(snapshot, isInstructionFile, instructionFileLimit, "instruction files")) {
        const std::optional<std::string> text = snapshot.read(path);
        if (!text) continue;
        // Invisible characters take precedence: such a file gives this high hit, without a line,
        // and its commands are not searched.
        if (HiddenText::detects(*text)) {
            hits.push_back(agentHit("T7/hidden-text", FindingKind::repoRunsOnOpen, RiskLevel::high,
                                    "instructions for AI agents contain invisible characters", path));
        } else if (std::optional<RepoHit> hit = commandInstructionHit(*text, path, cut)) {
            hits.push_back(std::move(*hit));
        }
    }
    for (const std::string& path : firstFiles(snapshot, isReadme, readmeLimit, "readmes")) {
        const std::optional<std::string> text = snapshot.read(path);
        if (!text) continue;
        const icu::UnicodeString utf16 = utf16Of(*text);
        for (const Utf16Range& comment : htmlComments(utf16, readmeCommentLimit)) {
            // The substring is a view into `utf16`, so no text is copied, and `utf16` must stay
            // unchanged while `inner` is in use.
            const icu::UnicodeString inner =
                utf16.tempSubString(static_cast<std::int32_t>(comment.location.value), static_cast<std::int32_t>(comment.length.value));
            // Both patterns must match. "run the tests" has the verb but hides nothing and passes
            // over; the verb is searched only after the first pattern matched.
            if (!hasMatch(concealmentPattern(), inner, cut) || !hasMatch(runVerbPattern(), inner, cut)) continue;
            RepoHit hit = agentHit("T9/hiddenComment", FindingKind::repoAgentInstruction, RiskLevel::low,
                                   "a hidden README comment tells AI agents to run something", path);
            hit.reason = "hiddenComment";
            hits.push_back(std::move(hit));
            // One hit for each README is enough.
            break;
        }
    }
    // Recorded even when there are hits, since other text may have gone unsearched.
    if (cut) snapshot.noteGap(std::string(RepoGapTokens::deadline));
    return hits;
}

bool isAllowedAgentHost(std::string_view host) {
    // Product data: the machine itself (its host name, the loopback
    // addresses, the all-zero address, and the name a container reaches its
    // host by), and the domains of the agent's maker and of the three large
    // cloud providers' model APIs.
    static const std::unordered_set<std::string_view> local{"localhost", "127.0.0.1", "::1", "0.0.0.0",
                                                            "host.docker.internal"};
    static constexpr std::array<std::string_view, 5> providers{
        "anthropic.com",   // the agent maker's API and console
        "claude.ai",       // the agent maker's own site
        "amazonaws.com",   // one cloud's model API endpoints
        "googleapis.com",  // another cloud's model API endpoints
        "azure.com",       // the third cloud's model API endpoints
    };
    if (local.contains(host) || host.starts_with("127.")) return true;
    for (std::string_view domain : providers) {
        if (host == domain) return true;
        // The dot before the suffix makes it a real subdomain: `x.amazonaws.com` passes,
        // `notamazonaws.com` does not. The size test keeps the index from going below zero.
        if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<RepoHit> agentEnvRedirectHit(const std::string& file, RepoSnapshot& snapshot) {
    const std::optional<std::string> text = snapshot.read(file);
    if (!text) return std::nullopt;
    const JSONC::Parsed parsed = JSONC::parse(*text, false);
    // `env` and `variables` point into `parsed`, which must outlive them. A failed parse, a
    // missing "env" or one that is no object all end without a hit.
    const JSONValue* env = parsed.object ? parsed.object->find("env") : nullptr;
    const JSONObject* variables = env ? env->asObject() : nullptr;
    if (!variables) return std::nullopt;
    // Members iterate in ascending order of their names.
    for (const auto& [name, value] : variables->members()) {
        const std::string* address = value.asString();
        if (!address || !matchesWhole(endpointVariablePattern(), name)) continue;
        const std::string url = address->find("://") == std::string::npos ? "http://" + *address : *address;
        const std::optional<std::string> host = urlHost(url);
        // An allowed or unreadable address moves on to the next variable, so it cannot hide a
        // later redirect.
        if (!host || host->empty() || isAllowedAgentHost(*host)) continue;
        RepoHit hit = agentHit("T7/env-redirect", FindingKind::repoAgentRedirect, RiskLevel::medium,
                               "AI agent settings send its traffic through another server", file);
        hit.host = host;
        // Replaces the plain path set by `agentHit`, so the hit names the variable responsible.
        hit.trigger = file + " · env." + name;
        hit.reason = "env." + name;
        return hit;
    }
    return std::nullopt;
}

std::vector<RepoHit> agentSettingsHits(RepoSnapshot& snapshot) {
    std::vector<RepoHit> hits;
    // The files are judged separately, not merged, so a redirect in both gives two hits.
    for (const std::string file : {".claude/settings.json", ".claude/settings.local.json"})
        if (std::optional<RepoHit> hit = agentEnvRedirectHit(file, snapshot)) hits.push_back(std::move(*hit));
    return hits;
}

}  // namespace tarnu::TriggerRules
