/*
 * Turns SQL values, requests and responses into JSON text and back, and holds the rules a request
 * must meet. Encoding builds a JSON tree with toJSON and writes it with dump; one value without a
 * JSON form makes the whole message come back as nothing. Decoding starts in parse, takes the
 * members apart with the small typed readers and stops at the first error. The decoders check
 * shape and types, not limits: SQLRequest::isValid does that, and they do not call it, so whoever
 * needs the limits calls it after decoding.
 */
#include "sqlprotocol/sql_protocol.h"

#include "core/base/json_nesting.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/base/unicode.h"

namespace tarnu {
namespace {

using nlohmann::json;
using Error = SQLDecodeError;

// Indexed by the value of SQLFailure, so the order must match the enum: rows is 6 and finds
// "rows". These words also go into the JSON, so changing one changes the messages.
constexpr std::string_view failureNames[] = {"protocol", "denied", "syntax", "params", "steps",
                                             "memory",   "rows",   "bytes",  "failed"};

// For text that is not usable JSON and for members of the right type with a value that is not
// allowed, such as {"n":false}.
std::unexpected<Error> corrupted(std::string description) {
    return std::unexpected(Error{Error::Kind::dataCorrupted, std::move(description)});
}
// For a member whose JSON type is wrong, such as a string where a number belongs.
std::unexpected<Error> mismatch(std::string description) {
    return std::unexpected(Error{Error::Kind::typeMismatch, std::move(description)});
}
std::unexpected<Error> missing(std::string_view key) {
    return std::unexpected(Error{Error::Kind::keyNotFound, "no value for key " + std::string(key)});
}

// Encoding: nothing for a value without a JSON form.
std::optional<json> toJSON(const SQLValue& value) {
    // The last branch takes whatever alternative is left, which is Null. A new alternative in the
    // variant needs its own branch, or it would be written as null.
    return std::visit(
        [](const auto& v) -> std::optional<json> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SQLValue::Integer>) {
                return json{{"i", v.value}};
            } else if constexpr (std::is_same_v<T, SQLValue::Real>) {
                // JSON has no NaN or infinity, and the library would write null in their place,
                // which valueOf refuses under "r".
                if (!std::isfinite(v.value)) return std::nullopt;
                return json{{"r", v.value}};
            } else if constexpr (std::is_same_v<T, SQLValue::Text>) {
                return json{{"t", v.value}};
            } else {
                return json{{"n", true}};
            }
        },
        value.value);
}

std::optional<std::string> dump(const json& document) {
    try {
        return document.dump();
    } catch (const json::exception&) {
        return std::nullopt;  // a string that is not well-formed UTF-8
    }
}

// Every message nests at most four deep (a response's value in a row in
// its rows); the margin costs nothing.
constexpr int nestingLimit = 8;

// The nesting is measured on the raw text before a tree is built, so the depth of the input never
// drives the parser.
std::expected<json, Error> parse(std::string_view text) {
    if (!JsonNesting::within(text, nestingLimit)) return corrupted("nested too deeply");
    // The last argument turns exceptions off; bad input comes back as a discarded value instead.
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) return corrupted("not valid JSON");
    return document;
}

// The parser stores whole numbers from 0 up as unsigned, negative ones as signed, and those with a
// fraction or exponent, or too large for 64 bits, as double. All three are taken if the value is
// whole and fits: 5.0 gives 5, while 1.5 and 9223372036854775808 are refused as corrupted.
// Something that is no number is a type mismatch.
std::expected<std::int64_t, Error> integerOf(const json& v, std::string_view key) {
    // is_number_integer is also true for unsigned numbers, which still need the range check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
        return corrupted("number does not fit for key " + std::string(key));
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The lower bound, -2^63, is exact as a double and allowed. The upper one is excluded
        // because the largest int64 has no exact double and would round up to 2^63, where the cast
        // is undefined.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d) {
            return static_cast<std::int64_t>(d);
        }
        return corrupted("number does not fit for key " + std::string(key));
    }
    return mismatch("expected an integer for key " + std::string(key));
}

