#pragma once
// A query that a pack declares: its SQL file, the tables and columns it
// reads, when it runs (on each event of a name, or every so many seconds as a
// snapshot or a differential run), what its rows mean (findings under a rule,
// or failures of a check with a resolution), and its parameters.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnu {

struct QueryParam {
    enum class Kind { int_, bool_, code };  // raw values "int", "bool", "code"

    std::string name;
    Kind kind = Kind::int_;

    // The most parameters a query may declare.
    static constexpr std::size_t max = 8;
    // A lowercase letter, then up to 31 lowercase letters, digits or "_".
    static bool isName(std::string_view text);

    bool operator==(const QueryParam&) const = default;
};

std::string_view toString(QueryParam::Kind kind);
std::optional<QueryParam::Kind> parseQueryParamKind(std::string_view raw);
std::span<const QueryParam::Kind> allQueryParamKinds();

struct QueryDecl {
    struct Event {
        std::string name;
        bool operator==(const Event&) const = default;
    };
    struct Interval {
        std::int64_t seconds = 0;
        bool differential = false;  // "differential"; false for "snapshot"
        bool operator==(const Interval&) const = default;
    };
    using Schedule = std::variant<Event, Interval>;

    struct RowsAreFindings {
        std::string rule;
        bool operator==(const RowsAreFindings&) const = default;
    };
    struct RowsAreFailures {
        std::string check;
        std::string resolution;
        bool operator==(const RowsAreFailures&) const = default;
    };
    using Meaning = std::variant<RowsAreFindings, RowsAreFailures>;

    std::string id;
    std::string file;
    std::vector<std::string> tables;
    std::vector<std::string> columns;
    Schedule schedule;
    Meaning meaning;
    std::vector<QueryParam> params;

    bool operator==(const QueryDecl&) const = default;
};

}  // namespace tarnu
