/*
 * Builds a table source's answer and works out how well that answer covers a given set of columns.
 * The constructor settles the column sets and the root coverage once, and coverage(needed) later
 * reads only those. FixedTable gives the same stored answer on each call.
 */
#include "query/model/table_rows.h"

#include <algorithm>
#include <iterator>

namespace tarnu {

// rootCoverage_ falls back to the member coverage_, not to the moved-from parameter, so coverage_
// must stay declared before it.
TableRows::TableRows(std::vector<TableRow> rows, Coverage coverage,
                     std::optional<std::chrono::system_clock::time_point> asOf, std::optional<Instant> stamp,
                     std::optional<std::set<ColumnID>> columns, std::uint64_t scope, bool stale,
                     std::optional<std::set<ColumnID>> complete, std::optional<Coverage> rootCoverage)
    : rows_(std::move(rows)), coverage_(std::move(coverage)), asOf_(asOf), stamp_(stamp), columns_(std::move(columns)),
      scope_(scope), stale_(stale), complete_(std::move(complete)),
      rootCoverage_(rootCoverage ? std::move(*rootCoverage) : coverage_) {
    // With columns {a, b} and complete {b, c}, complete becomes {b}.
    if (columns_ && complete_) {
        std::set<ColumnID> both;
        std::set_intersection(complete_->begin(), complete_->end(), columns_->begin(), columns_->end(),
                              std::inserter(both, both.end()));
        complete_ = std::move(both);
    }
}

TableRows TableRows::notRunning() {
    const Coverage off = Coverage::unavailable(CoverageGap::Reason::notRunning);
    return TableRows({}, off, std::nullopt, std::nullopt, std::nullopt, 0, false, std::nullopt, off);
}

TableRow TableRows::row(const SensorColumnMap& columns) {
    TableRow out;
    for (const auto& [id, value] : columns) out.emplace_hint(out.end(), id, sqlValue(value));
    return out;
}

// With complete {a} and needed {a, b}, b is missing and the gap is added. With neither set
// present, the root coverage is returned as it is.
Coverage TableRows::coverage(const std::set<ColumnID>& needed) const {
    const auto& known = complete_ ? complete_ : columns_;
    if (!known || std::includes(known->begin(), known->end(), needed.begin(), needed.end())) return rootCoverage_;
    return rootCoverage_.adding({CoverageGap{.root = std::nullopt, .reason = CoverageGap::Reason::unreadable, .pathOmission = std::nullopt}});
}

// co_return copies the member, so value_ stays intact for the next call.
Task<TableRows> FixedTable::rows(const TableSpec&, const SubscriberID&) { co_return value_; }

}  // namespace tarnu
