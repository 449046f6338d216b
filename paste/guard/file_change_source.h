#pragma once
// The paste guard's source of change ticks for a list of files.
//
// A tick carries nothing: it says only that one of the files may have
// changed, and the consumer reads them again itself. The stream buffers
// without bound (empty values, so a count) and never finishes by itself;
// the consumer ends it with `terminate()` or by dropping it, which stops the
// source behind it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnu {

class TickStream {
public:
    // The producer's side, shared with the stream.
    class Channel {
    public:
        // One tick; any thread. Ignored once the stream has ended.
        void yield();
        // Run once, on the thread that ends the stream.
        void onTermination(std::function<void()> handler);

    private:
        friend class TickStream;
        std::mutex mutex_;
        std::condition_variable cv_;
        std::uint64_t pending_ = 0;
        bool terminated_ = false;
        std::function<void()> termination_;
    };

    enum class Next { tick, timedOut, ended };

    explicit TickStream(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    TickStream(TickStream&&) noexcept = default;
    TickStream& operator=(TickStream&&) = delete;
    TickStream(const TickStream&) = delete;
    ~TickStream();

    // Takes one tick, waiting for it at most `timeout` of real time (for
    // ever when absent).
    Next next(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Takes every tick buffered now and answers how many there were.
    std::uint64_t takePending();
    // Ends the stream; the source stops. Idempotent.
    void terminate();

private:
    std::shared_ptr<Channel> channel_;
};

class FileChangeSource {
public:
    virtual ~FileChangeSource() = default;
    virtual TickStream changes(const std::vector<std::filesystem::path>& files) const = 0;
};

}  // namespace tarnu
