/*
 * Works out which columns an answer may show and how complete and fresh its data is. `admitted`
 * picks a table's columns, `ids` turns them into the set that `Gathering::add` takes, and `add`
 * collects one table at a time. `coverage`, `asOf` and `freshness` fold what was added so far, so
 * they belong after the last table.
 */
#include "query/session/query_runner_support.h"

#include <algorithm>

namespace tarnu::QueryRunning {

// Map keys are unique, so equal sizes with every key known means equal sets: {a, c} against {a, b}
// fails at c.
bool paramsFit(const std::map<std::string, SQLValue>& params, const std::set<std::string>& names) {
    if (params.size() != names.size()) return false;
    for (const auto& [name, value] : params)
        if (!names.contains(name) || value.hasNUL()) return false;
    return true;
}

// The generation is tested against the subscriber, not against `first`; an absent grant is never
// the same.
bool sameGrant(const std::optional<QueryGrant>& now, const QueryGrant& first, const SubscriberID& subscriber) {
    return now && now->generation == subscriber.consentGeneration && now->scope == first.scope &&
           now->columns == first.columns;
}

std::vector<ColumnSpec> admitted(const QuerySpec& spec, const TableSpec& table, const std::set<TableColumn>& granted) {
    std::set<ColumnID> declared;
    for (const auto& c : spec.columns())
        if (c.table == table.name()) declared.insert(c.column);
    std::set<ColumnID> given;
    for (const auto& c : granted)
        if (c.table == table.name()) given.insert(c.column);
    return table.admitted(declared, given);
}

std::set<ColumnID> ids(const std::vector<ColumnSpec>& columns) {
    std::set<ColumnID> out;
    for (const auto& c : columns) out.insert(c.id);
    return out;
}

void Gathering::add(const std::string& table, const TableRows& rows, const std::set<ColumnID>& admitted) {
    const Coverage covered = rows.coverage(admitted);
    if (const auto* partial = std::get_if<Coverage::Partial>(&covered.value))
        gaps.insert(gaps.end(), partial->gaps.begin(), partial->gaps.end());
    else if (const auto* none = std::get_if<Coverage::Unavailable>(&covered.value); none && !unavailable)
        unavailable = none->reason;
    if (rows.stale()) stale.insert(table);
    // An absent time is pushed too, so that the fold can see it.
    times.push_back(rows.asOf());
    stamps.push_back(rows.stamp());
}

Coverage Gathering::coverage() const { return gaps.empty() ? Coverage::full() : Coverage::partial(gaps); }

namespace {
// Stamps of 9 s and 4 s give 4 s; 9 s and an absent one give nothing.
template <typename T>
std::optional<T> earliest(const std::vector<std::optional<T>>& values) {
    if (values.empty()) return std::nullopt;
    std::optional<T> out;
    for (const auto& v : values) {
        if (!v) return std::nullopt;
        if (!out || *v < *out) out = v;
    }
    return out;
}
}  // namespace

std::optional<std::chrono::system_clock::time_point> Gathering::asOf() const { return earliest(times); }
std::optional<Instant> Gathering::freshness() const { return earliest(stamps); }

}  // namespace tarnu::QueryRunning
