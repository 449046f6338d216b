#pragma once
// What passes between the desktop application, the guard host and the
// repository guard when the project behind a repository notice is checked
// again: the request naming the notice, the guard's answer with the notices
// the check raised, and the attempt the host hands back. Values in memory
// only.
#include <optional>
#include <variant>
#include <vector>

#include "core/async/task.h"
#include "core/foundation/file_url.h"
#include "core/base/uuid.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard/guard_notice_occurrence.h"

namespace tarnu {

class RepoProjectRecheckRequest {
  public:
    RepoProjectRecheckRequest(Uuid noticeID, std::optional<GuardNoticeOccurrence> shownOccurrence)
        : noticeID_(noticeID), shownOccurrence_(std::move(shownOccurrence)) {}
    const Uuid& noticeID() const { return noticeID_; }
    const std::optional<GuardNoticeOccurrence>& shownOccurrence() const { return shownOccurrence_; }
    bool operator==(const RepoProjectRecheckRequest&) const = default;

  private:
    Uuid noticeID_;
    std::optional<GuardNoticeOccurrence> shownOccurrence_;
};

class RepoProjectAttempt {
  public:
    enum class Complete { positive, clean, dismissedOnly, changed };
    enum class Incomplete { timeBudget, cancelled, skipped };
    enum class Unreadable { other, driveNotConnected };
    enum class Refusal { notOwnFullHold, guardUnavailable };

    struct Outcome {
        struct Missing {
            bool operator==(const Missing&) const = default;
        };
        std::variant<Complete, Incomplete, Unreadable, Refusal, Missing> value;

        static Outcome complete(Complete c) { return {c}; }
        static Outcome incomplete(Incomplete i) { return {i}; }
        static Outcome unreadable(Unreadable u) { return {u}; }
        static Outcome refused(Refusal r) { return {r}; }
        static Outcome missing() { return {Missing{}}; }
        bool operator==(const Outcome&) const = default;
    };

    RepoProjectAttempt(Uuid attemptID, Uuid noticeID, std::optional<FileURL> root, Outcome outcome,
                       std::vector<Uuid> removed, std::optional<Uuid> successor,
                       std::vector<GuardNotice> fresh)
        : attemptID_(attemptID),
          noticeID_(noticeID),
          root_(std::move(root)),
          outcome_(std::move(outcome)),
          removed_(std::move(removed)),
          successor_(successor),
          fresh_(std::move(fresh)) {}

    const Uuid& attemptID() const { return attemptID_; }
    const Uuid& noticeID() const { return noticeID_; }
    const std::optional<FileURL>& root() const { return root_; }
    const Outcome& outcome() const { return outcome_; }
    const std::vector<Uuid>& removed() const { return removed_; }
    const std::optional<Uuid>& successor() const { return successor_; }
    const std::vector<GuardNotice>& fresh() const { return fresh_; }

    bool operator==(const RepoProjectAttempt&) const = default;

    // A notice raised by the check made into a notice of its own: new id and
    // occurrence; guard, kind, risk, title, subject, creation time and check
    // scope kept; the facts bounded; everything else empty.
    static GuardNotice freshNotice(const GuardNotice& raised);

  private:
    Uuid attemptID_;
    Uuid noticeID_;
    std::optional<FileURL> root_;
    Outcome outcome_;
    std::vector<Uuid> removed_;
    std::optional<Uuid> successor_;
    std::vector<GuardNotice> fresh_;
};

struct RepoProjectCheck {
    struct Outcome {
        struct Complete {
            bool operator==(const Complete&) const = default;
        };
        struct Unreadable {
            bool operator==(const Unreadable&) const = default;
        };
        std::variant<RepoProjectAttempt::Incomplete, Complete, Unreadable> value;

        static Outcome incomplete(RepoProjectAttempt::Incomplete reason) { return {reason}; }
        static Outcome complete() { return {Complete{}}; }
        static Outcome unreadable() { return {Unreadable{}}; }
        bool operator==(const Outcome&) const = default;
    };

    std::vector<GuardNotice> notices;
    Outcome outcome;
    std::optional<int> rulesVersion{};
    std::optional<int> currentRulesVersion{};
};

// What a guard that can check one project again offers the host, beside the
// guard interface it implements: the host finds it by cross-casting the
// repository guard.
class RepoProjectRechecking {
  public:
    virtual ~RepoProjectRechecking() = default;
    virtual Task<RepoProjectCheck> recheckProject(FileURL at) = 0;
    virtual Task<void> recheckPresented(GuardNotice notice) = 0;
};

}  // namespace tarnu
