/*
 * Turns a repository hit into what the user is shown: a reason, a redacted snippet of the line and
 * up to five lines of code around it. The evidence is made first from the hit alone, then
 * completed from the file's text, where the context and the snippet are built separately and
 * dropped together if a secret test fires. Refusals come in two kinds: a plain one returns
 * nothing, while one for secrets also sets the withheld flag. Columns count UTF-16 units from 1,
 * while the text is UTF-8, so much of the work is mapping positions through cutting, tab expansion
 * and redaction.
 */
#include "repo/hidden/finding_evidence_builder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/regex.h>

#include "core/base/ascii_case.h"
#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"
#include "repo/hidden/hidden_files.h"
#include "repo/hidden/loader_rules.h"
#include "rules/engine/deadline_regex.h"
#include "rules/text/redaction.h"

namespace tarnu::RepoFindingEvidenceBuilder {
namespace {

constexpr std::string_view kSource = "repo/hidden/finding_evidence_builder";
// Used to size the redaction budget as units times 10 plus 1, room for a mask in place of each
// unit: a line of 80 units gets 801.
constexpr std::int64_t kMaskUnits = 10;  // UTF-16 length of the redaction mask

// Built once on first use and shared by all callers here; the callback it is given returns an
// empty set for any input.
const Redaction& redactor() {
    static const Redaction r([](const std::vector<std::string>&) { return std::set<std::int64_t>{}; });
    return r;
}

// Callers pick a pattern by position: looksSecret runs 0 to 3 and kURLUserInfo is 4, so a new
// secret pattern must go before the last one and both numbers must move with it. The number
// pattern needs eight numbers each followed by a comma, so a plain list matches from nine numbers
// on. The word pattern needs eleven lowercase words each followed by a separator, so a phrase of
// twelve matches even when it ends the line.
const icu::RegexPattern& pattern(int which) {
    static const std::array<CompiledRegex, 5> patterns = {
        compileBuiltinRegex(R"re(token|secret|pass|pwd|auth|credential|key|bearer|cookie|mnemonic|seed|phrase|\bpin\b|jwt|wallet)re",
                            UREGEX_CASE_INSENSITIVE, kSource),
        compileBuiltinRegex(R"re((\d{1,3}\s*,\s*){8,})re", 0, kSource),
        compileBuiltinRegex(R"re((\b[a-z]{3,8}\b[\s,"']+){11,})re", 0, kSource),
        compileBuiltinRegex(R"re(\\(u[0-9A-Fa-f{]|U[0-9A-Fa-f]{8}|x[0-9A-Fa-f]{2}|[0-7]{3})|&#[xX]?[0-9A-Fa-f]+;)re", 0,
                            kSource),
        compileBuiltinRegex(R"re([a-z][a-z0-9+.-]{1,15}://[^/]*@)re", UREGEX_CASE_INSENSITIVE, kSource),
    };
    return *patterns[static_cast<std::size_t>(which)];
}
constexpr int kURLUserInfo = 4;

bool matches(const icu::RegexPattern& p, std::string_view text) {
    // The matcher refers to this string without copying it, so the string must stay alive until
    // find has returned.
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(p.matcher(u, status));
    return U_SUCCESS(status) && m && m->find(status);
}

// Just the slash and the colon, the two characters that "://" is made of, in the escaped forms
// found in string literals.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kEscapedSeparators = {{
    {"\\/", "/"}, {"\\u002f", "/"}, {"\\u002F", "/"}, {"\\x2f", "/"}, {"\\x2F", "/"},
    {"\\u003a", ":"}, {"\\u003A", ":"}, {"\\x3a", ":"}, {"\\x3A", ":"},
}};

std::string unescapedSeparators(std::string_view line) {
    std::string out(line);
    for (const auto& [escaped, plain] : kEscapedSeparators) {
        for (std::size_t at = out.find(escaped); at != std::string::npos; at = out.find(escaped, at + plain.size()))
            out.replace(at, escaped.size(), plain);
    }
    return out;
}

// The views point into the given text, which must outlive them. Only '\n' splits, so the '\r' of a
// Windows line ending stays on its line. The result has at least one entry: "a\n" gives "a" and an
// empty line, and an empty text gives one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
}

// The unit of columns and offsets in this code: a scalar above U+FFFF counts as 2, whatever its
// length in bytes.
std::int64_t units(std::string_view s) { return unicode::utf16Length(s).value; }

