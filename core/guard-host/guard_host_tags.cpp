// The host's tag builders over its tag key: dismissal, content and approval
// tags, the repository tags (project stop and its items, external project,
// external verdict), presentation keys and shown-scope marks; the lookups
// that decide whether a stored dismissal or a project stop covers a notice;
// and the filing of a standard dismissal of a subject.
#include <algorithm>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_records.h"
#include "core/guard-host/remembered_items.h"
#include "core/guard-notices/retention.h"

namespace tarnu {
namespace {

bool isRepoProject(const GuardNotice& notice) {
    return notice.guardID == GuardID::repo() && std::holds_alternative<NoticeSubject::Project>(notice.subject.value);
}

// An omission whose identity does not persist; recordDismissal files nothing for it.
bool isSessionOmission(const NoticeSubject& subject) {
    const auto* omission = std::get_if<NoticeSubject::PathColumnOmission>(&subject.value);
    return omission && !omission->omission.identity.isPersistent();
}

// Matches each plugin source other than the verified one; these are not filed either.
bool isUnverifiedPlugin(const NoticeSubject& subject) {
    const auto* plugin = std::get_if<NoticeSubject::AgentPlugin>(&subject.value);
    return plugin && !std::holds_alternative<PluginSource::Verified>(plugin->source.value);
}

}  // namespace

// An empty result means the notice has no such tag; the lookups below then treat it as not
// covered.
std::optional<std::string> GuardHost::dismissalTag(const GuardNotice& notice) const {
    return host_tags::findingTag(notice, tagKey_);
}

std::optional<std::string> GuardHost::contentTag(const GuardNotice& notice) const {
    return host_tags::contentTag(notice, tagKey_);
}

std::string GuardHost::approvalTag(const std::string& base, FindingKind kind) const {
    return host_tags::approvalTag(base, kind, tagKey_);
}

// Tries two routes. The first is a dismissal filed under the subject, which must match in age,
// risk, kind and content. The second is one filed under the finding's own tag or its approval tag,
// which must match the notice's version. Notices without a content key are never covered.
bool GuardHost::isCoveredByExtensionDismissal(const GuardNotice& notice) {
    if (!(notice.guardID == GuardID::extensions()) ||
        !std::holds_alternative<NoticeSubject::BrowserExtension>(notice.subject.value) || !notice.contentKey)
        return false;
    if (const auto named = DismissalTag::make(GuardID::extensions(), notice.subject, tagKey_)) {
        const auto it = dismissed_.find(*named);
        if (it != dismissed_.end()) {
            const HostState::Dismissal& d = it->second;
            const auto content = contentTag(notice);
            // The content must be present on both sides; two missing values do not count as equal.
            if (!d.stamp && SevenDays::within(d.since, now_()) && d.risk >= notice.risk && d.covers(notice.kind) && d.content &&
                content && *d.content == *content)
                return true;
        }
    }
    const auto base = dismissalTag(notice);
    if (!base) return false;
    for (const std::string& tag : {*base, approvalTag(*base, notice.kind)}) {
        const auto it = dismissed_.find(tag);
        if (it == dismissed_.end()) continue;
        // A copy, because matchesVersion can rewrite the stored entry when it carries a stamp over
        // to a new device number. For the same reason this method is not const.
        const HostState::Dismissal copy = it->second;
        if (matchesVersion(copy, notice)) return true;
    }
    return false;
}

void GuardHost::storeDismissal(HostState::Dismissal dismissal) {
    // Copied first, since the dismissal is moved from on the next line and the tag is needed again
    // for the trim.
    const std::string tag = dismissal.tag;
    dismissed_.insert_or_assign(tag, std::move(dismissal));
    // The tag passed in is the entry the trim must spare, so a dismissal just stored is never the
    // one to go, even if it is the oldest.
    DismissalCap::trim(dismissed_, tag);
}

// Files an unstamped dismissal for the subject. Nothing is filed for session-bound omissions,
// unverified plugins or subjects that yield no tag.
void GuardHost::recordDismissal(const FindingKey& key, const GuardNotice& notice) {
    if (isSessionOmission(key.subject) || isUnverifiedPlugin(key.subject)) return;
    const auto tag = DismissalTag::make(key.guardID, key.subject, tagKey_);
    if (!tag) return;
    // Read once, so that the new record and the age check of the prior one use the same moment.
    const Date now = now_();
    HostState::Dismissal record{.tag = *tag,
                                .guardID = key.guardID,
                                .kind = notice.kind,
                                .risk = notice.risk,
                                .facts = rememberable(notice.facts),
                                .place = RememberedItem::placeOf(key.subject, home_),
                                .since = now};
    // Copied out because the store below replaces the entry under the same tag. Only an unstamped
    // record of the same risk from the last seven days is merged: two kinds dismissed at one risk
    // end up in one record, while a change of risk starts a new one.
    std::optional<HostState::Dismissal> prior;
    if (const auto it = dismissed_.find(*tag); it != dismissed_.end()) {
        const HostState::Dismissal& p = it->second;
        if (!p.stamp && p.risk == notice.risk && SevenDays::within(p.since, now)) prior = p;
    }
    storeDismissal(record.mergingKinds(prior));
}

// ---- Repository tags ----------------------------------------------------------

std::optional<std::string> GuardHost::projectStopTag(const NoticeSubject& subject) const {
    // The repository tags put a different marker before the subject's base tag, so one project
    // gets separate tags for its stop, its items and its external form, and they cannot be
    // mistaken for each other in the same map.
    const auto base = DismissalTag::make(GuardID::repo(), subject, tagKey_);
    if (!base) return std::nullopt;
    return hostTag(tagKey_, std::string(KeyLabels::projectStopMarker) + *base);
}

// The base tag is part of the input, so the same item in two projects gets two different tags.
std::optional<std::string> GuardHost::projectItemTag(const NoticeSubject& subject, const std::string& item) const {
    const auto base = DismissalTag::make(GuardID::repo(), subject, tagKey_);
    if (!base) return std::nullopt;
    // Cut to the first 32 characters. Filing a stop and checking one must both go through this
    // method, or the entries would no longer match.
    return hostTag(tagKey_, std::string(KeyLabels::projectItemMarker) + *base + ":" + item).substr(0, 32);
}

std::optional<std::string> GuardHost::externalProjectTag(const NoticeSubject& subject) const {
    const auto base = DismissalTag::make(GuardID::repo(), subject, tagKey_);
    if (!base) return std::nullopt;
    return hostTag(tagKey_, std::string(KeyLabels::externalProjectMarker) + *base);
}

std::optional<std::string> GuardHost::externalVerdictTag(const GuardNotice& notice) const {
    return host_tags::externalVerdictTag(notice, tagKey_);
}

// A stop covers a notice only if it lists each of the notice's items at the item's risk or above.
// With items a at high and b at low listed, a notice holding only a at medium is covered; one with
// b at medium, or with a third item, is not.
bool GuardHost::isCoveredByProjectStop(const GuardNotice& notice) const {
    if (!isRepoProject(notice) || notice.checkScope || !notice.repoProjectEvidence ||
        notice.repoProjectEvidence->items.empty())
        return false;
    const auto tag = projectStopTag(notice.subject);
    if (!tag) return false;
    const auto it = dismissed_.find(*tag);
    if (it == dismissed_.end() || !(it->second.guardID == GuardID::repo())) return false;
    const HostState::Dismissal& d = it->second;
    // Exactly seven days still counts as covered. A stamped stop has no time limit.
    if (!d.stamp && SevenDays::beyond(d.since, now_())) return false;
    if (d.risk < notice.risk) return false;
    const auto levels = host_records::projectStopLevels(d.content);
    // Content that cannot be read as a list of levels covers nothing.
    if (!levels) return false;
    for (const RepoProjectEvidence::Item& item : notice.repoProjectEvidence->items) {
        const auto itemTag = projectItemTag(notice.subject, item.id);
        if (!itemTag) return false;
        const auto level = levels->find(*itemTag);
        if (level == levels->end() || level->second < item.risk) return false;
    }
    return true;
}

// The recorded risk must reach the notice's risk in either case. A stamped dismissal then covers
// any kind, an unstamped one just its own kinds. If neither applies, a project stop can still
// cover the notice.
bool GuardHost::isDismissed(const GuardNotice& notice, const std::string& tag) const {
    const auto it = dismissed_.find(tag);
    if (it != dismissed_.end() && it->second.risk >= notice.risk) {
        if (it->second.stamp || it->second.covers(notice.kind)) return true;
    }
    return isCoveredByProjectStop(notice);
}

// Builds the record of a project stop without storing it. It gives one only for an unscoped medium
// or high notice with evidence, while the repo guard is registered and on, and only if the host
// itself issued exactly this notice in its own lane.
std::optional<HostState::Dismissal> GuardHost::projectStopDismissal(const GuardNotice& notice, Date since) const {
    if (!isRepoProject(notice) || notice.checkScope) return std::nullopt;
    if (notice.risk != RiskLevel::medium && notice.risk != RiskLevel::high) return std::nullopt;
    if (!guards_.contains(GuardID::repo()) || !settings_.isEnabled(GuardID::repo())) return std::nullopt;
    if (!notice.repoProjectEvidence || notice.repoProjectEvidence->items.empty()) return std::nullopt;
    if (isExternalBacked(notice.id)) return std::nullopt;
    const auto owned = noticeProvenance_.ownership.find(notice.id);
    // The ID alone is not enough: content and occurrence must match too, so a copy that has
    // changed or been issued anew since is refused.
    if (owned == noticeProvenance_.ownership.end() || !(owned->second.lane == NoticeLane::own()) ||
        !(owned->second.notice == notice) || !owned->second.notice.occurrence.matches(notice.occurrence))
        return std::nullopt;
    if (repoNoticeRetirement_.isExternalCopy(notice.id)) return std::nullopt;
    const auto& retired = repoNoticeRetirement_.retired;
    if (std::find(retired.begin(), retired.end(), notice) != retired.end()) return std::nullopt;
    const auto tag = projectStopTag(notice.subject);
    if (!tag) return std::nullopt;
    std::vector<std::string> entries;
    for (const RepoProjectEvidence::Item& item : notice.repoProjectEvidence->items) {
        const auto itemTag = projectItemTag(notice.subject, item.id);
        // One item without a tag gives up the whole stop, because a list lacking an item would not
        // cover the notice it was made from.
        if (!itemTag) return std::nullopt;
        entries.push_back(*itemTag + ":" + std::to_string(static_cast<int>(item.risk)));
    }
    // Sorted, so the content does not depend on the order of the items. The result is the marker
    // followed by entries such as tag:1,tag:3, the form that isCoveredByProjectStop reads back.
    std::sort(entries.begin(), entries.end());
    std::string content(KeyLabels::projectStopMarker);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) content += ',';
        content += entries[i];
    }
    return HostState::Dismissal{.tag = *tag,
                                .guardID = GuardID::repo(),
                                .kind = notice.kind,
                                .risk = notice.risk,
                                .facts = rememberable(notice.facts),
                                .place = RememberedItem::placeOf(notice.subject, home_),
                                .since = since,
                                .content = std::move(content)};
}

std::optional<std::string> GuardHost::repoPresentationTag(const GuardNotice& notice) const {
    return host_tags::presentationVersionTag(notice, tagKey_);
}

// A missing scope stands for a full check and gets a tag of its own, apart from the open-time one.
std::optional<std::string> GuardHost::shownScopeTag(const GuardID& guardID, const NoticeSubject& subject,
                                                    const std::optional<CheckScope>& scope) const {
    return host_tags::scopeTag(guardID, subject, scope, tagKey_);
}

// Prefers the repository presentation version and falls back to the content tag. Plugin notices
// and notices without a content key have no key.
std::optional<std::string> GuardHost::presentationKey(const GuardNotice& notice) const {
    if (notice.guardID.isPlugin() || !notice.contentKey) return std::nullopt;
    std::optional<std::string> version = repoPresentationTag(notice);
    if (!version) version = contentTag(notice);
    if (!version) return std::nullopt;
    if (!notice.repoWorktree) return version;
    // Adds the worktree's identity, so the same version shown in two worktrees has two keys.
    return hostTag(tagKey_, std::string(KeyLabels::worktreeShownMarker) +
                                notice.repoWorktree->identity().presentationKey() + ":" + *version);
}

}  // namespace tarnu
