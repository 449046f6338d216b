/*
 * Turns the outcome types of a query into short words for the log and builds the empty result of a
 * query that was not answered. The case names are the base layer: message() adds a payload to one
 * of them, and unansweredToken() joins one with the coverage text from logToken(). These texts
 * carry no rows, so a log line tells why a query stayed open and not what it read.
 */
#include "query/model/query_result.h"

#include <algorithm>

namespace tarnu {

std::string_view SnapshotError::caseName() const {
    // index() picks the word, so this list must keep the order of the alternatives in `value`. A
    // new case needs its word at the same position, or later cases get a neighbour's name.
    static constexpr std::string_view names[] = {"neverColumn",   "unknownColumn", "duplicateTable", "typeMismatch",
                                                 "tooManyRows",   "tooLarge",      "tooManyTables",  "tooManyColumns",
                                                 "staleConsent",  "storage"};
    return names[value.index()];
}

std::string SnapshotError::message() const {
    std::string out(caseName());
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // The test is by shape: a case with a `column` member prints it without being named
            // here. Cases with no payload leave the bare name.
            if constexpr (requires { c.column; }) out += "(" + c.column.rawValue() + ")";
            else if constexpr (std::is_same_v<T, DuplicateTable>) out += "(" + c.table + ")";
        },
        value);
    return out;
}

std::string_view QueryResult::NotChecked::caseName() const {
    static constexpr std::string_view names[] = {"noTable", "snapshot", "query", "consent", "params", "helper"};
    return names[value.index()];
}

QueryResult QueryResult::unanswered(NotChecked reason, Coverage coverage) {
    return QueryResult{.columns = {},
                       .rows = {},
                       .coverage = std::move(coverage),
                       .asOf = std::nullopt,
                       .freshness = std::nullopt,
                       .projection = {},
                       .stale = {},
                       .notChecked = std::move(reason)};
}

std::string logToken(const Coverage& coverage) {
    if (coverage.isComplete()) return "full";
    if (const auto* u = std::get_if<Coverage::Unavailable>(&coverage.value))
        return "unavailable:" + std::string(CoverageGap::toString(u->reason));
    // Full and unavailable have returned above, so Partial is the case left for std::get, which
    // would throw on another one.
    const auto& gaps = std::get<Coverage::Partial>(coverage.value).gaps;
    // The set both sorts the reasons and merges repeats, so the token does not depend on the order
    // or number of the gaps.
    std::set<std::string_view> reasons;
    for (const CoverageGap& gap : gaps) reasons.insert(CoverageGap::toString(gap.reason));
    std::string out = "partial:";
    bool first = true;
    for (std::string_view r : reasons) {
        if (!first) out += '+';
        first = false;
        out += r;
    }
    return out;
}

std::optional<std::string> QueryVerdict::unansweredToken() const {
    if (std::holds_alternative<Findings>(value)) return "findings";
    const auto* notChecked = std::get_if<NotChecked>(&value);
    if (!notChecked) return std::nullopt;
    // With no reason the verdict was held back by its coverage alone, and that word stands in for
    // the case name.
    const std::string_view reason = notChecked->reason ? notChecked->reason->caseName() : std::string_view("coverage");
    return "notChecked(" + std::string(reason) + ";" + logToken(notChecked->coverage) + ")";
}

}  // namespace tarnu
