#pragma once
// A checked query of one guard: its SQL, parsed against the host tables it
// declares, the columns it asks for, when it is answered and what its rows
// mean. Nothing runs a query that has not become a QuerySpec.
//
// Also the small texts of the query layer's log lines: the name of a check
// and the one-line form of a list of reason words.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/findings/pack_identity.h"
#include "core/guard/guard_id.h"
#include "core/sensors/sensor_id.h"
#include "query/model/query_parser.h"
#include "query/model/query_result.h"
#include "query/model/table_spec.h"

namespace tarnu {

struct QuerySpecError {
    struct Query {  // the SQL does not parse against the declared tables
        QueryError error;
        bool operator==(const Query&) const = default;
    };
    struct UnreadTable {  // a declared table the query does not read
        std::string table;
        bool operator==(const UnreadTable&) const = default;
    };
    struct UnknownColumn {
        TableColumn column;
        bool operator==(const UnknownColumn&) const = default;
    };
    struct NeverColumn {
        TableColumn column;
        bool operator==(const NeverColumn&) const = default;
    };
    struct EventSensor {  // the sensor feeds none of the declared tables
        SensorID sensor;
        bool operator==(const EventSensor&) const = default;
    };
    struct Name {
        bool operator==(const Name&) const = default;
    };
    struct Tables {  // none, more than 16, or one name twice
        bool operator==(const Tables&) const = default;
    };
    struct Interval {
        bool operator==(const Interval&) const = default;
    };
    struct Meaning {
        bool operator==(const Meaning&) const = default;
    };

    std::variant<Query, UnreadTable, UnknownColumn, NeverColumn, EventSensor, Name, Tables, Interval, Meaning> value;

    // "query", "unreadTable", ...
    std::string_view caseName() const;

    bool operator==(const QuerySpecError&) const = default;
};

class QuerySpec {
public:
    static constexpr std::int64_t minInterval = 60;      // one minute
    static constexpr std::int64_t maxInterval = 604800;  // seven days
    static constexpr std::size_t maxTables = 16;

    enum class Mode { snapshot, differential };

    struct Schedule {
        struct Event {  // answered when the sensor reports
            SensorID sensor;
            bool operator==(const Event&) const = default;
        };
        struct Interval {  // answered every `seconds`
            std::int64_t seconds;
            Mode mode;
            bool operator==(const Interval&) const = default;
        };
        std::variant<Event, Interval> value;
        bool operator==(const Schedule&) const = default;
    };

    struct Meaning {
        struct RowsAreFindings {
            std::string rule;
            bool operator==(const RowsAreFindings&) const = default;
        };
        struct RowsAreFailures {
            std::string check;
            std::string resolutionKey;
            bool operator==(const RowsAreFailures&) const = default;
        };
        std::variant<RowsAreFindings, RowsAreFailures> value;
        bool operator==(const Meaning&) const = default;
    };

    // The first check that fails, in this order: the name is a code; 1 to 16
    // distinctly named tables; the SQL parses against their names; every
    // declared table is read; every column asked for exists and is not
    // `never`; the schedule fits; the meaning's texts are codes.
    static std::expected<QuerySpec, QuerySpecError> make(std::string name, GuardID owner, std::string sql,
                                                         std::vector<TableSpec> tables, std::set<TableColumn> columns,
                                                         Schedule schedule, Meaning meaning);

    const std::string& name() const { return name_; }
    const GuardID& owner() const { return owner_; }
    const std::string& sql() const { return sql_; }
    const std::vector<TableSpec>& tables() const { return tables_; }
    const std::set<TableColumn>& columns() const { return columns_; }
    const Schedule& schedule() const { return schedule_; }
    const Meaning& meaning() const { return meaning_; }
    const ParsedQuery& query() const { return query_; }
    const std::set<std::string>& params() const { return query_.params; }

    // The result judged by the meaning over its own coverage: a reason wins,
    // then rows, then a full coverage (a pass, or no findings); else not
    // checked.
    QueryVerdict verdict(const QueryResult& result) const;
    // The same over the caller's coverage, as far as the result was answered.
    QueryVerdict verdict(const QueryResult& result, const Coverage& over) const;

    // The tables' sensors and columns and the parse take no part.
    bool operator==(const QuerySpec& other) const;

private:
    QuerySpec(std::string name, GuardID owner, std::string sql, std::vector<TableSpec> tables,
              std::set<TableColumn> columns, Schedule schedule, Meaning meaning, ParsedQuery query)
        : name_(std::move(name)), owner_(std::move(owner)), sql_(std::move(sql)), tables_(std::move(tables)),
          columns_(std::move(columns)), schedule_(std::move(schedule)), meaning_(std::move(meaning)),
          query_(std::move(query)) {}

    std::string name_;
    GuardID owner_;
    std::string sql_;
    std::vector<TableSpec> tables_;
    std::set<TableColumn> columns_;
    Schedule schedule_;
    Meaning meaning_;
    ParsedQuery query_;
};

std::string_view toString(QuerySpec::Mode mode);
// Exactly "snapshot" or "differential".
std::optional<QuerySpec::Mode> parseQuerySpecMode(std::string_view raw);

// The last non-empty piece of the check id between "/"s; "check" when none.
std::string logName(const CheckID& check);
std::string logName(std::string_view checkID);

namespace CheckupWhy {
// "none" for no words; otherwise the words joined with ",", as given.
std::string line(const std::vector<std::string>& words);
}  // namespace CheckupWhy

}  // namespace tarnu

template <>
struct std::hash<tarnu::QuerySpec> {
    std::size_t operator()(const tarnu::QuerySpec& spec) const noexcept;
};