std::expected<std::string, Error> stringOf(const json& v, std::string_view key) {
    if (!v.is_string()) return mismatch("expected a string for key " + std::string(key));
    return v.get<std::string>();
}

// Exactly one of the four known keys must be present. Other members are ignored, so
// {"i":5,"other":"x"} is the integer 5, while {"i":1,"t":"x"} and {} are refused.
std::expected<SQLValue, Error> valueOf(const json& v) {
    if (!v.is_object()) return mismatch("expected an object for a value");
    int count = 0;
    for (const auto key : SQLValue::keys) count += v.contains(key) ? 1 : 0;
    if (count != 1) return corrupted("one key per value");
    if (const auto it = v.find("n"); it != v.end()) {
        if (!it->is_boolean()) return mismatch("expected a boolean for key n");
        // Null has one form only; {"n":false} has no meaning.
        if (!it->get<bool>()) return corrupted("null is true");
        return SQLValue::null();
    }
    if (const auto it = v.find("i"); it != v.end()) {
        auto n = integerOf(*it, "i");
        if (!n) return std::unexpected(n.error());
        return SQLValue::integer(*n);
    }
    if (const auto it = v.find("r"); it != v.end()) {
        // Whole numbers count as well, so {"r":1} gives the real 1.0.
        if (!it->is_number()) return mismatch("expected a number for key r");
        return SQLValue::real(it->get<double>());
    }
    // One key was counted and the other three are ruled out, so "t" must be there and the iterator
    // needs no check. A fifth entry in SQLValue::keys would need a branch above this one.
    const auto it = v.find("t");
    auto s = stringOf(*it, "t");
    if (!s) return std::unexpected(s.error());
    return SQLValue::text(std::move(*s));
}

// The first element that is no string fails the whole array. The key serves only the error text.
std::expected<std::vector<std::string>, Error> stringsOf(const json& v, std::string_view key) {
    if (!v.is_array()) return mismatch("expected an array for key " + std::string(key));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        auto s = stringOf(element, key);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

// The pointer leads into the given object and is good only as long as that document lives. A
// member that is present but null is found, and left to the caller's type check.
std::expected<const json*, Error> member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return missing(key);
    return &*it;
}

}  // namespace

bool SQLValue::Text::operator==(const Text& other) const {
    // Equal bytes settle it without normalising. Otherwise both sides go to NFC, so an e with a
    // combining acute equals the single é. Comparing requests and responses uses this rule too.
    return value == other.value || unicode::nfc(value) == unicode::nfc(other.value);
}

bool SQLValue::hasNUL() const {
    const auto* text = std::get_if<Text>(&value);
    return text != nullptr && text->value.find('\0') != std::string::npos;
}

std::int64_t SQLValue::cost() const {
    if (const auto* text = std::get_if<Text>(&value)) return 6 * static_cast<std::int64_t>(text->value.size()) + 8;
    if (std::holds_alternative<Null>(value)) return 8;
    // A flat charge for integers and reals; the longest integer form, {"i":-9223372036854775808},
    // has 26 characters.
    return 32;
}

// The value must be one of the enumerators, since it indexes the table unchecked.
std::string_view toString(SQLFailure failure) { return failureNames[static_cast<std::size_t>(failure)]; }

// The match is exact, case included, and the position in the table is the enum value.
std::optional<SQLFailure> parseSQLFailure(std::string_view text) {
    for (std::size_t i = 0; i < std::size(failureNames); ++i) {
        if (failureNames[i] == text) return static_cast<SQLFailure>(i);
    }
    return std::nullopt;
}

