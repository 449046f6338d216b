#pragma once
// Project fingerprints: a short text that changes whenever the metadata of a
// watched path of a project changes (size, modification and change times,
// inode, folder-ness, presence). Verdicts carry the fingerprint of the state
// they judged; a cached verdict applies while the fingerprint is unchanged.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/file_url.h"
#include "core/foundation/scoped_local.h"

namespace tarnu::RepoScanner {

using StampMap = std::map<std::string, std::string>;

// The stamped set, sorted ascending: the fixed manifests, editor, agent,
// container and hook paths, and every tool-configuration name.
const std::vector<std::string>& stampedManifests();

// One stamp line per path under `root`; change times are measured on the
// root's volume when `weakTimes` is absent. A path that cannot be read or
// hashed gets a line with a never-repeating part.
StampMap stamps(const std::vector<std::string>& paths, const FileURL& root, std::optional<bool> weakTimes);

// 32 lower-case hex characters: the first half of the SHA-256 of the stamp
// lines in path order.
std::string fingerprintText(const StampMap& stamps);

// The fingerprint of the stamped set and the watched paths, now.
std::string fingerprint(const FileURL& root, const std::vector<std::string>& watched);

// Takes the stamps of the stamped set and the watched paths now; the
// function answers the fingerprint of the stamped set and the paths it is
// given from those stamps, or none when one of them was not taken. Safe to
// call from any thread.
std::function<std::optional<std::string>(const std::vector<std::string>&)> observe(
    const FileURL& root, const std::vector<std::string>& watched);

// The stamps a scan's stability check took of the stamped set and its
// watched paths, kept for the observation that follows the scan in the same
// task: the check's merges ask about nearly the same paths a few
// milliseconds later. A scan empties it when it starts and fills it only
// once its stability stamps are all taken, so it holds the last scan's
// stamps or none. Safe to use from any thread.
class RestampShelf {
public:
    void clear();
    void keep(const FileURL& root, std::shared_ptr<const StampMap> stamps);
    // The kept stamps when they were taken under `root`; otherwise none.
    std::shared_ptr<const StampMap> taken(const FileURL& root) const;

private:
    mutable std::mutex lock_;
    std::string root_;
    std::shared_ptr<const StampMap> stamps_;
};

// The shelf `observe` takes its stamps from, where one is bound: it stamps
// only the paths the shelf lacks. The gate check binds one around the
// passes of a first answer.
const ScopedLocal<std::shared_ptr<RestampShelf>>& restampShelf();

// The first path of the stamped set that is a symbolic link whose target is
// not inside the project (or cannot be resolved); none when there is none.
// The stamp of such a link is the link's own, so a change of its target
// outside the project would go unnoticed.
std::optional<std::string> stampedLinkLeavingProject(const FileURL& root);

// Like `fingerprint`, but none whenever a stamp cannot be trusted: weak
// change times, a path that is not contained, a link, an unreadable entry.
std::optional<std::string> trustedFingerprint(const FileURL& root, const std::vector<std::string>& watched);

}  // namespace tarnu::RepoScanner
