/*
 * Keeps three maps by guard: the grant in force, the latest epoch and the last queued job. An
 * accepted publish or withdrawal raises the epoch and chains its callbacks behind the guard's
 * previous job, while other guards' jobs run independently. A publish compares its own epoch with
 * the latest one to learn whether a newer call has replaced it. The maps are touched after
 * enter(), and the callbacks run on the shared pool, so a slow bind does not hold up grant().
 */
#include "query/session/query_grants.h"

#include <utility>

namespace tarnu {

Task<std::optional<QueryGrant>> QueryGrants::grant(GuardID guard) {
    co_await enter();
    const auto it = grants_.find(guard);
    if (it == grants_.end()) co_return std::nullopt;
    co_return it->second;
}

// Epochs outlive a withdrawal, so a guard's numbers go on: publish takes 1, withdraw 2, the next
// publish 3.
std::uint64_t QueryGrants::nextEpoch(const GuardID& guard) {
    const auto it = epochs_.find(guard);
    const std::uint64_t next = it == epochs_.end() ? 1 : it->second + 1;  // wraps at 2^64
    epochs_[guard] = next;
    return next;
}

Task<std::optional<std::uint64_t>> QueryGrants::epochOf(GuardID guard) {
    co_await enter();
    const auto it = epochs_.find(guard);
    if (it == epochs_.end()) co_return std::nullopt;
    co_return it->second;
}

// The work parameter stays in this coroutine's frame until the work ends, which keeps the lambda's
// captures alive while it is suspended.
Task<void> QueryGrants::runJob(std::shared_ptr<Job> previous, std::shared_ptr<Job> job, Work work) {
    if (previous) co_await previous->finished.wait();
    try {
        co_await work();
    } catch (...) {
        // The work records its own outcome; nothing escapes the job.
    }
    // Fired even after a throw; otherwise the guard's next job would wait forever.
    job->finished.fire();
    job->outcome.fire();
}

Task<void> QueryGrants::enqueue(const GuardID& guard, Work work) {
    co_await enter();
    std::shared_ptr<Job> previous;
    // The old tail is read and replaced with no suspension in between, so two calls cannot queue
    // behind the same job.
    if (const auto it = tails_.find(guard); it != tails_.end()) previous = it->second;
    auto job = std::make_shared<Job>();
    tails_[guard] = job;
    detach(runJob(std::move(previous), job, std::move(work)), ThreadPool::shared());
    co_await job->outcome.wait();
    co_await enter();
}

Task<void> QueryGrants::publish(SubscriberID subscriber, std::set<TableColumn> columns, Bind bind, Unbind unbind) {
    co_await enter();
    const GuardID guard = subscriber.guardID;
    const std::uint64_t epoch = nextEpoch(guard);

    enum class Outcome { superseded, bound, failed };
    struct Shared {
        Outcome outcome = Outcome::superseded;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    auto self = shared_from_this();
    Work work = [self, guard, epoch, bind, unbind, shared]() -> Task<void> {
        // Taken on the registry: a later call accepted meanwhile supersedes.
        if (co_await self->epochOf(guard) != epoch) co_return;
        co_await hopTo(ThreadPool::shared());
        try {
            co_await bind(epoch);
            shared->outcome = Outcome::bound;
            co_return;
        } catch (...) {
            shared->outcome = Outcome::failed;
            shared->error = std::current_exception();
        }
        // After a newer call the unbind is left out, because that call brings its own callbacks.
        if (co_await self->epochOf(guard) == epoch) {
            co_await hopTo(ThreadPool::shared());
            co_await unbind();
        }
    };
    co_await enqueue(guard, std::move(work));

    // enqueue ends on the registry, so the maps can be read here. A bind that succeeded but was
    // overtaken stores nothing.
    const auto current = epochs_.find(guard);
    const bool stillCurrent = current != epochs_.end() && current->second == epoch;
    switch (shared->outcome) {
        case Outcome::bound:
            if (stillCurrent) {
                grants_[guard] = QueryGrant{
                    .generation = subscriber.consentGeneration, .scope = epoch, .columns = std::move(columns)};
            }
            co_return;
        case Outcome::superseded:
            co_return;
        case Outcome::failed:
            if (stillCurrent) grants_.erase(guard);
            std::rethrow_exception(shared->error);
    }
}

Task<void> QueryGrants::withdraw(GuardID guard, Unbind unbind) {
    co_await enter();
    nextEpoch(guard);  // every queued publish of the guard now sees a newer epoch
    grants_.erase(guard);
    Work work = [unbind]() -> Task<void> {
        co_await hopTo(ThreadPool::shared());
        co_await unbind();
    };
    co_await enqueue(guard, std::move(work));
}

Task<void> QueryGrants::withdraw(GuardID guard, std::uint64_t scope, Unbind unbind) {
    co_await enter();
    const auto it = epochs_.find(guard);
    if (it == epochs_.end() || it->second != scope) co_return;
    co_await withdraw(std::move(guard), std::move(unbind));
}

}  // namespace tarnu
