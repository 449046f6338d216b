#pragma once
// The Script Editor lure: a link in a web page, a mail or a chat message
// that opens Script Editor with a prepared script. The rule answers true
// (raise the notice "A link opened Script Editor") when Script Editor comes
// to the front right after a browser or a messaging application, at most
// once per quiet period of 60 seconds from the activation that warned.
//
// A value type; its owner feeds it from one task. The lookup of installed
// browsers is asked only when the fixed lists do not decide, and must be
// safe to call from any thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "paste/guard/app_activation.h"
#include "platform/workspace.h"

namespace tarnu {

class ScriptEditorLureRule {
public:
    using BundleIDs = std::unordered_set<std::string>;
    using Lookup = std::function<BundleIDs()>;

    static constexpr const char* scriptEditor = "com.apple.ScriptEditor2";
    static constexpr double quietPeriod = 60;  // seconds

    static const BundleIDs& browsers();
    static const BundleIDs& messengers();
    static const BundleIDs& terminals();

    // The standard lookup: applications of the shared workspace that open
    // both a secure web URL and HTML content, less the terminals.
    static BundleIDs installedBrowsers();
    static BundleIDs installedBrowsers(const Workspace& workspace);

    explicit ScriptEditorLureRule(Lookup installedBrowsers) : lookup_(std::move(installedBrowsers)) {}

    // Feeds one activation; true when the lure notice is to be raised now.
    bool observe(const AppActivation& activation);

private:
    bool isLureSource(const std::string& bundleID) const;

    std::optional<std::string> previous_;
    std::optional<std::chrono::system_clock::time_point> lastWarning_;
    Lookup lookup_;
};

}  // namespace tarnu
