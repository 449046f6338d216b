// A file moved: its notices and checkup holds follow it, and so do the
// user's dismissals of it when it stays in its place.
#include <filesystem>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

bool isFileAt(const NoticeSubject& subject, const FileURL& url) {
    return subject == NoticeSubject::file(url);
}

}  // namespace

// Needs the host's isolation. Shown and digest notices are moved first, whatever the paths look
// like; holds and dismissals follow only when both paths give a URL. The save at the end runs
// either way, since the notices have changed by then.
void GuardHost::moved(const FileMove& move) {
    requireIsolated("moved");
    shownUnhandled_.moved(move);
    for (GuardNotice& n : digest_) n = n.moved(move);
    markChanged();

    const auto from = FileURL::fromPath(move.from, false);
    const auto to = FileURL::fromPath(move.to, false);
    if (from && to) {
        // Map keys cannot be changed in place, so the holds are built anew. If a moved key meets
        // one already inserted, try_emplace keeps the earlier entry.
        std::unordered_map<FindingKey, Uuid> rebuilt;
        for (const auto& [key, id] : checkupHeld_) {
            FindingKey moved = key;
            if (isFileAt(key.subject, *from)) moved.subject = NoticeSubject::file(*to);
            rebuilt.try_emplace(std::move(moved), id);
        }
        checkupHeld_ = std::move(rebuilt);

        const FileURL oldURL = from->standardized();
        const FileURL newURL = to->standardized();
        const NoticeSubject oldSubject = NoticeSubject::file(*from);
        const NoticeSubject newSubject = NoticeSubject::file(*to);
        const std::optional<std::string> newPlace =
            RememberedItem::placeOf(NoticeSubject::file(newURL), home_);
        // A rename within one directory, such as /a/x to /a/y, keeps its place. Otherwise both
        // paths must have a remembered place and the two must be equal.
        bool keepsPlace = std::filesystem::path(oldURL.path()).parent_path() ==
                          std::filesystem::path(newURL.path()).parent_path();
        if (!keepsPlace) {
            const auto oldPlace = RememberedItem::placeOf(NoticeSubject::file(oldURL), home_);
            keepsPlace = oldPlace && newPlace && *oldPlace == *newPlace;
        }
        if (keepsPlace) {
            std::unordered_set<FindingKind> kinds;
            std::unordered_set<GuardID> guardIDs;
            // Guards and kinds are gathered before the loop below, which erases and inserts in
            // this same map and so must not run while iterating it.
            for (const auto& [tag, d] : dismissed_) {
                kinds.insert(d.kind);
                if (d.kinds) kinds.insert(d.kinds->begin(), d.kinds->end());
                guardIDs.insert(d.guardID);
            }
            for (const GuardID& g : guardIDs) {
                const auto oldTag = DismissalTag::make(g, oldSubject, tagKey_);
                const auto newTag = DismissalTag::make(g, newSubject, tagKey_);
                if (!oldTag || !newTag) continue;
                // Dismissals are keyed by tag, so the old file's entries are found by making each
                // tag it could have: the plain one and one per known kind. With two kinds that is
                // three pairs.
                std::vector<std::pair<std::string, std::string>> pairs{{*oldTag, *newTag}};
                for (FindingKind kind : kinds) pairs.emplace_back(approvalTag(*oldTag, kind), approvalTag(*newTag, kind));
                for (const auto& [oldKey, newKey] : pairs) {
                    const auto it = dismissed_.find(oldKey);
                    if (it == dismissed_.end() || !(it->second.guardID == g)) continue;
                    // Taken out before the erase, which destroys the entry. The tag inside the
                    // dismissal must change along with the map key.
                    HostState::Dismissal d = std::move(it->second);
                    dismissed_.erase(it);
                    d.tag = newKey;
                    d.place = newPlace;
                    // When no moved stamp can be made, the dismissal keeps the one it had.
                    if (d.stamp)
                        if (auto stamp = movedStamp(*d.stamp, g, move)) d.stamp = std::move(stamp);
                    dismissed_.insert_or_assign(newKey, std::move(d));
                }
            }
        }
    }
    saveState();
}

}  // namespace tarnu
