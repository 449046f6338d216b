/*
 * Makes guard notices from JSON, from a scan report or from another notice, and compares, hashes
 * and encodes them. New notices go through `Init` and the one constructor, which bounds the facts,
 * checks the content key and derives the cut-short flag. `moved` and `with` take the current
 * values from `fields()`, change some and construct again; `savedCopy` instead edits a plain copy
 * and strips what must not be kept. `toJson` writes what the notice holds, trigger and excerpt
 * included, so a caller that wants them left out has to encode a `savedCopy`.
 */
#include "core/guard-notices/guard_notice.h"

#include "core/findings/hash_mix.h"
#include "core/findings/risk_level_coding.h"
#include "core/foundation/safe_text.h"

namespace tarnu {
namespace {

using namespace json_coding;

// A template because `decode` runs on both the ordered and the plain JSON type.
template <typename Json>
std::optional<std::string> optionalText(const Json& json, const char* key) {
    return readOptional(json, key, [](const Json& v) { return readString(v); });
}

// The last piece of an absolute path as a notice shows it.
std::string cleanedFileName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are gone by now, so "/d/a/" gives "a". The root path stays "/", since
    // cutting after its only slash would leave an empty name.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
    return SafeText::clean(name, 255);
}

// A tolerant value: absent when missing, null or of the wrong form.
template <typename Json, typename Read>
auto tolerant(const Json& json, const char* key, Read read) {
    return readLenient(json, key, read);
}

// Shared body of both `fromJson` overloads. Fields read with `required` have to be there; those
// read through `tolerant` fall back to absent or a default, so a damaged optional value does not
// cost the whole notice.
template <typename Json>
GuardNotice decode(const Json& json, const DateCoding& dates) {
    requireObject(json);
    const Json& idValue = required(json, "id");
    const auto id = Uuid::parse(readString(idValue));
    // `*id` is read below without another check, so this call must not return.
    if (!id) corruptedValue(idValue, "not a UUID");

    std::vector<GuardAction> actions;
    const Json& actionsValue = required(json, "actions");
    // The loop below relies on an array, so this call must not return either.
    if (!actionsValue.is_array()) typeMismatch(actionsValue, "array");
    actions.reserve(actionsValue.size());
    for (const Json& a : actionsValue) actions.push_back(guard_action::fromJson(a));

    // Designated initialisers have to follow the declaration order of `Init`. `scanCutShort` is
    // false here because the constructor derives it from `scanComplete`. `captureMissingSubject`
    // is false so that a notice stored without a `subjectID` stays without one, instead of getting
    // one computed from its path during decoding. The preview receipt is not part of the JSON and
    // starts out null.
    GuardNotice::Init init{
        .id = *id,
        .guardID = GuardID::fromJson(required(json, "guardID")),
        .kind = findingKindFromJson(required(json, "kind")),
        .risk = riskLevelFromJson(required(json, "risk")),
        .title = readString(required(json, "title")),
        .detail = optionalText(json, "detail"),
        .subject = NoticeSubject::fromJson(required(json, "subject")),
        .actions = std::move(actions),
        .createdAt = readDate(required(json, "createdAt"), dates),
        .facts = FindingFacts::fromJson(required(json, "facts"), dates),
        .trigger = optionalText(json, "trigger"),
        .excerpt = readOptional(json, "excerpt", [](const Json& v) { return Excerpt::fromJson(v); }),
        .subjectID = readOptional(json, "subjectID", [](const Json& v) { return ShownFile::ID::fromJson(v); }),
        .ai = ai_influence::fromJson(required(json, "ai")),
        .reviewed = readBool(required(json, "reviewed")),
        .packDigest = optionalText(json, "packDigest"),
        .budgetLane = tolerant(json, "budgetLane", [](const Json& v) { return budget_lane::fromJson(v); })
                          .value_or(BudgetLane::standard),
        .evidenceWithheldOnSave =
            readOptional(json, "evidenceWithheldOnSave", [](const Json& v) { return readBool(v); }).value_or(false),
        .analysisIncomplete =
            tolerant(json, "analysisIncomplete", [](const Json& v) { return AnalysisIncomplete::fromJson(v); }),
        .occurrence = tolerant(json, "occurrence", [](const Json& v) { return GuardNoticeOccurrence::fromJson(v); })
                          .value_or(GuardNoticeOccurrence::unspecified()),
        .checkScope = tolerant(json, "checkScope", [](const Json& v) { return check_scope::fromJson(v); }),
        .nativePreviewReceipt = nullptr,
        .noticeEvidence = tolerant(json, "noticeEvidence",
                                   [&dates](const Json& v) { return NoticeEvidence::fromJson(v, dates).bounded(); }),
        .contentKey = tolerant(json, "contentKey", [](const Json& v) { return readString(v); }),
        .scanCutShort = false,
        .scanComplete = tolerant(json, "scanComplete", [](const Json& v) { return readBool(v); }),
        .captureMissingSubject = false,
    };
    return GuardNotice(std::move(init));
}

}  // namespace

