/*
 * Answers two questions about the places a repository notice stands in: which lane a copy is held
 * on, and which copies a newer full check replaces. replacedIndexes() does the choosing in two
 * passes, first judging the copies of an id together and then filtering them one by one;
 * replacedCopies() turns its positions into copies.
 */
#include "core/repo-notices/repo_notice_pending_copy.h"

#include <algorithm>
#include <unordered_map>

#include "core/findings/hash_mix.h"
#include "core/guard/guard_id.h"

namespace tarnu {

const NoticeLane* RepoNoticePendingCopy::Source::heldLane() const {
    const auto* held = std::get_if<Held>(&value);
    return held ? &held->lane : nullptr;
}

bool RepoNoticePendingCopy::Source::isHeldOwn() const {
    const NoticeLane* lane = heldLane();
    return lane && *lane == NoticeLane::own();
}

bool RepoNoticePendingCopy::Source::isExternal() const {
    const NoticeLane* lane = heldLane();
    return lane && !(*lane == NoticeLane::own());
}

// The index tells the alternatives apart; held sources also mix in their lane, since equality
// compares it.
std::size_t RepoNoticePendingCopy::Source::hashValue() const {
    HashMix h;
    h.add(value.index());
    if (const NoticeLane* lane = heldLane())
        h.of(*lane);
    return h.value();
}

std::size_t RepoNoticePendingCopyHash::operator()(
    const RepoNoticePendingCopy& copy) const noexcept {
    HashMix h;
    h.add(copy.notice().hashValue()).add(copy.source().hashValue());
    return h.value();
}

std::optional<FileURL> RepoNoticePendingCopy::projectRoot(const GuardNotice& notice) {
    if (notice.guardID != GuardID::repo())
        return std::nullopt;
    const auto* project = std::get_if<NoticeSubject::Project>(&notice.subject.value);
    if (!project)
        return std::nullopt;
    return project->root;
}

std::vector<std::size_t> RepoNoticePendingCopy::replacedIndexes(
    const std::vector<RepoNoticePendingCopy>& copies, const GuardNotice& successor) {
    std::vector<std::size_t> out;
    const auto root = projectRoot(successor);
    if (!root || !successor.subjectID || !successor.occurrence.isSpecified() ||
        successor.checkScope ||
        std::find(successor.actions.begin(), successor.actions.end(), GuardAction::trustProject) ==
            successor.actions.end()) {
        return out;
    }
    // Per id: whether every copy carries the first one's notice (equality
    // being transitive, that is every copy agreeing with every other) and
    // none stands on an outside lane.
    struct Group {
        std::size_t first;
        bool sound = true;
    };
    // The whole list is judged before anything is chosen, because a later copy can spoil an
    // earlier one: with the same id at positions 0 and 4 and position 4 external, position 0 stays
    // too.
    std::unordered_map<Uuid, Group> groups;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        // try_emplace leaves an existing group alone, so first stays the position where the id was
        // first met.
        const auto [it, fresh] = groups.try_emplace(copies[i].notice().id, Group{i});
        Group& group = it->second;
        if (copies[i].isExternal())
            group.sound = false;
        if (!fresh && group.sound && !(copies[i].notice() == copies[group.first].notice()))
            group.sound = false;
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const GuardNotice& notice = copies[i].notice();
        if (notice.id == successor.id)
            continue;
        const auto ownRoot = projectRoot(notice);
        if (!ownRoot || !isOpenTime(notice) || !(*ownRoot == *root))
            continue;
        // A missing identity is ruled out first, so that it can't pass for a matching file
        // version.
        if (!notice.subjectID || !ShownFile::ID::sameVersion(notice.subjectID, successor.subjectID))
            continue;
        if (!notice.occurrence.isSpecified())
            continue;
        // The first pass made a group for each id in the list, so at() finds one.
        if (!groups.at(notice.id).sound)
            continue;
        out.push_back(i);
    }
    return out;
}

std::vector<RepoNoticePendingCopy> RepoNoticePendingCopy::replacedCopies(
    const std::vector<RepoNoticePendingCopy>& copies, const GuardNotice& successor) {
    std::vector<RepoNoticePendingCopy> out;
    for (const std::size_t i : replacedIndexes(copies, successor))
        out.push_back(copies[i]);
    return out;
}

}  // namespace tarnu
