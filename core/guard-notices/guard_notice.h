#pragma once
// The one record that every guard raises and the guard host admits, shows,
// files in the digest, holds, dismisses and keeps across launches: what it is
// about, what was found, which guard raised it, how it is charged against
// the alert budgets and which occurrence it is; for repository notices, the
// presentation state the repository guard attaches to its own copy.
//
// A notice is built through its constructor, `seeds` or the decoder, all of
// which keep its invariants: the facts bounded for repository evidence, the
// content key valid or absent, `scanCutShort` set whenever `scanComplete` is
// false, and the repository presentation fields and (but for the seeds
// notice) the native preview receipt absent. Only the repository guard sets
// the presentation fields afterwards.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/excerpt.h"
#include "core/findings/finding_facts.h"
#include "core/findings/finding_kind.h"
#include "core/findings/json_coding.h"
#include "core/findings/notice_evidence.h"
#include "core/findings/risk_level.h"
#include "core/findings/scan_report.h"
#include "core/foundation/ordered_document.h"
#include "core/foundation/shown_file.h"
#include "core/base/uuid.h"
#include "core/guard-notices/guard_notice_parts.h"
#include "core/guard-notices/notice_subject.h"
#include "core/guard/analysis_incomplete.h"
#include "core/guard/budget_lane.h"
#include "core/guard/guard_action.h"
#include "core/guard/guard_id.h"
#include "core/guard/guard_notice_occurrence.h"
#include "core/host/native_preview_receipt.h"
#include "core/host/seeds_report_notice_identity.h"
#include "core/repo-state/repo_high_display.h"
#include "core/repo-state/repo_project_evidence.h"
#include "core/repo-state/repo_worktree.h"

namespace tarnu {

struct GuardNotice {
    using Subject = NoticeSubject;

    static constexpr std::size_t maxContentKeyBytes = 256;

    // What the constructor takes, in its own order.
    struct Init {
        Uuid id{};
        GuardID guardID{};
        FindingKind kind = FindingKind::other;
        RiskLevel risk = RiskLevel::clean;
        std::string title{};
        std::optional<std::string> detail{};
        Subject subject;  // required
        std::vector<GuardAction> actions{};
        Date createdAt{};
        FindingFacts facts{};
        std::optional<std::string> trigger{};
        std::optional<Excerpt> excerpt{};
        std::optional<ShownFile::ID> subjectID{};
        AIInfluence ai = AIInfluence::none;
        bool reviewed = false;
        std::optional<std::string> packDigest{};
        BudgetLane budgetLane = BudgetLane::standard;
        bool evidenceWithheldOnSave = false;
        std::optional<AnalysisIncomplete> analysisIncomplete{};
        GuardNoticeOccurrence occurrence{};
        std::optional<CheckScope> checkScope{};
        std::shared_ptr<const NativePreviewReceipt> nativePreviewReceipt{};
        std::optional<NoticeEvidence> noticeEvidence{};
        std::optional<std::string> contentKey{};
        bool scanCutShort = false;
        std::optional<bool> scanComplete{};
        // Not stored: without a `subjectID`, read the identity of the
        // subject's file.
        bool captureMissingSubject = false;
    };

    // Bounds the facts, validates the content key, captures a missing
    // subject identity when asked, and sets `scanCutShort` when the scan is
    // stated incomplete. The evidence is kept as given.
    explicit GuardNotice(Init init);

    // The stored fields as an `Init`, to rebuild a changed copy through the
    // constructor so that its bounds apply again. The subject identity is
    // not captured again, and the repository presentation (worktree, high
    // display, live rows) is not part of it.
    Init fields() const;

    // The seeds guard's notice for a scan report.
    static GuardNotice seeds(const ScanReport& report, const SeedsReportNoticeIdentity& identity);

    // Absent for an empty text, one of more than 256 bytes, or one with a
    // byte outside printable ASCII (space included).
    static std::optional<std::string> validContentKey(const std::optional<std::string>& key);