// Gives back the values the constructor takes, for callers that change a few and build a new
// notice. The repository presentation fields have no place in `Init` and are lost on this way
// unless `rebuilt` copies them. `captureMissingSubject` is false, so rebuilding does not add a
// `subjectID` the notice lacked. A field added to `Init` has to be added here too, or rebuilt
// notices fall back to its default.
GuardNotice::Init GuardNotice::fields() const {
    return Init{
        .id = id,
        .guardID = guardID,
        .kind = kind,
        .risk = risk,
        .title = title,
        .detail = detail,
        .subject = subject,
        .actions = actions,
        .createdAt = createdAt,
        .facts = facts,
        .trigger = trigger,
        .excerpt = excerpt,
        .subjectID = subjectID,
        .ai = ai,
        .reviewed = reviewed,
        .packDigest = packDigest,
        .budgetLane = budgetLane,
        .evidenceWithheldOnSave = evidenceWithheldOnSave,
        .analysisIncomplete = analysisIncomplete,
        .occurrence = occurrence,
        .checkScope = checkScope,
        .nativePreviewReceipt = nativePreviewReceipt,
        .noticeEvidence = noticeEvidence,
        .contentKey = contentKey,
        .scanCutShort = scanCutShort,
        .scanComplete = scanComplete,
        .captureMissingSubject = false,
    };
}

// The place where the limits of a notice are applied: repository evidence is bounded and an
// invalid content key becomes absent. `scanCutShort` is set by its own flag or by a `scanComplete`
// that is present and false; an absent `scanComplete` compares unequal to false and so does not
// count as cut short.
GuardNotice::GuardNotice(Init init)
    : id(init.id),
      guardID(std::move(init.guardID)),
      kind(init.kind),
      risk(init.risk),
      title(std::move(init.title)),
      detail(std::move(init.detail)),
      subject(std::move(init.subject)),
      actions(std::move(init.actions)),
      createdAt(init.createdAt),
      facts(init.facts.boundedRepoEvidence()),
      trigger(std::move(init.trigger)),
      excerpt(std::move(init.excerpt)),
      subjectID(std::move(init.subjectID)),
      ai(init.ai),
      reviewed(init.reviewed),
      packDigest(std::move(init.packDigest)),
      budgetLane(init.budgetLane),
      evidenceWithheldOnSave(init.evidenceWithheldOnSave),
      analysisIncomplete(init.analysisIncomplete),
      checkScope(init.checkScope),
      noticeEvidence(std::move(init.noticeEvidence)),
      contentKey(validContentKey(init.contentKey)),
      occurrence(init.occurrence),
      nativePreviewReceipt(std::move(init.nativePreviewReceipt)),
      scanCutShort(init.scanCutShort || init.scanComplete == false),
      scanComplete(init.scanComplete) {
    // Reads the member `subject`, as `init.subject` was moved from above. A given `subjectID` is
    // never replaced, and a subject without a URL leaves it absent.
    if (!subjectID && init.captureMissingSubject)
        if (const auto url = subject.url()) subjectID = ShownFile::ID::of(url->path());
}

// The first choice for kind, title, facts and excerpt is the top finding. Without one the notice
// still gets made, with the file name as title, kind `other` and empty facts. The file name is the
// detail in both cases, which lets `moved` recognise and update it later.
GuardNotice GuardNotice::seeds(const ScanReport& report, const SeedsReportNoticeIdentity& identity) {
    const std::optional<Finding> top = report.topFinding();
    const std::string fileName = report.displayName();
    // A scan report's location is a path; a notice's subject is its URL.
    auto url = FileURL::fromPath(report.url(), false);
    // A file subject needs a URL, so a location that cannot be turned into one falls back to the
    // root directory before `*url` is read below.
    if (!url) url = FileURL::fromPath("/", true);
    return GuardNotice(Init{
        .id = identity.noticeID,
        .guardID = GuardID::seeds(),
        .kind = top ? top->kind : FindingKind::other,
        .risk = report.risk(),
        .title = top ? top->title : fileName,
        .detail = fileName,
        .subject = NoticeSubject::file(std::move(*url)),
        .actions = {},
        .createdAt = report.scannedAt,
        .facts = top ? top->facts : FindingFacts{},
        .trigger = std::nullopt,
        .excerpt = top ? top->excerpt : std::nullopt,
        .subjectID = report.shownID(),
        .ai = AIInfluence::none,
        .reviewed = false,
        .packDigest = std::nullopt,
        .budgetLane = BudgetLane::standard,
        .evidenceWithheldOnSave = false,
        .analysisIncomplete = std::nullopt,
        .occurrence = identity.occurrence,
        .checkScope = std::nullopt,
        .nativePreviewReceipt = report.nativePreviewReceipt(),
        .noticeEvidence = std::nullopt,
        .contentKey = std::nullopt,
        .scanCutShort = false,
        .scanComplete = std::nullopt,
        .captureMissingSubject = false,
    });
}

