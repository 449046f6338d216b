#pragma once
// The contract between the guard host and its guards: what a guard offers
// (`TarnuGuard`) and where it reports (`GuardSink`), with the behaviour of
// the operations that have a default. Every guard is a reference type that
// runs as a serial executor, so calls into one guard never overlap.
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/async/task.h"
#include "core/findings/scan_report.h"
#include "core/base/uuid.h"
#include "core/guard-notices/checkup_result.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/notice_subject.h"
#include "core/guard/analysis_incomplete.h"
#include "core/guard/budget_lane.h"
#include "core/guard/checkup_location_label.h"
#include "core/guard/guard_action.h"
#include "core/guard/guard_action_outcome.h"
#include "core/guard/guard_id.h"
#include "core/guard/guard_notice_occurrence.h"
#include "core/guard/guard_requirement.h"
#include "core/repo-state/repo_high_display.h"

namespace tarnu {

class GuardSink {
public:
    virtual ~GuardSink() = default;

    // An analysis stopped short. Does nothing by default.
    virtual Task<void> incomplete(AnalysisIncomplete) { co_return; }
    virtual Task<void> report(const ScanReport& report, const GuardID& from) = 0;
    virtual Task<void> notice(const GuardNotice& notice) = 0;
    // Drops a community notice; passes an own or external one to `notice`.
    virtual Task<void> notice(const GuardNotice& notice, const NoticeLane& lane) {
        if (lane.isCommunity()) co_return;
        co_await this->notice(notice);
    }
    // A subject the guard looked at gives nothing to raise (in the check
    // scope, when given). Does nothing by default.
    virtual Task<void> nothingToRaise(const NoticeSubject&, const GuardID&, std::optional<CheckScope>) { co_return; }
    virtual Task<void> observed(const GuardNotice&) { co_return; }
    // Passes the notice on through the external lane.
    virtual Task<void> update(const GuardNotice& notice) { co_await this->notice(notice, NoticeLane::external()); }
    // The newer copy and count of a held notice raised before; a sink that
    // keeps no held notices does nothing.
    virtual Task<void> recount(const GuardNotice&) { co_return; }
    // A held notice is settled (the held command did not run).
    virtual Task<void> settle(const GuardNotice&) { co_return; }
};

// A sink that also takes the high-risk rows of a repository notice.
class RepoHighDisplaySink : public GuardSink {
public:
    virtual Task<void> addRepoHighRows(const RepoHighDisplay& rows, const Uuid& notice,
                                       const GuardNoticeOccurrence& occurrence) = 0;
};

class TarnuGuard {
public:
    virtual ~TarnuGuard() = default;

    virtual const GuardID& id() const = 0;
    virtual std::vector<GuardRequirement> requirements() const = 0;
    // Keeps the sink and begins work; throws `GuardStartError` when a
    // requirement is not met, `GuardStartDeferred` when the start must wait,
    // any other error for a failure.
    virtual Task<void> start(std::shared_ptr<GuardSink> sink) = 0;
    virtual Task<void> stop() = 0;
    // The empty result by default.
    virtual Task<CheckupResult> checkup() { co_return CheckupResult{}; }
    virtual bool hasCheckup() const { return true; }
    virtual Task<GuardActionOutcome> handleAcknowledged(GuardAction action, const GuardNotice& notice) = 0;
    // Called when the guard is switched off; does nothing by default.
    virtual Task<void> turnedOff() { co_return; }
};

// A guard whose checkup can be limited to some of the places it covers.
// The host passes the labels on as the caller asked for them, having only
// checked that each is a checkup root; it does not consult the user's
// folder approvals. `checkup(folders:)` therefore reads only the places
// whose labels were both asked for and are approved by the user now (at
// the time of the read, not as remembered from before); a label asked for
// but not approved is left unread.
class FolderScopedCheckup : public TarnuGuard {
public:
    virtual Task<CheckupResult> checkup(std::set<CheckupLocationLabel> folders) = 0;
    using TarnuGuard::checkup;
};

// A guard that the host lets check during a checkup while a folder grant is
// still pending, when it says so.
class ChecksWhileFolderPending {
public:
    virtual ~ChecksWhileFolderPending() = default;
    virtual bool checksWhileFolderPending() const = 0;
};

}  // namespace tarnu
