// The application's checkup entry points: each turns its arguments into the
// run's choice of guards and queues the run behind the one before it.
#include <algorithm>

#include "core/guard-host/guard_host.h"
#include "core/guard/checkup_folder_scope.h"

namespace tarnu {

// Must be called on the host's executor, which is why each entry point awaits enter() first. The
// arguments move into the body because it may start only after earlier runs have ended, and the
// shared pointer keeps the host alive until then.
Task<CheckupResult> GuardHost::queueCheckup(CheckupRunArguments arguments) {
    requireIsolated("queueCheckup");
    auto self = shared_from_this();
    std::function<Task<CheckupResult>()> body = [self, arguments = std::move(arguments)] {
        return self->runCheckup(arguments);
    };
    auto run = runChained<CheckupResult>(checkupTail_, executor(), std::move(body));
    co_return co_await std::move(run);
}

// Without a guard the run covers all of them; with one, just that guard. The empty last argument
// means that no folder choice is made.
Task<CheckupResult> GuardHost::checkup(std::optional<GuardID> only, std::vector<GuardID> order, CheckupEvents events) {
    co_await enter();
    CheckupRunArguments arguments{only ? CheckupSelection::only({*only}) : CheckupSelection::all(), std::move(order),
                                  std::move(events), std::nullopt};
    auto run = queueCheckup(std::move(arguments));
    co_return co_await std::move(run);
}

// An empty set is passed on as it is and is not widened to all guards, unlike the empty optional
// in the overload above.
Task<CheckupResult> GuardHost::checkup(std::unordered_set<GuardID> only, std::vector<GuardID> order,
                                       CheckupEvents events) {
    co_await enter();
    CheckupRunArguments arguments{CheckupSelection::only(std::move(only)), std::move(order), std::move(events),
                                  std::nullopt};
    auto run = queueCheckup(std::move(arguments));
    co_return co_await std::move(run);
}

// Differs from the other entry points only in its selection, which is marked as a first run and
// carries the allowed guards.
Task<CheckupResult> GuardHost::firstCheckup(std::unordered_set<GuardID> allowed, std::vector<GuardID> order,
                                            CheckupEvents events) {
    co_await enter();
    CheckupRunArguments arguments{CheckupSelection::firstRun(std::move(allowed)), std::move(order),
                                  std::move(events), std::nullopt};
    auto run = queueCheckup(std::move(arguments));
    co_return co_await std::move(run);
}

Task<CheckupResult> GuardHost::checkup(GuardID only, std::set<CheckupLocationLabel> folders, CheckupEvents events) {
    co_await enter();
    // Only the three checkup roots, and only for a guard that checks
    // folders; which of them the user approved is the guard's to test when
    // it reads (`FolderScopedCheckup`).
    const auto isRoot = [](CheckupLocationLabel label) {
        return std::find(CheckupFolderScope::roots.begin(), CheckupFolderScope::roots.end(), label) !=
               CheckupFolderScope::roots.end();
    };
    const auto registered = guards_.find(only);
    // The empty set needs its own test because all_of is true for an empty range. The lookup is
    // checked before the cast, which reads through the iterator. A refusal returns at once,
    // without being queued behind a running checkup.
    if (folders.empty() || !std::all_of(folders.begin(), folders.end(), isRoot) || registered == guards_.end() ||
        !dynamic_cast<FolderScopedCheckup*>(registered->second.get()))
        co_return refusedCheckupResult(only);
    // The order is left empty, since a single guard has none to follow.
    CheckupRunArguments arguments{CheckupSelection::only({only}), {}, std::move(events), std::move(folders)};
    auto run = queueCheckup(std::move(arguments));
    co_return co_await std::move(run);
}

// An id that is not registered answers true; false comes only from a registered guard that reports
// no checkup.
bool GuardHost::offersCheckup(const GuardID& id) const {
    requireIsolated("offersCheckup");
    const auto registered = guards_.find(id);
    return registered == guards_.end() || registered->second->hasCheckup();
}

}  // namespace tarnu
