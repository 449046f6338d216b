#pragma once
// What the guard host keeps for the length of one checkup of the repository
// guard, so that at its end each project's old full-display notices are
// replaced by the one fresh notice the checkup raised, and only when nothing
// else touched that project's copies meanwhile. It reads the retirement
// state and never changes it.
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/foundation/file_url.h"
#include "core/base/uuid.h"
#include "core/guard-notices/guard_notice.h"
#include "core/repo-notices/repo_notice_pending_copy.h"
#include "core/repo-notices/repo_notice_retirement.h"

namespace tarnu {

class RepoFullDisplayRefresh {
  public:
    struct Replacement {
        std::vector<GuardNotice> predecessors;
        GuardNotice successor;
        bool operator==(const Replacement&) const = default;
    };

    struct Resolution {
        std::unordered_set<NoticeSubject> subjects;
        std::vector<Replacement> replacements;
        std::unordered_set<GuardNotice> highs;
    };

    // The empty refresh: no call, nothing captured.
    RepoFullDisplayRefresh() = default;
    // The own-held full-display copies of each project that has a revision.
    RepoFullDisplayRefresh(Uuid call, const RepoNoticeRetirementState& state,
                           const std::unordered_set<Uuid>& excluding);

    static bool isFullDisplay(const GuardNotice& notice) { return isRepoFullDisplayNotice(notice); }
    // The host copies held on the own lane of full-display notices, none
    // excluded or of an outside provenance, in host order.
    static std::vector<RepoNoticePendingCopy> candidates(const RepoNoticeRetirementState& state,
                                                         const std::unordered_set<Uuid>& excluding);
    static std::vector<GuardNotice> candidateNotices(const FileURL& root,
                                                     const RepoNoticeRetirementState& state,
                                                     const std::unordered_set<Uuid>& excluding);

    // Notes the own-held copy of a notice the running checkup found again.
    void recordProgress(const GuardNotice& notice, const RepoNoticeRetirementState& state);
    // Whether the held notice of that id counts as refreshed by this checkup.
    bool refreshBody(const Uuid& noticeID, const NoticeSubject& subject,
                     const RepoNoticeRetirementState& state) const;
    // The one full-display notice of the project with an occurrence none of
    // `excluding` shares; absent when there is none or more than one.
    static std::optional<GuardNotice> matchingNotices(
        const std::unordered_set<GuardNotice>& notices, const FileURL& root,
        const std::vector<GuardNotice>& excluding);
    static std::optional<GuardNotice> matchingNotices(const std::vector<GuardNotice>& notices,
                                                      const FileURL& root,
                                                      const std::vector<GuardNotice>& excluding);
    // The replacements of the checkup's end, the subjects it refreshed and
    // its high-risk full-display notices. Replacements come in the order of
    // their project URLs' text.
    Resolution resolve(const std::vector<GuardNotice>& notices, bool full,
                       const RepoNoticeRetirementState& state,
                       const std::unordered_set<Uuid>& excluding) const;

    const std::optional<Uuid>& call() const { return call_; }

  private:
    struct Capture {
        std::vector<RepoNoticePendingCopy> copies;
        Uuid revision;
    };

    bool current(const RepoNoticeRetirementState& state) const {
        return call_ && state.call && *call_ == *state.call;
    }

    std::optional<Uuid> call_;
    std::unordered_map<FileURL, Capture> captures_;
    std::unordered_map<FileURL, Capture> progress_;
};

}  // namespace tarnu
