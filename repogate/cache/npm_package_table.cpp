/*
 * Turns known-bad package tables into npm snapshots that carry an epoch, a completeness flag and a
 * match function. All routes end in of: snapshot first combines a delta file with base tables,
 * live repeats that at each call, and lookup takes its tables from a callback.
 */
#include "repogate/cache/npm_package_table.h"

#include <memory>

namespace tarnu::NpmPackageTable {

NpmPackageSnapshot of(const KnownBadPackages& tables) {
    // The match function captures this pointer by value, so the tables live as long as any copy of
    // it.
    auto held = std::make_shared<const KnownBadPackages>(tables);
    return NpmPackageSnapshot(held->knowledgeEpoch(), held->isComplete(),
                              [held](std::string_view name, std::optional<std::string_view> version) {
                                  const auto hit = held->match(KnownBadPackages::Ecosystem::npm, name, version, false, true);
                                  if (!hit) return NpmPackageMatch::noMatch();
                                  // Tested before wholeName, so a hit with both flags set is
                                  // reported as unconfirmed.
                                  if (hit->unconfirmed) return NpmPackageMatch::unconfirmed(hit->advisory);
                                  if (hit->wholeName) return NpmPackageMatch::wholeName();
                                  return NpmPackageMatch::release(hit->advisory);
                              });
}

NpmPackageSnapshot snapshot(const KnownBadDelta::File& file, const KnownBadPackages& base) {
    return of(KnownBadPackages::current(file, [&] { return base; }));
}

const Source& live() {
    static const Source source = [] { return snapshot(KnownBadDelta::File::standard(), KnownBadPackages::bundled()); };
    return source;
}

// Completeness and epoch are read from one snapshot; two live calls could straddle a change of the
// delta file.
std::optional<std::string> currentEpoch() {
    const NpmPackageSnapshot s = live()();
    if (!s.complete()) return std::nullopt;
    return s.epoch();
}

Source lookup(std::function<KnownBadPackages()> tables) {
    return [tables = std::move(tables)] { return of(tables()); };
}

}  // namespace tarnu::NpmPackageTable
