#pragma once
// The row a flagged paste offers to the sensor layer: which rule concept
// held it ("concept", a code in snake case) and whether the paste was
// authenticated ("authenticated", always false: nothing vouches for a
// pasted text). Pure; the ids are made once, on first use.
#include <set>
#include <string>
#include <string_view>

#include "core/sensors/column_id.h"
#include "core/sensors/sensor_event.h"
#include "rules/engine/rule_concept.h"

namespace tarnu::PasteColumns {

const ColumnID& concept_();
const ColumnID& authenticated();
// The two ids above.
const std::set<ColumnID>& all();

// Exactly two columns: the concept's raw value in snake case as a code, and
// authenticated false.
SensorColumnMap columns(RuleConcept concept_);

// Walks the text by characters: an upper-case character becomes "_" and its
// lower-case form, every other character is copied. Digits make no break and
// every capital of a run gets its own "_".
std::string snakeCase(std::string_view text);

}  // namespace tarnu::PasteColumns
