#include "core/sensors/sensor_scope.h"

#include "core/findings/hash_mix.h"

namespace tarnu {

bool liesUnderAny(const CanonicalPath& path, const std::set<CanonicalPath>& roots) {
    for (const CanonicalPath& root : roots)
        if (root.contains(path)) return true;
    return false;
}

bool SensorScope::admits(const std::optional<CanonicalPath>& subject) const {
    return !subject || liesUnderAny(*subject, roots);
}

}  // namespace tarnu

std::size_t std::hash<tarnu::SensorScope>::operator()(const tarnu::SensorScope& s) const noexcept {
    // The sets iterate in one order, so equal sets feed the same sequence.
    tarnu::HashMix h;
    h.add(s.roots.size());
    for (const auto& root : s.roots) h.of(root);
    h.add(s.columns.size());
    for (const auto& column : s.columns) h.of(column);
    return h.value();
}
