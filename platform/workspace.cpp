/*
 * Supplies the process-wide workspace, which has nothing to report, and a fake that tests fill
 * with answers and post notifications through. The fake guards its observers and lookups with one
 * mutex, but runs observers after releasing it.
 */
#include "platform/workspace.h"

namespace tarnu {
namespace {

// No desktop workspace on Linux: nothing is ever posted, no application is
// known.
class NoWorkspace final : public Workspace {
public:
    ObserverToken addObserver(const std::string&, Observer) override {
        std::lock_guard guard(mutex_);
        // Tokens are still distinct, so callers can treat them like those of a workspace that
        // posts.
        return next_++;
    }
    void removeObserver(ObserverToken) override {}
    std::vector<std::string> applicationsToOpenURL(const std::string&) const override { return {}; }
    std::vector<std::string> applicationsToOpenContentType(const std::string&) const override { return {}; }
    std::optional<std::string> bundleIdentifier(const std::string&) const override { return std::nullopt; }

private:
    std::mutex mutex_;
    ObserverToken next_ = 1;
};

}  // namespace

Workspace& Workspace::shared() {
    static NoWorkspace workspace;
    return workspace;
}

Workspace::ObserverToken FakeWorkspace::addObserver(const std::string& name, Observer observer) {
    std::lock_guard guard(mutex_);
    const ObserverToken token = next_++;
    observers_.emplace(token, std::pair{name, std::move(observer)});
    return token;
}

void FakeWorkspace::removeObserver(ObserverToken token) {
    std::lock_guard guard(mutex_);
    observers_.erase(token);
}

std::vector<std::string> FakeWorkspace::applicationsToOpenURL(const std::string& url) const {
    std::lock_guard guard(mutex_);
    // Recorded before the lookup, so URLs without a handler are listed too.
    askedURLs.push_back(url);
    const auto colon = url.find(':');
    // Only the part before the first colon is looked up: "mailto:x" finds "mailto". Text without a
    // colon is used whole.
    auto it = urlHandlers.find(colon == std::string::npos ? url : url.substr(0, colon));
    return it == urlHandlers.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> FakeWorkspace::applicationsToOpenContentType(const std::string& contentType) const {
    std::lock_guard guard(mutex_);
    auto it = contentHandlers.find(contentType);
    return it == contentHandlers.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> FakeWorkspace::bundleIdentifier(const std::string& location) const {
    std::lock_guard guard(mutex_);
    auto it = bundles.find(location);
    return it == bundles.end() ? std::nullopt : it->second;
}

void FakeWorkspace::post(const WorkspaceNotification& notification) {
    // The observers are copied under the lock and called without it, as an observer that adds or
    // removes one would otherwise lock the mutex twice. One removed meanwhile by another thread
    // may therefore still get this notification.
    std::vector<Observer> matching;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [token, entry] : observers_)
            if (entry.first == notification.name) matching.push_back(entry.second);
    }
    for (const auto& observer : matching) observer(notification);
}

std::size_t FakeWorkspace::observerCount() const {
    std::lock_guard guard(mutex_);
    return observers_.size();
}

}  // namespace tarnu