    // The subject's file with its identity at raise time; absent for a
    // subject without a URL.
    std::optional<ShownFile> shownSubject() const;

    // The notice unless its subject is the file at the move's `from` and
    // `to` is another place; then a copy about the file at `to`, rebuilt
    // through the constructor: a detail that was the old file name becomes
    // the new one, and the native preview receipt and the repository
    // presentation are dropped; id and every other field are kept. The
    // move's texts are absolute paths; a `to` that is not one moves nothing.
    GuardNotice moved(const FileMove& move) const;
    // A copy whose facts carry `outcome` (none clears it), rebuilt through
    // the constructor so that the facts are bounded again; every other
    // field, the repository presentation included, is kept.
    GuardNotice with(std::optional<std::string> outcome) const;
    // A notice built through the constructor from `init` (this notice's
    // `fields()`, changed), with this notice's repository presentation
    // (worktree, high display, live rows, trust limit, presentation version,
    // project evidence) copied unchanged.
    GuardNotice rebuilt(Init init) const;
    // Whether the subject is a file or a project that `exists` reports
    // absent; false for every other subject, without asking `exists`.
    bool subjectIsGone(const std::function<bool(const FileURL&)>& exists) const;

    // The copy written to the host state: facts and evidence bounded,
    // trigger and excerpt dropped (`evidenceWithheldOnSave` telling whether
    // evidence text went), a cut-short scan kept as `scanComplete` false,
    // the receipt and the presentation fields dropped.
    GuardNotice savedCopy() const;

    // 24 keys at most, in a fixed order; absent values left out but for the
    // occurrence (null when unspecified). Instants in `dates`.
    OrderedJson toJson(const DateCoding& dates) const;
    // Required keys fail the notice; the tolerant ones fall back (budget
    // lane to standard, occurrence to unspecified, analysis, check scope,
    // evidence, content key and scan state to absent).
    static GuardNotice fromJson(const OrderedJson& json, const DateCoding& dates);
    static GuardNotice fromJson(const nlohmann::json& json, const DateCoding& dates);

    // Over id … checkScope and occurrence; the evidence, content key, scan
    // state, receipt and presentation fields take no part.
    bool operator==(const GuardNotice& other) const;
    std::size_t hashValue() const;

    // ---- Stored fields -------------------------------------------------
    Uuid id;
    GuardID guardID;
    FindingKind kind;
    RiskLevel risk;
    std::string title;
    std::optional<std::string> detail;
    Subject subject;
    std::vector<GuardAction> actions;
    Date createdAt;
    FindingFacts facts;
    std::optional<std::string> trigger;
    std::optional<Excerpt> excerpt;
    std::optional<ShownFile::ID> subjectID;
    AIInfluence ai;
    bool reviewed;
    std::optional<std::string> packDigest;
    BudgetLane budgetLane;
    bool evidenceWithheldOnSave;
    std::optional<AnalysisIncomplete> analysisIncomplete;
    std::optional<CheckScope> checkScope;
    std::optional<NoticeEvidence> noticeEvidence;
    std::optional<std::string> contentKey;
    GuardNoticeOccurrence occurrence;
    std::shared_ptr<const NativePreviewReceipt> nativePreviewReceipt;
    // Repository presentation, set by the repository guard on its own copy.
    std::optional<RepoWorktreeMembership> repoWorktree;
    std::optional<RepoHighDisplay> repoHighDisplay;
    std::shared_ptr<RepoLiveHighRows> repoLiveHighRows;
    std::shared_ptr<RepoLiveTrustLimit> repoTrustLimit;
    std::optional<std::string> repoPresentationVersion;
    std::optional<RepoProjectEvidence> repoProjectEvidence;
    bool scanCutShort;
    std::optional<bool> scanComplete;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::GuardNotice> {
    std::size_t operator()(const tarnu::GuardNotice& n) const noexcept { return n.hashValue(); }
};
