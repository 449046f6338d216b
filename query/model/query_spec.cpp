/*
 * Builds checked query specs and judges query results by what their rows mean. make() is the way
 * in: it validates cheap facts first, parses the SQL against the declared table names, then checks
 * columns, schedule and meaning, and stops at the first failure. The spec it returns keeps the
 * parse beside the inputs, and verdict() later needs just its meaning and a result. Equality and
 * the hash at the end use the same parts of a spec and must be changed together.
 */
#include "query/model/query_spec.h"

#include <algorithm>
#include <map>

#include "core/findings/hash_mix.h"
#include "core/sensors/sensor_event.h"

namespace tarnu {

std::string_view QuerySpecError::caseName() const {
    // Indexed by the position of the case in QuerySpecError's variant, so both orders must change
    // together.
    static constexpr std::string_view names[] = {"query", "unreadTable", "unknownColumn", "neverColumn", "eventSensor",
                                                 "name",  "tables",      "interval",      "meaning"};
    return names[value.index()];
}

std::string_view toString(QuerySpec::Mode mode) { return mode == QuerySpec::Mode::snapshot ? "snapshot" : "differential"; }

std::optional<QuerySpec::Mode> parseQuerySpecMode(std::string_view raw) {
    if (raw == "snapshot") return QuerySpec::Mode::snapshot;
    if (raw == "differential") return QuerySpec::Mode::differential;
    return std::nullopt;
}

std::expected<QuerySpec, QuerySpecError> QuerySpec::make(std::string name, GuardID owner, std::string sql,
                                                         std::vector<TableSpec> tables, std::set<TableColumn> columns,
                                                         Schedule schedule, Meaning meaning) {
    const auto refuse = [](auto error) { return std::unexpected(QuerySpecError{std::move(error)}); };
    if (!SensorEvent::isCode(name)) return refuse(QuerySpecError::Name{});
    // The set serves three steps: a size below tables.size() reveals a repeated name, the parser
    // takes it as the tables the SQL may read, and its order decides which unread table is
    // reported.
    std::set<std::string> names;
    for (const TableSpec& t : tables) names.insert(t.name());
    if (tables.empty() || tables.size() > maxTables || names.size() != tables.size()) return refuse(QuerySpecError::Tables{});
    auto parsed = QueryParser::parse(sql, names);
    if (!parsed) return refuse(QuerySpecError::Query{parsed.error()});
    // `names` is sorted: the first unread one in text order is named.
    for (const std::string& n : names)
        if (!parsed->tables.contains(n)) return refuse(QuerySpecError::UnreadTable{n});
    // Keyed by table and column together, since two tables may each have a column of the same name
    // with different tiers.
    std::map<TableColumn, ColumnTier> tiers;
    for (const TableSpec& t : tables)
        for (const ColumnSpec& c : t.columns()) tiers.emplace(TableColumn{t.name(), c.id}, c.tier);
    // Unknown and never are tested per column in one pass, so the smallest bad column decides the
    // error. With aa.x never and listener.nosuch unknown, aa.x is reported.
    for (const TableColumn& c : columns) {  // ascending
        const auto found = tiers.find(c);
        if (found == tiers.end()) return refuse(QuerySpecError::UnknownColumn{c});
        if (found->second == ColumnTier::never) return refuse(QuerySpecError::NeverColumn{c});
    }
    if (const auto* interval = std::get_if<Schedule::Interval>(&schedule.value)) {
        // Both limits are allowed: 60 and 604800 pass, 59 and 604801 do not.
        if (interval->seconds < minInterval || interval->seconds > maxInterval) return refuse(QuerySpecError::Interval{});
    } else {
        const SensorID sensor = std::get<Schedule::Event>(schedule.value).sensor;
        // An event schedule must name a sensor behind at least one declared table; otherwise its
        // reports would have nothing to do with the data the query reads.
        if (std::none_of(tables.begin(), tables.end(), [&](const TableSpec& t) { return t.sensor() == sensor; }))
            return refuse(QuerySpecError::EventSensor{sensor});
    }
    const bool meaningful = std::visit(
        [](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Meaning::RowsAreFindings>) return SensorEvent::isCode(m.rule);
            else return SensorEvent::isCode(m.check) && SensorEvent::isCode(m.resolutionKey);
        },
        meaning.value);
    if (!meaningful) return refuse(QuerySpecError::Meaning{});
    return QuerySpec(std::move(name), std::move(owner), std::move(sql), std::move(tables), std::move(columns),
                     std::move(schedule), std::move(meaning), *std::move(parsed));
}

