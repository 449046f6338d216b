/*
 * Tracks one checkup from start to end and works out which held notices its result replaces. The
 * constructor captures each project's copies with the project's revision, recordProgress notes
 * copies found again while the checkup runs, and resolve compares both with the state at the end.
 * A changed revision, a different call or a copy that has gone makes the affected project drop out
 * instead of being replaced. The state is passed in anew each time, so nothing here is told about
 * changes; they are found by comparison.
 */
#include "core/repo-notices/repo_full_display_refresh.h"

#include <algorithm>
#include <map>

#include "core/guard/guard_id.h"

namespace tarnu {

namespace {

using Copy = RepoNoticePendingCopy;

// Compares whole copies rather than ids, so a copy that was swapped for a different one under the
// same notice id counts as gone.
bool containsCopy(const std::vector<Copy>& list, const Copy& copy) {
    return std::find(list.begin(), list.end(), copy) != list.end();
}

// A template so that the set and the vector overloads share one rule.
template <typename Notices>
std::optional<GuardNotice> matching(const Notices& notices, const FileURL& root,
                                    const std::vector<GuardNotice>& excluding) {
    const NoticeSubject subject = NoticeSubject::project(root);
    const GuardNotice* found = nullptr;
    for (const GuardNotice& notice : notices) {
        if (!isRepoFullDisplayNotice(notice) || !notice.occurrence.isSpecified() ||
            !(notice.subject == subject)) {
            continue;
        }
        // Two matches are ambiguous, and no choice is made between them. This is decided before
        // the exclusions are looked at: if an old notice and its fresh successor are both present,
        // the answer is empty, not the successor.
        if (found)
            return std::nullopt;
        found = &notice;
    }
    if (!found)
        return std::nullopt;
    // An occurrence shared with an excluded notice means the same event shown again, not a new
    // one.
    for (const GuardNotice& other : excluding) {
        if (other.occurrence.isSpecified() && other.occurrence == found->occurrence)
            return std::nullopt;
    }
    return *found;
}

}  // namespace

std::vector<Copy> RepoFullDisplayRefresh::candidates(const RepoNoticeRetirementState& state,
                                                     const std::unordered_set<Uuid>& excluding) {
    std::vector<Copy> out;
    for (const Copy& copy : state.hostCopies) {
        if (copy.source().isHeldOwn() && isRepoFullDisplayNotice(copy.notice()) &&
            !excluding.count(copy.notice().id) && !state.hasForeignProvenance(copy.notice().id)) {
            out.push_back(copy);
        }
    }
    return out;
}

std::vector<GuardNotice> RepoFullDisplayRefresh::candidateNotices(
    const FileURL& root, const RepoNoticeRetirementState& state,
    const std::unordered_set<Uuid>& excluding) {
    const NoticeSubject subject = NoticeSubject::project(root);
    std::vector<GuardNotice> out;
    for (const Copy& copy : candidates(state, excluding)) {
        if (copy.notice().subject == subject)
            out.push_back(copy.notice());
    }
    return out;
}

RepoFullDisplayRefresh::RepoFullDisplayRefresh(Uuid call, const RepoNoticeRetirementState& state,
                                               const std::unordered_set<Uuid>& excluding)
    : call_(call) {
    for (const Copy& copy : candidates(state, excluding)) {
        const FileURL root = *Copy::projectRoot(copy.notice());
        const auto revision = state.revisions.find(root);
        if (revision == state.revisions.end())
            continue;
        // The first copy of a project creates the capture with its revision; later copies find it
        // there and are appended. Two copies of one project thus end up in one capture.
        captures_.try_emplace(root, Capture{{}, revision->second})
            .first->second.copies.push_back(copy);
    }
}

void RepoFullDisplayRefresh::recordProgress(const GuardNotice& notice,
                                            const RepoNoticeRetirementState& state) {
    // Progress reported for another call, or when no call is running, must not leak into this
    // checkup.
    if (!current(state))
        return;
    const auto root = Copy::projectRoot(notice);
    if (!root)
        return;
    const auto revision = state.revisions.find(*root);
    if (revision == state.revisions.end())
        return;
    if (state.hasForeignProvenance(notice.id))
        return;
    for (const Copy& copy : state.hostCopies) {
        if (copy.source().isHeldOwn() && copy.notice() == notice) {
            // Keeps just the latest copy for the project, with the revision as it is now. That may
            // be newer than the one captured at the start, and refreshBody compares against this
            // one.
            progress_.insert_or_assign(*root, Capture{{copy}, revision->second});
            return;
        }
    }
}

bool RepoFullDisplayRefresh::refreshBody(const Uuid& noticeID, const NoticeSubject& subject,
                                         const RepoNoticeRetirementState& state) const {
    if (!current(state))
        return false;
    const auto* project = std::get_if<NoticeSubject::Project>(&subject.value);
    if (!project)
        return false;
    const auto entry = progress_.find(project->root);
    if (entry == progress_.end())
        return false;
    const Capture& capture = entry->second;
    // A progress entry holds one copy, so its front is the notice being asked about. An id that a
    // later recordProgress displaced no longer counts.
    if (capture.copies.empty() || !(capture.copies.front().notice().id == noticeID))
        return false;
    // The result holds only while the project is unchanged since the progress was noted, so it
    // must be asked again with the current state rather than remembered.
    const auto revision = state.revisions.find(project->root);
    if (revision == state.revisions.end() || !(revision->second == capture.revision))
        return false;
    for (const Copy& copy : capture.copies) {
        if (!containsCopy(state.hostCopies, copy) || state.hasForeignProvenance(copy.notice().id))
            return false;
    }
    return true;
}

std::optional<GuardNotice> RepoFullDisplayRefresh::matchingNotices(
    const std::unordered_set<GuardNotice>& notices, const FileURL& root,
    const std::vector<GuardNotice>& excluding) {
    return matching(notices, root, excluding);
}

std::optional<GuardNotice> RepoFullDisplayRefresh::matchingNotices(
    const std::vector<GuardNotice>& notices, const FileURL& root,
    const std::vector<GuardNotice>& excluding) {
    return matching(notices, root, excluding);
}

RepoFullDisplayRefresh::Resolution RepoFullDisplayRefresh::resolve(
    const std::vector<GuardNotice>& notices, bool full, const RepoNoticeRetirementState& state,
    const std::unordered_set<Uuid>& excluding) const {
    Resolution out;
    const std::vector<Copy> candidateCopies = candidates(state, excluding);
    std::unordered_set<NoticeSubject> noticeSubjects;
    // A full checkup counts only full-display notices, while a partial one accepts any notice of
    // the repository guard.
    for (const GuardNotice& notice : notices) {
        if (notice.guardID == GuardID::repo() && (!full || isRepoFullDisplayNotice(notice))) {
            noticeSubjects.insert(notice.subject);
        }
    }
    std::unordered_set<NoticeSubject> candidateSubjects;
    for (const Copy& copy : candidateCopies)
        candidateSubjects.insert(copy.notice().subject);
    for (const NoticeSubject& subject : noticeSubjects) {
        if (candidateSubjects.count(subject))
            out.subjects.insert(subject);
    }

    // Keyed by the URL text, so the replacements come in one fixed order.
    std::map<std::string, std::pair<FileURL, const Capture*>> merged;
    // The map points into captures_ and progress_, which this const method leaves alone, so the
    // pointers stay valid until it returns.
    for (const auto& [root, capture] : captures_)
        merged.insert_or_assign(root.text(), std::pair{root, &capture});
    for (const auto& [root, capture] : progress_) {
        if (capture.copies.empty())
            continue;
        const GuardNotice& first = capture.copies.front().notice();
        if (!refreshBody(first.id, first.subject, state))
            continue;
        // After a partial checkup, a project whose held notice was found again is taken out of the
        // subjects.
        if (!full)
            out.subjects.erase(first.subject);
        // Progress overrides the capture from the start for the same project, so its single copy
        // and newer revision are the ones checked below.
        if (isRepoFullDisplayNotice(first))
            merged.insert_or_assign(root.text(), std::pair{root, &capture});
    }
    if (!full || !current(state))
        return out;

    // Being a set, this folds equal notices into one, so a duplicate in the input does not look
    // like an ambiguous match.
    std::unordered_set<GuardNotice> visible;
    for (const GuardNotice& notice : notices) {
        if (isRepoFullDisplayNotice(notice) && notice.occurrence.isSpecified() &&
            !excluding.count(notice.id) && !state.hasForeignProvenance(notice.id)) {
            visible.insert(notice);
        }
    }
    for (const auto& [text, entry] : merged) {
        const auto& [root, capture] = entry;
        if (!noticeSubjects.count(NoticeSubject::project(root)))
            continue;
        std::vector<GuardNotice> predecessors;
        for (const Copy& copy : capture->copies)
            predecessors.push_back(copy.notice());
        // With a held notice of occurrence 1 and one visible notice of occurrence 2, the second
        // becomes the successor. If only occurrence 1 is visible, nothing new was raised and the
        // project is skipped.
        auto successor = matching(visible, root, predecessors);
        if (!successor)
            continue;
        const auto revision = state.revisions.find(root);
        if (revision == state.revisions.end() || !(revision->second == capture->revision))
            continue;
        // Each captured copy must still be a candidate. If even one has gone, the project's whole
        // replacement is dropped rather than applied in part.
        const bool pending =
            std::all_of(capture->copies.begin(), capture->copies.end(),
                        [&](const Copy& copy) { return containsCopy(candidateCopies, copy); });
        if (!pending)
            continue;
        // The predecessors are moved out only here, after matching has read them.
        out.replacements.push_back({std::move(predecessors), std::move(*successor)});
    }
    // Limited to subjects that also have a held candidate copy, so a high-risk notice of a project
    // with nothing held is not listed.
    for (const GuardNotice& notice : visible) {
        if (notice.risk == RiskLevel::high && out.subjects.count(notice.subject))
            out.highs.insert(notice);
    }
    return out;
}

}  // namespace tarnu
