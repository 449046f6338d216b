#pragma once
// What a run and the planning of a session share: parameter and grant
// tests, the admitted columns of a table, and the coverage, data times and
// stale tables gathered over the tables read.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/sensors/coverage.h"
#include "query/model/query_spec.h"
#include "query/model/table_rows.h"
#include "query/session/query_grant.h"

namespace tarnu::QueryRunning {

// The keys are exactly the query's parameter names and no text holds NUL.
bool paramsFit(const std::map<std::string, SQLValue>& params, const std::set<std::string>& names);

// A grant still in force as `first`: same generation (the subscriber's),
// scope and columns.
bool sameGrant(const std::optional<QueryGrant>& now, const QueryGrant& first, const SubscriberID& subscriber);

// The query's declared columns of `table` that are public, or consented and
// granted, in the table's order.
std::vector<ColumnSpec> admitted(const QuerySpec& spec, const TableSpec& table, const std::set<TableColumn>& granted);
std::set<ColumnID> ids(const std::vector<ColumnSpec>& columns);

struct Gathering {
    std::vector<CoverageGap> gaps;                  // in table order
    std::optional<CoverageGap::Reason> unavailable;  // the first met
    std::set<std::string> stale;
    std::vector<std::optional<std::chrono::system_clock::time_point>> times;
    std::vector<std::optional<Instant>> stamps;

    // One table's rows with the ids admitted there.
    void add(const std::string& table, const TableRows& rows, const std::set<ColumnID>& admitted);
    // Partial with the gaps, else full (the unavailable case is the caller's).
    Coverage coverage() const;
    // The earliest, absent when any table had none or none was read.
    std::optional<std::chrono::system_clock::time_point> asOf() const;
    std::optional<Instant> freshness() const;
};

}  // namespace tarnu::QueryRunning
