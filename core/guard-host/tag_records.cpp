/*
 * Turns notices into keyed tags by way of small records. A function such as contentTag or
 * findingTag picks the record that fits the notice and fills it, the record's toJson lists its
 * fields, canonicalJSON fixes the bytes and `tag` runs hostTag over them. A record that cannot be
 * encoded gives no tag, and findingTag and approvalTag then fall back to another form. Since the
 * tags are stored, changing a key name, a label or when a field is written makes new tags differ
 * from those already saved.
 */
#include "core/guard-host/tag_records.h"

#include <algorithm>

#include "core/foundation/json_encoding.h"
#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/host_orderings.h"

namespace tarnu::host_tags {

namespace {

using Json = nlohmann::json;

// The plain json type keeps object keys in a sorted map, so the insertion order of the ordered
// value is lost here, which does no harm as the encoding sorts keys anyway.
Json plain(const OrderedJson& value) { return Json(value); }

template <typename T>
void optional(Json& out, const char* key, const std::optional<T>& value) {
    // Tests presence, not truth: an optional bool holding false is written as false and gives
    // other bytes than an absent one.
    if (value) out[key] = *value;
}

Json subjectJson(const NoticeSubject& subject) { return plain(subject.stableCopy().toJson()); }

// Makes a JSON byte string instead of a text, so the encoded items are carried as bytes and not
// escaped a second time as a string.
Json binary(const std::string& bytes) {
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace

Json Keyed::toJson() const {
    // A brace list whose elements are all pairs led by a string becomes a JSON object. An element
    // of another shape would turn the whole list into an array.
    return {{"guardID", guardID.rawValue}, {"subject", subjectJson(subject)}, {"contentKey", contentKey}};
}

Json Content::toJson() const {
    Json out = {{"guardID", guardID.rawValue},
                {"subject", subjectJson(subject)},
                {"kind", std::string(toString(kind))},
                {"facts", plain(FindingFacts::LegacyContentTagFacts{facts}.toJson())},
                {"title", title}};
    if (subjectID) out["subjectID"] = plain(subjectID->toJson());
    optional(out, "detail", detail);
    if (excerpt) out["excerpt"] = plain(excerpt->toJson());
    return out;
}

Json Kind::toJson() const {
    return {{"guardID", guardID.rawValue}, {"subject", subjectJson(subject)}, {"kind", std::string(toString(kind))}};
}

Json Entry::toJson() const {
    Json out = {{"guardID", guardID.rawValue}, {"subject", subjectJson(subject)}, {"entryIdentity", entryIdentity}};
    optional(out, "rule", rule);
    return out;
}

Json Approval::toJson() const {
    return {{"base", base}, {"kind", std::string(toString(kind))}, {"purpose", purpose}};
}

Json Item::toJson() const {
    Json out = {{"identity", plain(identity.toJson())}, {"risk", rawValue(risk)}};
    if (incomplete) out["incomplete"] = plain(incomplete->toJson());
    optional(out, "unconfirmed", unconfirmed);
    return out;
}

Json Verdict::toJson() const {
    // Starts as an array so that a verdict without items writes [] and not null.
    Json encoded = Json::array();
    for (const std::string& item : items) encoded.push_back(binary(item));
    Json out = {{"domain", domain},
                {"version", version},
                {"subject", subjectJson(subject)},
                {"risk", rawValue(risk)},
                {"items", std::move(encoded)},
                {"cut", cut}};
    if (scope) out["scope"] = plain(check_scope::toJson(*scope));
    optional(out, "total", total);
    optional(out, "lowerBound", lowerBound);
    return out;
}

std::optional<std::vector<std::string>> Verdict::encodeItems(const std::vector<Item>& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const Item& item : items) {
        // One item that cannot be encoded gives up the whole list; leaving it out would tag a
        // verdict that hides a finding.
        auto bytes = canonicalJSON(item);
        if (!bytes) return std::nullopt;
        out.push_back(std::move(*bytes));
    }
    // Sorts the encoded bytes, not the items, so no ordering of the items' fields is needed. Equal
    // items are kept, so the same finding listed twice gives another tag than listed once.
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string& a, const std::string& b) { return host_order::byteOrder(a, b); });
    return out;
}

