#pragma once
// The host tables: the fixed relational view of the machine that pack
// queries read, one table for each sensor, each column public or read only
// under the user's consent; the columns that carry opaque handles; and the
// fingerprint of the whole schema. Also the verdict of a query over one of
// the two device-wide snapshot tables.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "query/model/query_result.h"
#include "query/model/query_spec.h"
#include "query/model/table_spec.h"

namespace tarnu {

namespace HostTables {

// The 21 tables, in their fixed order; in each, the public columns, then
// the consented ones.
const std::vector<TableSpec>& all();
// The table of exactly that name (case-sensitive), or null.
const TableSpec* named(std::string_view name);
// The columns whose values a snapshot replaces by keyed digests.
const std::set<TableColumn>& handles();
// "settled_files:fileSettled:risk/text/public,…;extensions:…": every table's
// name, sensor and columns (id/type/tier), the tables joined with ";".
const std::string& schemaText();
// The SHA-256 of the schema text, lowercase hexadecimal.
const std::string& fingerprint();

}  // namespace HostTables

namespace DeviceRowVerdict {

// "posture_snapshot" and "sharing_snapshot".
const std::set<std::string>& tables();
// A query over one device-wide table alone passes when it found nothing and
// only settings it could not read kept its coverage partial, as long as it
// held every column it asked for; otherwise the query's own verdict.
QueryVerdict verdict(const QueryResult& result, const QuerySpec& spec);

}  // namespace DeviceRowVerdict

}  // namespace tarnu
