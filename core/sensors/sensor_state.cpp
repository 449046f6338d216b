/*
 * Narrows a snapshot's stored coverage to a scope, then lowers it when a requested column is not
 * known to be complete. The constructor settles the column sets once, so the later queries only
 * read them.
 */
#include "core/sensors/sensor_state.h"

#include <algorithm>

namespace tarnu {

SensorState::SensorState(std::vector<SensorEvent> rows, Coverage coverage, std::chrono::system_clock::time_point asOf,
                         Instant stamp, std::optional<std::set<ColumnID>> filled,
                         std::optional<std::set<ColumnID>> complete)
    : rows_(std::move(rows)),
      coverage_(std::move(coverage)),
      asOf_(asOf),
      stamp_(stamp),
      filled_(std::move(filled)),
      complete_(std::move(complete)) {
    // Tests the members, because the parameters have already been moved from.
    if (filled_ && complete_)
        std::erase_if(*complete_, [&](const ColumnID& column) { return !filled_->contains(column); });
}

Coverage SensorState::rootCoverage(const SensorScope& scope) const { return coverage_.within(scope).summaryOnly(); }

Coverage SensorState::coverage(const SensorScope& scope) const {
    Coverage out = rootCoverage(scope);
    // The optional is tested, not the set: a stated but empty complete_ still wins over filled_.
    const std::optional<std::set<ColumnID>>& known = complete_ ? complete_ : filled_;
    if (!known) return out;
    // Holds for a scope without columns too, so asking for nothing adds no gap.
    const bool all = std::all_of(scope.columns.begin(), scope.columns.end(),
                                 [&](const ColumnID& column) { return known->contains(column); });
    if (all) return out;
    return out.adding({CoverageGap::make(std::nullopt, CoverageGap::Reason::unreadable)});
}

}  // namespace tarnu
