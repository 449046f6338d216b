/*
 * Looks in a script's text for signs that it decodes hidden content and runs it as code. Plain
 * substring checks come first, and the regular expressions run only when those leave a match
 * possible. decodeAndRun finds places that run code, then asks showsDecoding, over the whole text
 * or near each place, whether something is decoded there. showsDecoding uses one direct pattern
 * and a table of probes that parse a call's arguments. One Clock passes by reference through the
 * searches, so time spent in one counts for the next.
 */
#include "repo/hidden/decode_and_run.h"

#include <algorithm>
#include <set>

#include <unicode/uchar.h>

#include "repo/hidden/loader_patterns.h"

namespace tarnu::LoaderRules {
namespace {

using namespace Patterns;

constexpr std::string_view kSource = "repo/hidden/decode_and_run";
// The literal text that the obfuscator's hex names and its endless loop
// cannot match without.
constexpr std::string_view kHexNameAnchor = "_0x";
constexpr std::string_view kEndlessLoopAnchor = "!![]";

// Callers keep the result in a function-local static, so each pattern is compiled once, on first
// use, even with several threads.
CompiledRegex plain(std::string_view pattern, std::uint32_t flags = 0) {
    return compileBuiltinRegex(pattern, flags, kSource);
}

const icu::RegexPattern& fileReadPattern() {
    static const CompiledRegex r = plain(kFileRead);
    return *r;
}
const icu::RegexPattern& assetReferencePattern() {
    static const CompiledRegex r = plain(kAssetReference, UREGEX_CASE_INSENSITIVE);
    return *r;
}
const icu::RegexPattern& charCodeWordPattern() {
    static const CompiledRegex r = plain(kCharCodeWord);
    return *r;
}
const icu::RegexPattern& endlessLoopPattern() {
    static const CompiledRegex r = plain(kEndlessLoop);
    return *r;
}
const icu::RegexPattern& hexNamePattern() {
    static const CompiledRegex r = plain(kHexName);
    return *r;
}

// Borrows the buffer of `text`, so the view must not outlive it. Indexes are UTF-16 units, as in
// the ranges used here.
std::u16string_view view(const Text& text) {
    return std::u16string_view(text.utf16.getBuffer(), static_cast<std::size_t>(text.utf16.length()));
}

bool containsAny(const Text& text, const std::vector<std::string>& anchors) {
    return std::any_of(anchors.begin(), anchors.end(), [&](const std::string& a) { return text.contains(a); });
}

// Kept in lower case, so a name has to go through lowered() before the lookup.
const std::set<std::u16string>& encodingNames() {
    static const std::set<std::u16string> names = {u"base64", u"base64url", u"hex"};
    return names;
}

// Changes ASCII letters only: "Base64" becomes "base64", and any other character stays as it is.
std::u16string lowered(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

std::u16string_view slice(const Text& text, Utf16Range r) {
    return view(text).substr(static_cast<std::size_t>(r.location.value), static_cast<std::size_t>(r.length.value));
}

// A decoder that a pattern alone can't confirm. `pattern` finds the call, `test` judges its parsed
// arguments, and the search is skipped unless the text holds one of `anchors`.
struct Probe {
    const icu::RegexPattern& (*pattern)();
    std::vector<std::string> anchors;
    bool (*test)(const Text&, const CallArguments&);
};

const std::vector<Probe>& probes() {
    static const std::vector<Probe> table = {
        {[]() -> const icu::RegexPattern& {
             static const CompiledRegex r = plain(kBufferFrom);
             return *r;
         },
         {"base64", "hex"},
         [](const Text& text, const CallArguments& call) {
             // The encoding is the second argument. For `(x, 'HEX')` the slice is ` 'HEX'`, which
             // is trimmed, unquoted and lowered to hex, and so accepted.
             if (call.arguments.size() < 2) return false;
             const auto content = quotedContent(slice(text, call.arguments[1]));
             return content && encodingNames().contains(lowered(*content));
         }},
        {[]() -> const icu::RegexPattern& {
             static const CompiledRegex r = plain(kMapCall);
             return *r;
         },
         {"fromCharCode", "fromCodePoint"},
         [](const Text& text, const CallArguments& call) {
             if (call.arguments.empty()) return false;
             const Utf16Range first = call.arguments[0];
             UErrorCode status = U_ZERO_ERROR;
             std::unique_ptr<icu::RegexMatcher> m(charCodeWordPattern().matcher(text.utf16, status));
             if (U_FAILURE(status) || !m) return false;
             // Limits the search to the first argument, so a matching word elsewhere in the file
             // doesn't count.
             m->region(first.location.value, first.end().value, status);
             return U_SUCCESS(status) && m->find(status);
         }},
        {[]() -> const icu::RegexPattern& {
             static const CompiledRegex r = plain(kCharCodeAt);
             return *r;
         },
         {"^"},
         [](const Text& text, const CallArguments& call) {
             const std::u16string_view t = view(text);
             // `close` is the index of the closing parenthesis. In `(i) ^ k` the scan starts just
             // after it, skips one space and stops at the `^`, which passes.
             std::size_t i = static_cast<std::size_t>(call.close) + 1;
             while (i < t.size() && (t[i] == u' ' || t[i] == u'\t' || t[i] == u'\r' || t[i] == u'\n')) ++i;
             return i < t.size() && t[i] == u'^';
         }},
    };
    return table;
}

RepoHit hit(std::string rule, RiskLevel risk, std::string why, const std::string& path, std::int64_t line) {
    return RepoHit{.rule = std::move(rule),
                   .kind = FindingKind::repoHiddenCode,
                   .family = RepoHit::Family::loader,
                   .risk = risk,
                   .file = path,
                   .line = line,
                   .why = std::move(why)};
}

Utf16Range wholeOf(const Text& text) { return Utf16Range{Utf16Units(0), Utf16Units(text.length())}; }

}  // namespace

// These are matched as exact substrings, so the spelling with a space before the parenthesis needs
// its own entry.
const std::vector<std::string>& runnerAnchors() {
    static const std::vector<std::string> a = {"eval(",         "eval (",         "Function(",    "Function (",
                                               "runInThisContext", "runInNewContext", "runInContext", "compileFunction",
                                               "vm.Script",     "_compile("};
    return a;
}

// The word hex is listed with its quotes, so a bare "hex" in the text doesn't open the gate in
// decodeAndRun.
const std::vector<std::string>& decoderAnchors() {
    static const std::vector<std::string> a = {"base64",       "'hex'",         "\"hex\"",      "atob(",
                                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                                               "fromCharCode", "fromCodePoint", "charCodeAt",   ".reverse()"};
    return a;
}

// Substrings again: "readFile" also covers readFileSync.
const std::vector<std::string>& readAnchors() {
    static const std::vector<std::string> a = {"readFile", "readdir", "createReadStream"};
    return a;
}

// Gathers the literals this code asks Text::contains about. Repeats such as "base64", which is
// both a decoder and a probe anchor, are harmless to AnchorScan, which keeps one of each.
const std::vector<std::string>& checkAnchors() {
    static const std::vector<std::string> a = [] {
        std::vector<std::string> all;
        for (const std::vector<std::string>* list : {&runnerAnchors(), &decoderAnchors(), &readAnchors()})
            all.insert(all.end(), list->begin(), list->end());
        for (const Probe& probe : probes()) all.insert(all.end(), probe.anchors.begin(), probe.anchors.end());
        all.insert(all.end(), {std::string(kHexNameAnchor), std::string(kEndlessLoopAnchor)});
        return all;
    }();
    return a;
}

// Handed to collectMatches along with runnerPattern(), so a new alternative in that pattern needs
// its start added here.
const std::vector<std::u16string>& runnerStarts() {
    // Every alternative of the runner pattern starts with one of these.
    static const std::vector<std::u16string> words = {u"eval", u"new", u"Function", u"vm.", u"._compile"};
    return words;
}

const icu::RegexPattern& runnerPattern() {
    static const CompiledRegex r = plain(kRunner);
    return *r;
}

const icu::RegexPattern& decoderPattern() {
    static const CompiledRegex r = plain(kDecoder);
    return *r;
}

// Splits a call's arguments at its top-level commas. `start` is the first unit after the opening
// parenthesis. For `f(a, [b, c])` and start 2, the arguments are units 2 to 2 and 4 to 10, and
// close is 11; the inner comma is at depth 1 and doesn't split. `f()` gives one empty argument,
// not none.
std::optional<CallArguments> callArguments(const Text& text, std::int32_t start) {
    const std::u16string_view t = view(text);
    // Bounds the work per call: one that isn't closed within 4000 units yields nothing.
    const std::int32_t end = std::min<std::int32_t>(start + 4000, text.length());
    CallArguments out;
    std::int32_t depth = 0;
    std::int32_t argumentStart = start;
    char16_t quote = 0;
    for (std::int32_t i = std::max(start, 0); i < end; ++i) {
        const char16_t c = t[static_cast<std::size_t>(i)];
        if (quote != 0) {
            // Tested before the closing quote, so an escaped quote doesn't end the string. An
            // escaped line break is skipped too and never reaches the newline check below.
            if (c == u'\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            } else if (c == u'\n' && quote != u'`') {
                // Only a backtick string may span lines, so here the quote didn't open a complete
                // string and the split can't be relied on.
                return std::nullopt;
            }
            continue;
        }
        switch (c) {
            case u'\'': case u'"': case u'`': quote = c; break;
            // One counter serves all three kinds of bracket; whether the kinds pair up isn't
            // checked.
            case u'(': case u'[': case u'{': ++depth; break;
            case u']': case u'}':
                if (depth == 0) return std::nullopt;
                --depth;
                break;
            case u')':
                if (depth == 0) {
                    out.arguments.push_back(Utf16Range{Utf16Units(argumentStart), Utf16Units(i - argumentStart)});
                    out.close = i;
                    return out;
                }
                --depth;
                break;
            case u',':
                if (depth == 0) {
                    out.arguments.push_back(Utf16Range{Utf16Units(argumentStart), Utf16Units(i - argumentStart)});
                    argumentStart = i + 1;
                }
                break;
            default: break;
        }
    }
    return std::nullopt;
}

// Gives what stands between the outer quotes, with escapes left as written. ` "hex" ` gives hex,
// `''` gives an empty string, and an unquoted name gives nothing.
std::optional<std::u16string> quotedContent(std::u16string_view argument) {
    const auto space = [](char16_t c) { return u_isUWhiteSpace(c) != 0; };
    while (!argument.empty() && space(argument.front())) argument.remove_prefix(1);
    while (!argument.empty() && space(argument.back())) argument.remove_suffix(1);
    if (argument.size() < 2) return std::nullopt;
    const char16_t q = argument.front();
    if ((q != u'\'' && q != u'"' && q != u'`') || argument.back() != q) return std::nullopt;
    return std::u16string(argument.substr(1, argument.size() - 2));
}

// True once the decoder pattern or a probe matches inside `range`. False can also mean that time
// ran out.
bool showsDecoding(const Text& text, Utf16Range range, Clock& clock) {
    if (!collectMatches(decoderPattern(), text, range, nullptr, 1, clock).empty()) return true;
    for (const Probe& probe : probes()) {
        // Asks about the whole text, not just `range`, so passing only means that a search is
        // worthwhile.
        if (!containsAny(text, probe.anchors)) continue;
        const auto calls = collectMatches(probe.pattern(), text, range, nullptr, SIZE_MAX, clock);
        for (const RegexMatch& call : calls) {
            // Recorded on the shared clock, so later probe loops that use it stop at their first
            // call as well.
            if (clock.passed()) clock.late = true;
            if (clock.late) return false;
            // Parsing starts where the match ends, so each probe pattern must end right after the
            // opening parenthesis.
            const auto parsed = callArguments(text, static_cast<std::int32_t>(call.range.end().value));
            if (parsed && probe.test(text, *parsed)) return true;
        }
    }
    return false;
}

// Tries the stronger finding first. L11 needs a runner, a file read, an asset reference and
// decoding anywhere in the text; L11/partial needs only a runner with decoding close by.
std::optional<RepoHit> decodeAndRun(const Text& text, const std::string& path, Clock& clock) {
    if (!containsAny(text, runnerAnchors()) || !containsAny(text, decoderAnchors())) return std::nullopt;
    const Utf16Range whole = wholeOf(text);
    const auto runners = collectMatches(
        runnerPattern(), text, whole, [&](const RegexMatch& m) { return acceptsPatternMatch(m, text, "L11"); }, 20,
        clock, runnerStarts());
    if (runners.empty()) return std::nullopt;
    // The conditions short-circuit, so the search for decoding over the whole text, the broadest
    // step, runs last.
    if (containsAny(text, readAnchors()) && !collectMatches(fileReadPattern(), text, 1, clock).empty() &&
        !collectMatches(assetReferencePattern(), text, 1, clock).empty() && showsDecoding(text, whole, clock)) {
        return hit("L11", RiskLevel::high, "decodes code hidden in the project's own files and runs it", path,
                   lineNumber(text, static_cast<std::int32_t>(runners.front().range.location.value)));
    }
    for (const RegexMatch& runner : runners) {
        // The window reaches 400 units before the runner and 200 past its end, cut to the text. A
        // runner at 1000 to 1005 gives 600 to 1205; one at 100 starts the window at 0.
        const std::int64_t from = std::max<std::int64_t>(0, runner.range.location.value - 400);
        const std::int64_t to = std::min<std::int64_t>(text.length(), runner.range.end().value + 200);
        if (showsDecoding(text, Utf16Range{Utf16Units(from), Utf16Units(to - from)}, clock)) {
            return hit("L11/partial", RiskLevel::medium, "decodes text and runs it as code", path,
                       lineNumber(text, static_cast<std::int32_t>(runner.range.location.value)));
        }
    }
    return std::nullopt;
}

// Gives the line of the first endless loop or, failing that, of the first hex name if more than
// five different ones occur.
std::optional<std::int64_t> obfuscationLine(const Text& text, Clock& clock) {
    if (!text.contains(kHexNameAnchor) && !text.contains(kEndlessLoopAnchor)) return std::nullopt;
    if (const auto loop = collectMatches(endlessLoopPattern(), text, 1, clock); !loop.empty())
        return lineNumber(text, static_cast<std::int32_t>(loop.front().range.location.value));
    const auto names = collectMatches(hexNamePattern(), text, 10000, clock);
    std::set<std::u16string_view> distinct;
    for (const RegexMatch& m : names) {
        // Repeats count once: five names used a hundred times each stay below the limit, and a
        // sixth name passes it. The set holds views into `text`, not copies.
        distinct.insert(slice(text, m.range));
        if (distinct.size() > 5) return lineNumber(text, static_cast<std::int32_t>(names.front().range.location.value));
    }
    return std::nullopt;
}

RepoHit obfuscationHit(const std::string& path, std::int64_t line) {
    return hit("L8", RiskLevel::medium, "contains obfuscated code", path, line);
}

}  // namespace tarnu::LoaderRules