// Keeps the order in which the findings are listed; encodeItems does the sorting afterwards.
std::vector<Item> Verdict::itemsOf(const GuardNotice& notice) {
    std::vector<Item> out;
    for (RepoWaitingFold::Listed& listed : RepoWaitingFold::listed(notice))
        out.push_back(Item{.identity = std::move(listed.identity),
                           .risk = listed.risk,
                           .incomplete = std::move(listed.incomplete),
                           .unconfirmed = listed.unconfirmed});
    return out;
}

Json ShownVersion::toJson() const {
    return {{"guardID", guardID.rawValue},
            {"subject", subjectJson(subject)},
            {"presentationVersion", presentationVersion}};
}

Json ShownScope::toJson() const {
    return {{"guardID", guardID.rawValue}, {"subject", subjectJson(subject)}, {"shownScope", shownScope}};
}

// An absent scope gets a label of its own, so it is written out and not left out as in `Verdict`.
// Any scope that is present gets the open-time label, whatever its value.
std::string_view ShownScope::label(const std::optional<CheckScope>& scope) {
    return scope ? KeyLabels::openTimeScopeLabel : KeyLabels::fullScopeLabel;
}

// The key names tell the stamps apart: a content key "x" and a code "x" give different bytes.
Json StampVersion::toJson() const {
    Json out = {{"guardID", guardID.rawValue}, {"subject", subjectJson(subject)}};
    if (file) out["file"] = plain(file->toJson());
    optional(out, "contentKey", contentKey);
    optional(out, "entry", entry);
    optional(out, "code", code);
    return out;
}

template <typename Record>
std::optional<std::string> canonicalJSON(const Record& record) {
    return JsonEncoding::sorted(record.toJson(), JsonEncoding::Solidus::bare);
}

template <typename Record>
std::optional<std::string> tag(const Record& record, const SymmetricKey& key) {
    const auto bytes = canonicalJSON(record);
    if (!bytes) return std::nullopt;
    return hostTag(key, *bytes);
}

// The two templates are defined in this source file, so other sources can link only against the
// instantiations made here. A new record type needs its own line in the list below.
#define TARNU_TAG_RECORD(R)                                              \
    template std::optional<std::string> canonicalJSON<R>(const R&);      \
    template std::optional<std::string> tag<R>(const R&, const SymmetricKey&);
TARNU_TAG_RECORD(Keyed)
TARNU_TAG_RECORD(Content)
TARNU_TAG_RECORD(Kind)
TARNU_TAG_RECORD(Entry)
TARNU_TAG_RECORD(Approval)
TARNU_TAG_RECORD(Item)
TARNU_TAG_RECORD(Verdict)
TARNU_TAG_RECORD(ShownVersion)
TARNU_TAG_RECORD(ShownScope)
TARNU_TAG_RECORD(StampVersion)
#undef TARNU_TAG_RECORD

std::optional<std::string> contentTag(const GuardNotice& notice, const SymmetricKey& key) {
    // The content key takes precedence and stands for the content: with it, a changed title,
    // detail or set of facts leaves the tag as it was.
    if (notice.contentKey)
        return tag(Keyed{.guardID = notice.guardID, .subject = notice.subject, .contentKey = *notice.contentKey}, key);
    // With neither a content key nor a content stamp there is nothing to tie the tag to particular
    // content, so none is made.
    if (!notice.subjectID || !notice.subjectID->content) return std::nullopt;
    return tag(Content{.guardID = notice.guardID,
                       .subject = notice.subject,
                       .kind = notice.kind,
                       .facts = notice.facts,
                       .subjectID = notice.subjectID->legacyForm(),
                       .title = notice.title,
                       .detail = notice.detail,
                       .excerpt = notice.excerpt},
               key);
}

std::vector<std::string> contentTags(const std::vector<GuardNotice>& notices, const SymmetricKey& key) {
    std::vector<std::string> out;
    // Notices without a tag leave no gap, so positions need not line up with the input: of three
    // notices where the second has none, the third's tag is at index 1.
    for (const GuardNotice& notice : notices)
        if (auto t = contentTag(notice, key)) out.push_back(std::move(*t));
    return out;
}