// The first and last `n` scalars of a line, as UTF-8.
std::string firstScalars(std::string_view s, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && at < s.size(); ++i) at += unicode::decodeAt(s, at).length;
    return std::string(s.substr(0, at));
}
std::string lastScalars(std::string_view s, std::size_t n) {
    const std::u32string all = unicode::scalars(s);
    // A line of n scalars or fewer comes back whole, so the two ends of a short line overlap.
    const std::size_t from = all.size() > n ? all.size() - n : 0;
    return unicode::utf8(std::u32string_view(all).substr(from));
}

// kindReason reads these by fixed index, so reordering them or inserting one in the middle changes
// the sentence shown for other kinds.
const std::array<std::string_view, 12>& kindReasons() {
    static const std::array<std::string_view, 12> reasons = {
        "runs a command when the project opens",
        "runs a suspicious command when installed or started",
        "downloads or decodes code for execution",
        "contains code hidden from ordinary review",
        "runs project code during git commands",
        "depends on a package on the reviewed malicious-package list",
        "is itself a package on the reviewed malicious-package list",
        "uses a package version reported as malicious",
        "installs code from outside the package registry",
        "redirects an AI agent's traffic to another server",
        "instructs an AI agent to run a command",
        "runs code the scan could not fully read",
    };
    return reasons;
}

// Gives nullopt for a kind without a sentence, and evidence() then produces nothing for the hit
// unless its rule supplied a reason.
std::optional<std::string> kindReason(const RepoHit& hit) {
    const auto& r = kindReasons();
    switch (hit.kind) {
        case FindingKind::repoRunsOnOpen: return std::string(r[0]);
        case FindingKind::repoInstallScript: return std::string(r[1]);
        case FindingKind::repoRemoteLoader: return std::string(r[2]);
        case FindingKind::repoHiddenCode: return std::string(r[3]);
        case FindingKind::repoGitHook: return std::string(r[4]);
        case FindingKind::repoMaliciousDependency: return std::string(r[5]);
        case FindingKind::repoMaliciousPackage:
            // The project's own private package that only shares a name.
            if (hit.reason == "private") return std::string(RepoFindingEvidence::sharedNameReason);
            return std::string(r[6]);
        case FindingKind::repoCompromisedVersion:
            // Softer wording for when the hit does not confirm that the version in use is one of
            // the reported ones.
            if (hit.versionUnconfirmed) return std::string("uses a package with some releases reported as malicious");
            return std::string(r[7]);
        case FindingKind::repoUntrustedSource: return std::string(r[8]);
        case FindingKind::repoAgentRedirect: return std::string(r[9]);
        case FindingKind::repoAgentInstruction: return std::string(r[10]);
        case FindingKind::repoUncheckedRunPath: return std::string(r[11]);
        default: return std::nullopt;
    }
}

// Looks the id up list by list and takes the first match, so an id present in two lists gets the
// sentence of the earlier one.
std::optional<std::string> loaderReason(std::string_view rule) {
    using namespace LoaderRules;
    for (const RuleList* list : {&scriptRules(), &buildConfigRules(), &markerRules(), &pythonInstallRules(),
                                 &pythonTestRules(), &buildScriptRules()})
        for (const Rule& r : *list)
            if (r.id == rule) return r.why;
    return std::nullopt;
}

// Asked by build about the lines around the target, not about the target itself.
bool matchesWebAddress(std::string_view line) {
    LoaderRules::Clock unbounded;
    return !LoaderRules::collectMatches(LoaderRules::webAddressPattern(), LoaderRules::Text(std::string(line)), 1,
                                        unbounded)
                .empty();
}

// The iterator keeps a reference to the text, which must outlive it unchanged. The root locale
// makes the boundaries independent of the user's language settings. On failure the result is null
// and clip leaves its edges where they are.
std::unique_ptr<icu::BreakIterator> characterBreaks(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return nullptr;
    it->setText(text);
    return it;
}

// Grapheme offsets (UTF-16) of a text: 0, each boundary, the length.
std::vector<std::int64_t> boundaries(std::string_view text) {
    std::vector<std::int64_t> out;
    std::int64_t at = 0;
    out.push_back(0);
    // With an "a" followed by an emoji of two units the result is 0, 1, 3: the index of an entry
    // is the number of characters before it, and the size less one is the character count.
    for (const std::string_view c : unicode::characters(text)) {
        at += units(c);
        out.push_back(at);
    }
    return out;
}

