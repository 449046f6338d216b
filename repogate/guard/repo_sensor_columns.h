#pragma once
// The repository snapshot row of the sensor layer: the names of its nine
// columns and their values for one project verdict. The guard publishes a
// row per finished check with the project root as subject; the values are
// made only when a subscriber wants the row.
#include <set>

#include "core/sensors/column_id.h"
#include "core/sensors/sensor_event.h"
#include "repo/scan/repo_verdict.h"

namespace tarnu {

namespace RepoColumns {

const ColumnID& risk();              // code
const ColumnID& ecosystem();         // code
const ColumnID& lockfilePresent();   // bool
const ColumnID& hasInstallScript();  // bool
const ColumnID& runsOnOpen();        // bool
const ColumnID& gitHook();           // bool
const ColumnID& knownBadHits();      // int
const ColumnID& findingCount();      // int
const ColumnID& incomplete();        // bool

// The nine ids.
const std::set<ColumnID>& all();

// The row of a verdict, with exactly the nine keys. Only files directly in
// the project root count for the ecosystem and the lockfile, by their exact
// names.
SensorColumnMap columns(const RepoVerdict& verdict);

}  // namespace RepoColumns

}  // namespace tarnu
