#pragma once
// Change ticks for a list of files from vnode event sources.
//
// Each file is watched on the node itself; a file that does not exist yet is
// watched through its nearest existing ancestor folder, so its creation is
// seen; a file deleted or moved away (an atomic replace by rename included)
// is watched again at its path 0.2 s later; a file or folder that exists but
// cannot be opened is tried again every 30 s. Every watch, once armed,
// checks by device and inode that it watches what is at the path now, and
// the first arming of every file yields one tick, so the consumer reads each
// file at least once after subscribing. Ticks are not coalesced.
//
// Each stream has its own watchers, descriptors and serial executor
// ("tarnu.paste.filewatch"), which runs every handler, delayed watch and the
// stop; ending the stream stops them there.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/base/clock.h"
#include "paste/guard/file_change_source.h"
#include "platform/vnode_watch.h"

namespace tarnu {

class VnodeFileChanges final : public FileChangeSource {
public:
    // What `stat` on the path found; absent when it failed.
    struct Observation {
        using Stamp = FileStamp;
        std::optional<Stamp> stamp;
        bool operator==(const Observation&) const = default;
    };

    // Where the watchers come from; tests inject a fake service, a test
    // executor and a test clock.
    struct Platform {
        std::function<std::unique_ptr<VnodeService>()> service{};  // absent: the system service
        std::shared_ptr<Executor> executor{};  // what the watchers' serial executor runs on; absent: the shared pool
        TaskClock* clock = nullptr;            // the delays' clock; absent: the continuous clock
    };

    static constexpr Duration rewatchDelay = std::chrono::milliseconds(200);
    static constexpr Duration retryDelay = std::chrono::seconds(30);
    static constexpr const char* executorLabel = "tarnu.paste.filewatch";

    VnodeFileChanges() = default;
    explicit VnodeFileChanges(std::function<void()> onArmed) : onArmed(std::move(onArmed)) {}
    VnodeFileChanges(std::function<void()> onArmed, Platform platform)
        : onArmed(std::move(onArmed)), platform(std::move(platform)) {}

    AsyncStream<FileChangeTick> changes(const std::vector<std::filesystem::path>& files) const override;

    // Called on the watchers' executor each time a watch has been armed and
    // found consistent.
    std::function<void()> onArmed;
    Platform platform;
};

}  // namespace tarnu
