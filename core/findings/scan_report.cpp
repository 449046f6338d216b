/*
 * Builds, questions, encodes and compares scan reports. A report comes either from the public
 * constructor, which settles the incompleteness fields, or from `decode`, which takes them as
 * read, so `ungatedAsk` tests `evicted` as well as `incomplete`. The derived answers build on one
 * another: `risk` feeds the panel and the arrival card, and `ungatedAsk` feeds the card too. The
 * setters tie the preview receipt to the url, the shown ID and the notice identity. Equality and
 * hashing use the same fields, and a change to one must be matched in the other.
 */
#include "core/findings/scan_report.h"

#include "core/findings/hash_mix.h"
#include "core/base/canonical_path.h"
#include "core/foundation/risky_types.h"
#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

// Indexed by the enumerator's numeric value, so the names must stay in the order of `UngatedAsk`;
// `parseUngatedAsk` turns the index back into the enumerator.
constexpr std::array<std::string_view, 3> kUngatedAskNames = {"unfinished", "typeMismatch", "signer"};
// Must keep the declaration order of `ScanReport::Unhashed`, for the same reason.
constexpr std::array<std::string_view, 5> kUnhashedNames = {"notARegularFile", "oversize", "evicted", "held",
                                                            "unreadable"};

// Drops trailing slashes but leaves a lone "/", so "/a/b/" gives "b" and "/" gives "/". Text
// without a slash, empty text included, comes back whole. The result points into the argument and
// must not outlive it.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Whether title `a` orders before title `b`: canonically equivalent titles
// are equal, otherwise the scalar order of their composed forms (UTF-8 byte
// order is scalar order).
bool titleBefore(const std::string& a, const std::string& b) {
    if (a == b) return false;
    return unicode::nfc(a) < unicode::nfc(b);
}

bool sameSeeds(const std::optional<SeedsReportNoticeIdentity>& a, const std::optional<SeedsReportNoticeIdentity>& b) {
    return a == b;
}

std::size_t entryHash(const ArchiveEntry& e) {
    HashMix h;
    // An absent `execBit` mixes in 0, false 1 and true 2, which keeps the three states apart.
    h.of(e.path).of(e.sizeBytes).of(e.isExecutable).add(e.execBit ? (*e.execBit ? 2 : 1) : 0);
    return h.value();
}

}  // namespace

std::string_view toString(UngatedAsk ask) { return kUngatedAskNames[static_cast<std::size_t>(ask)]; }

std::optional<UngatedAsk> parseUngatedAsk(std::string_view raw) {
    for (std::size_t i = 0; i < kUngatedAskNames.size(); ++i)
        if (kUngatedAskNames[i] == raw) return static_cast<UngatedAsk>(i);
    return std::nullopt;
}

std::string_view toString(ScanReport::Unhashed reason) { return kUnhashedNames[static_cast<std::size_t>(reason)]; }

// The incompleteness rule reads the parameters, not the members, so it does not depend on the
// order in which members are initialized. Given false, a reason and `evicted` true, it stores
// `incomplete` true and no reason. The fields are public, and a later assignment to one of them
// does not settle the others again.
ScanReport::ScanReport(std::string url, Date scannedAt_, double duration_, FileIdentity identity_,
                       FileProvenance provenance_, SignatureInfo signature_, std::optional<std::string> sha256_,
                       std::optional<std::vector<ArchiveEntry>> archiveEntries_, std::vector<Finding> findings_,
                       bool incomplete_, std::optional<AnalysisIncomplete::Reason> incompleteReason_, bool evicted_,
                       std::optional<ShownFile::ID> shownID, std::optional<SeedsReportNoticeIdentity> seedsNoticeIdentity,
                       std::shared_ptr<const NativePreviewReceipt> nativePreviewReceipt)
    : scannedAt(scannedAt_),
      duration(duration_),
      identity(std::move(identity_)),
      provenance(std::move(provenance_)),
      signature(std::move(signature_)),
      sha256(std::move(sha256_)),
      archiveEntries(std::move(archiveEntries_)),
      findings(std::move(findings_)),
      incomplete(incomplete_ || evicted_),
      incompleteReason(incomplete_ && !evicted_ ? incompleteReason_ : std::nullopt),
      evicted(evicted_),
      url_(std::move(url)),
      shownID_(std::move(shownID)),
      seedsNoticeIdentity_(std::move(seedsNoticeIdentity)),
      nativePreviewReceipt_(std::move(nativePreviewReceipt)) {}

void ScanReport::setUrl(std::string url) {
    // The comparison must come before the move, which overwrites the old value. Only this report's
    // pointer is reset; other holders of the receipt keep it.
    if (url != url_) nativePreviewReceipt_.reset();
    url_ = std::move(url);
}

