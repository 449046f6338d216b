#pragma once
// Answers a pack's declared queries for one subscriber without giving them
// live data: the rows of every host table a query names are read from the
// table's source, cut to the columns the subscriber may see, written into a
// fresh snapshot in the runner's private folder, and answered by one
// sandboxed SQL helper over that snapshot. Consent is checked before the
// tables are read, after the reads, and after the answer.
//
// `run` answers one query once; `begin` opens a session over one snapshot
// of all the queries of one detector run. A runner serves at most one
// helper at a time (its slot); a caller that finds the slot held fails with
// `helper` at once and never waits for it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/continuation.h"
#include "core/async/executor.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "query/model/query_result.h"
#include "query/model/query_spec.h"
#include "query/model/table_rows.h"
#include "query/session/query_grant.h"
#include "query/session/query_session.h"
#include "sqlprotocol/sql_protocol.h"

namespace tarnu {

// Creates the folder with mode 0700 (an existing one is left as it is),
// then answers whether it is a real folder, not a link, of the current
// user, with permission bits exactly 0700.
bool isPrivateFolder(const std::filesystem::path& folder);

class QueryRunner : public std::enable_shared_from_this<QueryRunner> {
    struct Private {};

public:
    static constexpr double exitWait = 5.0;
    static constexpr double leftoverAge = 3600.0;
    static constexpr Duration poll = std::chrono::milliseconds(50);

    // The SQL helper of the installed tree, when it is an executable file.
    static const std::optional<std::string>& bundledHelper();

    // The private folder is `folder`/"tarnu-sql"; when it is private, its
    // snapshot leftovers older than an hour are removed.
    static std::shared_ptr<QueryRunner> make(std::optional<std::string> executable,
                                             std::map<std::string, std::shared_ptr<TableSource>> sources,
                                             std::shared_ptr<GrantSource> grants, const std::filesystem::path& folder,
                                             TaskClock& clock = TaskClock::continuous());

    QueryRunner(Private, std::optional<std::string> executable,
                std::map<std::string, std::shared_ptr<TableSource>> sources, std::shared_ptr<GrantSource> grants,
                std::filesystem::path parent, TaskClock& clock);

    const std::filesystem::path& parent() const { return parent_; }
    const std::optional<std::string>& executable() const { return executable_; }
    // Whether a helper holds the slot now.
    bool slotHeld() const;

    // One query once; never fails: a query not answered says why.
    Task<QueryResult> run(QuerySpec spec, SubscriberID subscriber, std::map<std::string, SQLValue> params);

    // The plan of one query over rows already read and the granted columns.
    static QuerySession::Planned plan(const QuerySpec& spec, const std::map<std::string, TableRows>& rows,
                                      const std::set<TableColumn>& granted);

    // A session for one detector run over `specs`, all of the subscriber's
    // guard, under `deadline` and while `stillWanted` holds.
    Task<QuerySession::Begin> begin(std::vector<QuerySpec> specs, SubscriberID subscriber, Instant deadline,
                                    std::function<bool()> stillWanted);

private:
    struct Slot {
        mutable std::mutex mutex;
        std::optional<Uuid> token;
        bool claim(const Uuid& t);
        void releaseIf(const Uuid& t);
    };

    static void exchange(std::shared_ptr<Slot> slot, Continuation<std::optional<SQLResponse>> done,
                         std::string executable, std::shared_ptr<const Snapshot> snapshot,
                         std::map<std::string, SQLValue> params, QueryOwner owner);

    std::optional<std::string> executable_;
    std::map<std::string, std::shared_ptr<TableSource>> sources_;
    std::shared_ptr<GrantSource> grants_;
    std::filesystem::path parent_;
    std::shared_ptr<SerialExecutor> lane_;
    std::shared_ptr<Slot> slot_;
    TaskClock& clock_;
};

}  // namespace tarnu
