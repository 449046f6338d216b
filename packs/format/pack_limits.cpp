/*
 * Supplies one shared record of default caps and a hash over a record's fields, so that limits can
 * key a hashed container.
 */
#include "packs/format/pack_limits.h"

#include "core/findings/hash_mix.h"

namespace tarnu {

const PackLimits& PackLimits::standard() {
    static const PackLimits limits{};
    return limits;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::PackLimits>::operator()(const tarnu::PackLimits& l) const noexcept {
    tarnu::HashMix mix;
    // The order is fixed so equal records hash alike; records differing only in an omitted field
    // would collide.
    for (std::int64_t field :
         {l.manifestBytes, l.manifestDepth, l.files, l.aggregateBytes, l.wasmBytes, l.sealedWasmBytes, l.tsvBytes,
          l.lzfseBytes, l.regexFileBytes, l.yarBytes, l.sqlBytes, l.stringsBytes, l.rules, l.codeNames, l.codeValues,
          l.regexPatterns, l.regexPatternBytes, l.regexAggregateBytes, l.regexNesting, l.queries, l.uiBindings,
          l.stringLength, l.tsvLineBytes, l.tsvRows, l.yaraRules})
        mix.of(field);
    return mix.value();
}