void ScanReport::setShownID(std::optional<ShownFile::ID> id) {
    // The new ID is stored even when it compares equal, since equal IDs can still differ in
    // `volume`.
    if (id != shownID_) nativePreviewReceipt_.reset();
    shownID_ = std::move(id);
}

void ScanReport::setSeedsNoticeIdentity(std::optional<SeedsReportNoticeIdentity> identity) {
    if (!sameSeeds(identity, seedsNoticeIdentity_)) nativePreviewReceipt_.reset();
    seedsNoticeIdentity_ = std::move(identity);
}

std::string ScanReport::fileName() const { return std::string(lastComponent(url_)); }

std::string ScanReport::displayName() const { return SafeText::clean(lastComponent(url_), 255); }

RiskLevel ScanReport::risk() const {
    // Starting from `clean` gives the answer for an empty list; the comparison relies on
    // `RiskLevel` being declared in rising order.
    RiskLevel highest = RiskLevel::clean;
    for (const auto& f : findings)
        if (f.risk > highest) highest = f.risk;
    return highest;
}

std::optional<Finding> ScanReport::topFinding() const {
    if (findings.empty()) return std::nullopt;
    const Finding* best = &findings.front();
    // Both comparisons are strict, so a tie in risk and title keeps the earlier finding. For two
    // high findings titled "a" and "b", "b" wins in either order.
    for (std::size_t i = 1; i < findings.size(); ++i) {
        const Finding& candidate = findings[i];
        if (candidate.risk > best->risk || (candidate.risk == best->risk && titleBefore(best->title, candidate.title)))
            best = &candidate;
    }
    return *best;
}

// Low risk alone is not enough. An incomplete scan asks for the panel unless the file was evicted
// or merely not inspected; an absent reason compares unequal to `notInspected` and so does ask for
// it.
bool ScanReport::warrantsPanel() const {
    const RiskLevel level = risk();
    if (level == RiskLevel::medium || level == RiskLevel::high) return true;
    if (!incomplete) return false;
    return !evicted && incompleteReason != AnalysisIncomplete::Reason::notInspected;
}

// For an incomplete report exactly one of this and `notInspectedOnly` is true. An evicted file is
// shown as incomplete here although it does not by itself warrant the panel.
bool ScanReport::incompleteShown() const {
    return incomplete && (evicted || incompleteReason != AnalysisIncomplete::Reason::notInspected);
}

bool ScanReport::notInspectedOnly() const {
    return incomplete && !evicted && incompleteReason == AnalysisIncomplete::Reason::notInspected;
}

// The order of the checks decides which ask wins: an unfinished scan comes before a type mismatch,
// and both come before the signer. A mismatch is therefore asked about even when the file carries
// a developer signature.
std::optional<UngatedAsk> ScanReport::ungatedAsk() const {
    if (provenance.hasQuarantine) return std::nullopt;  // the operating system gates it
    if (!RiskyTypes::isUngateable(url_)) return std::nullopt;
    if (incomplete || evicted) return UngatedAsk::unfinished;
    for (const auto& f : findings)
        if (f.kind == FindingKind::typeMismatch) return UngatedAsk::typeMismatch;
    using S = SignatureStatus;
    const auto& status = signature.status.value;
    if (std::holds_alternative<S::DeveloperID>(status) || std::holds_alternative<S::Apple>(status) ||
        std::holds_alternative<S::AppStore>(status))
        return std::nullopt;
    return UngatedAsk::signer;
}

// Medium risk does not draw the card by itself, though it does warrant the panel.
bool ScanReport::drawsArrivalCard() const { return risk() == RiskLevel::high || ungatedAsk().has_value(); }

OrderedJson ScanReport::toJson(const DateCoding& dates) const {
    OrderedJson out = OrderedJson::object();
    out["url"] = fileUrlOfPath(url_);
    out["scannedAt"] = dates.seconds(scannedAt);
    out["duration"] = duration;
    out["identity"] = identity.toJson();
    out["provenance"] = provenance.toJson(dates);
    out["signature"] = signature.toJson();
    if (sha256) out["sha256"] = *sha256;
    // An empty list is written as an empty array, so it stays distinct from an absent one.
    if (archiveEntries) {
        auto list = OrderedJson::array();
        for (const auto& e : *archiveEntries) list.push_back(e.toJson());
        out["archiveEntries"] = std::move(list);
    }
    auto list = OrderedJson::array();
    for (const auto& f : findings) list.push_back(f.toJson(dates));
    out["findings"] = std::move(list);
    out["incomplete"] = incomplete;
    if (incompleteReason) out["incompleteReason"] = std::string(AnalysisIncomplete::toString(*incompleteReason));
    out["evicted"] = evicted;
    if (shownID_) out["shownID"] = shownID_->toJson();
    if (seedsNoticeIdentity_) out["seedsNoticeIdentity"] = seedsNoticeIdentity_->toJson();
    return out;
}

