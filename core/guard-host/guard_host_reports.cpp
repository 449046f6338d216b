// Scan reports from guards: charged to the main budget, shown at once
// through the application or filed as a notice; the seeds guard's reports
// keep the identity of their notice unique among the notices the host holds.
#include <algorithm>

#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

Uuid freshID() { return *GuardNoticeOccurrence::issue().value; }

// The digest notice of a report without a seeds notice.
GuardNotice builtNotice(const ScanReport& report, const GuardID& guardID) {
    // A report may have no finding, for example when it is merely incomplete. The notice then has
    // kind `other`, and its title and detail are both the display name.
    const std::optional<Finding> top = report.topFinding();
    const std::string name = report.displayName();
    auto url = FileURL::fromPath(report.url(), false);
    // The subject needs a URL, and it is dereferenced below, so a path that gives none falls back
    // to the root folder.
    if (!url) url = FileURL::fromPath("/", true);
    return GuardNotice(GuardNotice::Init{
        .id = freshID(),
        .guardID = guardID,
        .kind = top ? top->kind : FindingKind::other,
        .risk = report.risk(),
        .title = top ? top->title : name,
        .detail = name,
        .subject = NoticeSubject::file(std::move(*url)),
        .createdAt = report.scannedAt,
        .excerpt = top ? top->excerpt : std::nullopt,
        .subjectID = report.shownID(),
        .budgetLane = BudgetLane::standard,
        .occurrence = GuardNoticeOccurrence::issue(),
        .noticeEvidence = top ? top->evidence : std::nullopt,
        .captureMissingSubject = true,
    });
}

}  // namespace

// Clears the seeds status, settles the notice's identity, charges the budget once, and then either
// shows the report or files it. The arguments are references, so they are copied before the first
// suspension, and `self` keeps the host alive across all of them.
Task<void> GuardHost::report(const ScanReport& given, const GuardID& from) {
    auto self = shared_from_this();
    ScanReport report = given;
    const GuardID guardID = from;
    co_await enter();
    // A full report of the seeds guard supersedes an "incomplete" status.
    if (guardID == GuardID::seeds()) {
        auto cleared = setSeedsStatus(std::nullopt);
        co_await std::move(cleared);
        // The awaited call may resume elsewhere, so the host is entered again before its state is
        // touched.
        co_await enter();
    }
    if (guardID.isPlugin()) co_return;
    // This exit comes after the status was cleared, so a clean and complete seeds report still
    // removes an "incomplete" status. A clean but incomplete report goes on.
    if (report.risk() == RiskLevel::clean && !report.incomplete) co_return;
    expire();

    // Reads `report` by reference, so calling it again after the identity is replaced gives a
    // notice with the new id. Without a specified occurrence the report is treated like that of
    // any other guard.
    const auto seedsNotice = [&]() -> std::optional<GuardNotice> {
        const auto& identity = report.seedsNoticeIdentity();
        if (!(guardID == GuardID::seeds()) || !identity || !identity->occurrence.isSpecified()) return std::nullopt;
        return GuardNotice::seeds(report, *identity);
    };
    std::optional<GuardNotice> seeds = seedsNotice();
    if (seeds) {
        const Uuid id = seeds->id;
        // A digest notice of the seeds guard itself with this id is no clash: it is the earlier
        // state of the same notice and is replaced in place further down.
        const bool clashes =
            externalInDigest_.contains(id) || communityInDigest_.contains(id) || isPresentedExternal(id) ||
            std::any_of(digest_.begin(), digest_.end(),
                        [&](const GuardNotice& n) { return n.id == id && n.guardID.rawValue != guardID.rawValue; });
        if (clashes) {
            Uuid fresh = freshID();
            // Stricter than the clash test: here a digest notice of the seeds guard counts too,
            // since a new id must not overwrite an unrelated notice.
            const auto taken = [&](const Uuid& candidate) {
                return isPresentedExternal(candidate) ||
                       std::any_of(digest_.begin(), digest_.end(),
                                   [&](const GuardNotice& n) { return n.id == candidate; });
            };
            while (taken(fresh)) fresh = freshID();
            // The identity is changed on the report itself, so the report handed to the
            // application and the notice rebuilt from it carry one id.
            report.setSeedsNoticeIdentity(
                SeedsReportNoticeIdentity{.noticeID = fresh, .occurrence = GuardNoticeOccurrence::issue()});
            seeds = seedsNotice();
        }
    }
    const auto listed = [this, &guardID](const Uuid& id) {
        const auto off = offEpoch_.find(guardID);
        listedEpoch_.insert_or_assign(id, ListedEpoch{guardID, off == offEpoch_.end() ? 0 : off->second, now_()});
    };
    if (seeds) {
        // Recorded before the budget decides, so a seeds notice has its owner and lane whether it
        // is shown or filed.
        noticeProvenance_.ownership.insert_or_assign(
            seeds->id, NoticeProducerProvenance::Ownership{*seeds, NoticeLane::own(), std::nullopt});
        refreshRepoCopies();
        forgetHostRemoved({*seeds});
        listed(seeds->id);
    }

    const Date at = now_();
    const bool presents = budget_.admit(report.risk(), BudgetLane::standard, at) == AlertBudget::Admission::present;
    if (admissionObserved_)
        admissionObserved_(AlertAdmission{.guardID = guardID,
                                          .risk = report.risk(),
                                          .lane = NoticeLane::own(),
                                          .budgetLane = BudgetLane::standard,
                                          .presents = presents});
    if (presents) {
        if (seeds) {
            // Noted and saved before the hop, so the notice is already in the host's state while
            // the application shows the report.
            shownUnhandled_.notices.insert_or_assign(seeds->id, *seeds);
            saveState();
        }
        // Copied while still inside the host, because members must not be read from the main
        // executor.
        auto show = presentReport_;
        co_await hopTo(MainExecutor::get());
        if (show) show(report, guardID);
        co_await enter();
        // For a report without a seeds notice this is the save that records the budget charge.
        saveState();
        co_return;
    }

    const GuardNotice filed = seeds ? *seeds : builtNotice(report, guardID);
    alertBudgetHeldCount_.insert(filed);
    if (!seeds) {
        digest_.push_back(filed);
        markChanged();
        listed(filed.id);
    } else {
        noticeProvenance_.ownership.insert_or_assign(
            filed.id, NoticeProducerProvenance::Ownership{filed, NoticeLane::own(), std::nullopt});
        noticeProvenance_.producers.insert_or_assign(filed.id, filed);
        refreshRepoCopies();
        const auto same = std::find_if(digest_.begin(), digest_.end(),
                                       [&](const GuardNotice& n) { return n.id == filed.id; });
        // Replacing in place keeps the notice's position and one row per id: a second seeds report
        // with the same id leaves the digest the same size.
        if (same != digest_.end()) {
            *same = filed;
        } else {
            digest_.push_back(filed);
        }
        markChanged();
    }
    saveState();
}

}  // namespace tarnu
