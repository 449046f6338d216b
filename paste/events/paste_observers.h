#pragma once
// The removal functions of the observers that feed one pair of paste
// streams (or one stream of holds), each run exactly once: at once when
// added after `close()`, else by `close()`, in the order added and after the
// lock is released. Dropping the object removes nothing.
#include <functional>
#include <mutex>
#include <vector>

namespace tarnu {

class PasteObservers {
public:
    void add(std::function<void()> cancel);
    void close();
    bool isClosed() const;

private:
    mutable std::mutex lock_;
    bool closed_ = false;
    std::vector<std::function<void()>> cancellations_;
};

}  // namespace tarnu
