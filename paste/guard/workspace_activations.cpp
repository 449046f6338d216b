/*
 * Turns the shared workspace's two application notifications into values of one stream. Both
 * observers come from one factory and feed the same producer, so activations and launches share
 * one sequence and differ by a flag.
 */
#include "paste/guard/workspace_activations.h"

#include <variant>

namespace tarnu {

AsyncStream<AppActivation> WorkspaceActivations::activations() const {
    auto [stream, producer] = AsyncStream<AppActivation>::make(Buffering::unbounded());
    auto observer = [producer, now = now_](bool launched) {
        return [producer, now, launched](const WorkspaceNotification& notification) {
            auto it = notification.userInfo.find(Workspace::applicationKey);
            // A notification that carries no running application, or one without a bundle
            // identifier, yields nothing.
            if (it == notification.userInfo.end()) return;
            const auto* app = std::get_if<RunningApplication>(&it->second);
            if (!app || !app->bundleIdentifier) return;
            producer.yield(AppActivation{.bundleID = *app->bundleIdentifier, .launched = launched, .at = now()});
        };
    };
    // The closures capture copies and not `this`, so a stream may outlive this object, but the
    // workspace must outlive the stream.
    Workspace* workspace = workspace_;
    const auto activated = workspace->addObserver(Workspace::didActivateApplication, observer(false));
    const auto launched = workspace->addObserver(Workspace::didLaunchApplication, observer(true));
    producer.onTermination([workspace, activated, launched] {
        workspace->removeObserver(activated);
        workspace->removeObserver(launched);
    });
    return std::move(stream);
}

}  // namespace tarnu
