#pragma once
// Small pieces the full scan and the quick checks share.
#include <functional>
#include <string>
#include <vector>

#include "core/foundation/file_url.h"
#include "platform/log.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_hit.h"

namespace tarnu::RepoScanner {

// The "repo" log category.
const log::Logger& scanLogger();
// The running task's cancellation (never cancelled outside a task).
std::function<bool()> taskCancellation();
bool inStampedSet(const std::string& path);
// The stamps of the stamped set together with `watched`, now, with the
// change-time answer measured.
StampMap stampsWithWatched(const FileURL& root, const std::vector<std::string>& watched);
void appendHits(std::vector<RepoHit>& into, std::vector<RepoHit> more);

}  // namespace tarnu::RepoScanner
