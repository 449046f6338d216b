#pragma once
// What one subscriber may see of a sensor: rows whose subject lies under one
// of the roots (and rows about no path), and only the listed columns.
//
// Containment is by the path's text: a path lies under a root when it equals
// the root or starts with the root followed by "/" (the root alone when it
// already ends in "/"), so /a/b holds /a/b/c but not /a/bc, and "/" holds
// every absolute path.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>

#include "core/base/canonical_path.h"
#include "core/sensors/column_id.h"

namespace tarnu {

struct SensorScope {
    std::set<CanonicalPath> roots;
    std::set<ColumnID> columns;

    // An absent subject always; a subject only under one of the roots, so
    // with no roots nothing that has a subject.
    bool admits(const std::optional<CanonicalPath>& subject) const;

    bool operator==(const SensorScope&) const = default;
};

// True when `path` lies under one of `roots` (the text test above).
bool liesUnderAny(const CanonicalPath& path, const std::set<CanonicalPath>& roots);

}  // namespace tarnu

template <>
struct std::hash<tarnu::SensorScope> {
    std::size_t operator()(const tarnu::SensorScope& s) const noexcept;
};
