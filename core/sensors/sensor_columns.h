#pragma once
// Column names and values that producers share, so every producer spells a
// column and its codes the same way, and the twelve columns of a settled
// file's row with the mapping from its scan report.
#include <cstdint>
#include <set>
#include <string_view>

#include "core/findings/risk_level.h"
#include "core/findings/scan_report.h"
#include "core/sensors/column_id.h"
#include "core/sensors/sensor_event.h"
#include "core/sensors/sensor_value.h"

namespace tarnu {

namespace SensorColumns {

// The column id of a fixed name. Callers pass names written in the code; an
// invalid one is a programming error and stops the program.
ColumnID id(std::string_view name);
// "clean", "low", "medium" or "high".
SensorValue risk(RiskLevel level);
// "tiny" below 64 KiB (negative sizes too), "small" below 1 MiB, "medium"
// below 16 MiB, "large" below 256 MiB, "huge" from there.
SensorValue sizeClass(std::int64_t bytes);

}  // namespace SensorColumns

namespace SettledFileColumns {

const ColumnID& risk();                // code
const ColumnID& quarantined();         // bool
const ColumnID& typeClass();           // code
const ColumnID& typeMismatch();        // bool
const ColumnID& isBundle();            // bool
const ColumnID& sizeClass();           // code
const ColumnID& signatureClass();      // code
const ColumnID& notarized();           // bool
const ColumnID& archiveEntries();      // int
const ColumnID& archiveExecutables();  // int
const ColumnID& findingCount();        // int
const ColumnID& incomplete();          // bool
// The twelve.
const std::set<ColumnID>& all();

// The row values of a scanned file; a column whose source field is absent
// is left out. Returned as built: an invalid code (a `type_class` too long or
// with other bytes) is dropped only when the map becomes an event.
SensorColumnMap columns(const ScanReport& report);

}  // namespace SettledFileColumns

}  // namespace tarnu