// Accepts 1 to `maxContentKeyBytes` bytes of printable ASCII, 0x20 to 0x7E. Anything else makes
// the whole key absent; it is not shortened or cleaned, since an altered key could match a
// different one.
std::optional<std::string> GuardNotice::validContentKey(const std::optional<std::string>& key) {
    if (!key || key->empty() || key->size() > maxContentKeyBytes) return std::nullopt;
    for (const char c : *key)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
    // The cast above reads each byte as 0 to 255, so 0xC3 from a UTF-8 letter is 195, above 0x7E,
    // and is refused.
    return key;
}

// Absent for a subject without a URL. The `subjectID` may itself be absent in the returned value.
std::optional<ShownFile> GuardNotice::shownSubject() const {
    const auto url = subject.url();
    if (!url) return std::nullopt;
    // Shown files are located by their path.
    return ShownFile{url->path(), subjectID};
}

// Returns an unchanged copy when the subject is not a file, its path is not exactly `move.from`,
// or the new path gives no URL or the same one. A move of /a therefore does not touch a notice
// about /a/b.
GuardNotice GuardNotice::moved(const FileMove& move) const {
    const auto* file = std::get_if<Subject::File>(&subject.value);
    if (!file || file->url.path() != move.from) return *this;
    auto to = FileURL::fromPath(move.to, file->url.isDirectory());
    if (!to || *to == file->url) return *this;
    // Rebuilt through the constructor so that its bounds apply again; the
    // receipt and the repository presentation belong to the old path.
    Init init = fields();
    init.subject = Subject::file(std::move(*to));
    // The detail follows the move only when it is the old file name: with a move from /d/a.zip to
    // /d/b.zip, "a.zip" becomes "b.zip", while any other text stays. Both names are cleaned the
    // same way, as a raw name could differ from the one shown.
    if (detail && *detail == cleanedFileName(move.from)) init.detail = cleanedFileName(move.to);
    init.nativePreviewReceipt = nullptr;
    return GuardNotice(std::move(init));
}

// Replaces only the outcome in the facts; an absent argument clears it. The subject stays the
// same, so the preview receipt and the repository presentation stay too.
GuardNotice GuardNotice::with(std::optional<std::string> outcome) const {
    Init init = fields();
    init.facts.outcome = std::move(outcome);
    return rebuilt(std::move(init));
}

// Carries the presentation fields over by hand, as the constructor has no input for them. `moved`
// calls the constructor directly to drop them; a new presentation field belongs here and in
// `savedCopy`.
GuardNotice GuardNotice::rebuilt(Init init) const {
    GuardNotice copy(std::move(init));
    copy.repoWorktree = repoWorktree;
    copy.repoHighDisplay = repoHighDisplay;
    copy.repoLiveHighRows = repoLiveHighRows;
    copy.repoTrustLimit = repoTrustLimit;
    copy.repoPresentationVersion = repoPresentationVersion;
    copy.repoProjectEvidence = repoProjectEvidence;
    return copy;
}

// Asks the caller's `exists` about the file or the project root. Other kinds of subject have
// nothing to look up and are never gone.
bool GuardNotice::subjectIsGone(const std::function<bool(const FileURL&)>& exists) const {
    if (const auto* file = std::get_if<Subject::File>(&subject.value)) return !exists(file->url);
    if (const auto* project = std::get_if<Subject::Project>(&subject.value)) return !exists(project->root);
    return false;
}

// Makes the form meant for storage. It reads from this notice and writes to the copy, so the order
// of the resets does not affect the flags worked out first.
GuardNotice GuardNotice::savedCopy() const {
    GuardNotice copy = *this;
    copy.facts = facts.boundedRepoEvidence();
    // With structured evidence the flag is false, as that evidence stays in the copy. Otherwise it
    // is true when a trigger or excerpt is dropped now or was dropped before; keeping the old
    // value matters when a saved copy is saved again, since its trigger and excerpt are already
    // gone.
    copy.evidenceWithheldOnSave = noticeEvidence ? false : (evidenceWithheldOnSave || trigger || excerpt);
    if (noticeEvidence) copy.noticeEvidence = noticeEvidence->bounded();
    // `toJson` writes `scanComplete` but not `scanCutShort`, so the flag is stored as
    // `scanComplete` false; on decoding, the constructor turns that back into `scanCutShort` true.
    if (scanCutShort) copy.scanComplete = false;
    copy.scanCutShort = scanCutShort || scanComplete == false;
    copy.contentKey = validContentKey(contentKey);
    copy.trigger.reset();
    copy.excerpt.reset();
    copy.nativePreviewReceipt.reset();
    copy.repoWorktree.reset();
    copy.repoHighDisplay.reset();
    copy.repoLiveHighRows.reset();
    copy.repoTrustLimit.reset();
    copy.repoPresentationVersion.reset();
    copy.repoProjectEvidence.reset();
    return copy;
}

