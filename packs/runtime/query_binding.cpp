/*
 * Links a pack's query declarations to the code that runs them. `bind` matches a call's values to
 * declared parameters by position, and `specs` pairs each declaration with its SQL text by query
 * id. Both give up at the first bad entry and return no partial result, nor which entry failed.
 */
#include "packs/runtime/query_binding.h"

#include "core/findings/pack_identity.h"
#include "packs/format/pack_error.h"
#include "packs/validator/pack_validator.h"

namespace tarnu::QueryDecls {

std::optional<std::map<std::string, SQLValue>> bind(const QueryDecl& decl,
                                                    const std::vector<BrokerRequest::Param>& params) {
    // Must come first: the loop indexes both lists with the same i.
    if (params.size() != decl.params.size()) return std::nullopt;
    std::map<std::string, SQLValue> out;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const QueryParam& declared = decl.params[i];
        const auto& given = params[i].value;
        std::optional<SQLValue> value;
        switch (declared.kind) {
            case QueryParam::Kind::int_:
                if (const auto* n = std::get_if<BrokerRequest::Param::Int>(&given)) value = SQLValue::integer(n->value);
                break;
            case QueryParam::Kind::bool_:
                // Booleans are bound as integers, true as 1 and false as 0.
                if (const auto* b = std::get_if<BrokerRequest::Param::Bool>(&given))
                    value = SQLValue::integer(b->value ? 1 : 0);
                break;
            case QueryParam::Kind::code:
                if (const auto* c = std::get_if<BrokerRequest::Param::Code>(&given); c && PackIdentity::isRuleName(c->value))
                    value = SQLValue::text(c->value);
                break;
        }
        // Still unset when the kinds differ, such as an int given for a declared bool; nothing is
        // converted.
        if (!value) return std::nullopt;
        out.insert_or_assign(declared.name, std::move(*value));
    }
    return out;
}

std::optional<std::vector<QuerySpec>> specs(const LoadedPack& pack) {
    const auto& queries = pack.manifest().queries;
    std::vector<QuerySpec> out;
    // No queries is a success with an empty list, unlike the empty optional for a failure.
    if (queries.empty()) return out;
    const auto& sql = pack.pack.querySQL;
    const GuardID owner = pack.guardID();
    out.reserve(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const QueryDecl& decl = queries[i];
        const auto text = sql.find(decl.id);
        if (text == sql.end()) return std::nullopt;
        try {
            out.push_back(PackValidator::querySpec(decl, text->second, owner, "queries[" + std::to_string(i) + "]",
                                                   decl.file));
        } catch (const PackError&) {
            // Only `PackError` becomes an empty result; other exceptions reach the caller.
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace tarnu::QueryDecls
