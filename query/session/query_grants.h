#pragma once
// The registry of what each guard may read through queries: at most one
// grant a guard, stamped with the publishing subscriber's consent generation
// and a scope that changes on every publish and withdrawal of that guard.
//
// The bind and unbind callbacks of one guard's successive calls run one at a
// time, in the order the registry accepted the calls, outside the registry's
// executor, which stays free to answer other calls meanwhile. Cancelling a
// caller does not stop work already queued.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/async/actor.h"
#include "core/async/task.h"
#include "query/session/query_grant.h"

namespace tarnu {

class QueryGrants final : public Actor, public GrantSource, public std::enable_shared_from_this<QueryGrants> {
public:
    // Binds the columns for the new scope; may fail by throwing.
    using Bind = std::function<Task<void>(std::uint64_t scope)>;
    // Undoes a bind; must not fail.
    using Unbind = std::function<Task<void>()>;

    static std::shared_ptr<QueryGrants> make() { return std::shared_ptr<QueryGrants>(new QueryGrants()); }

    // The grant in force now; a publish whose bind still runs is not seen.
    Task<std::optional<QueryGrant>> grant(GuardID guard) override;

    // Takes a new epoch for the guard and queues: bind under it (unless a
    // later call was accepted meanwhile), and on a failed bind that is still
    // current, unbind. The grant is stored when the bind returned and the
    // epoch is still current. Rethrows the bind's error.
    Task<void> publish(SubscriberID subscriber, std::set<TableColumn> columns, Bind bind, Unbind unbind);

    // Removes the guard's grant at once and queues one unbind; returns when
    // it ran.
    Task<void> withdraw(GuardID guard, Unbind unbind);
    // The same, only while `scope` is the guard's latest epoch; otherwise
    // nothing at all.
    Task<void> withdraw(GuardID guard, std::uint64_t scope, Unbind unbind);

private:
    QueryGrants() : Actor("tarnu.query.grants") {}

    // One queued piece of work: `finished` for the next work of the guard,
    // `outcome` for the caller that queued it.
    struct Job {
        detail::Signal finished;
        detail::Signal outcome;
    };
    using Work = std::function<Task<void>()>;

    std::uint64_t nextEpoch(const GuardID& guard);
    // Queues `work` behind the guard's tail (on the registry) and waits for
    // it; the work's errors are its own to record.
    Task<void> enqueue(const GuardID& guard, Work work);
    static Task<void> runJob(std::shared_ptr<Job> previous, std::shared_ptr<Job> job, Work work);
    Task<std::optional<std::uint64_t>> epochOf(GuardID guard);

    std::unordered_map<GuardID, QueryGrant> grants_;
    std::unordered_map<GuardID, std::uint64_t> epochs_;
    std::unordered_map<GuardID, std::shared_ptr<Job>> tails_;
};

}  // namespace tarnu