std::string utf16Slice(const icu::UnicodeString& u, std::int64_t from, std::int64_t to) {
    std::string out;
    u.tempSubStringBetween(static_cast<int32_t>(from), static_cast<int32_t>(to)).toUTF8String(out);
    return out;
}

}  // namespace

bool looksSecret(std::string_view line) {
    // Stops before the user-information pattern, which hasURLUserInfo tests on its own because it
    // must also read escaped addresses.
    for (int i = 0; i < 4; ++i)
        if (matches(pattern(i), line)) return true;
    return false;
}

std::optional<RepoFindingEvidence> evidence(const RepoHit& hit) {
    // The most specific sentence wins: that of the rule, then the one for long lines, then the
    // general one for the kind of finding.
    std::optional<std::string> reason = loaderReason(hit.rule);
    if (!reason && hit.rule == RepoFindingEvidence::longLineRule) reason = std::string(RepoFindingEvidence::longLineReason);
    if (!reason) reason = kindReason(hit);
    if (!reason) return std::nullopt;
    RepoFindingEvidence e;
    e.ruleID = hit.rule;
    e.reason = *reason;
    // Lines and columns count from 1, so smaller values are dropped, and a column is kept only
    // together with a valid line.
    if (hit.line && *hit.line >= 1) {
        e.line = hit.line;
        if (hit.column && *hit.column >= 1) e.column = hit.column;
    }
    e.rulesVersion = rulesVersion;
    e.release = hit.release;
    return e;
}

namespace {

// How far either side of the shown part of a line the redaction reads: far
// more than the at most 280 characters shown, so that every secret the
// redaction would find near them is found, while a line of megabytes costs
// no more than a line of this size.
constexpr std::size_t kRedactionReach = 16'384;

// The scalar boundary at or before byte `at` of a UTF-8 text.
std::size_t scalarStart(std::string_view s, std::size_t at) {
    // Limiting the position first keeps the loop from reading past the end. Bytes of the form
    // 10xxxxxx continue a scalar, so a cut at the second byte of a three-byte character moves back
    // by one.
    at = std::min(at, s.size());
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

// Without a column the snippet is the start of the redacted line; with one it is a window of up to
// 200 characters around the column. A line number or column outside the text gives nullopt, not a
// fallback to the line's start.
std::optional<std::string> snippet(std::string_view text, std::int64_t n, std::optional<std::int64_t> column) {
    const auto lines = splitLines(text);
    if (n < 1 || n > static_cast<std::int64_t>(lines.size())) return std::nullopt;
    std::string_view line = lines[static_cast<std::size_t>(n - 1)];
    if (line.empty()) return std::nullopt;
    const std::int64_t whole = units(line);
    if (column && (*column < 1 || *column > whole)) return std::nullopt;
    // Only the part of a long line around what is shown is redacted.
    if (line.size() > 2 * kRedactionReach) {
        std::size_t around = 0;
        if (column) {
            std::int64_t seen = 0;
            // Walks from the start of the line to turn the column, in UTF-16 units, into a byte
            // offset.
            while (around < line.size() && seen < *column - 1) {
                const auto d = unicode::decodeAt(line, around);
                seen += d.scalar > 0xFFFF ? 2 : 1;
                around += d.length;
            }
        }
        // With the column at byte 40000 of a long line, bytes 23616 to 56384 are kept. Without a
        // column the kept part is the first 16384 bytes.
        const std::size_t from = around > kRedactionReach ? scalarStart(line, around - kRedactionReach) : 0;
        const std::size_t to = scalarStart(line, around + kRedactionReach);
        // Makes the column count from the new start, and must come before the line is cut because
        // `from` is an offset into the uncut line. In ASCII text column 40001 with 23616 bytes
        // removed becomes 16385.
        if (column) column = *column - units(line.substr(0, from));
        line = line.substr(from, to - from);
    }
    const std::int64_t length = units(line);
    const std::int64_t budget = length * kMaskUnits + 1;
    if (!column) {
        const std::string redacted = redactor().text(line, budget);
        // Shortening comes after redaction; the other way round, a secret could be cut in half
        // before the redaction sees it and no longer be recognised.
        std::string out(redacted.substr(0, unicode::prefixBytes(redacted, Characters(RepoFindingEvidence::maxSnippetLength))));
        if (out.empty()) return std::nullopt;
        return out;
    }
    const std::int64_t offset = *column - 1;
    if (offset < 0 || offset >= length) return std::nullopt;
    // Masking changes lengths, so the redaction is asked to carry the column's offset along;
    // without a mapped offset there is nothing to centre on and no snippet.
    const Redaction::TrackedText tracked = redactor().text(line, budget, Utf16Units(offset));
    if (!tracked.utf16Offset) return std::nullopt;
    const std::vector<std::int64_t> marks = boundaries(tracked.text);
    // The offset must fall on the start of a character. One inside a cluster, such as on a
    // combining accent, finds no mark and gives no snippet.
    const auto found = std::find(marks.begin(), marks.end(), tracked.utf16Offset->value);
    if (found == marks.end()) return std::nullopt;
    const std::int64_t p = found - marks.begin();
    const std::int64_t k = static_cast<std::int64_t>(marks.size()) - 1;
    // Starts 80 characters before the column, but early enough to fill 200 where the line allows.
    // With 500 characters, a column at 300 shows 220 to 420 and one at 480 shows 300 to 500; a
    // line of 150 is shown whole.
    const std::int64_t start = std::min(std::max<std::int64_t>(0, p - 80), std::max<std::int64_t>(0, k - 200));
    const std::int64_t end = std::min(start + 200, k);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(tracked.text);
    std::string out = utf16Slice(u, marks[static_cast<std::size_t>(start)], marks[static_cast<std::size_t>(end)]);
    if (out.empty()) return std::nullopt;
    return out;
}

// The name is compared whole and without regard to case, so "credentials" matches and
// "credentials.json" does not. The text test is broad: the words "private key" anywhere, even in a
// code comment, mark the whole file as secret.
bool isSecretFile(std::string_view file, std::string_view text) {
    static const std::array<std::string_view, 8> names = {".npmrc",   ".yarnrc", ".yarnrc.yml", ".pypirc",
                                                          ".netrc",   "pip.conf", "credentials", ".git-credentials"};
    const std::size_t slash = file.rfind('/');
    const std::string last = asciiLower(slash == std::string_view::npos ? file : file.substr(slash + 1));
    if (std::find(names.begin(), names.end(), last) != names.end()) return true;
    if (asciiLower(text).find("private key") != std::string::npos) return true;
    return text.find("Private-Lines:") != std::string_view::npos;
}

// Finds characters that other programs may take for line ends but splitLines does not: vertical
// tab, form feed, a lone '\r', U+0085, U+2028 and U+2029. With one of them present, line numbers
// could mean different lines to different readers. A '\r' right before '\n' is accepted.
bool hasOddLineBreaks(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x0B || c == 0x0C) return true;
        if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return true;
        // C2 85 is U+0085 in UTF-8; below, E2 80 A8 and E2 80 A9 are U+2028 and U+2029.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return true;
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return true;
    }
    return false;
}

