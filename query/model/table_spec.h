#pragma once
// The vocabulary of host tables: the SQL type and consent tier of a column,
// one column, one table, and the (table, column) pair that names a column
// everywhere in the query layer; the naming rule of tables and columns, the
// columns a reader receives, and the SQL value of a sensor value.
#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/ordered_document.h"
#include "core/sensors/column_id.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_value.h"
#include "query/model/query_parser.h"
#include "sqlprotocol/sql_protocol.h"

namespace tarnu {

enum class SQLType { integer, real, text };
std::string_view toString(SQLType type);
// Exactly "integer", "real" or "text".
std::optional<SQLType> parseSQLType(std::string_view raw);

// JSON: the raw string; any other text fails to decode.
OrderedJson sqlTypeToJson(SQLType type);
SQLType sqlTypeFromJson(const OrderedJson& json);
SQLType sqlTypeFromJson(const nlohmann::json& json);

// `public` is a C++ keyword: the case is `public_`, its raw value "public".
enum class ColumnTier { public_, consented, never };
std::string_view toString(ColumnTier tier);
// Exactly "public", "consented" or "never".
std::optional<ColumnTier> parseColumnTier(std::string_view raw);
// JSON: the raw string; any other text fails to decode.
OrderedJson columnTierToJson(ColumnTier tier);
ColumnTier columnTierFromJson(const OrderedJson& json);
ColumnTier columnTierFromJson(const nlohmann::json& json);

struct ColumnSpec {
    ColumnID id;
    SQLType type;
    ColumnTier tier;

    bool operator==(const ColumnSpec&) const = default;
};

class TableSpec {
public:
    static constexpr std::size_t maxColumns = 64;

    // Words of table definitions that no table or column may be named.
    static const QueryParser::WordSet& reservedWords();
    // A plain SQL name that starts with no digit and no "sqlite_" and is no
    // keyword, refused word or reserved word of the query language.
    static bool isAllowedName(std::string_view name);

    // Nothing when the name or a column id breaks the naming rule, when there
    // is no column or more than 64, or when a column id repeats.
    static std::optional<TableSpec> make(std::string name, SensorID sensor, std::vector<ColumnSpec> columns);

    const std::string& name() const { return name_; }
    SensorID sensor() const { return sensor_; }
    const std::vector<ColumnSpec>& columns() const { return columns_; }

    // In the table's column order: the declared columns that are public, or
    // consented and granted. A `never` column is never among them.
    std::vector<ColumnSpec> admitted(const std::set<ColumnID>& declared, const std::set<ColumnID>& granted) const;

    bool operator==(const TableSpec&) const = default;

private:
    TableSpec(std::string name, SensorID sensor, std::vector<ColumnSpec> columns)
        : name_(std::move(name)), sensor_(sensor), columns_(std::move(columns)) {}
    std::string name_;
    SensorID sensor_;
    std::vector<ColumnSpec> columns_;
};

// One column of one table; ordered by table text, then column text (byte
// order: every name is ASCII).
struct TableColumn {
    std::string table;
    ColumnID column;

    // "launch_agents.label"
    std::string description() const;

    bool operator==(const TableColumn&) const = default;
    std::strong_ordering operator<=>(const TableColumn&) const = default;
};

// A sensor value as a host-table row holds it: a yes/no as the integer 1 or
// 0, a count as an integer, a code or a text as text.
SQLValue sqlValue(const SensorValue& value);

}  // namespace tarnu

template <>
struct std::hash<tarnu::ColumnSpec> {
    std::size_t operator()(const tarnu::ColumnSpec& c) const noexcept;
};
template <>
struct std::hash<tarnu::TableColumn> {
    std::size_t operator()(const tarnu::TableColumn& c) const noexcept;
};