// One body serves both JSON types. It starts from the private default constructor, so fields that
// are not coded keep their defaults and the stored flags are not adjusted.
template <typename Json>
ScanReport ScanReport::decode(const Json& json, const DateCoding& dates) {
    using namespace json_coding;
    requireObject(json);
    ScanReport r;
    const Json& urlValue = required(json, "url");
    const std::string urlText = readString(urlValue);
    auto path = filePathOfUrl(urlText);
    // This call has to throw, because the next statement dereferences `path`.
    if (!path) corruptedValue(urlValue, "not a file URL");
    r.url_ = std::move(*path);
    r.scannedAt = readDate(required(json, "scannedAt"), dates);
    r.duration = readDouble(required(json, "duration"));
    r.identity = FileIdentity::fromJson(required(json, "identity"));
    r.provenance = FileProvenance::fromJson(required(json, "provenance"), dates);
    r.signature = SignatureInfo::fromJson(required(json, "signature"));
    // An absent or null value leaves the field empty, while a value of the wrong type fails the
    // whole report.
    r.sha256 = readOptional(json, "sha256", [](const Json& v) { return readString(v); });
    r.archiveEntries = readOptional(json, "archiveEntries", [](const Json& v) {
        if (!v.is_array()) typeMismatch(v, "array");
        std::vector<ArchiveEntry> entries;
        entries.reserve(v.size());
        for (const auto& element : v) entries.push_back(ArchiveEntry::fromJson(element));
        return entries;
    });
    const Json& list = required(json, "findings");
    if (!list.is_array()) typeMismatch(list, "array");
    r.findings.reserve(list.size());
    for (const auto& element : list) r.findings.push_back(Finding::fromJson(element, dates));
    r.incomplete = readBool(required(json, "incomplete"));
    if (r.incomplete) {
        // An error raised inside the lambda leaves the reason absent instead of failing the
        // report.
        r.incompleteReason = readLenient(json, "incompleteReason", [](const Json& v) {
            const std::string text = readString(v);
            auto reason = AnalysisIncomplete::parseReason(text);
            if (!reason) corruptedValue(v, "unknown reason \"" + text + "\"");
            return *reason;
        });
    }
    r.evicted = readBool(required(json, "evicted"));
    r.shownID_ = readOptional(json, "shownID", [](const Json& v) { return ShownFile::ID::fromJson(v); });
    r.seedsNoticeIdentity_ =
        readLenient(json, "seedsNoticeIdentity", [](const Json& v) { return SeedsReportNoticeIdentity::fromJson(v); });
    return r;
}

ScanReport ScanReport::fromJson(const OrderedJson& json, const DateCoding& dates) {
    return decode(json, dates);
}
ScanReport ScanReport::fromJson(const nlohmann::json& json, const DateCoding& dates) { return decode(json, dates); }

// `incompleteReason` takes no part, so two equal reports can still encode to different JSON.
bool ScanReport::operator==(const ScanReport& o) const {
    return url_ == o.url_ && scannedAt == o.scannedAt && duration == o.duration && identity == o.identity &&
           provenance == o.provenance && signature == o.signature && sha256 == o.sha256 &&
           archiveEntries == o.archiveEntries && findings == o.findings && incomplete == o.incomplete &&
           evicted == o.evicted && shownID_ == o.shownID_ && sameSeeds(seedsNoticeIdentity_, o.seedsNoticeIdentity_);
}

// May mix in only what `operator==` compares; any other field would give equal reports different
// hashes and break unordered containers.
std::size_t ScanReport::hashValue() const {
    HashMix h;
    h.of(url_).add(std::hash<Date::rep>{}(scannedAt.time_since_epoch().count())).of(duration);
    h.add(identity.hashValue()).add(provenance.hashValue()).add(signature.hashValue());
    h.add(sha256 ? std::hash<std::string>{}(*sha256) * 31 + 1 : 0);
    if (archiveEntries) {
        // An empty list mixes in 1 and an absent one 0.
        h.add(archiveEntries->size() + 1);
        for (const auto& e : *archiveEntries) h.add(entryHash(e));
    } else {
        h.add(0);
    }
    h.add(findings.size());
    for (const auto& f : findings) h.add(f.hashValue());
    h.of(incomplete).of(evicted);
    h.add(shownID_ ? std::hash<ShownFile::ID>{}(*shownID_) * 31 + 1 : 0);
    if (seedsNoticeIdentity_) {
        h.of(seedsNoticeIdentity_->noticeID);
        h.add(seedsNoticeIdentity_->occurrence.value ? std::hash<Uuid>{}(*seedsNoticeIdentity_->occurrence.value) + 1
                                                     : 0);
    } else {
        h.add(0);
    }
    return h.value();
}

}  // namespace tarnu
