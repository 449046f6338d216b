#pragma once
// One observed activation or launch of an application, and the source of
// them that the paste guard iterates.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/async_stream.h"

namespace tarnu {

struct AppActivation {
    std::string bundleID;
    bool launched = false;  // a launch rather than an activation
    std::chrono::system_clock::time_point at;  // when the event was handled
    bool operator==(const AppActivation&) const = default;
};

class AppActivationSource {
public:
    virtual ~AppActivationSource() = default;
    // A new, independent stream of activations.
    virtual AsyncStream<AppActivation> activations() const = 0;
};

// The test double: every stream it made receives what `post` yields, until
// its consumer stops.
class FakeActivationSource final : public AppActivationSource {
public:
    AsyncStream<AppActivation> activations() const override {
        auto [stream, producer] = AsyncStream<AppActivation>::make(Buffering::unbounded());
        std::lock_guard guard(mutex_);
        producers_.push_back(producer);
        return std::move(stream);
    }
    void post(const AppActivation& activation) const {
        std::lock_guard guard(mutex_);
        std::erase_if(producers_, [](const auto& p) { return p.isTerminated(); });
        for (const auto& p : producers_) p.yield(activation);
    }
    std::size_t liveStreams() const {
        std::lock_guard guard(mutex_);
        std::erase_if(producers_, [](const auto& p) { return p.isTerminated(); });
        return producers_.size();
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<AsyncStream<AppActivation>::Producer> producers_;
};

}  // namespace tarnu
