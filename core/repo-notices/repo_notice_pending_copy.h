#pragma once
// One place a repository notice stands in (the host's digest or held table,
// the held own-lane snapshot, the presented list, the list of earlier
// checkups), with the notice in the form it has there; and the rule that
// picks the copies a newer, trusted full check of the same project replaces.
#include <optional>
#include <variant>
#include <vector>

#include "core/foundation/file_url.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard/budget_lane.h"

namespace tarnu {

class RepoNoticePendingCopy {
  public:
    struct Source {
        struct Held {
            NoticeLane lane;
            bool operator==(const Held&) const = default;
        };
        struct OwnLane {
            bool operator==(const OwnLane&) const = default;
        };
        struct Presenter {
            bool operator==(const Presenter&) const = default;
        };
        struct Checkup {
            bool operator==(const Checkup&) const = default;
        };
        std::variant<Held, OwnLane, Presenter, Checkup> value;

        static Source held(NoticeLane lane) { return {Held{std::move(lane)}}; }
        static Source ownLane() { return {OwnLane{}}; }
        static Source presenter() { return {Presenter{}}; }
        static Source checkup() { return {Checkup{}}; }

        // The lane of a `held` source; null for the others.
        const NoticeLane* heldLane() const;
        bool isHeldOwn() const;
        bool isCheckup() const { return std::holds_alternative<Checkup>(value); }
        // Held on the external lane or a community lane.
        bool isExternal() const;

        bool operator==(const Source&) const = default;
        std::size_t hashValue() const;
    };

    RepoNoticePendingCopy(GuardNotice notice, Source source)
        : notice_(std::move(notice)), source_(std::move(source)) {}

    const GuardNotice& notice() const { return notice_; }
    const Source& source() const { return source_; }
    bool isExternal() const { return source_.isExternal(); }

    bool operator==(const RepoNoticePendingCopy&) const = default;

    // The project folder of a repository notice about a project; absent for
    // every other notice.
    static std::optional<FileURL> projectRoot(const GuardNotice& notice);
    // A notice of an open-time check (one with a check scope).
    static bool isOpenTime(const GuardNotice& notice) { return notice.checkScope.has_value(); }

    // The copies of `copies`, in list order, that `successor` replaces: the
    // open-time copies of its project, of the same version of the same
    // file, with a specified occurrence, whose every copy under the same id
    // carries an equal notice and none stands on an outside lane. Empty
    // unless the successor is a specified, trusted full check of a project
    // with a file identity.
    static std::vector<RepoNoticePendingCopy> replacedCopies(
        const std::vector<RepoNoticePendingCopy>& copies, const GuardNotice& successor);
    // The same, as positions in `copies`.
    static std::vector<std::size_t> replacedIndexes(
        const std::vector<RepoNoticePendingCopy>& copies, const GuardNotice& successor);

  private:
    GuardNotice notice_;
    Source source_;
};

// Hashing agreeing with copy equality, for the bookkeeping's own lookups.
struct RepoNoticePendingCopyHash {
    std::size_t operator()(const RepoNoticePendingCopy& copy) const noexcept;
};

}  // namespace tarnu