bool hasURLUserInfo(std::string_view line) {
    if (matches(pattern(kURLUserInfo), line)) return true;
    // Without a backslash there is nothing to unescape, so most lines are spared the copy and a
    // second search.
    if (line.find('\\') == std::string_view::npos) return false;
    const std::string plain = unescapedSeparators(line);
    return plain != line && matches(pattern(kURLUserInfo), plain);
}

// Builds the line as displayed, with tabs as four spaces and unsafe scalars left out, then redacts
// it and says where the column ended up. Gives nullopt if the column is not the start of a scalar
// in the line, or if the redaction returns no offset for it.
std::optional<ShownLine> displayLine(std::string_view line, std::int64_t column) {
    std::string built;
    std::int64_t in = 0;
    std::int64_t out = 0;
    std::optional<std::int64_t> mapped;
    for (std::size_t at = 0; at < line.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(line, at);
        // `in` counts units of the source and `out` units of the built line. For a tab followed by
        // "ab", column 2 is reached with `in` at 1 and `out` at 4, so the position is 4. A column
        // on a dropped scalar maps to where the next kept one lands.
        if (in == column - 1) mapped = out;
        const std::int64_t width = d.scalar > 0xFFFF ? 2 : 1;
        if (d.scalar == U'\t') {
            built += "    ";
            out += 4;
        } else if (!SafeText::isUnsafe(d.scalar)) {
            unicode::appendUtf8(built, d.scalar);
            out += width;
        }
        in += width;
        at += d.length;
    }
    if (!mapped) return std::nullopt;
    std::size_t wsBytes = 0;
    while (wsBytes < built.size() && (built[wsBytes] == ' ' || built[wsBytes] == '\t' || built[wsBytes] == '\n' ||
                                      built[wsBytes] == '\r'))
        ++wsBytes;
    // The leading blanks are put back before the redacted text and added to its offset, which
    // holds as long as the redaction strips them and counts from what remains. They are ASCII, so
    // their bytes equal their units.
    const std::string ws = built.substr(0, wsBytes);
    const std::int64_t budget = units(built) * kMaskUnits + 1;
    const Redaction::TrackedText tracked = redactor().text(built, budget, Utf16Units(*mapped));
    // A column inside the leading blanks needs no mapping, as that part is put back unchanged.
    if (*mapped < static_cast<std::int64_t>(wsBytes)) return ShownLine{ws + tracked.text, *mapped};
    if (tracked.utf16Offset)
        return ShownLine{ws + tracked.text, tracked.utf16Offset->value + static_cast<std::int64_t>(wsBytes)};
    return std::nullopt;
}

