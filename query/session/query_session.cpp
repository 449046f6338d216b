/*
 * Keeps one SQL helper alive for a whole session and answers named queries through it. `start`,
 * each exchange and `end` hop to `queue_`, and the helper in `lane_` is touched only there.
 * `state_` is shared with other threads under `stateLock_`, so `kill` can stop the helper without
 * waiting for the queue. A query is checked against its plan, exchanged with the helper, and then
 * checked against the current grant before its rows are returned.
 */
#include "query/session/query_session.h"

#include "query/session/query_lanes.h"

namespace tarnu {

namespace {

double secondsUntil(Instant deadline, const Clock& clock) {
    return std::chrono::duration<double>(deadline - clock.now()).count();
}

QueryResult refused(QueryResult::NotChecked reason, const Coverage& coverage) {
    return QueryResult::unanswered(std::move(reason), coverage);
}

SQLResponse deniedResponse() { return SQLResponse{.failure = SQLFailure::denied, .columns = {}, .rows = {}}; }

}  // namespace

std::shared_ptr<QuerySession> QuerySession::make(QueryOwner owner, QueryGrant grant,
                                                 std::shared_ptr<GrantSource> grants,
                                                 std::map<std::string, Planned> planned,
                                                 std::map<std::string, ColumnNames> projections, Release release,
                                                 TaskClock& clock) {
    return std::make_shared<QuerySession>(Private{}, std::move(owner), std::move(grant), std::move(grants),
                                          std::move(planned), std::move(projections), std::move(release), clock);
}

QuerySession::QuerySession(Private, QueryOwner owner, QueryGrant grant, std::shared_ptr<GrantSource> grants,
                           std::map<std::string, Planned> planned, std::map<std::string, ColumnNames> projections,
                           Release release, TaskClock& clock)
    : owner_(std::move(owner)), grant_(std::move(grant)), grants_(std::move(grants)), planned_(std::move(planned)),
      projections_(std::move(projections)), queue_(QueryLanes::make("tarnu.query.session")),
      lane_(std::make_shared<Lane>()), release_(std::move(release)), clock_(clock) {}

// The posted work captures the lane and the release by value and never `this`, which is gone by
// the time it runs. The release is called here even after `end` has called it, so it must bear a
// second call.
QuerySession::~QuerySession() {
    kill();
    // The lane and the release outlive the session on the queue.
    queue_->post([lane = lane_, release = release_] {
        if (lane->helper) {
            lane->helper->end(endGrace);
            lane->helper.reset();
        }
        if (release) release();
    });
}

bool QuerySession::hasEnded() const {
    std::lock_guard guard(stateLock_);
    return state_.ended;
}

// Marks the session ended even when no helper exists yet; `start` finds the mark and gives up its
// new helper.
void QuerySession::kill() {
    std::shared_ptr<Retirement> handle;
    {
        std::lock_guard guard(stateLock_);
        state_.ended = true;
        handle = state_.handle;
    }
    // Never under the state lock: the retirement has a lock of its own.
    if (handle) handle->kill();
}

// Passing a shared pointer to a static coroutine keeps the session alive across the hop.
Task<bool> QuerySession::start(Instant deadline, std::function<bool()> stillWanted, Spawner spawn) {
    co_return co_await startOnQueue(shared_from_this(), deadline, std::move(stillWanted), std::move(spawn));
}

Task<bool> QuerySession::startOnQueue(std::shared_ptr<QuerySession> self, Instant deadline,
                                      std::function<bool()> stillWanted, Spawner spawn) {
    co_await hopTo(self->queue_);
    // Measured after the hop, because time spent waiting in the queue counts against the deadline.
    const double left = secondsUntil(deadline, self->clock_);
    if (self->hasEnded() || !(left > 0)) co_return false;
    if (!stillWanted()) co_return false;
    std::unique_ptr<SQLHelper> helper = spawn(left);
    if (!helper) co_return false;
    // Spawning takes time, so both conditions are tested again; a helper that came too late is
    // ended with no grace.
    if (!(self->clock_.now() < deadline) || !stillWanted()) {
        helper->end(0);
        co_return false;
    }
    {
        std::unique_lock guard(self->stateLock_);
        // A `kill` during the spawn found no handle to act on. Testing the mark and storing the
        // handle under one lock means either this sees the mark or a later `kill` sees the handle.
        if (self->state_.ended) {
            guard.unlock();
            helper->end(0);
            co_return false;
        }
        self->state_.handle = helper->retirement();
    }
    self->lane_->helper = std::move(helper);
    co_return true;
}

// An absent result means the helper gave no answer; a denied one means the snapshot has another
// owner or no covering plan for this name. The plan comes from the helper's own snapshot, not from
// `planned_`.
std::optional<SQLResponse> QuerySession::exchange(const std::string& name,
                                                  const std::map<std::string, SQLValue>& params, std::int64_t millis) {
    SQLHelper* helper = lane_->helper.get();
    if (!helper) return std::nullopt;
    const auto& snapshot = helper->snapshot();
    if (!snapshot || !(snapshot->owner() == owner_)) return deniedResponse();
    const auto plan = snapshot->plans().find(name);
    if (plan == snapshot->plans().end() || !planCovers(plan->second)) return deniedResponse();
    return helper->run(planRequest(plan->second, params, millis));
}

Task<std::optional<SQLResponse>> QuerySession::onQueue(std::shared_ptr<QuerySession> self, std::string name,
                                                       std::map<std::string, SQLValue> params, std::int64_t millis) {
    co_await hopTo(self->queue_);
    co_return self->exchange(name, params, millis);
}

Task<QueryResult> QuerySession::query(std::string name, std::map<std::string, SQLValue> params, std::int64_t millis) {
    auto self = shared_from_this();
    const auto found = planned_.find(name);
    // An unknown name has no plan and so no coverage of its own, hence full.
    if (found == planned_.end()) co_return refused(QueryResult::NotChecked{QueryResult::NotChecked::Params{}}, Coverage::full());
    const Planned& plan = found->second;
    const QueryResult::NotChecked params_{QueryResult::NotChecked::Params{}};

    bool namesMatch = params.size() == plan.spec.params().size();
    for (const auto& [key, value] : params) namesMatch = namesMatch && plan.spec.params().contains(key);
    if (!namesMatch) co_return refused(params_, plan.coverage);
    for (const auto& [key, value] : params)
        if (value.hasNUL()) co_return refused(params_, plan.coverage);
    // Both ends are allowed: 1 and `maxMillis` pass, 0 does not.
    if (millis < 1 || millis > SQLPolicy::maxMillis) co_return refused(params_, plan.coverage);
    if (plan.refusal) co_return refused(*plan.refusal, plan.coverage);

    std::optional<SQLResponse> answer;
    {
        // A weak pointer, so the cancel handler does not keep the session alive. Cancelling one
        // query ends the whole session.
        std::weak_ptr<QuerySession> weak = self;
        auto cancelled = onCancel([weak] {
            if (auto session = weak.lock()) session->kill();
        });
        answer = co_await onQueue(self, name, std::move(params), millis);
    }
    // An answer that arrives after the session was ended is dropped as well.
    if (!answer || hasEnded()) co_return refused(QueryResult::NotChecked{QueryResult::NotChecked::Helper{}}, plan.coverage);

    // Consent is read again after the exchange and before the failure is looked at, so a changed
    // grant hides even the reason a query failed.
    const std::optional<QueryGrant> now = co_await grants_->grant(owner_.subscriber.guardID);
    if (!now || !(*now == grant_)) co_return refused(QueryResult::NotChecked{QueryResult::NotChecked::Consent{}}, plan.coverage);
    if (answer->failure)
        co_return refused(QueryResult::NotChecked{QueryResult::NotChecked::Query{*answer->failure}}, plan.coverage);

    QueryResult result;
    result.columns = std::move(answer->columns);
    result.rows = std::move(answer->rows);
    result.coverage = plan.coverage;
    result.asOf = plan.asOf;
    result.freshness = plan.freshness;
    result.stale = plan.stale;
    if (const auto p = projections_.find(name); p != projections_.end()) result.projection = p->second;
    co_return result;
}

Task<void> QuerySession::end() {
    // Killing comes before the hop, so that a helper still busy on the queue is told to stop at
    // once.
    kill();
    co_await endOnQueue(shared_from_this());
}

Task<void> QuerySession::endOnQueue(std::shared_ptr<QuerySession> self) {
    co_await hopTo(self->queue_);
    if (self->lane_->helper) {
        self->lane_->helper->end(endGrace);
        self->lane_->helper.reset();
    }
    {
        std::lock_guard guard(self->stateLock_);
        // Dropped so that a later `kill` no longer reaches the retired helper.
        self->state_.handle.reset();
    }
    // Last, so that nothing is released before the helper has been ended.
    if (self->release_) self->release_();
}

}  // namespace tarnu
