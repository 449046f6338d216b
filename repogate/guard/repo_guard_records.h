#pragma once
// The records the repository guard keeps in its state: its time limits, the
// state of its installed parts, the key of an access look, how a project
// root is parked and the watch chain that parks it, who completes a pending
// check, what a trust action applies to, the notice shown for a root, the
// result of evaluating one project, and what was raised per root and pass.
// `RepoGuard` names each of them as a nested type (`RepoGuard::Timing` is
// `RepoGuardTiming`). Plain values; copies are the guard's own.
//
// A URL here is an absolute path text, as everywhere in the guard.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/base/clock.h"
#include "core/foundation/shown_file.h"
#include "core/base/uuid.h"
#include "core/guard-notices/guard_notice_parts.h"
#include "core/guard/budget_lane.h"
#include "core/guard/checkup_location_label.h"
#include "core/guard/guard_notice_occurrence.h"
#include "core/repo-state/repo_high_display.h"
#include "core/repo-state/repo_worktree.h"
#include "repo/scan/repo_risk_summary.h"
#include "repo/scan/repo_verdict.h"
#include "repogate/check/repo_check.h"
#include "repogate/installers/repo_git_template.h"

namespace tarnu {

// Every time limit of the guard; durations of the continuous clock. Made
// with the defaults; callers change single fields afterwards.
struct RepoGuardTiming {
    // The drain: a root is due once quiet this long, or once it waited
    // `maxWait` since its first undrained change; it sleeps `tick` between
    // rounds.
    Duration quiet = std::chrono::seconds(3);
    Duration maxWait = std::chrono::seconds(30);
    Duration tick = std::chrono::seconds(1);
    // The deadlines of a standard and of a background scan pass.
    Duration scanDeadline = std::chrono::seconds(2);
    Duration backgroundDeadline = std::chrono::seconds(20);
    // How far back the intake of changed folders looks for new projects.
    Duration arrivalWindow = std::chrono::milliseconds(2500);
    // The time and the number of projects one checkup may spend.
    Duration checkupBudget = std::chrono::seconds(60);
    std::int64_t checkupLimit = 400;
    // Flags from the command-line checker: one per root in `externalPerRoot`,
    // at most `externalPerMinute` in any minute.
    Duration externalPerRoot = std::chrono::seconds(30);
    std::int64_t externalPerMinute = 5;
    // The longest wait for the verdict cache's exclusive lock.
    Duration gateWait = std::chrono::seconds(2);
    // How long a finished access look is reused.
    Duration accessDebounce = std::chrono::seconds(2);

    bool operator==(const RepoGuardTiming&) const = default;
};

// The state of the guard's installed parts.
struct RepoGuardCoverage {
    // The repository feature of the zsh integration is on and the
    // integration is installed intact.
    bool terminalHold = false;
    RepoGitTemplate::Status cloneCheck{};

    bool operator==(const RepoGuardCoverage&) const = default;
};

// The key of an access look: a finished look is reused only for an equal key.
struct RepoGuardSight {
    std::vector<std::string> saved{};
    bool downloads = false;
    std::int64_t generation = 0;
    // What the folder approvals answered; absent without folder approvals,
    // which differs from an empty set.
    std::optional<std::set<CheckupLocationLabel>> approvals{};

    bool operator==(const RepoGuardSight&) const = default;
};

// The project state a parked root was judged at, taken from a verdict.
struct RepoGuardWitness {
    std::vector<std::string> watched{};
    std::string fingerprint{};
    std::int64_t rulesVersion = 0;
    std::optional<std::string> knowledgeEpoch{};

    bool operator==(const RepoGuardWitness&) const = default;
};

// How a root is parked when its watch chain ends.
struct RepoGuardParking {
    struct Witnessed {
        RepoGuardWitness witness{};
        bool operator==(const Witnessed&) const = default;
    };
    // Not parked: any parked state of the root is dropped.
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Unwitnessed {
        bool operator==(const Unwitnessed&) const = default;
    };
    std::variant<Witnessed, None, Unwitnessed> value{None{}};

    static RepoGuardParking witnessed(RepoGuardWitness witness) {
        return {Witnessed{std::move(witness)}};
    }
    static RepoGuardParking none() { return {None{}}; }
    static RepoGuardParking unwitnessed() { return {Unwitnessed{}}; }

    bool operator==(const RepoGuardParking&) const = default;
};

// A root waiting after a check.
struct RepoGuardParkedRoot {
    // Absent for an unwitnessed parking.
    std::optional<RepoGuardWitness> witness{};
    // How long the watch chain ran until the parking; zero for a root parked
    // from the verdict cache.
    Duration chain{0};
    // The cached verdict still warrants a notice (parked from the cache);
    // false when a chain parks the root.
    bool recoverNotice = false;

    bool operator==(const RepoGuardParkedRoot&) const = default;
};

// One watch chain of a root, from the drain's judging to the parking.
struct RepoGuardWatchChain {
    Instant started{};
    bool needsBackground = false;
    RepoGuardParking standardParking = RepoGuardParking::none();

    bool operator==(const RepoGuardWatchChain&) const = default;
};

// Who completes a pending project check: a notice of a lane on its own, or
// the folder watch, which parks the root when it finishes. Equal by case and
// lane (a community lane by its pack key).
struct RepoGuardCompletionOwner {
    struct Independent {
        NoticeLane lane{};
        bool operator==(const Independent&) const = default;
    };
    struct Watch {
        bool operator==(const Watch&) const = default;
    };
    std::variant<Independent, Watch> value{Watch{}};

    static RepoGuardCompletionOwner independent(NoticeLane lane) {
        return {Independent{std::move(lane)}};
    }
    static RepoGuardCompletionOwner watch() { return {Watch{}}; }
    bool isWatch() const { return std::holds_alternative<Watch>(value); }

