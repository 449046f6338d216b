/*
 * Builds, bounds, reads and writes the evidence stored for one repository finding. Decoding ends
 * in `make`, which first normalises the simple fields and then lets the sub-records share what the
 * texts leave of a byte budget. `core` is the stricter route: it drops the sub-records and gives
 * either the whole texts or nothing. The two `bounded...` helpers follow the same rule, lowering
 * the caller's budget only when they return a value. Equality and hash both treat canonically
 * equivalent texts as the same.
 */
#include "core/repo-state/repo_finding_evidence.h"

#include <algorithm>
#include <functional>

#include "core/findings/json_coding.h"
#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"
#include "core/repo-state/repo_json.h"

namespace tarnu {
namespace {

// A sub-record read leniently: absent when missing, null or failing its own
// reading.
template <typename Record, typename Json>
std::optional<Record> readRecord(const Json& object, const char* key) {
    // `RepoCodeContext::fromJson` throws when its rebuild fails; reading it leniently means a bad
    // context costs the finding only that context.
    return json_coding::readLenient(object, key, [](const Json& v) { return Record::fromJson(repo_json::unordered(v)); });
}

template <typename Json>
RepoFindingEvidence decode(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    RepoFindingEvidence e;
    // Rule id, reason and rules version have no fallback, so a missing one fails the whole decode;
    // the fields after them are optional.
    e.ruleID = readString(required(json, "ruleID"));
    e.reason = readString(required(json, "reason"));
    e.rulesVersion = readInt(required(json, "rulesVersion"));
    e.line = readLenient(json, "line", [](const Json& v) { return readInt(v); });
    e.column = readLenient(json, "column", [](const Json& v) { return readInt(v); });
    e.snippet = readLenient(json, "snippet", [](const Json& v) { return readString(v); });
    e.context = readRecord<RepoCodeContext>(json, "context");
    e.platform = readRecord<RepoPlatformEvidence>(json, "platform");
    e.gitProvenance = readRecord<RepoGitProvenance>(json, "gitProvenance");
    e.release = readRecord<RepoReleaseSource>(json, "release");
    e.contextWithheldForSecret = readLenient(json, "contextWithheldForSecret", [](const Json& v) { return readBool(v); });
    return RepoFindingEvidence::make(std::move(e));
}

Bytes bytesOf(std::string_view text) { return Bytes(static_cast<std::int64_t>(text.size())); }

bool canonicallyEqual(const std::string& a, const std::string& b) { return a == b || unicode::nfc(a) == unicode::nfc(b); }

bool canonicallyEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // With at least one side absent, they are equal only when both are.
    if (!a || !b) return a.has_value() == b.has_value();
    return canonicallyEqual(*a, *b);
}

// Line and column kept only when at least 1 (a column only with a line); the
// snippet cut to its first 200 characters; the withheld flag only as true.
void normalise(RepoFindingEvidence& e) {
    if (!e.line || *e.line < 1) {
        e.line.reset();
        e.column.reset();
    } else if (e.column && *e.column < 1) {
        e.column.reset();
    }
    if (e.snippet) {
        e.snippet->resize(unicode::prefixBytes(*e.snippet, Characters(RepoFindingEvidence::maxSnippetLength)));
    }
    // Holds for false as well as for an absent value, so afterwards the flag is either true or
    // absent, and JSON written from it never says false.
    if (e.contextWithheldForSecret != true) e.contextWithheldForSecret.reset();
}

}  // namespace

RepoFindingEvidence RepoFindingEvidence::make(RepoFindingEvidence e) {
    normalise(e);
    // Rule id, reason and snippet are never shortened by the budget; they
    // only use it up, and the sub-records share what they leave.
    Bytes budget(byteBudget);
    // Runs after `normalise`, so a long snippet is charged at its cut length. Taking the smaller
    // value stops the budget at zero: with 10 bytes left, a text of 25 uses 10 and stays whole.
    for (const std::string* text : {&e.ruleID, &e.reason, e.snippet ? &*e.snippet : nullptr}) {
        if (text) budget -= std::min(budget, bytesOf(*text));
    }
    // The order is a priority, as the context draws on the budget before the others see it. With
    // nothing left, `within` returns an absent value and the context is dropped.
    if (e.context) e.context = e.context->within(budget);
    if (e.platform) e.platform = e.platform->bounded(budget);
    if (e.gitProvenance) e.gitProvenance = e.gitProvenance->bounded(budget);
    if (e.release) e.release = e.release->within(budget);
    return e;
}

std::string RepoFindingEvidence::shownReason() const {
    // Changes only what is displayed; JSON, equality and hash keep using the stored reason.
    return ruleID == longLineRule ? std::string(longLineReason) : reason;
}

std::optional<RepoFindingEvidence> RepoFindingEvidence::core(Bytes& budget) const {
    RepoFindingEvidence e{
        .ruleID = ruleID,
        .reason = reason,
        .line = line,
        .column = column,
        .snippet = snippet,
        .rulesVersion = rulesVersion,
        .contextWithheldForSecret = contextWithheldForSecret,
    };
    normalise(e);
    // Charges a copy, so a refusal leaves the caller's budget as it was. With a budget of 10 and
    // texts of 4, 5 and 3 bytes, 1 is left before the snippet, 3 is more than that, and the result
    // is absent with the budget still 10.
    Bytes left = budget;
    for (const std::string* text : {&e.ruleID, &e.reason, e.snippet ? &*e.snippet : nullptr}) {
        const Bytes cost = text ? bytesOf(*text) : Bytes(0);
        if (cost > left) return std::nullopt;
        left -= cost;
    }
    budget = left;
    return e;
}

