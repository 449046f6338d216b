#pragma once
// Snapshots of the npm known-bad knowledge for the archive checks: the
// known-bad tables in force (shipped tables plus delta rows), their epoch,
// whether they are complete, and a match function over them.
#include <functional>
#include <optional>
#include <string>

#include "core/findings/scan_vocabulary.h"
#include "repo/knownbad/known_bad_packages.h"

namespace tarnu::NpmPackageTable {

using Source = std::function<NpmPackageSnapshot()>;

// The snapshot of `tables`: its match holds one shared reference to the
// tables (no table bytes are copied) and answers from them for good.
NpmPackageSnapshot of(const KnownBadPackages& tables);

// The delta file's rows added to `base`, as a snapshot.
NpmPackageSnapshot snapshot(const KnownBadDelta::File& file, const KnownBadPackages& base);

// A fresh snapshot of the standard delta file over the shipped tables at
// every call.
const Source& live();

// The epoch of a fresh live snapshot when it is complete.
std::optional<std::string> currentEpoch();

// Snapshots of whatever tables `tables` yields at each call (no delta file).
Source lookup(std::function<KnownBadPackages()> tables);

}  // namespace tarnu::NpmPackageTable
