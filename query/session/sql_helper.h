#pragma once
// One running SQL helper over one snapshot: it is started with the snapshot
// file as its only argument, answers requests one at a time, each within
// its time, and is ended (killed whenever anything goes wrong).
//
// The helper is never trusted: an answer that comes late, does not decode,
// or does not fit its request (more than 64 columns, more rows than asked
// for, a row of another width, a failure carrying data) retires the helper
// and answers `failed`; every later request answers `failed` at once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helperkit/helper_process.h"
#include "query/session/query_grant.h"
#include "query/session/snapshot.h"
#include "sqlprotocol/sql_protocol.h"

namespace tarnu {

// The kill handle of a helper, usable from any thread: the helper's process
// id and a kill action, until the helper is ended.
class Retirement {
public:
    Retirement(std::int32_t pid, std::function<bool()> kill) : held_(Held{pid, std::move(kill)}) {}

    // Calls the kill action when one is still held; the action stays.
    void kill();
    // Drops the pair without calling it.
    void clear();
    std::optional<std::int32_t> pid() const;

private:
    struct Held {
        std::int32_t pid;
        std::function<bool()> kill;
    };
    mutable std::mutex mutex_;
    std::optional<Held> held_;
};

class SQLHelper {
    struct Private {};

public:
    static constexpr double startup = 2.0;
    static constexpr std::int64_t requestCap = 65'536;
    static constexpr std::int64_t responseCap = 4'194'304;

    // Starts the helper over `snapshot` within the smaller of `within` and
    // 2 seconds; null when it did not come up.
    static std::unique_ptr<SQLHelper> start(const std::string& executable, std::shared_ptr<const Snapshot> snapshot,
                                            double within = startup);

    SQLHelper(Private, std::shared_ptr<HelperProcess> process, std::shared_ptr<const Snapshot> snapshot);
    // Ends a helper still running (input closed, killed after 5 seconds).
    ~SQLHelper();
    SQLHelper(const SQLHelper&) = delete;
    SQLHelper& operator=(const SQLHelper&) = delete;

    const std::shared_ptr<const Snapshot>& snapshot() const { return snapshot_; }
    const std::shared_ptr<Retirement>& retirement() const { return retirement_; }
    bool isRunning() const { return process_ != nullptr; }

    // One request: `failed` without a process, `protocol` for a request
    // outside the policy (the helper stays), else the helper's plausible
    // answer within millis/1000 + 0.1 seconds, or `failed` and the helper
    // retired.
    SQLResponse run(const SQLRequest& request);
    // The snapshot's only plan with `params` for `owner`; `denied` unless the
    // snapshot has exactly one plan, of that owner, naming every table its
    // query reads.
    SQLResponse query(const std::map<std::string, SQLValue>& params, const QueryOwner& owner);
    // Clears the kill handle, closes the helper's input and waits up to
    // `within` seconds for it to exit, killing it then; drops the process.
    void end(double within);

    // Whether an answer fits its request.
    static bool accepts(const SQLResponse& response, const SQLRequest& request);

private:
    void retire();

    std::shared_ptr<HelperProcess> process_;
    std::shared_ptr<Retirement> retirement_;
    std::shared_ptr<const Snapshot> snapshot_;
};

// A request of a plan: its query's SQL, `params`, the plan's tables, and the
// standard row and step budgets.
SQLRequest planRequest(const SnapshotPlan& plan, const std::map<std::string, SQLValue>& params, std::int64_t millis);

// Every table the query reads is among the plan's tables.
bool planCovers(const SnapshotPlan& plan);

}  // namespace tarnu
