#pragma once
// What the tests of derived packs share: a loaded pack built from the full
// test manifest with the queries a test gives it.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "packs/format/pack_limits.h"
#include "packs/trust/loaded_pack.h"

namespace tarnu::derivedtest {

inline std::string readSource(const std::string& path) {
    std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Query {
    std::string id;
    std::string table;
    std::vector<std::string> columns;  // "table.column"
    std::string sql;
    std::vector<QueryParam> params = {};
};

inline const PackKey key = *PackKey::make(CatalogID::public_(), *PackID::make("com.example.guard"));

inline LoadedPack pack(const std::vector<Query>& queries, bool canQuery = true) {
    PackManifest manifest =
        PackManifest::decode(readSource("packs/format/testdata/full_manifest.json"), PackLimits::standard());
    if (!canQuery)
        std::erase_if(manifest.capabilities, [](const Capability& c) { return c.kind() == Capability::Kind::query; });
    manifest.queries.clear();
    std::map<std::string, std::string> sql;
    for (const Query& q : queries) {
        manifest.queries.push_back(QueryDecl{.id = q.id,
                                             .file = "queries/" + q.id + ".sql",
                                             .tables = {q.table},
                                             .columns = q.columns,
                                             .schedule = QueryDecl::Interval{.seconds = 60, .differential = false},
                                             .meaning = QueryDecl::RowsAreFindings{.rule = "r"},
                                             .params = q.params});
        sql[q.id] = q.sql;
    }
    return LoadedPack{
        .key = key,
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
        .activation = PackActivation{key, std::string(64, 'a'), 1, Uuid{}},
    };
}

}  // namespace tarnu::derivedtest