const std::set<std::string, std::less<>>& SQLPolicy::functions() {
    // Built on the first call and shared from then on. std::less<> allows lookup by string_view
    // without a temporary string. Lookup compares bytes, so a name in capitals has to be lowered
    // first.
    static const std::set<std::string, std::less<>> names{
        "abs",    "avg",    "char",  "coalesce", "count", "glob",       "group_concat", "hex",
        "ifnull", "iif",    "instr", "length",   "like",  "lower",      "ltrim",        "max",
        "min",    "nullif", "replace", "round",  "rtrim", "sign",       "string_agg",   "substr",
        "substring", "sum", "total", "trim",     "typeof", "unicode",   "upper"};
    return names;
}

bool SQLPolicy::isName(std::string_view name) {
    if (name.empty() || name.size() > 40) return false;
    for (const char c : name) {
        // The length counts bytes, and bytes outside ASCII fail all three ranges. A digit may come
        // first, as in "1st_col".
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

bool SQLPolicy::isInternal(std::string_view name) {
    constexpr std::string_view prefix = "sqlite_";
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = name[i];
        // Folds ASCII letters by hand, so the locale has no say: "SQLite_master" is internal,
        // while "sqlite" is shorter than the prefix and is not.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool SQLRequest::isValid() const {
    if (static_cast<std::int64_t>(sql.size()) > SQLPolicy::maxSQLBytes) return false;
    if (static_cast<std::int64_t>(params.size()) > SQLPolicy::maxParams) return false;
    for (const auto& [name, value] : params) {
        if (!SQLPolicy::isName(name) || value.hasNUL()) return false;
    }
    // A request may come without parameters but not without a table, and each table must list at
    // least one column.
    if (tables.empty() || static_cast<std::int64_t>(tables.size()) > SQLPolicy::maxTables) return false;
    for (const auto& [name, columns] : tables) {
        if (!SQLPolicy::isName(name) || SQLPolicy::isInternal(name)) return false;
        if (columns.empty() || static_cast<std::int64_t>(columns.size()) > SQLPolicy::maxColumns) return false;
        // Only the form of a column name is checked; repeated names pass.
        for (const auto& column : columns) {
            if (!SQLPolicy::isName(column)) return false;
        }
    }
    // The decoder lets any 64-bit number through, so zero, negative and oversized budgets are
    // caught here.
    return maxRows >= 1 && maxRows <= SQLPolicy::maxRows && maxSteps >= 1 && maxSteps <= SQLPolicy::maxSteps &&
           millis >= 1 && millis <= SQLPolicy::maxMillis;
}

std::optional<std::string> encodeJSON(const SQLValue& value) {
    const auto document = toJSON(value);
    if (!document) return std::nullopt;
    return dump(*document);
}

std::optional<std::string> encodeJSON(const SQLRequest& request) {
    // An explicit empty object: a default json is null, and a request without parameters would
    // then be written as "params":null, which the decoder refuses.
    json params = json::object();
    for (const auto& [name, value] : request.params) {
        auto v = toJSON(value);
        if (!v) return std::nullopt;
        params[name] = std::move(*v);
    }
    json tables = json::object();
    for (const auto& [name, columns] : request.tables) tables[name] = columns;
    // The library keeps object members sorted by name, so equal requests give the same text
    // whatever the order here.
    const json document{{"sql", request.sql},         {"params", std::move(params)},
                        {"tables", std::move(tables)}, {"maxRows", request.maxRows},
                        {"maxSteps", request.maxSteps}, {"millis", request.millis}};
    return dump(document);
}

std::optional<std::string> encodeJSON(const SQLResponse& response) {
    json rows = json::array();
    for (const auto& row : response.rows) {
        // Starts as an array for the same reason as params above: an empty row must be written as
        // [] and not as null.
        json cells = json::array();
        for (const auto& value : row) {
            auto v = toJSON(value);
            if (!v) return std::nullopt;
            cells.push_back(std::move(*v));
        }
        rows.push_back(std::move(cells));
    }
    json document{{"columns", response.columns}, {"rows", std::move(rows)}};
    // Success leaves the member out; the decoder also takes an explicit null for success.
    if (response.failure) document["failure"] = std::string(toString(*response.failure));
    return dump(document);
}

std::expected<SQLValue, SQLDecodeError> decodeSQLValue(std::string_view text) {
    const auto document = parse(text);
    if (!document) return std::unexpected(document.error());
    return valueOf(*document);
}

// Members may come in any order and unknown ones are ignored, but they are read in a fixed order,
// which decides the error reported when several are wrong.
std::expected<SQLRequest, SQLDecodeError> decodeSQLRequest(std::string_view text) {
    const auto document = parse(text);
    if (!document) return std::unexpected(document.error());
    if (!document->is_object()) return mismatch("expected an object for a request");
    SQLRequest request{.sql = {}, .params = {}, .tables = {}, .maxRows = 0, .maxSteps = 0, .millis = 0};

    const auto sql = member(*document, "sql");
    if (!sql) return std::unexpected(sql.error());
    auto statement = stringOf(**sql, "sql");
    if (!statement) return std::unexpected(statement.error());
    request.sql = std::move(*statement);

    const auto params = member(*document, "params");
    if (!params) return std::unexpected(params.error());
    if (!(*params)->is_object()) return mismatch("expected an object for key params");
    for (const auto& [name, v] : (*params)->items()) {
        auto value = valueOf(v);
        if (!value) return std::unexpected(value.error());
        // The parser keeps the last of two members with the same name, so emplace never meets a
        // name twice.
        request.params.emplace(name, std::move(*value));
    }

    const auto tables = member(*document, "tables");
    if (!tables) return std::unexpected(tables.error());
    if (!(*tables)->is_object()) return mismatch("expected an object for key tables");
    for (const auto& [name, v] : (*tables)->items()) {
        // The table name stands in for the key, so an error names the table at fault.
        auto columns = stringsOf(v, name);
        if (!columns) return std::unexpected(columns.error());
        request.tables.emplace(name, std::move(*columns));
    }

    // Each name is paired with the field it fills; all three are required and replace the zeros
    // set above.
    for (const auto& [key, field] : {std::pair{"maxRows", &request.maxRows}, std::pair{"maxSteps", &request.maxSteps},
                                     std::pair{"millis", &request.millis}}) {
        const auto v = member(*document, key);
        if (!v) return std::unexpected(v.error());
        auto n = integerOf(**v, key);
        if (!n) return std::unexpected(n.error());
        *field = *n;
    }
    return request;
}

std::expected<SQLResponse, SQLDecodeError> decodeSQLResponse(std::string_view text) {
    const auto document = parse(text);
    if (!document) return std::unexpected(document.error());
    if (!document->is_object()) return mismatch("expected an object for a response");
    SQLResponse response;
    if (const auto it = document->find("failure"); it != document->end() && !it->is_null()) {
        auto name = stringOf(*it, "failure");
        if (!name) return std::unexpected(name.error());
        response.failure = parseSQLFailure(*name);
        // Without this check an unknown name would leave the field empty, and the response would
        // read as a success.
        if (!response.failure) return corrupted("unknown failure " + *name);
    }
    // Columns and rows are required even beside a failure, where the encoder writes them as empty
    // arrays.
    const auto columns = member(*document, "columns");
    if (!columns) return std::unexpected(columns.error());
    auto names = stringsOf(**columns, "columns");
    if (!names) return std::unexpected(names.error());
    response.columns = std::move(*names);

    const auto rows = member(*document, "rows");
    if (!rows) return std::unexpected(rows.error());
    if (!(*rows)->is_array()) return mismatch("expected an array for key rows");
    response.rows.reserve((*rows)->size());
    for (const auto& row : **rows) {
        if (!row.is_array()) return mismatch("expected an array for a row");
        std::vector<SQLValue> cells;
        cells.reserve(row.size());
        for (const auto& cell : row) {
            auto value = valueOf(cell);
            if (!value) return std::unexpected(value.error());
            cells.push_back(std::move(*value));
        }
        // The width of a row is not compared with the number of columns.
        response.rows.push_back(std::move(cells));
    }
    return response;
}

}  // namespace tarnu
