#pragma once
// The snapshot a query reads: a fresh database file holding copies of the
// rows of the host tables a query may read, limited to the columns it may
// see, in a private folder of its own that lives as long as the snapshot.
//
// Every table is checked before a byte is written: at most 16 tables, 64
// columns a table, 10,000 rows in all and 4 MiB, declared columns only, no
// `never` column, values of the column's type. A text holding a NUL byte is
// written as NULL and its column recorded as refused; handle columns hold a
// keyed digest per guard instead of the value.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/sensors/coverage.h"
#include "query/model/query_parser.h"
#include "query/model/query_result.h"
#include "query/model/table_rows.h"
#include "query/model/table_spec.h"
#include "query/session/query_grant.h"

namespace tarnu {

// One table handed to the snapshot: the columns to write, in SQL column
// order, and the rows as a source gave them (a missing value is NULL, keys
// outside `columns` are ignored).
struct SnapshotTable {
    TableSpec table;
    std::vector<ColumnSpec> columns;
    std::vector<TableRow> rows;
};

// One named query of a snapshot and the columns it may read of each table
// the snapshot holds (a table of which it may read nothing is absent).
struct SnapshotPlan {
    ParsedQuery query;
    std::map<std::string, std::vector<std::string>> tables;

    bool operator==(const SnapshotPlan&) const = default;
};

using ColumnNames = std::map<std::string, std::vector<std::string>>;

class Snapshot {
    struct Private {};

public:
    static constexpr std::size_t maxTables = 16;
    static constexpr std::size_t maxRows = 10'000;
    static constexpr std::int64_t maxBytes = 4'194'304;
    static constexpr std::string_view folderPrefix = "tarnu-sql-";

    // A plan's query and the columns it may read per table; absent: every
    // written column.
    using PlanInput = std::pair<ParsedQuery, std::optional<std::map<std::string, std::set<ColumnID>>>>;

    // Writes a new snapshot into a new private folder inside `folder` (which
    // must exist). Nothing is left behind on failure.
    static std::expected<std::shared_ptr<const Snapshot>, SnapshotError> write(
        std::vector<SnapshotTable> tables, const std::map<std::string, PlanInput>& plans, QueryOwner owner,
        const std::filesystem::path& folder);

    Snapshot(Private, std::filesystem::path file, QueryOwner owner, ColumnNames tables, std::size_t rows,
             std::map<std::string, SnapshotPlan> plans, std::map<std::string, std::set<std::string>> refused);
    // Removes the snapshot's folder with everything in it; errors ignored.
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    const std::filesystem::path& file() const { return file_; }
    const QueryOwner& owner() const { return owner_; }
    const ColumnNames& tables() const { return tables_; }
    std::size_t rows() const { return rows_; }
    const std::map<std::string, SnapshotPlan>& plans() const { return plans_; }
    const std::map<std::string, std::set<std::string>>& refused() const { return refused_; }
    // The only plan's query, when there is exactly one plan.
    const ParsedQuery* query() const { return plans_.size() == 1 ? &plans_.begin()->second.query : nullptr; }

    // `coverage` with one rootless `unreadable` gap added when a listed
    // column of a listed table was refused.
    Coverage coverage(const Coverage& coverage, const ColumnNames& over) const;
    // For each listed table, its listed columns that were not refused.
    ColumnNames held(const ColumnNames& over) const;

private:
    std::filesystem::path file_;
    QueryOwner owner_;
    ColumnNames tables_;
    std::size_t rows_;
    std::map<std::string, SnapshotPlan> plans_;
    std::map<std::string, std::set<std::string>> refused_;
};

// Removes every entry of `folder` named with the snapshot prefix and last
// modified more than `olderThan` seconds ago; errors ignored.
void sweepLeftovers(const std::filesystem::path& folder, double olderThan);

}  // namespace tarnu