// Cuts units a to b out of a shown line, moving the edges outward where they would split a mask or
// a character, so the result can be longer than asked. An ellipsis marks a cut at the end; a cut
// at the start shows only in startColumn.
Clip clip(std::string_view shown, std::int64_t a, std::int64_t b) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(shown.data(), static_cast<int32_t>(shown.size())));
    const std::int64_t length = u.length();
    a = std::clamp<std::int64_t>(a, 0, length);
    std::int64_t d = std::clamp<std::int64_t>(b, a, length);
    const icu::UnicodeString mask = icu::UnicodeString::fromUTF8(Redaction::mask);
    for (int32_t at = u.indexOf(mask); at >= 0; at = u.indexOf(mask, at + 1)) {
        const std::int64_t end = at + mask.length();
        // An edge inside a mask moves to that mask's outer side: with a mask at 95 to 105, a start
        // of 100 becomes 95 and an end of 100 becomes 105.
        if (at < a && end > a) a = at;
        if (at < d && end >= d) d = end;
    }
    if (auto it = characterBreaks(u)) {
        if (a > 0 && !it->isBoundary(static_cast<int32_t>(a))) a = it->preceding(static_cast<int32_t>(a));
        // Asking for the boundary after d - 1 leaves d alone when it is already one and otherwise
        // moves it to the end of the character.
        if (d < length && d > 0) d = it->following(static_cast<int32_t>(d - 1));
    }
    Clip out{utf16Slice(u, a, d), a + 1};
    if (d < length) out.text += "\u2026";
    return out;
}

// Sets withheld to true on a refusal for secrets and never resets it, so the caller must pass it
// in as false. Other refusals, such as a bad line number or a line that is too long, leave the
// flag as it was.
std::optional<RepoCodeContext> build(std::string_view text, std::string_view file, std::int64_t L,
                                     std::optional<std::int64_t> column, bool& withheld) {
    if (L < 1) return std::nullopt;
    if (isSecretFile(file, text)) {
        withheld = true;
        return std::nullopt;
    }
    // Comes after the secret-file test, so that a secret file with odd line breaks is still
    // reported as withheld.
    if (hasOddLineBreaks(text)) return std::nullopt;
    const auto lines = splitLines(text);
    const std::int64_t n = static_cast<std::int64_t>(lines.size());
    if (L > n) return std::nullopt;
    const std::string_view target = lines[static_cast<std::size_t>(L - 1)];
    const std::int64_t targetUnits = units(target);
    if (target.empty() || targetUnits > 2048) return std::nullopt;
    if (hasURLUserInfo(target)) {
        withheld = true;
        return std::nullopt;
    }
    if (looksSecret(firstScalars(target, 1000) + "\n" + lastScalars(target, 1000))) {
        withheld = true;
        return std::nullopt;
    }
    // Picks five lines with the target in the middle, shifted at the ends of the file. In 100
    // lines, target 10 gives 8 to 12, target 1 gives 1 to 5 and target 100 gives 96 to 100; a file
    // of three lines is taken whole.
    const std::int64_t s = std::min(std::max<std::int64_t>(L, 3) - 2, std::max<std::int64_t>(n, 5) - 4);
    const std::int64_t e = std::min(s + 4, n);
    std::vector<std::string> excerpt;
    for (std::int64_t j = std::max<std::int64_t>(1, s - 3); j <= std::min(e + 3, n); ++j) {
        const std::string_view line = lines[static_cast<std::size_t>(j - 1)];
        if (j == L) {
            // The target passed its own tests above. It must still be added in its turn, as
            // targetIndex relies on the excerpt's order.
            excerpt.emplace_back(target.substr(0, unicode::prefixBytes(target, Characters(1000))));
            continue;
        }
        // Applies to the unshown neighbours too, and refuses without the flag because the length
        // says nothing about secrets.
        if (unicode::scalarCount(line).value > 1000) return std::nullopt;
        if (looksSecret(line) || matchesWebAddress(line) ||
            (line.find('\\') != std::string_view::npos && matchesWebAddress(unescapedSeparators(line)))) {
            withheld = true;
            return std::nullopt;
        }
        if (s <= j && j <= e) excerpt.emplace_back(line);
    }
    std::vector<std::string> shown = redactor().code(excerpt);
    std::vector<std::int64_t> startColumns(shown.size(), 1);
    const std::size_t targetIndex = static_cast<std::size_t>(L - s);
    const bool usable = column && *column >= 1 && *column <= targetUnits;
    if (!usable) {
        // With no column to centre on, a long target cannot be narrowed to the part that matters,
        // so no context is given.
        if (unicode::scalarCount(target).value > 1000) return std::nullopt;
    } else {
        const auto display = displayLine(target, *column);
        if (!display) return std::nullopt;
        const std::int64_t m = display->position;
        if (targetIndex < shown.size()) {
            // A position in the first 101 units keeps the line's start in view. Further on, 60
            // units on either side are shown: position 150 gives 90 to 210 and a start column of
            // 91, before clip adjusts the edges.
            if (m < 101) {
                shown[targetIndex] = clip(display->text, 0, 109).text;
            } else {
                const Clip c = clip(display->text, m - 60, std::min(m + 60, units(display->text)));
                shown[targetIndex] = c.text;
                startColumns[targetIndex] = c.startColumn;
            }
        }
    }
    // The columns are handed over only if at least one line starts past column 1; an empty list
    // stands for no shift.
    const bool anyShifted = std::any_of(startColumns.begin(), startColumns.end(), [](std::int64_t c) { return c > 1; });
    return RepoCodeContext::make(Excerpt{.firstLine = s, .lines = shown, .highlighted = {L}}, {},
                                 anyShifted ? startColumns : std::vector<std::int64_t>{});
}

