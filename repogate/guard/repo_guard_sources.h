#pragma once
// The repository guard's two event sources, which the desktop application
// builds and hands to the guard: batches of folders below the watched
// folders in which something changed, and project roots that the command-line
// checker flagged while it answered a terminal command. Both streams buffer
// without bound and never finish by themselves; the consumer ends one by
// stopping its iteration (`terminate()`, dropping the stream, or cancelling
// the task that waits on it), which stops the source behind it.
//
// Paths are absolute path texts.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async/async_stream.h"

namespace tarnu {

// What a change stream could not watch, as its source learns it.
struct FolderWatchGap {
    // The folder left unwatched, with everything below it; absent when the
    // stream watches nothing at all.
    std::optional<std::string> folder;
    // A watch limit refused it (otherwise the event service could not take
    // the folders).
    bool limit = false;
    bool operator==(const FolderWatchGap&) const = default;
};

class FolderChangeSource {
  public:
    // Told, from any thread and for as long as the stream lives, of each
    // folder the stream could not watch.
    using GapReport = std::function<void(const FolderWatchGap&)>;

    virtual ~FolderChangeSource() = default;
    // Starts watching the folders at once (each with its links resolved, in
    // the given order) and yields one batch of changed folders per delivery.
    // With no folders, a stream that yields nothing.
    virtual AsyncStream<std::vector<std::string>> changes(
        const std::vector<std::string>& under) const = 0;
    // The same, reporting to `gaps` what it could not watch. A source that
    // always watches everything it is given keeps this one.
    virtual AsyncStream<std::vector<std::string>> watch(const std::vector<std::string>& under,
                                                        GapReport gaps) const {
        (void)gaps;
        return changes(under);
    }
};

class RepoFlagSource {
  public:
    virtual ~RepoFlagSource() = default;
    // Starts observing at once; yields each flagged project root.
    virtual AsyncStream<std::string> flagged() const = 0;
};

// Sources that yield nothing, for a guard that judges projects it is handed
// and watches nothing (tools, tests).
class QuietChanges final : public FolderChangeSource {
  public:
    AsyncStream<std::vector<std::string>> changes(const std::vector<std::string>&) const override {
        return AsyncStream<std::vector<std::string>>::make(Buffering::unbounded()).stream;
    }
};

class QuietFlags final : public RepoFlagSource {
  public:
    AsyncStream<std::string> flagged() const override {
        return AsyncStream<std::string>::make(Buffering::unbounded()).stream;
    }
};

}  // namespace tarnu
