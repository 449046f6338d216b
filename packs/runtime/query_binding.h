#pragma once
// The query path of a detector's calls: a call's positional parameters bound
// to the names a declared query lists, and the query specifications of every
// query a loaded pack declares.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packs/format/query_decl.h"
#include "packs/runtime/broker_request.h"
#include "packs/trust/loaded_pack.h"
#include "query/model/query_spec.h"
#include "sqlprotocol/sql_protocol.h"

namespace tarnu::QueryDecls {

// The named values a query runs with; nothing when the count or a kind
// differs from the declaration, or a code is not a rule name.
std::optional<std::map<std::string, SQLValue>> bind(const QueryDecl& decl,
                                                    const std::vector<BrokerRequest::Param>& params);

// The specifications of the pack's declared queries in declaration order;
// nothing when any one of them cannot be built.
std::optional<std::vector<QuerySpec>> specs(const LoadedPack& pack);

}  // namespace tarnu::QueryDecls
