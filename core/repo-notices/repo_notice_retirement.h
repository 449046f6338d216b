#pragma once
// The guard host's memory of where its repository notices stand: the copies
// it holds and was told about, a revision per project folder that changes
// whenever the copies of that project change, the captures and bindings
// through which an accepted full check retires the older open-time notices
// of its project, and the notices retired so far. One value, never saved,
// changed only on the host's serial executor.
#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/findings/json_coding.h"
#include "core/foundation/file_url.h"
#include "core/base/uuid.h"
#include "core/guard-notices/guard_notice.h"
#include "core/repo-notices/repo_notice_pending_copy.h"

namespace tarnu {

// A fresh random (version 4) UUID.
Uuid randomRepoNoticeUuid();

struct RepoNoticeRetirementState {
    struct Capture {
        std::vector<RepoNoticePendingCopy> copies;
        Uuid revision;
        bool operator==(const Capture&) const = default;
    };

    struct Binding {
        GuardNotice full;
        // The repository guard instance that ran the checkup, by identity.
        const void* owner = nullptr;
        Uuid call;
        int activation = 0;
        Capture capture;
    };

    std::optional<Uuid> call;
    std::unordered_map<FileURL, Capture> captures;
    std::unordered_map<Uuid, Binding> bindings;
    std::unordered_map<Uuid, Binding> successes;
    std::vector<RepoNoticePendingCopy> hostCopies;
    std::vector<RepoNoticePendingCopy> externalCopies;
    std::vector<RepoNoticePendingCopy> inheritedExternal;
    std::unordered_map<FileURL, Uuid> revisions;
    std::unordered_map<Uuid, RepoNoticePendingCopy> provenance;
    std::vector<GuardNotice> retired;

    // Notes the copy the host now keeps for the notice's id (none for a
    // notice without a project root); a change renews the revisions of the
    // roots of the old and the new copy.
    void recordCopy(const GuardNotice& notice, const RepoNoticePendingCopy::Source& source);
    // The root's revision, made on first asking.
    Uuid revision(const FileURL& root);
    // The recorded copy of the id stands on an outside lane.
    bool isExternalCopy(const Uuid& id) const;
    // Takes the copies last reported from outside the host, without repeats;
    // checkup copies of the host's own notices renew no revision.
    void replaceExternalCopies(const std::vector<RepoNoticePendingCopy>& copies);
    // Renews the revision of every project root whose copies differ between
    // the two lists, compared as multisets (order does not count, repeats
    // do).
    void renewRevisions(const std::vector<RepoNoticePendingCopy>& old,
                        const std::vector<RepoNoticePendingCopy>& now);
    // A checkup copy that stands for a notice the host itself owns.
    bool isInheritedCheckupCopy(const RepoNoticePendingCopy& copy) const;
    // The host copies, then the external ones, but for retired notices.
    std::vector<RepoNoticePendingCopy> liveCopies() const;
    void retire(const std::vector<RepoNoticePendingCopy>& copies);
    void forgetProvenance(const std::vector<GuardNotice>& notices);
    void forgetProvenance(const std::function<bool(const RepoNoticePendingCopy&)>& predicate);

    // The host's own-lane copies of full-display notices at most `within`
    // old at `now`, none whose provenance is an outside lane.
    std::vector<RepoNoticePendingCopy> recentFullDisplayCopies(Date now,
                                                               std::chrono::seconds within) const;
    bool isRecentFullDisplayCopy(const RepoNoticePendingCopy& copy, Date now,
                                 std::chrono::seconds within) const;
    // One root per project folder (folder paths standardised), visible
    // copies before checkup copies, then newer before older, then by the
    // standardised URL text; each answered as its winning copy spelt it.
    static std::vector<FileURL> recoveryRoots(const std::vector<RepoNoticePendingCopy>& copies);

    // The recorded copy of the id stands on an outside lane (what the
    // full-display refresh calls foreign provenance).
    bool hasForeignProvenance(const Uuid& id) const { return isExternalCopy(id); }

  private:
    struct Lookups;
    bool judgeInherited(const RepoNoticePendingCopy& copy, const Lookups& lookups) const;
    void renew(const std::optional<FileURL>& root);
};

// A repository notice about a project from a full check, of risk medium or
// high, that offers to trust the project.
bool isRepoFullDisplayNotice(const GuardNotice& notice);

}  // namespace tarnu
