// Opening a query session for one detector run: the grant, every table the
// run's queries read, the plans, one snapshot of what the runnable queries
// need, and one helper over it, all under one deadline and while the caller
// still wants the session.
#include "query/session/query_runner.h"
#include "query/session/query_runner_support.h"
#include "query/session/within.h"

namespace tarnu {

using NotChecked = QueryResult::NotChecked;
using Begin = QuerySession::Begin;

// Each step spends from the same deadline and ends the run at its first failure, which comes back
// as a `Failed` value with its reason. The steps that cost most come late: nothing is written
// before both grants agree, and the slot is claimed only once the snapshot exists. `Ready` does
// not imply a helper, since a run whose queries were all refused gets a session too.
Task<Begin> QueryRunner::begin(std::vector<QuerySpec> specs, SubscriberID subscriber, Instant deadline,
                               std::function<bool()> stillWanted) {
    // Keeps the runner alive across the suspensions below, which go on using its members.
    auto self = shared_from_this();
    auto failed = [](NotChecked reason) { return Begin{Begin::Failed{std::move(reason)}}; };
    // Before the deadline the caller lost interest; at or after it, time ran out.
    auto byTheClock = [this, deadline, failed] {
        // The clock is read when the lambda is called, not when it is made. A wrong generation or
        // scope that arrives in time therefore also counts as `Consent`.
        return clock_.now() < deadline ? failed(NotChecked{NotChecked::Consent{}}) : failed(NotChecked{NotChecked::Helper{}});
    };

    if (specs.empty()) co_return failed(NotChecked{NotChecked::Consent{}});
    {
        std::set<std::string> names;
        for (const auto& spec : specs) {
            // Names are the keys of the plan and projection maps, where `emplace` would silently
            // drop a second entry. The owner must match because one guard's grant covers the whole
            // run.
            if (!names.insert(spec.name()).second || !(spec.owner() == subscriber.guardID))
                co_return failed(NotChecked{NotChecked::Consent{}});
        }
    }

    auto grants = grants_;
    const GuardID guard = subscriber.guardID;
    std::function<Task<std::optional<QueryGrant>>()> askGrant = [grants, guard]() -> Task<std::optional<QueryGrant>> {
        co_return co_await grants->grant(guard);
    };
    const std::optional<QueryGrant> first = co_await within<QueryGrant>(deadline, stillWanted, poll, askGrant, clock_);
    // An empty `first` can mean late, unwanted or no grant; the clock alone picks the reason.
    if (!first || first->generation != subscriber.consentGeneration) co_return byTheClock();

    std::vector<TableSpec> kept;
    for (const auto& spec : specs) {
        for (const auto& table : spec.tables()) {
            const auto same = std::find_if(kept.begin(), kept.end(),
                                           [&](const TableSpec& k) { return k.name() == table.name(); });
            // The first declaration of a name is kept, and later ones must match its sensor and
            // its columns, order included. Two queries that declare `agents` alike thus share one
            // fetch and one snapshot table.
            if (same == kept.end()) kept.push_back(table);
            else if (same->sensor() != table.sensor() || !(same->columns() == table.columns()))
                co_return failed(NotChecked{NotChecked::NoTable{table.name()}});
        }
    }

    std::map<std::string, TableRows> fetched;
    for (const auto& table : kept) {
        const auto source = sources_.find(table.name());
        // Not a failure of the run: the table stays out of `fetched`, and planning refuses the
        // queries that need it.
        if (source == sources_.end() || !source->second) continue;
        // The source is captured by value, so a read that outlives its wait still has it.
        std::function<Task<std::optional<TableRows>>()> read =
            [source = source->second, table, subscriber, scope = first->scope]() -> Task<std::optional<TableRows>> {
            TableRows rows = co_await source->rows(table, subscriber);
            // Unavailable rows pass whatever their scope, so that planning can refuse just the
            // queries that read them. Other rows must carry the scope of the first grant.
            if (std::holds_alternative<Coverage::Unavailable>(rows.coverage().value) || rows.scope() == scope)
                co_return std::optional<TableRows>(std::move(rows));
            co_return std::nullopt;
        };
        std::optional<TableRows> rows = co_await within<TableRows>(deadline, stillWanted, poll, read, clock_);
        if (!rows) co_return byTheClock();
        fetched.emplace(table.name(), std::move(*rows));
    }

    // The reads may have taken long, so the grant is asked again before any row is used.
    const std::optional<QueryGrant> second = co_await within<QueryGrant>(deadline, stillWanted, poll, askGrant, clock_);
    if (!QueryRunning::sameGrant(second, *first, subscriber)) co_return byTheClock();

    std::map<std::string, QuerySession::Planned> planned;
    for (const auto& spec : specs) planned.emplace(spec.name(), plan(spec, fetched, first->columns));

    const QueryOwner owner{.subscriber = subscriber, .run = randomRunID()};
    // The same token goes to `claim` and to the release, which ties the slot to this session.
    const Uuid token = randomRunID();
    QuerySession::Release release = [slot = slot_, token] { slot->releaseIf(token); };

    const bool anyRunnable = std::any_of(planned.begin(), planned.end(), [](const auto& p) { return !p.second.refusal; });
    if (!anyRunnable)
        co_return Begin{Begin::Ready{QuerySession::make(owner, *first, grants_, std::move(planned), {}, release, clock_)}};

    std::vector<SnapshotTable> tables;
    for (const auto& table : kept) {
        const auto rows = fetched.find(table.name());
        if (rows == fetched.end()) continue;
        // The union over the runnable queries: if one reads `label` and another `count`, both
        // columns are written, while columns that just a refused query reads are left out.
        std::set<ColumnID> wanted;
        for (const auto& [name, entry] : planned) {
            if (entry.refusal) continue;
            if (const auto c = entry.columns.find(table.name()); c != entry.columns.end())
                wanted.insert(c->second.begin(), c->second.end());
        }
        if (wanted.empty()) continue;
        std::vector<ColumnSpec> columns;
        // Walks the declaration rather than the set, so the columns keep their declared order.
        for (const auto& c : table.columns())
            if (wanted.contains(c.id)) columns.push_back(c);
        tables.push_back(SnapshotTable{.table = table, .columns = std::move(columns), .rows = rows->second.rows()});
    }
    // Drops the fetched rows that no runnable query needs before the snapshot is written.
    fetched.clear();
    std::map<std::string, Snapshot::PlanInput> plans;
    for (const auto& [name, entry] : planned)
        if (!entry.refusal) plans.emplace(name, Snapshot::PlanInput{entry.spec.query(), entry.columns});

    // Interest is tested before time here, so a caller that gave up gets `Consent` even when the
    // deadline has passed too.
    if (!stillWanted()) co_return failed(NotChecked{NotChecked::Consent{}});
    if (!(clock_.now() < deadline)) co_return failed(NotChecked{NotChecked::Helper{}});
    if (!isPrivateFolder(parent_)) co_return failed(NotChecked{NotChecked::Snapshot{SnapshotError{SnapshotError::Storage{}}}});

    auto written = Snapshot::write(std::move(tables), plans, owner, parent_);
    if (!written) co_return failed(NotChecked{NotChecked::Snapshot{written.error()}});
    std::shared_ptr<const Snapshot> snapshot = std::move(*written);

    if (!executable_) co_return failed(NotChecked{NotChecked::Helper{}});
    if (!stillWanted()) co_return failed(NotChecked{NotChecked::Consent{}});
    // Claimed after the last plain early return: from here on a failure goes through `end()`,
    // whose release frees the slot.
    if (!slot_->claim(token)) co_return failed(NotChecked{NotChecked::Helper{}});

    std::map<std::string, ColumnNames> projections;
    for (const auto& [name, snapshotPlan] : snapshot->plans()) {
        // Must run before `planned` is moved into the session, which reports this coverage with
        // its answers.
        planned.at(name).coverage = snapshot->coverage(planned.at(name).coverage, snapshotPlan.tables);
        projections.emplace(name, snapshot->held(snapshotPlan.tables));
    }

    auto session = QuerySession::make(owner, *first, grants_, std::move(planned), std::move(projections), release, clock_);
    QuerySession::Spawner launch = [executable = *executable_, snapshot](double secondsLeft) {
        return SQLHelper::start(executable, snapshot, secondsLeft);
    };
    snapshot.reset();  // the helper holds it from now on
    bool started = false;
    {
        // A weak pointer, so the callback does not keep the session alive. The block ends the
        // registration before the session is handed over.
        std::weak_ptr<QuerySession> weak = session;
        auto cancelled = onCancel([weak] {
            if (auto s = weak.lock()) s->kill();
        });
        started = co_await session->start(deadline, stillWanted, std::move(launch));
    }
    if (started) co_return Begin{Begin::Ready{std::move(session)}};
    // Awaited so that the slot is free again by the time the caller sees the failure.
    co_await session->end();
    co_return failed(NotChecked{NotChecked::Helper{}});
}

}  // namespace tarnu
