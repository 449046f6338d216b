/*
 * Turns SQL types and column tiers into text and JSON and back, builds table descriptions that
 * keep the naming rule, and picks the columns a reader receives. JSON decoding goes through one
 * template that calls the text parsers, and these share their name arrays with toString.
 * TableSpec::make does its checks before the private constructor runs, so admitted works on
 * distinct, well-named columns. The hashes at the end cover the same fields as equality.
 */
#include "query/model/table_spec.h"

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"

namespace tarnu {

namespace {
// Indexed by the enum's numeric value, so the order must match SQLType: real is 1 and gives
// "real". A new case also needs the loop bound in parseSQLType raised.
constexpr std::string_view typeNames[] = {"integer", "real", "text"};
constexpr std::string_view tierNames[] = {"public", "consented", "never"};
template <typename T, typename Json>
T decode(const Json& json, std::optional<T> (*parse)(std::string_view), const char* what) {
    const std::string raw = json_coding::readString(json);
    if (auto value = parse(raw)) return *value;
    // corruptedValue must not return, because decode has no value to give after it.
    json_coding::corruptedValue(json, std::string("unknown ") + what + " " + json.dump());
}

}  // namespace

OrderedJson sqlTypeToJson(SQLType type) { return std::string(toString(type)); }
SQLType sqlTypeFromJson(const OrderedJson& json) { return decode<SQLType>(json, parseSQLType, "SQL type"); }
SQLType sqlTypeFromJson(const nlohmann::json& json) { return decode<SQLType>(json, parseSQLType, "SQL type"); }
OrderedJson columnTierToJson(ColumnTier tier) { return std::string(toString(tier)); }
ColumnTier columnTierFromJson(const OrderedJson& json) { return decode<ColumnTier>(json, parseColumnTier, "column tier"); }
ColumnTier columnTierFromJson(const nlohmann::json& json) { return decode<ColumnTier>(json, parseColumnTier, "column tier"); }

std::string_view toString(SQLType type) { return typeNames[static_cast<int>(type)]; }

std::optional<SQLType> parseSQLType(std::string_view raw) {
    for (int i = 0; i < 3; ++i)
        if (typeNames[i] == raw) return static_cast<SQLType>(i);
    return std::nullopt;
}

std::string_view toString(ColumnTier tier) { return tierNames[static_cast<int>(tier)]; }

std::optional<ColumnTier> parseColumnTier(std::string_view raw) {
    for (int i = 0; i < 3; ++i)
        if (tierNames[i] == raw) return static_cast<ColumnTier>(i);
    return std::nullopt;
}

const QueryParser::WordSet& TableSpec::reservedWords() {
    static const QueryParser::WordSet set{"add",        "autoincrement", "check",   "constraint", "deferrable", "foreign",
                                          "nothing",    "primary",       "references", "set",     "to",         "unique"};
    return set;
}

bool TableSpec::isAllowedName(std::string_view name) {
    // isName comes first because front() needs a non-empty name. The prefix test lets "sqlite"
    // through but stops "sqlite_x".
    return SQLPolicy::isName(name) && !(name.front() >= '0' && name.front() <= '9') && !name.starts_with("sqlite_") &&
           !QueryParser::keywords().contains(name) && !QueryParser::forbiddenWords().contains(name) &&
           !reservedWords().contains(name);
}

std::optional<TableSpec> TableSpec::make(std::string name, SensorID sensor, std::vector<ColumnSpec> columns) {
    if (!isAllowedName(name) || columns.empty()) return std::nullopt;
    for (const ColumnSpec& c : columns)
        if (!isAllowedName(c.id.rawValue())) return std::nullopt;
    if (columns.size() > maxColumns) return std::nullopt;
    std::set<std::string_view> ids;
    // Only the id counts, so a second "a" is refused even with another type or tier. The set holds
    // views of the text, so it must be filled before columns is moved.
    for (const ColumnSpec& c : columns)
        if (!ids.insert(c.id.rawValue()).second) return std::nullopt;
    return TableSpec(std::move(name), sensor, std::move(columns));
}

std::vector<ColumnSpec> TableSpec::admitted(const std::set<ColumnID>& declared, const std::set<ColumnID>& granted) const {
    std::vector<ColumnSpec> out;
    for (const ColumnSpec& c : columns_) {
        if (!declared.contains(c.id)) continue;
        // A never column matches neither test, so granting it changes nothing.
        if (c.tier == ColumnTier::public_ || (c.tier == ColumnTier::consented && granted.contains(c.id))) out.push_back(c);
    }
    return out;
}

std::string TableColumn::description() const { return table + "." + column.rawValue(); }

SQLValue sqlValue(const SensorValue& value) {
    return std::visit(
        [](const auto& c) -> SQLValue {
            using T = std::decay_t<decltype(c)>;
            // if constexpr drops the branches not taken, so each one need only compile for its own
            // type. The last branch takes every alternative that is neither Bool nor Int.
            if constexpr (std::is_same_v<T, SensorValue::Bool>) return SQLValue::integer(c.value ? 1 : 0);
            else if constexpr (std::is_same_v<T, SensorValue::Int>) return SQLValue::integer(c.value);
            else return SQLValue::text(c.value);
        },
        value.value);
}

}  // namespace tarnu

// Must not mix in anything that equality ignores, or equal columns could hash apart.
std::size_t std::hash<tarnu::ColumnSpec>::operator()(const tarnu::ColumnSpec& c) const noexcept {
    tarnu::HashMix h;
    h.of(c.id.rawValue());
    h.add(static_cast<std::size_t>(c.type));
    h.add(static_cast<std::size_t>(c.tier));
    return h.value();
}

std::size_t std::hash<tarnu::TableColumn>::operator()(const tarnu::TableColumn& c) const noexcept {
    tarnu::HashMix h;
    h.of(c.table);
    h.of(c.column.rawValue());
    return h.value();
}
