#pragma once
// One live SQL helper that answers the declared queries of one run of a
// pack guard's detector over one snapshot.
//
// The session owns its helper: its serial queue is the only place where the
// helper is started, asked and stopped. Every answer is checked again
// against the grant in force, so rows read under a consent withdrawn or
// changed meanwhile never reach the caller. `kill()` works from any thread,
// also while the queue waits on the helper; a cancelled query kills the
// whole session.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "core/async/executor.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "query/model/query_result.h"
#include "query/model/query_spec.h"
#include "query/session/query_grant.h"
#include "query/session/snapshot.h"
#include "query/session/sql_helper.h"

namespace tarnu {

class QuerySession : public std::enable_shared_from_this<QuerySession> {
    struct Private {};

public:
    static constexpr double endGrace = 5.0;

    // The plan of one query of the run.
    struct Planned {
        QuerySpec spec;
        Coverage coverage = Coverage::full();
        std::optional<std::chrono::system_clock::time_point> asOf;
        std::optional<Instant> freshness;
        std::set<std::string> stale;
        std::optional<QueryResult::NotChecked> refusal;  // set: refused without asking the helper
        std::map<std::string, std::set<ColumnID>> columns;
    };

    // The outcome of starting a run.
    struct Begin {
        struct Ready {
            std::shared_ptr<QuerySession> session;
        };
        struct Failed {
            QueryResult::NotChecked reason;
        };
        std::variant<Ready, Failed> value;
    };

    // Starts a helper given the seconds left; null when none came up.
    using Spawner = std::function<std::unique_ptr<SQLHelper>(double secondsLeft)>;
    using Release = std::function<void()>;

    static std::shared_ptr<QuerySession> make(QueryOwner owner, QueryGrant grant, std::shared_ptr<GrantSource> grants,
                                              std::map<std::string, Planned> planned,
                                              std::map<std::string, ColumnNames> projections, Release release,
                                              TaskClock& clock = TaskClock::continuous());

    QuerySession(Private, QueryOwner owner, QueryGrant grant, std::shared_ptr<GrantSource> grants,
                 std::map<std::string, Planned> planned, std::map<std::string, ColumnNames> projections,
                 Release release, TaskClock& clock);
    // Kills the helper and, without waiting, ends it on the queue and calls
    // `release`.
    ~QuerySession();
    QuerySession(const QuerySession&) = delete;
    QuerySession& operator=(const QuerySession&) = delete;

    const QueryOwner& owner() const { return owner_; }
    const QueryGrant& grant() const { return grant_; }
    const std::map<std::string, Planned>& planned() const { return planned_; }
    const std::map<std::string, ColumnNames>& projections() const { return projections_; }
    bool hasEnded() const;

    // Once: spawns the helper with the seconds left when the session has not
    // ended, time is left and it is still wanted; a helper that came too
    // late or unwanted is ended at once. True when the session has a helper.
    Task<bool> start(Instant deadline, std::function<bool()> stillWanted, Spawner spawn);

    // Never fails: the answer, or a result that says why there is none.
    Task<QueryResult> query(std::string name, std::map<std::string, SQLValue> params, std::int64_t millis);

    // Marks the session ended and kills its helper at once; any thread.
    void kill();
    // Kills, then ends the helper on the queue, calls `release` and returns.
    Task<void> end();

private:
    struct Lane {
        std::unique_ptr<SQLHelper> helper;  // touched only on the queue
    };
    struct State {
        bool ended = false;
        std::shared_ptr<Retirement> handle;
    };

    // On the queue: the helper's answer for `name`, or nothing.
    std::optional<SQLResponse> exchange(const std::string& name, const std::map<std::string, SQLValue>& params,
                                        std::int64_t millis);
    static Task<std::optional<SQLResponse>> onQueue(std::shared_ptr<QuerySession> self, std::string name,
                                                    std::map<std::string, SQLValue> params, std::int64_t millis);
    static Task<bool> startOnQueue(std::shared_ptr<QuerySession> self, Instant deadline,
                                   std::function<bool()> stillWanted, Spawner spawn);
    static Task<void> endOnQueue(std::shared_ptr<QuerySession> self);

    QueryOwner owner_;
    QueryGrant grant_;
    std::shared_ptr<GrantSource> grants_;
    std::map<std::string, Planned> planned_;
    std::map<std::string, ColumnNames> projections_;
    std::shared_ptr<SerialExecutor> queue_;
    std::shared_ptr<Lane> lane_;
    mutable std::mutex stateLock_;
    State state_;
    Release release_;
    TaskClock& clock_;
};

}  // namespace tarnu
