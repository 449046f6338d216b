/*
 * Keeps one open query session per run, keyed by the bytes of the run's id, and turns query calls
 * into JSON answers. `begin` opens the session and stores it with the declarations, the deadline
 * and the liveness check; `answer` works from a copy of that entry; `finish` takes the entry out
 * and ends the session. The mutex guards the map alone and is released before a session is
 * awaited. A call for a run that was not begun, or has finished, gets no answer.
 */
#include "packs/derived/query_broker.h"

#include <algorithm>

#include "sqlprotocol/sql_protocol.h"

namespace tarnu {

using StrictJSON::JSONValue;

namespace {

// The runner's sessions as the broker uses them.
class RunnerSession final : public QueryBroker::Session {
public:
    explicit RunnerSession(std::shared_ptr<QuerySession> session) : session_(std::move(session)) {}
    Task<QueryResult> query(std::string name, std::map<std::string, SQLValue> params, std::int64_t millis) override {
        return session_->query(std::move(name), std::move(params), millis);
    }
    void kill() override { session_->kill(); }
    Task<void> end() override { return session_->end(); }

private:
    std::shared_ptr<QuerySession> session_;
};

class RunnerSessions final : public QueryBroker::Sessions {
public:
    explicit RunnerSessions(std::shared_ptr<QueryRunner> runner) : runner_(std::move(runner)) {}
    Task<std::shared_ptr<QueryBroker::Session>> begin(std::vector<QuerySpec> specs, SubscriberID subscriber,
                                                      Instant deadline, std::function<bool()> isLive) override {
        // The copy lives in the coroutine frame, so the runner outlasts the await even if this
        // object goes away meanwhile.
        auto runner = runner_;
        const QuerySession::Begin begun =
            co_await runner->begin(std::move(specs), std::move(subscriber), deadline, std::move(isLive));
        if (const auto* ready = std::get_if<QuerySession::Begin::Ready>(&begun.value))
            co_return std::make_shared<RunnerSession>(ready->session);
        // Every outcome but Ready becomes null, and its reason is dropped here;
        // `QueryBroker::begin` turns the null into false.
        co_return nullptr;
    }

private:
    std::shared_ptr<QueryRunner> runner_;
};

bool canQuery(const PackManifest& manifest) {
    return std::any_of(manifest.capabilities.begin(), manifest.capabilities.end(),
                       [](const Capability& c) { return c.kind() == Capability::Kind::query; });
}

}  // namespace

std::shared_ptr<QueryBroker> QueryBroker::make(std::shared_ptr<QueryRunner> runner, TaskClock& clock) {
    return make(std::make_shared<RunnerSessions>(std::move(runner)), clock);
}

std::shared_ptr<QueryBroker> QueryBroker::make(std::shared_ptr<Sessions> sessions, TaskClock& clock) {
    return std::make_shared<QueryBroker>(Private{}, std::move(sessions), clock);
}

QueryBroker::QueryBroker(Private, std::shared_ptr<Sessions> sessions, TaskClock& clock)
    : sessions_(std::move(sessions)), clock_(clock) {}

Task<bool> QueryBroker::begin(DerivedRun run, BrokerSetup setup) {
    const PackManifest& manifest = setup.pack.manifest();
    // Either condition is enough. A pack that declares queries without the capability still runs,
    // but gets no entry, so its query calls go unanswered.
    if (!canQuery(manifest) || manifest.queries.empty()) co_return true;
    auto specs = QueryDecls::specs(setup.pack);
    // Fails before a session is asked for, so there is nothing to end on this path.
    if (!specs) co_return false;
    SubscriberID subscriber{GuardID::plugin(setup.pack.key), run.consentGeneration};
    // Copied, because the check is used twice: the session layer gets this one, and the entry
    // keeps its own for `answer`.
    std::function<bool()> isLive = setup.isLive;
    auto session = co_await sessions_->begin(std::move(*specs), std::move(subscriber), setup.deadline, std::move(isLive));
    if (!session) co_return false;
    Open open{.session = std::move(session), .decls = {}, .deadline = setup.deadline, .isLive = setup.isLive};
    for (const QueryDecl& decl : manifest.queries) open.decls.emplace(decl.id, decl);  // the first of an id stays
    // Taken after the await, so the mutex is not held while the coroutine is suspended.
    std::lock_guard lock(mutex_);
    open_.insert_or_assign(run.id.bytes, std::move(open));
    co_return true;
}

// Returns a copy, so the caller needs no lock afterwards, and its share of the session stays valid
// even if `finish` erases the entry meanwhile.
std::optional<QueryBroker::Open> QueryBroker::entry(const Uuid& run) const {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(run.bytes);
    if (it == open_.end()) return std::nullopt;
    return it->second;
}

bool QueryBroker::isOpen(const Uuid& run) const { return entry(run).has_value(); }

std::optional<std::int64_t> QueryBroker::budget(Instant now, Instant deadline) {
    // The cast truncates toward zero: 1999 µs left gives 1, while 900 µs gives 0 and so no budget.
    // A deadline already past gives zero or less and is refused too.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (millis < 1) return std::nullopt;
    return std::min<std::int64_t>(millis, maxMillis);
}

Task<std::optional<JSONValue>> QueryBroker::answer(BrokerRequest request, DerivedRun run) {
    const auto* call = std::get_if<BrokerRequest::Query>(&request.value);
    if (!call) co_return std::nullopt;
    const auto open = entry(run.id);
    if (!open) co_return std::nullopt;
    const auto decl = open->decls.find(call->id);
    if (decl == open->decls.end()) co_return std::nullopt;
    // Parameters that do not fit the declaration end the call here, before the session is touched.
    auto params = QueryDecls::bind(decl->second, call->params);
    if (!params) co_return std::nullopt;
    // Kills the session but leaves the entry in the map, so that `finish` still finds the session
    // and ends it.
    if (!open->isLive()) {
        open->session->kill();
        co_return std::nullopt;
    }
    // Measured just before the query, so time already spent in the run shortens it: 150 ms left
    // gives 150, 5 s gives 200.
    const auto millis = budget(clock_.now(), open->deadline);
    if (!millis) co_return std::nullopt;
    std::string id = call->id;
    const QueryResult result = co_await open->session->query(std::move(id), std::move(*params), *millis);
    if (result.notChecked) co_return std::nullopt;
    // Time and liveness can both change during the await, so a finished result is checked again
    // before use. A result that arrives exactly at the deadline still counts.
    if (clock_.now() > open->deadline || !open->isLive()) co_return std::nullopt;
    // `decl` points into the local copy `open`, not into the shared map, so it is still valid
    // after the await.
    co_return document(result, decl->second.tables);
}

Task<bool> QueryBroker::finish(DerivedRun run) {
    std::shared_ptr<Session> session;
    {
        // The entry leaves the map under the lock and before the await. Of two calls to `finish`
        // for one run, just one gets the session, so it is ended once.
        std::lock_guard lock(mutex_);
        if (const auto it = open_.find(run.id.bytes); it != open_.end()) {
            session = std::move(it->second.session);
            open_.erase(it);
        }
    }
    if (session) co_await session->end();
    co_return false;
}

std::optional<JSONValue> QueryBroker::document(const QueryResult& result, const std::vector<std::string>& tables) {
    std::string_view coverage;
    if (std::holds_alternative<Coverage::Full>(result.coverage.value))
        coverage = "full";
    else if (std::holds_alternative<Coverage::Partial>(result.coverage.value))
        coverage = "partial";
    else
        return std::nullopt;

    std::vector<JSONValue> columns;
    columns.reserve(result.columns.size());
    for (const std::string& name : result.columns) {
        // One bad name drops the whole document, not just its column.
        if (!SQLPolicy::isName(name)) return std::nullopt;
        columns.push_back(JSONValue::string(name));
    }
    std::vector<JSONValue> rows;
    rows.reserve(result.rows.size());
    for (const SQLRow& row : result.rows) {
        std::vector<JSONValue> values;
        values.reserve(row.size());
        for (const SQLValue& value : row) {
            if (const auto* n = std::get_if<SQLValue::Integer>(&value.value))
                values.push_back(JSONValue::integer(n->value));
            else if (const auto* t = std::get_if<SQLValue::Text>(&value.value))
                values.push_back(JSONValue::string(t->value));
            else if (std::holds_alternative<SQLValue::Null>(value.value))
                values.push_back(JSONValue::null());
            else
                return std::nullopt;
        }
        rows.push_back(JSONValue::array(std::move(values)));
    }
    std::vector<std::pair<std::string, JSONValue>> freshness;
    freshness.reserve(tables.size());
    // Goes by the declared tables, not by the result: a stale table that is not declared is left
    // out.
    for (const std::string& table : tables)
        freshness.emplace_back(table, JSONValue::string(result.stale.contains(table) ? "stale" : "fresh"));
    return JSONValue::object({{"columns", JSONValue::array(std::move(columns))},
                              {"rows", JSONValue::array(std::move(rows))},
                              {"coverage", JSONValue::string(coverage)},
                              {"freshness", JSONValue::object(std::move(freshness))}});
}

bool QueryBroker::isFullAndFresh(const std::optional<JSONValue>& answer) {
    if (!answer || !answer->isObject()) return false;
    const JSONValue* coverage = answer->find("coverage");
    if (!coverage || coverage->asString() != std::optional<std::string_view>("full")) return false;
    const JSONValue* freshness = answer->find("freshness");
    if (!freshness || !freshness->isObject()) return false;
    // `all_of` is true for an empty object, so full coverage with no tables passes. A value that
    // is not a string fails the comparison.
    return std::all_of(freshness->members().begin(), freshness->members().end(), [](const JSONValue::Member& m) {
        return m.value().asString() == std::optional<std::string_view>("fresh");
    });
}

}  // namespace tarnu
