#pragma once
// The result of scanning one file: what it is, where it came from, how it is
// signed, its digest, the members of an archive, the findings, and whether
// the scan ran to its end; and the few questions the report answers for the
// user interface on its own (overall risk, top finding, panel, arrival card,
// whether a file the operating system does not gate should still be asked
// about).
//
// The scanned file is held as its absolute path text (as `ShownFile` holds
// locations) and coded in JSON as its file URL.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/archive_evidence.h"
#include "core/findings/file_provenance.h"
#include "core/findings/finding.h"
#include "core/findings/json_coding.h"
#include "core/findings/signature_info.h"
#include "core/foundation/ordered_document.h"
#include "core/foundation/shown_file.h"
#include "core/guard/analysis_incomplete.h"
#include "core/host/native_preview_receipt.h"
#include "core/host/seeds_report_notice_identity.h"

namespace tarnu {

// Why a file that the operating system does not gate should still be asked
// about.
enum class UngatedAsk { unfinished, typeMismatch, signer };

inline constexpr std::array<UngatedAsk, 3> kAllUngatedAsks = {UngatedAsk::unfinished, UngatedAsk::typeMismatch,
                                                              UngatedAsk::signer};
std::string_view toString(UngatedAsk ask);
// Exact case names only.
std::optional<UngatedAsk> parseUngatedAsk(std::string_view raw);

class ScanReport {
public:
    // Why a report has no digest; not coded.
    enum class Unhashed { notARegularFile, oversize, evicted, held, unreadable };

    // Settles the three incompleteness fields together: `incomplete` is
    // stored true when `incomplete` or `evicted` is given true; the reason is
    // kept only when `incomplete` is given true and `evicted` false.
    ScanReport(std::string url, Date scannedAt, double duration, FileIdentity identity, FileProvenance provenance,
               SignatureInfo signature, std::optional<std::string> sha256,
               std::optional<std::vector<ArchiveEntry>> archiveEntries, std::vector<Finding> findings, bool incomplete,
               std::optional<AnalysisIncomplete::Reason> incompleteReason, bool evicted,
               std::optional<ShownFile::ID> shownID = std::nullopt,
               std::optional<SeedsReportNoticeIdentity> seedsNoticeIdentity = std::nullopt,
               std::shared_ptr<const NativePreviewReceipt> nativePreviewReceipt = nullptr);

    // ---- Settable fields ---------------------------------------------------
    Date scannedAt{};
    double duration = 0;  // seconds
    FileIdentity identity{};
    FileProvenance provenance{};
    SignatureInfo signature{};
    std::optional<std::string> sha256{};
    std::optional<Unhashed> unhashed{};
    std::optional<std::vector<ArchiveEntry>> archiveEntries{};
    std::vector<Finding> findings{};  // in the scanner's order
    bool incomplete = false;
    std::optional<AnalysisIncomplete::Reason> incompleteReason{};
    bool evicted = false;  // the data was not present locally
    // Carried for the desktop application; never coded, never compared.
    bool archiveJudged = false;
    std::optional<std::string> packageEpoch{};
    bool packageIndependent = false;
    bool rechecksOnOpen = false;
    bool keepsRecoveryFinding = false;
    std::vector<std::string> unfinishedChecks{};

    // ---- Fields whose change drops the native preview receipt --------------
    const std::string& url() const { return url_; }
    const std::optional<ShownFile::ID>& shownID() const { return shownID_; }
    const std::optional<SeedsReportNoticeIdentity>& seedsNoticeIdentity() const { return seedsNoticeIdentity_; }
    const std::shared_ptr<const NativePreviewReceipt>& nativePreviewReceipt() const { return nativePreviewReceipt_; }
    // A value that differs from the current one drops the receipt; an equal
    // one keeps it.
    void setUrl(std::string url);
    void setShownID(std::optional<ShownFile::ID> id);
    void setSeedsNoticeIdentity(std::optional<SeedsReportNoticeIdentity> identity);
    void setNativePreviewReceipt(std::shared_ptr<const NativePreviewReceipt> receipt) {
        nativePreviewReceipt_ = std::move(receipt);
    }

    // ---- Derived values ----------------------------------------------------
    const std::string& id() const { return url_; }
    // The last path component, as it is.
    std::string fileName() const;
    // The last path component cleaned for display, at most 255 characters.
    std::string displayName() const;
    ShownFile shown() const { return ShownFile{url_, shownID_}; }
    bool comparedPackage() const { return packageEpoch.has_value(); }

    // The highest risk among the findings; clean without findings.
    RiskLevel risk() const;
    // The highest risk, among those the greatest title (canonically
    // equivalent titles are equal); the first among equals.
    std::optional<Finding> topFinding() const;
    bool warrantsPanel() const;
    bool incompleteShown() const;
    bool notInspectedOnly() const;
    std::optional<UngatedAsk> ungatedAsk() const;
    bool drawsArrivalCard() const;

    // ---- JSON --------------------------------------------------------------
    // The fourteen keys, the five optional ones only when present.
    OrderedJson toJson(const DateCoding& dates) const;
    // Does not apply the constructor's rule. A malformed `incompleteReason`
    // (read only when `incomplete` is true) or `seedsNoticeIdentity` reads as
    // absent; every other malformed value fails the report.
    static ScanReport fromJson(const OrderedJson& json, const DateCoding& dates);
    static ScanReport fromJson(const nlohmann::json& json, const DateCoding& dates);

    // The thirteen compared fields: url, scannedAt, duration, identity,
    // provenance, signature, sha256, archiveEntries, findings, incomplete,
    // evicted, shownID, seedsNoticeIdentity.
    bool operator==(const ScanReport& other) const;
    std::size_t hashValue() const;

private:
    ScanReport() = default;
    template <typename Json>
    static ScanReport decode(const Json& json, const DateCoding& dates);

    std::string url_{};
    std::optional<ShownFile::ID> shownID_{};
    std::optional<SeedsReportNoticeIdentity> seedsNoticeIdentity_{};
    std::shared_ptr<const NativePreviewReceipt> nativePreviewReceipt_{};
};

std::string_view toString(ScanReport::Unhashed reason);

// The file URL of an absolute path: "file://" and the percent-encoded path.
std::string fileUrlOfPath(std::string_view path);

}  // namespace tarnu

template <>
struct std::hash<tarnu::ScanReport> {
    std::size_t operator()(const tarnu::ScanReport& r) const noexcept { return r.hashValue(); }
};
template <>
struct std::hash<tarnu::UngatedAsk> {
    std::size_t operator()(tarnu::UngatedAsk a) const noexcept { return std::hash<std::string_view>{}(tarnu::toString(a)); }
};
