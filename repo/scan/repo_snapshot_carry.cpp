/*
 * Keeps finished listings and whole-file reads behind one mutex so that snapshots of the same real
 * root can share them. A snapshot calls serves first, which binds the root and advances the number
 * that keepListing stamps on new entries. The first entry for a path wins and none is replaced or
 * removed, and lookups return shared pointers to constant data that outlive the lock.
 */
#include "repo/scan/repo_snapshot_carry.h"

#include <utility>

namespace tarnu {

bool RepoSnapshotCarry::serves(const std::string& realRoot) {
    const std::lock_guard guard(lock_);
    if (!realRoot_) realRoot_ = realRoot;
    if (*realRoot_ != realRoot) return false;
    ++snapshots_;
    return true;
}

bool RepoSnapshotCarry::complete(const RepoSnapshot::Listing& listing) {
    return listing.opened && listing.error == 0 && !listing.cut && listing.before.has_value();
}

std::shared_ptr<const RepoSnapshot::Listing> RepoSnapshotCarry::listing(const std::string& absolute,
                                                                      bool earlierOnly) const {
    const std::lock_guard guard(lock_);
    const auto found = listings_.find(absolute);
    // A listing kept while the number is 1 is withheld from an `earlierOnly` request until another
    // snapshot is served and the number becomes 2.
    if (found == listings_.end() || (earlierOnly && found->second.snapshot == snapshots_)) return nullptr;
    return found->second.listing;
}

void RepoSnapshotCarry::keepListing(const std::string& absolute, const RepoSnapshot::Listing& listing) {
    if (!complete(listing)) return;
    // The copy is made before locking, so other users do not wait for it.
    auto kept = std::make_shared<const RepoSnapshot::Listing>(listing);
    const std::lock_guard guard(lock_);
    listings_.try_emplace(absolute, Kept{std::move(kept), snapshots_});
}

RepoSnapshot::ListedEntry RepoSnapshotCarry::kind(const std::string& absolute, std::string_view name) const {
    const std::lock_guard guard(lock_);
    const auto listed = listings_.find(absolute);
    if (listed == listings_.end()) return {};
    auto index = kinds_.find(absolute);
    if (index == kinds_.end()) {
        // The names live as long as the kept listing, which is never replaced.
        std::unordered_map<std::string_view, std::uint8_t> names;
        names.reserve(listed->second.listing->names.size());
        for (const auto& entry : listed->second.listing->names) names.emplace(entry.name, entry.type);
        index = kinds_.emplace(absolute, std::move(names)).first;
    }
    const auto found = index->second.find(name);
    // A complete listing without the name proves absence, unlike the default answer above, which
    // means nothing is known.
    if (found == index->second.end()) return {.known = true};
    return {.known = true, .present = true, .type = found->second};
}

std::shared_ptr<const RepoSnapshotCarry::FileRead> RepoSnapshotCarry::file(const std::string& resolved) const {
    const std::lock_guard guard(lock_);
    const auto found = files_.find(resolved);
    return found == files_.end() ? nullptr : found->second;
}

void RepoSnapshotCarry::keepFile(const std::string& resolved, FileRead read) {
    // The flag is constant, so it can be read without the lock.
    if (!keepFiles_) return;
    auto kept = std::make_shared<const FileRead>(std::move(read));
    const std::lock_guard guard(lock_);
    files_.try_emplace(resolved, std::move(kept));
}

}  // namespace tarnu