std::optional<std::string> findingTag(const GuardNotice& notice, const SymmetricKey& key) {
    std::optional<std::string> own;
    // An extension without a content key matches neither branch and gets the dismissal tag, which
    // does not take the kind into account.
    if (std::holds_alternative<NoticeSubject::BrowserExtension>(notice.subject.value) && notice.contentKey) {
        own = tag(Kind{.guardID = notice.guardID, .subject = notice.subject, .kind = notice.kind}, key);
    } else if (std::holds_alternative<NoticeSubject::AgentConfig>(notice.subject.value) ||
               std::holds_alternative<NoticeSubject::AgentPlugin>(notice.subject.value)) {
        const auto& entry = notice.facts.entry;
        // Cuts at the last dot: "a.b.c" gives the identity "a.b". An entry without a dot, or no
        // entry at all, leaves `own` empty and leads to the dismissal tag.
        const std::size_t dot = entry ? entry->rfind('.') : std::string::npos;
        if (dot != std::string::npos)
            own = tag(Entry{.guardID = notice.guardID,
                            .subject = notice.subject,
                            .entryIdentity = entry->substr(0, dot),
                            .rule = notice.facts.agentRule},
                      key);
    }
    if (own) return own;
    return DismissalTag::make(notice.guardID, notice.subject, key);
}

std::string approvalTag(const std::string& base, FindingKind kind, const SymmetricKey& key) {
    if (auto t = tag(Approval{.base = base, .kind = kind}, key)) return std::move(*t);
    // Joins base, kind and label with "|" and tags that text directly, without JSON encoding, so
    // the function has a tag to return in either case.
    std::string text = base;
    text += '|';
    text += toString(kind);
    text += '|';
    text += KeyLabels::approvalLabel;
    return hostTag(key, text);
}

std::unordered_map<std::string, std::vector<GuardNotice>> byFindingTag(const std::vector<GuardNotice>& notices,
                                                                       const SymmetricKey& key) {
    // Each group holds copies of its notices, and the groups themselves come in no fixed order.
    std::unordered_map<std::string, std::vector<GuardNotice>> groups;
    for (const GuardNotice& notice : notices)
        if (auto t = findingTag(notice, key)) groups[std::move(*t)].push_back(notice);
    return groups;
}

std::unordered_map<std::string, std::vector<GuardNotice>> byApprovalTag(const std::vector<GuardNotice>& notices,
                                                                        const SymmetricKey& key) {
    std::unordered_map<std::string, std::vector<GuardNotice>> groups;
    // Two notices with the same finding tag but different kinds share a group in byFindingTag and
    // fall into separate ones here, because the kind goes into the approval tag.
    for (const GuardNotice& notice : notices)
        if (auto t = findingTag(notice, key)) groups[approvalTag(*t, notice.kind, key)].push_back(notice);
    return groups;
}

std::optional<std::string> externalVerdictTag(const GuardNotice& notice, const SymmetricKey& key) {
    // The verdict record holds no guard id, so this check is what confines it to the repository
    // guard. It also makes the dereference of the content key below valid.
    if (!(notice.guardID == GuardID::repo()) || !notice.contentKey ||
        !std::holds_alternative<NoticeSubject::Project>(notice.subject.value))
        return std::nullopt;
    auto items = Verdict::encodeItems(Verdict::itemsOf(notice));
    if (!items) return std::nullopt;
    // The content key serves as the version. Risk, scope, the findings total and the cut-short
    // flag are bound too, so a change in one of them gives another tag even when the items are the
    // same.
    return tag(Verdict{.version = *notice.contentKey,
                       .subject = notice.subject,
                       .scope = notice.checkScope,
                       .risk = notice.risk,
                       .items = std::move(*items),
                       .total = notice.facts.repoFindingsTotal,
                       .lowerBound = notice.facts.repoFindingsTotalIsLowerBound,
                       .cut = notice.scanCutShort},
               key);
}

std::optional<std::string> scopeTag(const GuardID& guardID, const NoticeSubject& subject,
                                    const std::optional<CheckScope>& scope, const SymmetricKey& key) {
    // The scope is written as its label, so being shown in full scope yields a tag of its own and
    // not a missing value.
    return tag(ShownScope{.guardID = guardID, .subject = subject, .shownScope = std::string(ShownScope::label(scope))},
               key);
}

std::optional<std::string> presentationVersionTag(const GuardNotice& notice, const SymmetricKey& key) {
    // A presentation version on a notice of another guard is ignored.
    if (!(notice.guardID == GuardID::repo()) || !notice.repoPresentationVersion) return std::nullopt;
    return tag(ShownVersion{.guardID = notice.guardID,
                            .subject = notice.subject,
                            .presentationVersion = *notice.repoPresentationVersion},
               key);
}

}  // namespace tarnu::host_tags