QueryVerdict QuerySpec::verdict(const QueryResult& result) const { return verdict(result, result.coverage); }

QueryVerdict QuerySpec::verdict(const QueryResult& result, const Coverage& over) const {
    // Uses the result's own coverage and not `over`: a query that failed is reported under the
    // coverage it failed with, whatever the caller passes.
    if (result.notChecked) return QueryVerdict{QueryVerdict::NotChecked{result.notChecked, result.coverage}};
    const bool failures = std::holds_alternative<Meaning::RowsAreFailures>(meaning_.value);
    // Rows are judged before coverage, because a row that was found stands even when other data
    // could not be seen.
    if (!result.rows.empty()) {
        if (failures) return QueryVerdict{QueryVerdict::Failures{result.rows}};
        return QueryVerdict{QueryVerdict::Findings{result.rows}};
    }
    // An empty answer proves nothing if part of the data was out of sight, so it counts only over
    // full coverage.
    if (!over.isComplete()) return QueryVerdict{QueryVerdict::NotChecked{std::nullopt, over}};
    if (failures) return QueryVerdict{QueryVerdict::Pass{}};
    return QueryVerdict{QueryVerdict::Findings{{}}};
}

bool QuerySpec::operator==(const QuerySpec& other) const {
    // Tables are compared by name and in their declared order, so the same two tables swapped make
    // a different spec.
    return name_ == other.name_ && owner_ == other.owner_ && sql_ == other.sql_ &&
           std::equal(tables_.begin(), tables_.end(), other.tables_.begin(), other.tables_.end(),
                      [](const TableSpec& a, const TableSpec& b) { return a.name() == b.name(); }) &&
           columns_ == other.columns_ && schedule_ == other.schedule_ && meaning_ == other.meaning_;
}

std::string logName(const CheckID& check) { return logName(check.rawValue()); }

std::string logName(std::string_view text) {
    std::string_view last;
    std::size_t start = 0;
    // The piece after the last slash may be empty, and `<=` lets the loop reach it. For "a//b//"
    // the pieces are "a", "", "b", "", ""; empty ones leave `last` alone, so "b" remains.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) last = text.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? "check" : std::string(last);
}

namespace CheckupWhy {

std::string line(const std::vector<std::string>& words) {
    if (words.empty()) return "none";
    std::string out = words.front();
    for (std::size_t i = 1; i < words.size(); ++i) out += "," + words[i];
    return out;
}

}  // namespace CheckupWhy

}  // namespace tarnu

// Mixes in what operator== compares, with tables by name alone. Adding a sensor, a column spec or
// the parse here would give equal specs different hashes and break unordered containers.
std::size_t std::hash<tarnu::QuerySpec>::operator()(const tarnu::QuerySpec& spec) const noexcept {
    tarnu::HashMix h;
    h.of(spec.name());
    h.of(spec.owner());
    h.of(spec.sql());
    for (const tarnu::TableSpec& t : spec.tables()) h.of(t.name());
    for (const tarnu::TableColumn& c : spec.columns()) h.of(c);
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, tarnu::QuerySpec::Schedule::Event>) {
                // The leading 0 or 1 marks which alternative follows, so an event and an interval
                // do not mix alike merely because their values do. The meaning below is tagged the
                // same way.
                h.add(0).of(s.sensor);
            } else {
                h.add(1).add(static_cast<std::size_t>(s.seconds)).add(static_cast<std::size_t>(s.mode));
            }
        },
        spec.schedule().value);
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, tarnu::QuerySpec::Meaning::RowsAreFindings>) {
                h.add(0).of(m.rule);
            } else {
                h.add(1).of(m.check).of(m.resolutionKey);
            }
        },
        spec.meaning().value);
    return h.value();
}
