/*
 * Keeps the process-wide switch as an atomic flag, with a replaceable hook under a mutex that
 * decides whether a change is accepted. The flag is read without the lock.
 */
#include "repogate/cache/dataless_files.h"

#include <atomic>
#include <mutex>

namespace tarnu::DatalessFiles {

namespace {

std::atomic<bool> off{false};

std::mutex& hookLock() {
    static std::mutex m;
    return m;
}
std::function<bool()>& hook() {
    static std::function<bool()> h;
    return h;
}

}  // namespace

bool leaveInTheCloud() {
    bool accepted = true;
    {
        std::lock_guard guard(hookLock());
        // The hook runs with the lock held, so it must not set or reset the hook itself.
        if (hook()) accepted = hook()();
    }
    // A refusal leaves the flag as it was; it doesn't clear an earlier acceptance.
    if (accepted) off.store(true);
    return accepted;
}

bool leftInTheCloud() { return off.load(); }

void setPolicyHookForTesting(std::function<bool()> accept) {
    std::lock_guard guard(hookLock());
    hook() = std::move(accept);
}

void resetForTesting() {
    std::lock_guard guard(hookLock());
    hook() = nullptr;
    off.store(false);
}

}  // namespace tarnu::DatalessFiles
