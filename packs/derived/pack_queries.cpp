/*
 * Chooses the source that feeds each host table and turns a pack's declared queries into a column
 * grant and running tables. The map from table to source is fixed when the object is made and is
 * shared by all guards, so starting and stopping always name the guard they are for. Binding and
 * withdrawing do not touch the sources directly: they hand QueryGrants an action that does,
 * together with the change to the grant. The bind action starts the tables in use first and then
 * stops the others for that guard.
 */
#include "packs/derived/pack_queries.h"

#include <algorithm>
#include <stdexcept>

#include "packs/runtime/query_binding.h"
#include "query/model/host_tables.h"

namespace tarnu {

std::shared_ptr<PackQueries> PackQueries::make(std::shared_ptr<SensorSubscriptions> registry,
                                               const std::vector<SensorID>& events,
                                               const std::vector<StateSource>& state,
                                               std::optional<std::string> executable,
                                               const std::filesystem::path& parent, TaskClock& clock,
                                               std::shared_ptr<Executor> target) {
    // The same object goes to the runner and to PackQueries, so what bind publishes is what the
    // runner's queries are held against.
    auto grants = QueryGrants::make();
    std::map<std::string, Source> sources;
    std::map<std::string, std::shared_ptr<TableSource>> tableSources;
    for (const TableSpec& table : HostTables::all()) {
        // Entries without a sensor are passed over. This search comes before the one in events, so
        // a sensor listed in both is read as state.
        const auto stated = std::find_if(state.begin(), state.end(), [&](const StateSource& s) {
            return s.sensor && s.sensor->id() == table.sensor();
        });
        if (stated != state.end()) {
            auto source = StateTable::make(stated->sensor, registry, stated->staleAfter, clock, target);
            // Both maps must hold the same object: the runner reads the table through one, and
            // bind starts and stops it through the other. The copy comes first because the next
            // line moves the pointer away.
            tableSources.emplace(table.name(), source);
            sources.emplace(table.name(), std::move(source));
        } else if (std::find(events.begin(), events.end(), table.sensor()) != events.end()) {
            auto source = EventWindows::make(eventCapacity, eventMaxAge, clock, target);
            tableSources.emplace(table.name(), source);
            sources.emplace(table.name(), std::move(source));
        }
    }
    // Copies grants, which the return below moves away, so the runner has to be made first.
    auto runner = QueryRunner::make(std::move(executable), std::move(tableSources), grants, parent, clock);
    return std::make_shared<PackQueries>(Private{}, std::move(grants), std::move(registry), std::move(sources),
                                         std::move(runner));
}

std::shared_ptr<PackQueries> PackQueries::make(std::shared_ptr<SensorRegistry> registry,
                                               const std::vector<SensorID>& events,
                                               const std::vector<StateSource>& state,
                                               std::optional<std::string> executable,
                                               const std::filesystem::path& parent, TaskClock& clock,
                                               std::shared_ptr<Executor> target) {
    return make(SensorSubscriptions::of(std::move(registry)), events, state, std::move(executable), parent, clock,
                std::move(target));
}

PackQueries::PackQueries(Private, std::shared_ptr<QueryGrants> grants, std::shared_ptr<SensorSubscriptions> registry,
                         std::map<std::string, Source> sources, std::shared_ptr<QueryRunner> runner)
    : grants_(std::move(grants)),
      registry_(std::move(registry)),
      sources_(std::move(sources)),
      runner_(std::move(runner)) {}

// The parameters are taken by value so that the coroutine owns them across its waits; references
// could outlive what the caller passed.
Task<std::set<std::string>> PackQueries::bind(LoadedPack pack, SubscriberID subscriber,
                                              std::map<SensorID, std::set<CanonicalPath>> roots) {
    if (subscriber.guardID != pack.guardID())
        throw std::invalid_argument("a pack's tables are bound only for its own guard");

    const auto& capabilities = pack.manifest().capabilities;
    const bool queries = std::any_of(capabilities.begin(), capabilities.end(),
                                     [](const Capability& c) { return c.kind() == Capability::Kind::query; });
    const auto specs = queries ? QueryDecls::specs(pack) : std::nullopt;
    // Withdraws and does not merely return, since an earlier version of the pack may have left a
    // grant and running tables for this guard.
    if (!specs || specs->empty()) {
        GuardID guard = subscriber.guardID;
        co_await withdraw(std::move(guard));
        co_return std::set<std::string>{};
    }

    // Per table, in the order first met: its definition and the columns
    // the queries use on it; and the consented columns among them.
    std::vector<std::pair<TableSpec, std::set<ColumnID>>> used;
    std::set<TableColumn> granted;
    for (const QuerySpec& spec : *specs) {
        for (const TableSpec& table : spec.tables()) {
            auto it = std::find_if(used.begin(), used.end(),
                                   [&](const auto& entry) { return entry.first.name() == table.name(); });
            // The iterator has to be taken from insert, because growing the vector makes the old
            // one invalid. Queries that share a table add to one entry, so its columns become the
            // union of theirs.
            if (it == used.end()) it = used.insert(used.end(), {table, {}});
            for (const TableColumn& column : spec.columns())
                if (column.table == table.name()) it->second.insert(column.column);
        }
        // Only columns of the consented tier enter the grant; the others stay in the table's scope
        // alone. If one query reads path_class and another the consented label, the scope holds
        // both and the grant only label.
        for (const TableColumn& column : spec.columns()) {
            const auto table = std::find_if(spec.tables().begin(), spec.tables().end(),
                                            [&](const TableSpec& t) { return t.name() == column.table; });
            // A column whose table the query does not list is never granted.
            if (table == spec.tables().end()) continue;
            const auto& columns = table->columns();
            const auto declared = std::find_if(columns.begin(), columns.end(),
                                               [&](const ColumnSpec& c) { return c.id == column.column; });
            if (declared != columns.end() && declared->tier == ColumnTier::consented) granted.insert(column);
        }
    }

    std::vector<Binding> bindings;
    std::set<std::string> bound;
    // The entries are not const because the columns are moved out of them below; used is spent
    // after this loop.
    for (auto& [table, columns] : used) {
        const auto source = sources_.find(table.name());
        if (source == sources_.end()) continue;
        // A sensor without given roots gets an empty set, which does not stand for every path.
        const auto given = roots.find(table.sensor());
        SensorScope scope{.roots = given == roots.end() ? std::set<CanonicalPath>{} : given->second,
                          .columns = std::move(columns)};
        bound.insert(table.name());
        bindings.push_back(Binding{table.name(), source->second, table, std::move(scope)});
    }

    // Local copies let the actions work without a pointer to this object, so they stay valid even
    // if it is destroyed first.
    auto sources = sources_;
    auto registry = registry_;
    // Not a coroutine itself: start takes its arguments by value and keeps its own copies, so the
    // task may outlast the lambda and its captures.
    QueryGrants::Bind bindAction = [bindings, sources, registry, subscriber, bound](std::uint64_t scope) {
        return start(bindings, sources, registry, subscriber, bound, scope);
    };
    const GuardID guard = subscriber.guardID;
    QueryGrants::Unbind unbindAction = [sources, guard] { return stopAll(sources, guard); };
    co_await grants_->publish(subscriber, std::move(granted), std::move(bindAction), std::move(unbindAction));
    // Still complete, since the action above captured a copy.
    co_return bound;
}

Task<void> PackQueries::withdraw(GuardID guard) {
    auto sources = sources_;
    // Named first: g++ 12 destroys a temporary argument of a co_await twice.
    QueryGrants::Unbind unbind = [sources, guard] { return stopAll(sources, guard); };
    co_await grants_->withdraw(guard, std::move(unbind));
}

Task<void> PackQueries::start(std::vector<Binding> bindings, std::map<std::string, Source> sources,
                              std::shared_ptr<SensorSubscriptions> registry, SubscriberID subscriber,
                              std::set<std::string> bound, std::uint64_t grantScope) {
    // One table after the other. If a source throws, the loop ends there and the error goes to
    // whoever runs the action; the tables after it are not started and the stops below are not
    // reached.
    for (const Binding& binding : bindings) {
        // A state table was given its registry when it was made; event windows get it with each
        // start.
        if (const auto* state = std::get_if<std::shared_ptr<StateTable>>(&binding.source))
            co_await (*state)->start(binding.spec, binding.scope, subscriber, grantScope);
        else
            co_await std::get<std::shared_ptr<EventWindows>>(binding.source)
                ->start(binding.spec, registry, binding.scope, subscriber, grantScope);
    }
    // No record is kept of what the guard used before, so every source outside bound is stopped
    // for it. Stopping must therefore do nothing for a guard that a source does not serve.
    for (const auto& [name, source] : sources)
        if (!bound.contains(name)) co_await stop(source, subscriber.guardID);
}

// Owns its map, so the references passed to stop stay valid while this coroutine is suspended.
Task<void> PackQueries::stopAll(std::map<std::string, Source> sources, GuardID guard) {
    for (const auto& [name, source] : sources) co_await stop(source, guard);
}

Task<void> PackQueries::stop(const Source& source, GuardID guard) {
    // Source has two alternatives. A third would need a branch here and in start, where std::get
    // would throw for it.
    if (const auto* state = std::get_if<std::shared_ptr<StateTable>>(&source))
        co_await (*state)->stop(std::move(guard));
    else
        co_await std::get<std::shared_ptr<EventWindows>>(source)->stop(std::move(guard));
}

}  // namespace tarnu
