#pragma once
// The broker set that answers a detector's query calls through the query
// layer. Each derived run of a pack that queries gets one session over its
// declared queries from `begin` to `finish`; every call runs one declared
// query in it under at most 200 ms and never past the run's deadline, and
// is answered by a JSON document of the rows, their coverage and the
// freshness of each declared table. Evidence tokens and AI classification
// are not answered here. Every failure of a call is no answer.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task_clock.h"
#include "core/base/uuid.h"
#include "packs/format/query_decl.h"
#include "packs/runtime/broker_request.h"
#include "packs/runtime/query_binding.h"
#include "query/model/query_result.h"
#include "query/model/query_spec.h"
#include "query/session/query_runner.h"

namespace tarnu {

class QueryBroker final : public PluginBrokers {
    struct Private {};

public:
    static constexpr std::int64_t maxMillis = 200;

    // What a run's answers need of its open session.
    class Session {
    public:
        virtual ~Session() = default;
        virtual Task<QueryResult> query(std::string name, std::map<std::string, SQLValue> params,
                                        std::int64_t millis) = 0;
        // Any thread, at once.
        virtual void kill() = 0;
        virtual Task<void> end() = 0;
    };
    // Opens the session of one run; null when it could not be opened.
    class Sessions {
    public:
        virtual ~Sessions() = default;
        virtual Task<std::shared_ptr<Session>> begin(std::vector<QuerySpec> specs, SubscriberID subscriber,
                                                     Instant deadline, std::function<bool()> isLive) = 0;
    };

    // Sessions of the runner; the clock tells the time left to a deadline.
    static std::shared_ptr<QueryBroker> make(std::shared_ptr<QueryRunner> runner,
                                             TaskClock& clock = TaskClock::continuous());
    static std::shared_ptr<QueryBroker> make(std::shared_ptr<Sessions> sessions,
                                             TaskClock& clock = TaskClock::continuous());
    QueryBroker(Private, std::shared_ptr<Sessions> sessions, TaskClock& clock);

    // True when the run needs no queries or its session is open.
    Task<bool> begin(DerivedRun run, BrokerSetup setup) override;
    Task<std::optional<StrictJSON::JSONValue>> answer(BrokerRequest request, DerivedRun run) override;
    // Ends the run's session, when it has one; always false (this broker
    // classifies nothing).
    Task<bool> finish(DerivedRun run) override;

    // Whether a run has an open session now.
    bool isOpen(const Uuid& run) const;

    // An object whose "coverage" is "full" and whose "freshness" is an
    // object of "fresh" values only (or of none).
    static bool isFullAndFresh(const std::optional<StrictJSON::JSONValue>& answer);
    // {"columns":[…],"rows":[[…]…],"coverage":…,"freshness":{table:…}}; nothing
    // for unavailable coverage, a column that is no plain name, or a real.
    static std::optional<StrictJSON::JSONValue> document(const QueryResult& result,
                                                         const std::vector<std::string>& tables);
    // The whole milliseconds from `now` to `deadline`, at most 200; nothing
    // below 1.
    static std::optional<std::int64_t> budget(Instant now, Instant deadline);

private:
    struct Open {
        std::shared_ptr<Session> session;
        std::map<std::string, QueryDecl> decls;
        Instant deadline;
        std::function<bool()> isLive;
    };

    std::optional<Open> entry(const Uuid& run) const;

    const std::shared_ptr<Sessions> sessions_;
    TaskClock& clock_;
    mutable std::mutex mutex_;
    std::map<std::array<std::uint8_t, 16>, Open> open_;  // by run id
};

}  // namespace tarnu
