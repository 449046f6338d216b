#pragma once
// The native preview lifecycle a guard of the application may own: the host
// opens one activation for each start attempt, asks after the start whether
// it is still active, and invalidates the lifecycle when the guard is
// switched off or every guard is stopped. No guard of the engine owns one;
// all three calls are synchronous and made on the host.
#include <memory>

#include "core/guard-notices/guard_protocols.h"
#include "core/host/native_preview_receipt.h"

namespace tarnu {

class NativePreviewLifecycle {
public:
    virtual ~NativePreviewLifecycle() = default;
    // Absent when no activation can be opened now.
    virtual std::shared_ptr<const NativePreviewActivation> openActivation() = 0;
    virtual bool isActive(const std::shared_ptr<const NativePreviewActivation>& activation) const = 0;
    virtual void invalidate() = 0;
};

// A guard that may own a native preview lifecycle.
class NativePreviewLifecycleOwner : public TarnuGuard {
public:
    virtual std::shared_ptr<NativePreviewLifecycle> nativePreviewLifecycle() const = 0;
};

}  // namespace tarnu
