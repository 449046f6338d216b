/*
 * Keeps the bookkeeping behind retiring repository notices: which copies exist, where a notice id
 * was recorded from, and a random revision per project. Recording or forgetting provenance, or
 * changing the fresh copies of the external list, gives the affected projects a new revision, so a
 * holder of an older one can tell that something changed. Retiring takes nothing out of the copy
 * lists; it adds the notice to retired, and liveCopies() filters by that. recoveryRoots() stands
 * apart and orders project folders from the copies it is given.
 */
#include "core/repo-notices/repo_notice_retirement.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/guard/guard_id.h"
#include "core/guard/guard_notice_occurrence.h"

namespace tarnu {

namespace {

using Copy = RepoNoticePendingCopy;
using CopySet = std::unordered_set<Copy, RepoNoticePendingCopyHash>;

bool contains(const CopySet& set, const Copy& copy) {
    return set.find(copy) != set.end();
}

// Whether the two lists hold the same copies, each as often.
bool sameMultiset(const std::vector<const Copy*>& a, const std::vector<const Copy*>& b) {
    if (a.size() != b.size())
        return false;
    // Buckets are keyed by hash and then searched by equality, so two different copies with one
    // hash are counted apart.
    std::unordered_map<std::size_t, std::vector<std::pair<const Copy*, std::size_t>>> counts;
    const RepoNoticePendingCopyHash hash;
    for (const Copy* copy : b) {
        auto& bucket = counts[hash(*copy)];
        const auto same = std::find_if(bucket.begin(), bucket.end(),
                                       [&](const auto& e) { return *e.first == *copy; });
        if (same == bucket.end())
            bucket.emplace_back(copy, 1);
        else
            ++same->second;
    }
    // The sizes are equal, so if each copy in a uses up one count from b, nothing can be left
    // over. With a = x, x and b = x, y the second x finds a count of 0 and the answer is false.
    for (const Copy* copy : a) {
        const auto it = counts.find(hash(*copy));
        if (it == counts.end())
            return false;
        auto& bucket = it->second;
        const auto same = std::find_if(bucket.begin(), bucket.end(),
                                       [&](const auto& e) { return *e.first == *copy; });
        if (same == bucket.end() || same->second == 0)
            return false;
        --same->second;
    }
    return true;
}

bool offersTrust(const GuardNotice& notice) {
    return std::find(notice.actions.begin(), notice.actions.end(), GuardAction::trustProject) !=
           notice.actions.end();
}

}  // namespace

Uuid randomRepoNoticeUuid() {
    return *GuardNoticeOccurrence::issue().value;
}

bool isRepoFullDisplayNotice(const GuardNotice& notice) {
    return RepoNoticePendingCopy::projectRoot(notice) && !notice.checkScope &&
           offersTrust(notice) &&
           (notice.risk == RiskLevel::medium || notice.risk == RiskLevel::high);
}

void RepoNoticeRetirementState::renew(const std::optional<FileURL>& root) {
    if (root)
        revisions.insert_or_assign(*root, randomRepoNoticeUuid());
}

// Keeps provenance for project notices, one copy per id, the last one winning. Recording an equal
// copy again changes nothing, so the revision survives repeats. A notice without a project removes
// what was recorded under its id.
void RepoNoticeRetirementState::recordCopy(const GuardNotice& notice,
                                           const RepoNoticePendingCopy::Source& source) {
    const auto found = provenance.find(notice.id);
    std::optional<Copy> fresh;
    if (Copy::projectRoot(notice))
        fresh.emplace(notice, source);
    if (found == provenance.end() && !fresh)
        return;
    if (found != provenance.end() && fresh && found->second == *fresh)
        return;
    // An id may move from one project to another, so the project it leaves gets a new revision as
    // well as the one it joins.
    if (found != provenance.end())
        renew(Copy::projectRoot(found->second.notice()));
    renew(Copy::projectRoot(notice));
    if (fresh) {
        provenance.insert_or_assign(notice.id, std::move(*fresh));
    } else {
        // found points at an entry here: without fresh, the first return has already dealt with an
        // id that isn't recorded, and renew() touches revisions, not provenance.
        provenance.erase(found);
    }
}

// Returns the stored revision and creates one on first use. A random id is drawn on each call and
// dropped if the project already has one.
Uuid RepoNoticeRetirementState::revision(const FileURL& root) {
    return revisions.try_emplace(root, randomRepoNoticeUuid()).first->second;
}

bool RepoNoticeRetirementState::isExternalCopy(const Uuid& id) const {
    const auto found = provenance.find(id);
    return found != provenance.end() && found->second.isExternal();
}

// Compares the lists project by project, counting duplicates but ignoring order. One copy before
// and two equal ones now renews the project; the same two in another order doesn't.
void RepoNoticeRetirementState::renewRevisions(const std::vector<Copy>& old,
                                               const std::vector<Copy>& now) {
    std::vector<FileURL> roots;
    std::unordered_map<FileURL, std::pair<std::vector<const Copy*>, std::vector<const Copy*>>>
        byRoot;
    const auto collect = [&](const std::vector<Copy>& list, bool isNew) {
        for (const Copy& copy : list) {
            const auto root = Copy::projectRoot(copy.notice());
            if (!root)
                continue;
            auto [it, added] = byRoot.try_emplace(*root);
            if (added)
                roots.push_back(*root);
            (isNew ? it->second.second : it->second.first).push_back(&copy);
        }
    };
    collect(old, false);
    collect(now, true);
    for (const FileURL& root : roots) {
        const auto& [a, b] = byRoot.at(root);
        if (!sameMultiset(a, b))
            renew(root);
    }
}

// The judgement of a checkup copy, over lookups the caller may have hashed
// (a long report then costs time linear in its length).
struct RepoNoticeRetirementState::Lookups {
    std::function<bool(const Copy&)> inherited;
    std::function<bool(const Copy&)> external;
    std::function<bool(const GuardNotice&)> hostHolds;
};

// The order of the questions matters. A checkup copy already in the list keeps its earlier
// verdict, even if the host has come to hold the notice since. One new to the list is inherited if
// the host holds an equal notice, a binding has it as its full form, or provenance has it on the
// own lane.
bool RepoNoticeRetirementState::judgeInherited(const Copy& copy, const Lookups& lookups) const {
    if (!copy.source().isCheckup())
        return false;
    if (lookups.inherited(copy))
        return true;
    if (lookups.external(copy))
        return false;
    if (lookups.hostHolds(copy.notice()))
        return true;
    const auto binding = bindings.find(copy.notice().id);
    if (binding != bindings.end() && binding->second.full == copy.notice())
        return true;
    const auto recorded = provenance.find(copy.notice().id);
    return recorded != provenance.end() &&
           recorded->second == Copy(copy.notice(), Copy::Source::held(NoticeLane::own()));
}

bool RepoNoticeRetirementState::isInheritedCheckupCopy(const Copy& copy) const {
    const auto in = [](const std::vector<Copy>& list) {
        return
            [&list](const Copy& c) { return std::find(list.begin(), list.end(), c) != list.end(); };
    };
    return judgeInherited(
        copy, {in(inheritedExternal), in(externalCopies), [this](const GuardNotice& notice) {
                   return std::any_of(hostCopies.begin(), hostCopies.end(),
                                      [&](const Copy& host) { return host.notice() == notice; });
               }});
}

void RepoNoticeRetirementState::replaceExternalCopies(const std::vector<Copy>& copies) {
    // The verdicts have to come from the lists as they were before this call, so both are copied
    // before being overwritten.
    const CopySet inheritedBefore(inheritedExternal.begin(), inheritedExternal.end());
    const CopySet externalBefore(externalCopies.begin(), externalCopies.end());
    std::unordered_set<GuardNotice> hostNotices;
    for (const Copy& host : hostCopies)
        hostNotices.insert(host.notice());
    const Lookups lookups{[&](const Copy& c) { return contains(inheritedBefore, c); },
                          [&](const Copy& c) { return contains(externalBefore, c); },
                          [&](const GuardNotice& notice) { return hostNotices.count(notice) > 0; }};

    std::vector<Copy> unique;
    CopySet seen;
    for (const Copy& copy : copies) {
        if (seen.insert(copy).second)
            unique.push_back(copy);
    }
    std::vector<Copy> inherited;
    std::vector<Copy> fresh;
    for (const Copy& copy : unique)
        (judgeInherited(copy, lookups) ? inherited : fresh).push_back(copy);
    // Inherited copies are left out on both sides and so don't renew a project. With A inherited
    // and B fresh before, and A, B and a new fresh C now, the comparison is B against B and C, and
    // C's project is renewed.
    std::vector<Copy> dropped;
    for (const Copy& copy : externalCopies) {
        if (!contains(inheritedBefore, copy))
            dropped.push_back(copy);
    }
    renewRevisions(dropped, fresh);
    externalCopies = std::move(unique);
    inheritedExternal = std::move(inherited);
}

// Host copies come first, then external ones. Matching is by notice, so one retired notice takes
// out its copies in both lists whatever their source.
std::vector<Copy> RepoNoticeRetirementState::liveCopies() const {
    const std::unordered_set<GuardNotice> gone(retired.begin(), retired.end());
    std::vector<Copy> out;
    for (const auto* list : {&hostCopies, &externalCopies}) {
        for (const Copy& copy : *list) {
            if (!gone.count(copy.notice()))
                out.push_back(copy);
        }
    }
    return out;
}

void RepoNoticeRetirementState::retire(const std::vector<Copy>& copies) {
    std::unordered_set<GuardNotice> known(retired.begin(), retired.end());
    for (const Copy& copy : copies) {
        if (known.insert(copy.notice()).second)
            retired.push_back(copy.notice());
    }
}

void RepoNoticeRetirementState::forgetProvenance(const std::vector<GuardNotice>& notices) {
    const std::unordered_set<GuardNotice> wanted(notices.begin(), notices.end());
    forgetProvenance([&](const Copy& copy) { return wanted.count(copy.notice()) > 0; });
}

void RepoNoticeRetirementState::forgetProvenance(
    const std::function<bool(const Copy&)>& predicate) {
    for (auto it = provenance.begin(); it != provenance.end();) {
        if (predicate(it->second)) {
            // Has to come before the erase, which destroys the notice the root is read from.
            renew(Copy::projectRoot(it->second.notice()));
            it = provenance.erase(it);
        } else {
            ++it;
        }
    }
}

// The limit is inclusive: with 60 seconds allowed, an age of 60 counts and 61 doesn't. Recorded
// provenance can overrule the source, since an id known to be external is rejected even if the
// copy is held on the own lane.
bool RepoNoticeRetirementState::isRecentFullDisplayCopy(const Copy& copy, Date now,
                                                        std::chrono::seconds within) const {
    return copy.source().isHeldOwn() && isRepoFullDisplayNotice(copy.notice()) &&
           !isExternalCopy(copy.notice().id) && now - copy.notice().createdAt <= within;
}

std::vector<Copy> RepoNoticeRetirementState::recentFullDisplayCopies(
    Date now, std::chrono::seconds within) const {
    std::vector<Copy> out;
    for (const Copy& copy : hostCopies) {
        if (isRecentFullDisplayCopy(copy, now, within))
            out.push_back(copy);
    }
    return out;
}

// Folders that share a standardized path become one entry, represented by its best copy. A copy
// from outside a checkup beats a checkup copy whatever their dates, then the newer date wins, then
// the spelling: a host copy from 9:00 goes ahead of a checkup copy from 10:00. The root is
// returned as that copy has it, not standardized.
std::vector<FileURL> RepoNoticeRetirementState::recoveryRoots(const std::vector<Copy>& copies) {
    struct Priority {
        FileURL root;
        std::string spelling;
        bool visible;
        Date date;
        bool before(const Priority& other) const {
            if (visible != other.visible)
                return visible;
            if (date != other.date)
                return date > other.date;
            return spelling < other.spelling;
        }
    };
    std::unordered_map<std::string, Priority> table;
    for (const Copy& copy : copies) {
        const auto root = Copy::projectRoot(copy.notice());
        if (!root)
            continue;
        const FileURL standard = root->standardized();
        Priority record{*root, standard.text(), !copy.source().isCheckup(),
                        copy.notice().createdAt};
        const auto [it, added] = table.try_emplace(standard.path(), record);
        if (!added && record.before(it->second))
            it->second = std::move(record);
    }
    std::vector<Priority> records;
    records.reserve(table.size());
    for (auto& [key, record] : table)
        records.push_back(std::move(record));
    // The hash map has no fixed order, so the sort is what settles the order of the result.
    std::sort(records.begin(), records.end(),
              [](const Priority& a, const Priority& b) { return a.before(b); });
    std::vector<FileURL> out;
    out.reserve(records.size());
    for (Priority& record : records)
        out.push_back(std::move(record.root));
    return out;
}

}  // namespace tarnu
