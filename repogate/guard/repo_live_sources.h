#pragma once
// The live event sources of the repository guard: batches of changed folders
// from a recursive file-system event stream over the watched folders, and
// project roots that the command-line checker flagged, from the flagged
// notification on the session bus.
#include <optional>
#include <string>
#include <vector>

#include "repogate/guard/repo_guard_sources.h"

namespace tarnu {

class FSEventsFolderChanges final : public FolderChangeSource {
  public:
    // `latency`: how long, in seconds, the event stream gathers events into
    // one delivery. The application chooses it; there is no default.
    explicit FSEventsFolderChanges(double latency) : latency_(latency) {}

    // Each folder is watched at its link-resolved path, in the given order.
    // One batch per delivery: its paths as delivered, unresolved, also when
    // empty; the event stream stops when the consumer stops reading. A
    // stream that could not be made or started is logged and stays silent.
    AsyncStream<std::vector<std::string>> changes(const std::vector<std::string>& under) const override;
    // A stream that could not be made reports a gap without a folder; a
    // folder created later whose watch a limit refuses is reported, yielded
    // as changed (what it holds now is looked at) and, the first time, one
    // error line names the limit.
    AsyncStream<std::vector<std::string>> watch(const std::vector<std::string>& under,
                                                GapReport gaps) const override;

    double latency() const { return latency_; }

  private:
    double latency_;
};

class DistributedRepoFlags final : public RepoFlagSource {
  public:
    // `address`: a private bus (tests); absent, the session bus.
    explicit DistributedRepoFlags(std::optional<std::string> address = std::nullopt)
        : address_(std::move(address)) {}

    // Each flagged notification whose root is an absolute path yields that
    // path; anything else is dropped. Each stream observes on its own.
    AsyncStream<std::string> flagged() const override;

  private:
    std::optional<std::string> address_;
};

}  // namespace tarnu
