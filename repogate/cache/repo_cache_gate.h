#pragma once
// The cross-process gate in front of the sealed verdict cache: a lock file
// (advisory whole-file locks: the desktop application exclusive while it
// turns the gate on or off, the command-line checker shared around each
// cache write) and a token file whose random token marks the gate as on.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/base/clock.h"

namespace tarnu {

class RepoCacheGate {
public:
    // One taken lock: it lasts while the descriptor stays open.
    class Held {
    public:
        explicit Held(int fd) : fd_(fd) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { release(); }
        // Closes the descriptor once; later calls do nothing.
        void release();
        std::optional<int> fd() const;

    private:
        mutable std::mutex lock_;
        std::optional<int> fd_;
    };

    // How shared() waits between tries; tests pass a test clock's advance.
    using Sleep = std::function<void(Duration)>;

    static constexpr Duration sharedWindow = std::chrono::milliseconds(200);

    RepoCacheGate(std::filesystem::path lock, std::filesystem::path token);
    // The gate of a cache folder: <parent>/<name>.lock and <parent>/<name>.gate.
    static RepoCacheGate forFolder(const std::filesystem::path& folder);

    const std::filesystem::path& lock() const { return lock_; }
    const std::filesystem::path& token() const { return token_; }

    // Exclusive lock, retried every 10 ms until `within` has passed or the
    // task is cancelled; none when not taken (logged).
    Task<std::shared_ptr<Held>> exclusive(Duration within, TaskClock& clock = TaskClock::continuous()) const;
    // Shared lock, tried every 5 ms for at most 0.2 s; none when the lock file
    // is missing or the lock is busy.
    std::shared_ptr<Held> shared(const Clock& clock = Clock::system(), const Sleep& sleep = {}) const;
    // The token, or none when the gate is off or the file is not acceptable.
    std::optional<std::string> current() const;
    // Writes a fresh token; failures are logged and leave the gate off.
    void mintToken() const;
    // Removes leftover temporary token files.
    void sweepStaleTokens() const;

    // The lock file, opened read-write; none unless it is a regular file of
    // the user's.
    std::optional<int> openLock(bool create) const;

    // Test seam: the random source of mintToken (false: no random bytes).
    using Random = std::function<bool(unsigned char*, int)>;
    void setRandomForTesting(Random random) { random_ = std::move(random); }

private:
    std::string tempPrefix() const;

    std::filesystem::path lock_;
    std::filesystem::path token_;
    Random random_;
};

}  // namespace tarnu
