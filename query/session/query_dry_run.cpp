/*
 * Tries a query spec out against tables without rows and reports the first thing that goes wrong,
 * or nothing when the query is answered. The spec's tables are written to a snapshot in a private
 * work folder, a helper process takes that snapshot over, and the query runs once. The steps
 * depend on each other, so each failure returns at once.
 */
#include "query/session/query_dry_run.h"

#include <map>
#include <vector>

#include "query/session/query_runner.h"
#include "query/session/snapshot.h"
#include "query/session/sql_helper.h"

namespace tarnu::QueryDryRun {

// The index follows the order of the variant's alternatives, so the names must keep that same
// order.
std::string_view Failure::caseName() const {
    static constexpr std::string_view names[] = {"snapshot", "refused", "helper"};
    return names[value.index()];
}

std::optional<Failure> check(const QuerySpec& spec, const std::optional<std::string>& helper,
                             const std::filesystem::path& parent) {
    if (!helper) return Failure{Failure::Helper{}};
    const std::filesystem::path work = parent / "tarnu-sql";
    if (!isPrivateFolder(work)) return Failure{Failure::Snapshot{SnapshotError{SnapshotError::Storage{}}}};

    std::vector<SnapshotTable> tables;
    for (const TableSpec& table : spec.tables()) {
        SnapshotTable empty{.table = table, .columns = {}, .rows = {}};
        // Keeps only the columns the spec names, in table order. A table with none of them still
        // goes in, with an empty column list.
        for (const ColumnSpec& column : table.columns())
            if (spec.columns().contains(TableColumn{table.name(), column.id})) empty.columns.push_back(column);
        tables.push_back(std::move(empty));
    }
    // The same owner, with its fresh run ID, goes to both the snapshot and the query.
    const QueryOwner owner{.subscriber = {spec.owner(), 0}, .run = randomRunID()};
    std::map<std::string, Snapshot::PlanInput> plans;
    plans.emplace("", Snapshot::PlanInput{spec.query(), std::nullopt});
    auto written = Snapshot::write(std::move(tables), plans, owner, work);
    if (!written) return Failure{Failure::Snapshot{written.error()}};

    // The helper holds the snapshot; both are gone when this returns.
    auto running = SQLHelper::start(*helper, std::move(*written));
    if (!running) return Failure{Failure::Helper{}};
    std::map<std::string, SQLValue> params;
    // Each parameter is bound to null, since a dry run has no real values.
    for (const std::string& name : spec.params()) params.emplace(name, SQLValue::null());
    const SQLResponse response = running->query(params, owner);
    // Ends the helper before the response is examined, so a refused query ends it too.
    running->end(endGrace);
    if (response.failure) return Failure{Failure::Refused{*response.failure}};
    return std::nullopt;
}

}  // namespace tarnu::QueryDryRun
