#pragma once
// What a table source answers for one host table and one subscriber, the one
// operation every source offers, and the simplest source: a fixed answer.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/async/task.h"
#include "core/base/clock.h"
#include "core/sensors/column_id.h"
#include "core/sensors/coverage.h"
#include "core/sensors/sensor_event.h"
#include "core/sensors/sensor_subscription.h"
#include "query/model/table_spec.h"
#include "sqlprotocol/sql_protocol.h"

namespace tarnu {

// One row: a column the row lacks is absent.
using TableRow = std::map<ColumnID, SQLValue>;

class TableRows {
public:
    // Stores the fields as given, except that `complete` keeps only the
    // columns also in `columns` when both are given, and an absent
    // `rootCoverage` is a copy of `coverage`.
    TableRows(std::vector<TableRow> rows, Coverage coverage, std::optional<std::chrono::system_clock::time_point> asOf,
              std::optional<Instant> stamp, std::optional<std::set<ColumnID>> columns, std::uint64_t scope, bool stale,
              std::optional<std::set<ColumnID>> complete, std::optional<Coverage> rootCoverage = std::nullopt);

    // What a source answers when it cannot answer for the subscriber: no
    // rows, unavailable (not running), no data time, no columns, scope 0.
    static TableRows notRunning();

    // A sensor event's columns as a row.
    static TableRow row(const SensorColumnMap& columns);

    const std::vector<TableRow>& rows() const { return rows_; }
    const Coverage& coverage() const { return coverage_; }
    const std::optional<std::chrono::system_clock::time_point>& asOf() const { return asOf_; }
    const std::optional<Instant>& stamp() const { return stamp_; }
    const std::optional<std::set<ColumnID>>& columns() const { return columns_; }
    std::uint64_t scope() const { return scope_; }
    bool stale() const { return stale_; }
    const std::optional<std::set<ColumnID>>& complete() const { return complete_; }
    const Coverage& rootCoverage() const { return rootCoverage_; }

    // The roots' coverage, with one rootless `unreadable` gap added when the
    // columns known (`complete`, else `columns`) miss one of `needed`.
    Coverage coverage(const std::set<ColumnID>& needed) const;

    bool operator==(const TableRows&) const = default;

private:
    std::vector<TableRow> rows_;
    Coverage coverage_;
    std::optional<std::chrono::system_clock::time_point> asOf_;
    std::optional<Instant> stamp_;
    std::optional<std::set<ColumnID>> columns_;
    std::uint64_t scope_;
    bool stale_;
    std::optional<std::set<ColumnID>> complete_;
    Coverage rootCoverage_;
};

// Where the query layer gets a host table's rows. Never fails: a source that
// cannot answer gives `TableRows::notRunning()`.
class TableSource {
public:
    virtual ~TableSource() = default;
    virtual Task<TableRows> rows(const TableSpec& table, const SubscriberID& subscriber) = 0;
};

// Answers every table and subscriber with the same rows.
class FixedTable final : public TableSource {
public:
    explicit FixedTable(TableRows value) : value_(std::move(value)) {}
    const TableRows& value() const { return value_; }
    Task<TableRows> rows(const TableSpec& table, const SubscriberID& subscriber) override;

private:
    TableRows value_;
};

}  // namespace tarnu
