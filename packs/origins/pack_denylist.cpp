/*
 * Looks up a pack's manifest digest and origin in a set of denied entries and returns the entry
 * that matched, so the caller can find its reason in entries(). All three kinds of key share one
 * hash map, told apart by the variant alternative in Entry.
 */
#include "packs/origins/pack_denylist.h"

#include <functional>

namespace tarnu {

std::size_t PackDenylist::EntryHash::operator()(const Entry& entry) const noexcept {
    std::size_t h = 0;
    if (const auto* r = std::get_if<Entry::Repo>(&entry.value)) h = std::hash<std::int64_t>{}(r->repoID);
    else if (const auto* o = std::get_if<Entry::Owner>(&entry.value)) h = std::hash<std::int64_t>{}(o->ownerID);
    else h = std::hash<std::string>{}(std::get<Entry::Digest>(entry.value).digest);
    // Mixing in the alternative's index keeps equal numbers apart: repo 7 has index 0 and keeps
    // its plain hash, while owner 7 has index 1 and gets another.
    return h ^ (entry.value.index() * 0x9e3779b97f4a7c15ULL);
}

const PackDenylist& PackDenylist::shipped() {
    // Nothing is denied by the build itself; entries would be added here.
    static const PackDenylist list{Entries{}};
    return list;
}

std::optional<PackDenylist::Entry> PackDenylist::denies(const std::optional<PackOrigin>& origin,
                                                        std::string_view digest) const {
    if (entries_.empty()) return std::nullopt;
    const auto present = [this](const Entry& entry) -> std::optional<Entry> {
        if (entries_.contains(entry)) return entry;
        return std::nullopt;
    };
    if (auto hit = present(Entry::digest(std::string(digest)))) return hit;
    if (origin) {
        if (const auto* g = origin->asGitHub()) {
            if (auto hit = present(Entry::repo(g->repoID))) return hit;
            if (auto hit = present(Entry::owner(g->ownerID))) return hit;
        }
    }
    return std::nullopt;
}

}  // namespace tarnu
