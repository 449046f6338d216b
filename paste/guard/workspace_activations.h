#pragma once
// The engine's source of application activations: the shared workspace's
// notifications that an application became active or was launched.
//
// Each call of `activations()` makes a new stream with unbounded buffering
// that never finishes by itself; when its consumer stops, both of its
// notification observers are removed. On Linux the shared workspace posts
// nothing (see platform/workspace.h), so the stream stays empty.
#include <chrono>
#include <functional>

#include "paste/guard/app_activation.h"
#include "platform/workspace.h"

namespace tarnu {

class WorkspaceActivations final : public AppActivationSource {
public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    // `now` stamps each activation when it is handled.
    explicit WorkspaceActivations(Workspace& workspace = Workspace::shared(), Now now = std::chrono::system_clock::now)
        : workspace_(&workspace), now_(std::move(now)) {}

    AsyncStream<AppActivation> activations() const override;

private:
    Workspace* workspace_;
    Now now_;
};

}  // namespace tarnu
