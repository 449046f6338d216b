#pragma once
// The loader rules: regular-expression rules that recognise code hidden from
// review in the files a project runs (downloaded or decoded code handed to a
// code runner, environment variables sent away, code read from blockchain
// transactions, code pushed far to the right, known loader markers, Python
// install and test files that download and run code, build scripts that
// reach the network). Every list and pattern is built once, on first use.
//
// Positions, lengths and windows count UTF-16 code units of the file text;
// anchors are byte substrings of its UTF-8 form.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"
#include "core/base/clock.h"
#include "repo/hidden/anchor_scan.h"
#include "repo/scan/repo_hit.h"
#include "rules/engine/deadline_regex.h"

namespace tarnu::LoaderRules {

// Every anchor the loader rules and checks ask a text about, searched for
// together in one pass on a text's first question.
const AnchorScan& knownAnchors();

// One file's text in both forms the rules need. The two forms are set once,
// at construction. Which known anchors the text holds is found on the first
// `contains`, so a Text answers from one thread at a time.
struct Text {
    std::string utf8;
    icu::UnicodeString utf16;

    explicit Text(std::string text);
    // Whether the UTF-8 form holds `anchor` as a byte substring.
    bool contains(std::string_view anchor) const;
    std::int32_t length() const { return utf16.length(); }
    // Whether every byte is ASCII (then each UTF-16 unit is one byte).
    bool ascii() const { return ascii_; }

private:
    bool ascii_ = false;
    mutable bool scanned_ = false;
    mutable std::vector<std::uint64_t> anchorsFound_{};
};

// The deadline of the rule work on one file. Once `late` is set no further
// search runs with this clock.
struct Clock {
    std::optional<Instant> until{};
    bool late = false;
    const tarnu::Clock* source = &tarnu::Clock::system();

    bool passed() const { return until && source->now() >= *until; }
};

struct Rule {
    std::string id;
    FindingKind kind = FindingKind::repoRemoteLoader;
    RepoHit::Family family = RepoHit::Family::loader;
    RiskLevel risk = RiskLevel::high;
    std::vector<std::string> anchors;
    CompiledRegex pattern;
    CompiledRegex with;  // null when the rule has none
    std::string why;

    // The family of the id: the text before its first "/".
    std::string_view idFamily() const;
};

using RuleList = std::vector<Rule>;

const RuleList& scriptRules();
const RuleList& markerRules();
const RuleList& buildConfigRules();
const RuleList& dependencyFileRules();
const RuleList& pythonInstallRules();
const RuleList& pythonTestRules();
const RuleList& buildScriptRules();

// The words every match of a rule's own pattern starts with, for the rules
// whose patterns ICU would otherwise try at most positions of a text outside
// ASCII (their first letters are the commonest ones); empty for the others.
const std::vector<std::u16string>& startWords(const Rule& rule);

// Every rule of every list, for the lookup by id.
const Rule* ruleWithID(std::string_view id);

const std::vector<std::string>& pythonAnchors();
// The rule families whose matches inside string literals and on lines of
// pattern source do not count.
bool isStringFiltered(std::string_view family);
const icu::RegexPattern& patternSourceMarkers();

// The two views of a line: carriage return and line feed only, or every
// newline scalar (U+000A to U+000D, U+0085, U+2028, U+2029).
enum class Breaks { lineBreaks, newlines };

using MatchFilter = std::function<bool(const RegexMatch&)>;

// The accepted matches of `pattern` in `range`, in text order, at most
// `limit` of them. With a deadline the search reports progress and stops
// once the deadline has passed, setting `late`; a search the engine gives up
// on (its backtracking stack or time limits) also sets `late`, so that an
// abandoned search never reads as "no match".
std::vector<RegexMatch> collectMatches(const icu::RegexPattern& pattern, const Text& text, Utf16Range range,
                                       const MatchFilter& filter, std::size_t limit, Clock& clock);
std::vector<RegexMatch> collectMatches(const icu::RegexPattern& pattern, const Text& text, std::size_t limit,
                                       Clock& clock);
// The same search, for a pattern every match of which starts with one of the
// literal words `starts`: over the whole of a text outside ASCII only the
// places of those words are tried (see enumerateMatchesFast).
std::vector<RegexMatch> collectMatches(const icu::RegexPattern& pattern, const Text& text, Utf16Range range,
                                       const MatchFilter& filter, std::size_t limit, Clock& clock,
                                       const std::vector<std::u16string>& starts);

bool inComment(const RegexMatch& match, const Text& text, Breaks breaks);
bool isCommentText(std::u16string_view text, bool complete);
bool insideStringLiteral(std::u16string_view prefix);
bool skipsMatch(const RegexMatch& match, const Text& text, std::string_view ruleID, Breaks breaks);
bool acceptsWithMatch(const RegexMatch& match, const Text& text);
bool acceptsPatternMatch(const RegexMatch& match, const Text& text, std::string_view ruleID);

// One hit per firing rule, in rule order.
std::vector<RepoHit> apply(const RuleList& rules, const Text& text, const std::string& path, Clock& clock);

// 1 plus the line feeds before `offset`.
std::int64_t lineNumber(const Text& text, std::int32_t offset);
// A hit with only the rule's fields and the file set.
RepoHit hitFor(const Rule& rule, const std::string& path);

}  // namespace tarnu::LoaderRules
