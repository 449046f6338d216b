#pragma once
// The shared desktop workspace: its notifications of applications coming to
// the front or being launched, and which installed applications open a URL
// or a content type.
//
// Linux has no desktop workspace of this kind: `Workspace::shared()` never
// posts a notification and knows no application, so whatever runs over it
// sees no activation and no browser. `FakeWorkspace` is the test double.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tarnu {

struct RunningApplication {
    std::optional<std::string> bundleIdentifier;
    bool operator==(const RunningApplication&) const = default;
};

// A value of a notification's user information: a running application, or
// something else (a text stands for any other kind).
using WorkspaceValue = std::variant<RunningApplication, std::string>;

struct WorkspaceNotification {
    std::string name;
    std::map<std::string, WorkspaceValue> userInfo;
};

class Workspace {
public:
    static constexpr const char* didActivateApplication = "NSWorkspaceDidActivateApplicationNotification";
    static constexpr const char* didLaunchApplication = "NSWorkspaceDidLaunchApplicationNotification";
    static constexpr const char* applicationKey = "NSWorkspaceApplicationKey";
    // The uniform type of HTML content.
    static constexpr const char* htmlContentType = "public.html";

    using Observer = std::function<void(const WorkspaceNotification&)>;
    using ObserverToken = std::uint64_t;

    virtual ~Workspace() = default;

    // Observes notifications of `name` from any sender, delivered on the
    // posting thread.
    virtual ObserverToken addObserver(const std::string& name, Observer observer) = 0;
    virtual void removeObserver(ObserverToken token) = 0;

    // The locations of the applications that can open `url`, and of those
    // that can open content of `contentType`.
    virtual std::vector<std::string> applicationsToOpenURL(const std::string& url) const = 0;
    virtual std::vector<std::string> applicationsToOpenContentType(const std::string& contentType) const = 0;
    // The bundle identifier of the application at `location`; absent when no
    // bundle can be made from it or it has no identifier.
    virtual std::optional<std::string> bundleIdentifier(const std::string& location) const = 0;

    static Workspace& shared();
};

class FakeWorkspace final : public Workspace {
public:
    ObserverToken addObserver(const std::string& name, Observer observer) override;
    void removeObserver(ObserverToken token) override;
    std::vector<std::string> applicationsToOpenURL(const std::string& url) const override;
    std::vector<std::string> applicationsToOpenContentType(const std::string& contentType) const override;
    std::optional<std::string> bundleIdentifier(const std::string& location) const override;

    // Delivers `notification` to its observers on the calling thread.
    void post(const WorkspaceNotification& notification);
    std::size_t observerCount() const;

    // What the lookups answer: application locations per URL scheme and per
    // content type, and the bundle identifier of each location (absent: no
    // bundle or no identifier).
    std::map<std::string, std::vector<std::string>> urlHandlers;  // by scheme ("https")
    std::map<std::string, std::vector<std::string>> contentHandlers;
    std::map<std::string, std::optional<std::string>> bundles;
    // The URLs asked about.
    mutable std::vector<std::string> askedURLs;

private:
    mutable std::mutex mutex_;
    std::map<ObserverToken, std::pair<std::string, Observer>> observers_;
    ObserverToken next_ = 1;
};

}  // namespace tarnu
