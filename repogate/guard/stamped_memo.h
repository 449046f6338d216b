#pragma once
// The guard's memo of stamped sets: per project root, the stamped set built
// from its last cached verdict, kept with the stamp of the verdict-cache
// entry file it was built from, so that the next folder event of the same
// project is answered without reading the cache again while the file is
// unchanged. An absent set is remembered too: the project has no cached
// verdict.
//
// A shared object: the guard owns one for its whole life and lends it to the
// tasks that filter folder events. The lock is held only around one read or
// one write of the map, never while a value is built; two tasks that miss on
// one project both build, and the later store wins.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "repogate/guard/repo_event_filter.h"

namespace tarnu {

class StampedMemo {
  public:
    // At this many entries the next store empties the map first.
    static constexpr std::size_t capacity = 4096;

    // The remembered set (itself optional) when the map holds the root with
    // an equal stamp; absent on a miss. A stale entry stays until it is
    // overwritten.
    std::optional<std::optional<RepoEventFilter::Stamped>> lookup(const std::string& root,
                                                                  const std::string& stamp) const;
    // Stores the pair for the root, replacing an earlier one; when the map
    // already holds `capacity` entries or more, it is emptied first (also
    // for a root already present).
    void remember(const std::string& root, const std::string& stamp,
                  const std::optional<RepoEventFilter::Stamped>& stamped);

    std::size_t size() const;

    // This memo as the event filter reaches it; the memo must outlive it.
    RepoEventFilter::MemoAccess access();

  private:
    struct Kept {
        std::string stamp;
        std::optional<RepoEventFilter::Stamped> stamped;
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Kept> kept_;
};

}  // namespace tarnu
