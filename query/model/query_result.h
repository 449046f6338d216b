#pragma once
// The outcome of one query run, and its judgement by the query's meaning.
//
// A result carries the answer rows, what the tables behind them could see,
// how old their data is, which columns the snapshot really held and, when
// the query was not answered, the one reason why. A verdict is what a pack
// reports of it: failing rows of a check, findings, a pass, or not checked.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/clock.h"
#include "core/sensors/column_id.h"
#include "core/sensors/coverage.h"
#include "sqlprotocol/sql_protocol.h"

namespace tarnu {

// Why no snapshot database was written for a query's tables.
struct SnapshotError {
    struct NeverColumn {
        ColumnID column;
        bool operator==(const NeverColumn&) const = default;
    };
    struct UnknownColumn {
        ColumnID column;
        bool operator==(const UnknownColumn&) const = default;
    };
    struct DuplicateTable {
        std::string table;
        bool operator==(const DuplicateTable&) const = default;
    };
    struct TypeMismatch {
        ColumnID column;
        bool operator==(const TypeMismatch&) const = default;
    };
    struct TooManyRows {
        bool operator==(const TooManyRows&) const = default;
    };
    struct TooLarge {
        bool operator==(const TooLarge&) const = default;
    };
    struct TooManyTables {
        bool operator==(const TooManyTables&) const = default;
    };
    struct TooManyColumns {
        bool operator==(const TooManyColumns&) const = default;
    };
    struct StaleConsent {
        bool operator==(const StaleConsent&) const = default;
    };
    struct Storage {
        bool operator==(const Storage&) const = default;
    };

    std::variant<NeverColumn, UnknownColumn, DuplicateTable, TypeMismatch, TooManyRows, TooLarge, TooManyTables,
                 TooManyColumns, StaleConsent, Storage>
        value;

    // "neverColumn", "unknownColumn", ...
    std::string_view caseName() const;
    // The case name with its payload in parentheses: "neverColumn(label)".
    std::string message() const;

    bool operator==(const SnapshotError&) const = default;
};

using SQLRow = std::vector<SQLValue>;

struct QueryResult {
    struct NotChecked {
        struct NoTable {  // a table read has no source, or no admitted column
            std::string table;
            bool operator==(const NoTable&) const = default;
        };
        struct Snapshot {
            SnapshotError error;
            bool operator==(const Snapshot&) const = default;
        };
        struct Query {  // the helper's failure
            SQLFailure failure;
            bool operator==(const Query&) const = default;
        };
        struct Consent {
            bool operator==(const Consent&) const = default;
        };
        struct Params {
            bool operator==(const Params&) const = default;
        };
        struct Helper {
            bool operator==(const Helper&) const = default;
        };

        std::variant<NoTable, Snapshot, Query, Consent, Params, Helper> value;

        // "noTable", "snapshot", "query", "consent", "params" or "helper".
        std::string_view caseName() const;

        bool operator==(const NotChecked&) const = default;
    };

    std::vector<std::string> columns;  // in the helper's order
    std::vector<SQLRow> rows;          // each aligned with `columns`
    Coverage coverage = Coverage::full();
    std::optional<std::chrono::system_clock::time_point> asOf;  // oldest data time of the tables read
    std::optional<Instant> freshness;                           // oldest data stamp of the tables read
    std::map<std::string, std::vector<std::string>> projection;  // columns each table really held
    std::set<std::string> stale;                                 // tables whose rows were stale
    std::optional<NotChecked> notChecked;                        // absent when answered

    // A query that was not answered: no answer, only the reason and the
    // coverage under which it failed.
    static QueryResult unanswered(NotChecked reason, Coverage coverage);

    bool operator==(const QueryResult&) const = default;
};

struct QueryVerdict {
    struct Failures {  // a check's failing rows
        std::vector<SQLRow> rows;
        bool operator==(const Failures&) const = default;
    };
    struct Findings {  // rows to report; may be empty
        std::vector<SQLRow> rows;
        bool operator==(const Findings&) const = default;
    };
    struct NotChecked {  // a reason, or none and a coverage that is not full
        std::optional<QueryResult::NotChecked> reason;
        Coverage coverage;
        bool operator==(const NotChecked&) const = default;
    };
    struct Pass {  // a check ran over full coverage and found nothing
        bool operator==(const Pass&) const = default;
    };

    std::variant<Failures, Findings, NotChecked, Pass> value;

    // For the log: nothing for a verdict that answers a check (failures,
    // pass); "findings"; or "notChecked(<reason or coverage>;<coverage token>)".
    std::optional<std::string> unansweredToken() const;

    bool operator==(const QueryVerdict&) const = default;
};

// For the log: "full", "unavailable:<reason>", or "partial:" and the
// distinct gap reasons sorted and joined with "+".
std::string logToken(const Coverage& coverage);

}  // namespace tarnu