// The ordered object keeps insertion order, so the order of these statements is the order of the
// keys in the output. Absent optionals are left out and not written as null. Each key has to match
// the one `decode` reads.
OrderedJson GuardNotice::toJson(const DateCoding& dates) const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id.text();
    out["guardID"] = guardID.toJson();
    out["kind"] = std::string(toString(kind));
    out["risk"] = riskLevelToJson<OrderedJson>(risk);
    out["title"] = title;
    if (detail) out["detail"] = *detail;
    out["subject"] = subject.toJson();
    // Written even when empty, because `decode` requires the key and an array.
    OrderedJson list = OrderedJson::array();
    for (GuardAction a : actions) list.push_back(guard_action::toJson(a));
    out["actions"] = std::move(list);
    out["createdAt"] = dates.seconds(createdAt);
    out["facts"] = facts.toJson(dates);
    if (trigger) out["trigger"] = *trigger;
    if (excerpt) out["excerpt"] = excerpt->toJson();
    if (subjectID) out["subjectID"] = subjectID->toJson();
    out["ai"] = ai_influence::toJson(ai);
    out["reviewed"] = reviewed;
    if (packDigest) out["packDigest"] = *packDigest;
    out["budgetLane"] = budget_lane::toJson(budgetLane);
    out["evidenceWithheldOnSave"] = evidenceWithheldOnSave;
    if (analysisIncomplete) out["analysisIncomplete"] = analysisIncomplete->toJson();
    out["occurrence"] = occurrence.toJson();
    if (checkScope) out["checkScope"] = check_scope::toJson(*checkScope);
    if (noticeEvidence) out["noticeEvidence"] = noticeEvidence->toJson(dates);
    if (contentKey) out["contentKey"] = *contentKey;
    if (scanComplete) out["scanComplete"] = *scanComplete;
    return out;
}

GuardNotice GuardNotice::fromJson(const OrderedJson& json, const DateCoding& dates) { return decode(json, dates); }
GuardNotice GuardNotice::fromJson(const nlohmann::json& json, const DateCoding& dates) { return decode(json, dates); }

// Leaves out `noticeEvidence`, `contentKey`, the scan flags, the preview receipt and the
// repository presentation, so two notices that differ only in those are equal.
bool GuardNotice::operator==(const GuardNotice& o) const {
    return id == o.id && guardID == o.guardID && kind == o.kind && risk == o.risk && title == o.title &&
           detail == o.detail && subject == o.subject && actions == o.actions && createdAt == o.createdAt &&
           facts == o.facts && trigger == o.trigger && excerpt == o.excerpt && subjectID == o.subjectID &&
           ai == o.ai && reviewed == o.reviewed && packDigest == o.packDigest && budgetLane == o.budgetLane &&
           evidenceWithheldOnSave == o.evidenceWithheldOnSave && analysisIncomplete == o.analysisIncomplete &&
           checkScope == o.checkScope && occurrence == o.occurrence;
}

// Mixes in the same fields that `operator==` compares. Equal notices must hash equally, so a field
// may be added here only if it is compared there.
std::size_t GuardNotice::hashValue() const {
    HashMix h;
    // A 1 or 0 goes in before the value, so that an absent field still leaves its mark and a text
    // in `detail` with no `trigger` is fed in differently from the reverse.
    const auto optional = [&h](const auto& value) {
        h.add(value ? 1 : 0);
        if (value) h.of(*value);
    };
    h.of(id).of(guardID).of(kind).add(static_cast<std::size_t>(risk)).of(title);
    optional(detail);
    h.of(subject);
    // The length goes first to mark where the list ends and the next field begins.
    h.add(actions.size());
    for (GuardAction a : actions) h.of(a);
    h.add(static_cast<std::size_t>(createdAt.time_since_epoch().count())).of(facts);
    optional(trigger);
    optional(excerpt);
    optional(subjectID);
    h.add(static_cast<std::size_t>(ai)).add(reviewed ? 1 : 0);
    optional(packDigest);
    h.of(budgetLane).add(evidenceWithheldOnSave ? 1 : 0);
    optional(analysisIncomplete);
    h.add(checkScope ? 1 : 0);
    if (checkScope) h.add(static_cast<std::size_t>(*checkScope));
    h.of(occurrence);
    return h.value();
}

}  // namespace tarnu