// Like build, sets withheld only for a secret; a missing or overlong line is refused without it.
bool configRowIsShowable(std::string_view text, std::int64_t n, bool& withheld) {
    const auto lines = splitLines(text);
    if (n < 1 || n > static_cast<std::int64_t>(lines.size())) return false;
    const std::string_view line = lines[static_cast<std::size_t>(n - 1)];
    if (units(line) > 2048) return false;
    if (looksSecret(line) || hasURLUserInfo(line)) {
        withheld = true;
        return false;
    }
    return true;
}

RepoFindingEvidence complete(RepoFindingEvidence e, const RepoHit& hit, const std::optional<std::string>& text) {
    const std::size_t slash = hit.file.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(hit.file)
                                                             : std::string_view(hit.file).substr(slash + 1);
    // Without a line or a text, or for an environment file, the evidence goes back as it came,
    // with no snippet, context or withheld flag.
    if (!hit.line || !text || LoaderRules::isEnvironmentFile(name)) return e;
    bool withheld = false;
    std::optional<RepoCodeContext> context = build(*text, hit.file, *hit.line, hit.column, withheld);
    // Taken whether or not build gave a context, since build also refuses for reasons that do not
    // concern this line, such as a very long neighbour.
    std::optional<std::string> line = snippet(*text, *hit.line, hit.column);
    if (hit.configRow && !configRowIsShowable(*text, *hit.line, withheld)) {
        context.reset();
        line.reset();
    }
    // The context's refusals can come before its secret tests ran on the
    // target line; the snippet is that line, so it passes them itself.
    if (line && !withheld) {
        const auto lines = splitLines(*text);
        // The index is in range because snippet returns text only for a line number that exists.
        const std::string_view target = lines[static_cast<std::size_t>(*hit.line - 1)];
        if (isSecretFile(hit.file, *text) || hasURLUserInfo(target) ||
            looksSecret(firstScalars(target, 1000) + "\n" + lastScalars(target, 1000)))
            withheld = true;
    }
    // The context needs no reset here: build returns none when it withholds, a refused
    // configuration row has cleared it, and the tests just above repeat ones that build must pass
    // before it returns a context.
    if (withheld) line.reset();
    e.snippet = line;
    e.context = context;
    if (withheld) e.contextWithheldForSecret = true;
    return RepoFindingEvidence::make(std::move(e));
}

}  // namespace tarnu::RepoFindingEvidenceBuilder
