/*
 * Turns remembered items into JSON and back, and decides what of a dismissed notice may be kept.
 * Both fromJson overloads run through one decode template, so the two JSON types follow the same
 * rules. rememberable builds a fresh set of facts and lets a text in only through a word, label or
 * version test or the list of wordlist names. toJson writes the facts as they stand and does not
 * reduce them, so the reduction has to happen before an item is filled.
 */
#include "core/guard-host/remembered_items.h"

#include <algorithm>
#include <array>
#include <variant>

#include "core/findings/risk_level_coding.h"
#include "core/guard-notices/handled_choice.h"

namespace tarnu {
namespace {

using namespace json_coding;

// The ranges are spelled out because std::isalnum depends on the locale and is undefined for a
// negative char. Here a byte of a multi-byte character fails whichever sign char has.
bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Every allowed character is one ASCII byte, so a text passes only when each
// byte is allowed, and its length in characters is its length in bytes.
template <typename Allowed>
bool plain(std::string_view text, std::size_t limit, Allowed allowed) {
    // std::all_of is true for an empty range, so without the first check an empty text would pass.
    // The limit itself is still allowed.
    if (text.empty() || text.size() > limit) return false;
    return std::all_of(text.begin(), text.end(), allowed);
}

bool wordTest(std::string_view text, std::size_t limit) {
    return plain(text, limit, [](char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

bool labelTest(std::string_view text, std::size_t limit) {
    if (!plain(text, limit,
               [](char c) { return isAlnum(c) || c == ' ' || c == '-' || c == '.' || c == '(' || c == ')'; }))
        return false;
    // Counts letters and digits in a row, and any other allowed character starts the count again.
    // Nineteen letters, a hyphen and nineteen more pass, while twenty in a row fail. With a limit
    // of 16 the count cannot reach 20, so this matters for the longer labels.
    std::size_t run = 0;
    for (char c : text) {
        run = isAlnum(c) ? run + 1 : 0;
        if (run >= 20) return false;
    }
    return true;
}

bool versionTest(std::string_view text) {
    return plain(text, 32, [](char c) { return isAlnum(c) || c == '.' || c == '+' || c == '-' || c == '_'; });
}

// The limit is handed on to the test, so a text that is too long comes back as absent and is not
// cut.
std::optional<std::string> kept(const std::optional<std::string>& text, bool (*test)(std::string_view, std::size_t),
                                std::size_t limit) {
    if (text && test(*text, limit)) return text;
    return std::nullopt;
}

std::optional<std::string> keptVersion(const std::optional<std::string>& text) {
    if (text && versionTest(*text)) return text;
    return std::nullopt;
}

// Names are compared byte for byte, so "spanish" is found and "Spanish" is not.
constexpr std::array<std::string_view, 10> kWordlists = {
    "english", "japanese", "korean",  "spanish", "chineseSimplified", "chineseTraditional",
    "french",  "italian",  "czech",   "portuguese"};

template <typename Json>
RememberedItem decode(const Json& json, const DateCoding& dates) {
    requireObject(json);
    // The kind is settled before the item is built, so an unknown kind is reported ahead of a
    // missing id. The error call must not return, because *kind is read right after it.
    const Json& kindValue = required(json, "kind");
    const auto kind = parseRememberedItemKind(readString(kindValue));
    if (!kind) corruptedValue(kindValue, "no remembered item kind");
    return RememberedItem{
        .id = readString(required(json, "id")),
        .guardID = GuardID::fromJson(required(json, "guardID")),
        .kind = *kind,
        .findingKind = readOptional(json, "findingKind", [](const Json& v) { return findingKindFromJson(v); }),
        .risk = readOptional(json, "risk", [](const Json& v) { return riskLevelFromJson(v); }),
        .facts = FindingFacts::fromJson(required(json, "facts"), dates),
        .place = readOptional(json, "place", [](const Json& v) { return readString(v); }),
        .since = readOptional(json, "since", [&dates](const Json& v) { return readDate(v, dates); }),
        .until = readOptional(json, "until", [&dates](const Json& v) { return readDate(v, dates); }),
    };
}

}  // namespace

bool RememberedItem::isOlderChoices() const { return kind == Kind::handledCheck && id == olderChoicesID; }

std::optional<std::string> RememberedItem::placeOf(const NoticeSubject& subject, std::string_view home) {
    return rememberedPlace(subject, home);
}

OrderedJson RememberedItem::toJson(const DateCoding& dates) const {
    // OrderedJson keeps the order of insertion, so the order of these statements is the order of
    // the keys in the text. Moving one changes the saved form.
    OrderedJson out = OrderedJson::object();
    out["id"] = id;
    out["guardID"] = guardID.toJson();
    out["kind"] = std::string(toString(kind));
    if (findingKind) out["findingKind"] = findingKindToJson<OrderedJson>(*findingKind);
    if (risk) out["risk"] = riskLevelToJson<OrderedJson>(*risk);
    out["facts"] = facts.toJson(dates);
    if (place) out["place"] = *place;
    if (since) out["since"] = dates.seconds(*since);
    if (until) out["until"] = dates.seconds(*until);
    return out;
}

RememberedItem RememberedItem::fromJson(const nlohmann::json& json, const DateCoding& dates) {
    return decode(json, dates);
}
RememberedItem RememberedItem::fromJson(const OrderedJson& json, const DateCoding& dates) {
    return decode(json, dates);
}

std::optional<RememberedItem::Kind> parseRememberedItemKind(std::string_view raw) {
    // The position in kKindNames is cast straight to the enum, so both must list the kinds in the
    // same order: "keptFile" is at index 1 and gives Kind::keptFile. A new kind needs its name at
    // the matching place.
    for (std::size_t i = 0; i < RememberedItem::kKindNames.size(); ++i)
        if (RememberedItem::kKindNames[i] == raw) return static_cast<RememberedItem::Kind>(i);
    return std::nullopt;
}

bool canBeRemembered(const NoticeSubject& subject) {
    // Subjects without a branch of their own fall through to true, so a new kind of subject counts
    // as rememberable until a branch here says otherwise.
    if (const auto* omission = std::get_if<NoticeSubject::PathColumnOmission>(&subject.value))
        return omission->omission.identity.isPersistent();
    if (const auto* plugin = std::get_if<NoticeSubject::AgentPlugin>(&subject.value))
        return std::holds_alternative<PluginSource::Verified>(plugin->source.value);
    return true;
}

FindingFacts rememberable(const FindingFacts& facts) {
    // Starting from empty fields means a fact is left out unless a line below copies it, which
    // also holds for facts added later.
    FindingFactsFields out;
    out.concept_ = kept(facts.concept_, wordTest, 40);
    out.disguisedAs = kept(facts.disguisedAs, labelTest, 16);
    out.realExtension = kept(facts.realExtension, wordTest, 16);
    // An out-of-range count is pulled to the nearest bound, so -3 becomes 0 and 10000 becomes
    // 9999. The word count below is dropped instead: 49 leaves no value.
    if (facts.count) out.count = std::clamp<std::int64_t>(*facts.count, 0, 9999);
    if (facts.words && *facts.words >= 1 && *facts.words <= 48) out.words = facts.words;
    if (facts.wordlist && std::find(kWordlists.begin(), kWordlists.end(), *facts.wordlist) != kWordlists.end())
        out.wordlist = facts.wordlist;
    out.reason = kept(facts.reason, wordTest, 48);
    out.threat = kept(facts.threat, labelTest, 48);
    out.fromVersion = keptVersion(facts.fromVersion);
    out.toVersion = keptVersion(facts.toVersion);
    // The result carries no change date, whatever the given facts held.
    out.contentChangedAt = ChangeTime{};
    return FindingFacts(std::move(out)).boundedRepoEvidence();
}

}  // namespace tarnu