std::optional<std::string> RepoFindingEvidence::boundedText(const std::optional<std::string>& text,
                                                            Characters maxCharacters, Bytes& budget) {
    if (!text) return std::nullopt;
    // Both limits are judged on the cleaned text. A text over either one is refused, not
    // shortened, and costs nothing.
    std::string cleaned = SafeText::clean(*text, SafeText::noLimit);
    if (bytesOf(cleaned) > budget) return std::nullopt;
    if (unicode::characterCount(cleaned) > maxCharacters) return std::nullopt;
    budget -= bytesOf(cleaned);
    return cleaned;
}

std::optional<std::string> RepoFindingEvidence::boundedRelativePath(const std::optional<std::string>& path,
                                                                    Bytes& budget) {
    if (!path || path->empty()) return std::nullopt;
    const std::string& p = *path;
    if (bytesOf(p) > budget) return std::nullopt;
    if (p.front() == '/' || p.front() == '~') return std::nullopt;
    // Refuses Windows separators and drive prefixes such as `C:`, which the test for a leading
    // slash would miss.
    if (p.find_first_of("\\:") != std::string::npos) return std::nullopt;
    for (std::size_t start = 0;;) {
        // Without a further slash the piece runs to the end of the path. "src/../x" gives "src"
        // and then "..", which is refused; "a//b" and "a/" each yield an empty piece and are
        // refused too, while a name such as "..." passes.
        const std::size_t end = std::min(p.find('/', start), p.size());
        const std::string_view piece(p.data() + start, end - start);
        if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
        if (end == p.size()) break;
        start = end + 1;
    }
    // A path that cleaning would alter is refused instead of returned altered, since the altered
    // path would name something else.
    if (SafeText::clean(p, byteBudget) != p) return std::nullopt;
    budget -= bytesOf(p);
    return p;
}

bool RepoFindingEvidence::operator==(const RepoFindingEvidence& o) const {
    return canonicallyEqual(ruleID, o.ruleID) && canonicallyEqual(reason, o.reason) && line == o.line &&
           column == o.column && canonicallyEqual(snippet, o.snippet) && rulesVersion == o.rulesVersion &&
           context == o.context && contextWithheldForSecret == o.contextWithheldForSecret && platform == o.platform &&
           gitProvenance == o.gitProvenance && release == o.release;
}

// Leaves out the withheld flag, although `core` carries it; `toJson` adds it after the
// sub-records.
OrderedJson RepoFindingEvidence::coreJson() const {
    OrderedJson out = OrderedJson::object();
    out["ruleID"] = ruleID;
    out["reason"] = reason;
    if (line) out["line"] = *line;
    if (column) out["column"] = *column;
    if (snippet) out["snippet"] = *snippet;
    out["rulesVersion"] = rulesVersion;
    return out;
}

OrderedJson RepoFindingEvidence::toJson() const {
    OrderedJson out = coreJson();
    if (context) out["context"] = context->toJson();
    if (platform) out["platform"] = platform->toJson();
    if (gitProvenance) out["gitProvenance"] = gitProvenance->toJson();
    if (release) out["release"] = release->toJson();
    if (contextWithheldForSecret) out["contextWithheldForSecret"] = *contextWithheldForSecret;
    return out;
}

RepoFindingEvidence RepoFindingEvidence::fromJson(const OrderedJson& json) { return decode(json); }
RepoFindingEvidence RepoFindingEvidence::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu

namespace {

// The result depends on the order of the calls, so swapping two different texts between rule id
// and reason normally gives another hash.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <typename T>
void mixOptional(std::size_t& seed, const std::optional<T>& value) {
    // Presence goes in first, so an absent value and a present one feed different sequences.
    mix(seed, value.has_value());
    if (value) mix(seed, std::hash<T>{}(*value));
}

std::size_t textHash(const std::string& text) { return std::hash<std::string>{}(tarnu::unicode::nfc(text)); }

}  // namespace

std::size_t std::hash<tarnu::RepoFindingEvidence>::operator()(const tarnu::RepoFindingEvidence& e) const {
    std::size_t seed = 0;
    mix(seed, textHash(e.ruleID));
    mix(seed, textHash(e.reason));
    mixOptional(seed, e.line);
    mixOptional(seed, e.column);
    // `mixOptional` would hash the raw bytes, and two snippets that compare equal under NFC could
    // then hash apart.
    mix(seed, e.snippet.has_value());
    if (e.snippet) mix(seed, textHash(*e.snippet));
    mix(seed, std::hash<std::int64_t>{}(e.rulesVersion));
    mixOptional(seed, e.context);
    mixOptional(seed, e.contextWithheldForSecret);
    mixOptional(seed, e.platform);
    mixOptional(seed, e.gitProvenance);
    mixOptional(seed, e.release);
    return seed;
}