    bool operator==(const RepoGuardCompletionOwner&) const = default;
};

// What a trust action on a shown notice applies to.
struct RepoGuardTrustContext {
    RepoVerdict verdict;
    // The identity the project root was shown under.
    std::optional<ShownFile::ID> rootID{};
    // The root folder's own identity.
    std::optional<ShownFile::ID> targetID{};
    // The watch generation when the context was made.
    std::int64_t activation = 0;
    RepoCheck check;
    // The trust limit shown with the notice, shared with it.
    std::shared_ptr<RepoLiveTrustLimit> limit{};
};

// A shown repository notice and the project state it shows.
struct RepoGuardDisplayTarget {
    Uuid id{};
    GuardNoticeOccurrence occurrence{};
    ShownFile::ID rootID{};
    RepoWorktreeMembership membership;
    std::int64_t rules = 0;
    std::vector<std::string> watched{};
    std::string fingerprint{};
    std::optional<std::string> digest{};
    std::optional<std::string> epoch{};
    // A notice for this target is being issued.
    bool issuing = false;
    // The high-risk rows offered for it.
    std::optional<RepoHighDisplay> offered{};

    bool operator==(const RepoGuardDisplayTarget&) const = default;
};

// The result of evaluating one project root.
struct RepoGuardNoticeEvaluation {
    // The verdict to raise a notice for now.
    std::optional<RepoVerdict> notice{};
    // The verdict that was looked at, and whether it warrants a notice.
    std::optional<RepoVerdict> seen{};
    bool seenFlagged = false;
    // The checkup locations whose reads outside the project were admitted
    // and left out; filled in by the evaluation's callers.
    std::set<CheckupLocationLabel> admittedRoots{};
    std::set<CheckupLocationLabel> omittedRoots{};
    bool incomplete = false;
    bool cancelled = false;
    bool stable = false;
    std::optional<std::int64_t> rulesVersion{};
    // Why the project was scanned; absent when no scan ran.
    std::optional<RepoScanReason> scanReason{};
    std::vector<std::string> causes{};
    // The large files the scan skipped.
    std::int64_t largeFiles = 0;

    bool operator==(const RepoGuardNoticeEvaluation&) const = default;
};

// What was raised for one project root, per scan pass.
struct RepoGuardRaised {
    enum class Pass { standard, background };

    struct Version {
        std::string fingerprint{};
        std::vector<std::string> watched{};
        std::optional<std::string> contentDigest{};
        // The presentation read of the verdict.
        std::optional<std::string> read{};
        RepoRiskSummary summary{};
        // Set once the notice went out.
        bool delivered = false;

        // The verdict shows this version's project state: equal content
        // digests when both carry one, else equal fingerprints.
        bool sameContent(const RepoVerdict& verdict) const {
            return verdict.isSameVersion(fingerprint, contentDigest);
        }
        // Both carry a presentation read and the reads are equal.
        bool sameRead(const RepoVerdict& verdict) const {
            const auto other = verdict.presentationRead();
            return read && other && *read == *other;
        }

        bool operator==(const Version&) const = default;
    };

    // The presentation key of the git worktree the project belonged to.
    std::optional<std::string> worktree{};
    std::map<Pass, Version> versions{};

    // Marks the version of `pass` delivered when it shows the verdict's
    // project state (equal content digests when both carry one, else equal
    // fingerprints; failing that, equal presentation reads when both carry
    // one) and its summary equals the verdict's stored risk summary. Nothing
    // else changes; without a version of the pass, nothing at all.
    void markDelivered(const RepoVerdict& verdict, Pass pass);

    // From verdict to notice: writing versions and the tests on them.
    // The record to store after raising `verdict` in `pass`: the existing
    // versions kept unless the worktree key changed (an absent new key keeps
    // them); a standard pass drops the background version unless it shows
    // the standard version's content (or, with `matchRead`, its read) again,
    // and always when it is complete.
    static RepoGuardRaised recording(const RepoVerdict& verdict, Pass pass,
                                     const std::optional<std::string>& worktree,
                                     const std::optional<RepoGuardRaised>& existing, bool matchRead);
    // The standard version's summary, else the background one's.
    std::optional<RepoRiskSummary> latestSummary() const;
    // The verdict adds nothing to what was raised (`pass` absent: any pass).
    bool alreadyCovers(const RepoVerdict& verdict, std::optional<Pass> pass, bool matchRead, bool strict) const;

    bool operator==(const RepoGuardRaised&) const = default;
};

// Judging projects:

// What one background completion scan of a pending check found: the verdict
// of the pass it ran, or the cached verdict it took instead (at most one of
// the two), why it scanned, and whether the verdict's stamps hold.
struct RepoGuardCompletionResult {
    // Absent when no scan ran.
    std::optional<RepoVerdict> verdict{};
    // Absent when no scan ran, or when the new verdict is cancelled.
    std::optional<RepoScanReason> reason{};
    // The cached verdict taken instead of scanning.
    std::optional<RepoVerdict> cached{};
    // With a scan: the verdict has a listing cut and the project's stamps
    // hold. True on both ways that skip the scan.
    bool stampsHold = false;

    bool operator==(const RepoGuardCompletionResult&) const = default;
};

// What the quick open-time check of one project decided: its verdict, the
// project's cache entry as read after it, and whether to raise a notice.
struct RepoGuardOpenTimeJudgement {
    RepoVerdict verdict;
    std::optional<RepoVerdictCache::Entry> entry{};
    bool raise = false;

    bool operator==(const RepoGuardOpenTimeJudgement&) const = default;
};

// End of judging projects.

}  // namespace tarnu
