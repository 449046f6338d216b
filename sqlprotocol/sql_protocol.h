#pragma once
// The messages between the query layer and the SQL helper, and the limits
// under which every query runs. One request is the JSON payload of one
// helper frame on the helper's standard input; every request is answered by
// exactly one response frame. Both ends link this one definition.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnu {

// One SQL value: {"i": integer}, {"r": finite number}, {"t": string} or
// {"n": true}.
struct SQLValue {
    struct Integer {
        std::int64_t value;
        bool operator==(const Integer&) const = default;
    };
    struct Real {
        double value;
        bool operator==(const Real&) const = default;
    };
    struct Text {
        std::string value;
        // Canonically equivalent texts are equal.
        bool operator==(const Text& other) const;
    };
    struct Null {
        bool operator==(const Null&) const = default;
    };
    std::variant<Integer, Real, Text, Null> value;

    static SQLValue integer(std::int64_t v) { return {Integer{v}}; }
    static SQLValue real(double v) { return {Real{v}}; }
    static SQLValue text(std::string v) { return {Text{std::move(v)}}; }
    static SQLValue null() { return {Null{}}; }

    // The JSON member names: "n", "i", "r", "t".
    static constexpr std::string_view keys[] = {"n", "i", "r", "t"};

    bool operator==(const SQLValue&) const = default;

    // A text value holding a NUL byte.
    bool hasNUL() const;
    // The value's charge against the response budget.
    std::int64_t cost() const;
};

struct SQLRequest {
    std::string sql;
    std::map<std::string, SQLValue> params;
    std::map<std::string, std::vector<std::string>> tables;
    std::int64_t maxRows;
    std::int64_t maxSteps;
    std::int64_t millis;

    bool operator==(const SQLRequest&) const = default;

    // The request satisfies the policy (statement, parameter, table and
    // column limits and names; the row, step and time budgets).
    bool isValid() const;
};

enum class SQLFailure { protocol, denied, syntax, params, steps, memory, rows, bytes, failed };

std::string_view toString(SQLFailure failure);
std::optional<SQLFailure> parseSQLFailure(std::string_view text);

struct SQLResponse {
    std::optional<SQLFailure> failure;
    std::vector<std::string> columns;
    std::vector<std::vector<SQLValue>> rows;

    bool operator==(const SQLResponse&) const = default;
};

namespace SQLPolicy {
inline constexpr std::int64_t maxSQLBytes = 8192;
inline constexpr std::int64_t maxTokens = 2048;
inline constexpr std::int64_t maxDepth = 16;
inline constexpr std::int64_t maxJoins = 4;
inline constexpr std::int64_t maxCompounds = 8;
inline constexpr std::int64_t maxCTEs = 8;
inline constexpr std::int64_t maxParams = 16;
inline constexpr std::int64_t maxTables = 16;
inline constexpr std::int64_t maxColumns = 64;
inline constexpr std::int64_t maxFunctionArgs = 8;
inline constexpr std::int64_t maxRows = 10'000;
inline constexpr std::int64_t maxSnapshotBytes = 4'194'304;
inline constexpr std::int64_t maxRequestBytes = 65'536;
inline constexpr std::int64_t maxResponseBytes = 4'194'304;
inline constexpr std::int64_t maxValueBytes = 65'536;
inline constexpr std::int64_t cacheKiB = 16'384;
inline constexpr std::int64_t maxFootprintBytes = 134'217'728;
inline constexpr std::int64_t millis = 200;
inline constexpr std::int64_t maxMillis = 200;
inline constexpr double helperShare = 0.75;
inline constexpr std::int64_t maxSteps = 20'000'000;
inline constexpr std::int32_t stepBlock = 1000;

// The 31 functions a statement may call, lower case.
const std::set<std::string, std::less<>>& functions();

// 1 to 40 bytes, each a to z, 0 to 9 or "_".
bool isName(std::string_view name);
// The lower-cased name starts with "sqlite_".
bool isInternal(std::string_view name);
}  // namespace SQLPolicy

// Why a JSON document did not decode.
struct SQLDecodeError {
    enum class Kind { dataCorrupted, typeMismatch, keyNotFound };
    Kind kind;
    std::string description;
    bool operator==(const SQLDecodeError&) const = default;
};

// Compact JSON, or nothing when a real is not finite or a text is not
// well-formed UTF-8.
std::optional<std::string> encodeJSON(const SQLValue& value);
std::optional<std::string> encodeJSON(const SQLRequest& request);
std::optional<std::string> encodeJSON(const SQLResponse& response);

std::expected<SQLValue, SQLDecodeError> decodeSQLValue(std::string_view json);
std::expected<SQLRequest, SQLDecodeError> decodeSQLRequest(std::string_view json);
std::expected<SQLResponse, SQLDecodeError> decodeSQLResponse(std::string_view json);

}  // namespace tarnu
