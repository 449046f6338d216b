#pragma once
// What the tests of pack runners share: a loaded pack built from the full
// test manifest, with the queries (and their texts) a test gives it.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "packs/format/pack_limits.h"
#include "packs/trust/loaded_pack.h"

namespace tarnu::packtest {

inline std::string readSource(const std::string& path) {
    std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline const PackKey guardKey = *PackKey::make(CatalogID::public_(), *PackID::make("com.example.guard"));

inline PackManifest fullManifest() {
    return PackManifest::decode(readSource("packs/format/testdata/full_manifest.json"), PackLimits::standard());
}

// The full manifest's pack with `queries` in place of its own and `sql` as
// their texts, at "/packs/guard" under digest "aa…a" and consent generation 1.
inline LoadedPack loadedPack(std::vector<QueryDecl> queries, std::map<std::string, std::string> sql,
                             PackManifest manifest = fullManifest()) {
    manifest.queries = std::move(queries);
    return LoadedPack{
        .key = guardKey,
        .tier = TrustTier::trusted,
        .directory = "/packs/guard",
        .pack = ValidatedPack{.manifest = std::move(manifest),
                              .digest = std::string(64, 'a'),
                              .contributions = {},
                              .strings = {},
                              .derivedRegex = {},
                              .detector = {},
                              .sealed = {},
                              .querySQL = std::move(sql),
                              .baseline = {}},
        .activation = PackActivation{guardKey, std::string(64, 'a'), 1, Uuid{}},
    };
}

}  // namespace tarnu::packtest
