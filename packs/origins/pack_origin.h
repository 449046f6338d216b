#pragma once
// Where a pack that a user added by hand came from: a repository on the code
// host, or a folder. The pack store keeps one per added version inside its
// state file and uses it to keep one pack key tied to one source.
//
// JSON: {"github": {"_0": {repoID, ownerID, fullName, commit, refKind,
// refName, createdAt}}} or {"local": {"_0": {folderName}}}. Decoding errors
// are those of the JSON reader: a missing key its out_of_range error, a wrong
// type (and an outer object naming neither case or both) its type_error.
#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/findings/pack_identity.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {

struct PackOrigin {
    // The code host's facts of the resolved repository, held as reported;
    // nothing here checks their form.
    struct GitHub {
        std::int64_t repoID = 0;
        std::int64_t ownerID = 0;
        std::string fullName;
        std::string commit;
        std::string refKind;  // "branch" or "tag"
        std::string refName;
        std::string createdAt;
        bool operator==(const GitHub&) const = default;
    };
    struct Local {
        std::string folderName;
        bool operator==(const Local&) const = default;
    };

    std::variant<GitHub, Local> value;

    static PackOrigin github(GitHub origin) { return PackOrigin{std::move(origin)}; }
    static PackOrigin local(Local origin) { return PackOrigin{std::move(origin)}; }

    const GitHub* asGitHub() const { return std::get_if<GitHub>(&value); }
    const Local* asLocal() const { return std::get_if<Local>(&value); }

    // "linked" for a code-host origin, "local" for a folder.
    const CatalogID& catalog() const;

    OrderedJson toJson() const;
    static PackOrigin fromJson(const OrderedJson& json);
    static PackOrigin fromJson(const nlohmann::json& json);

    bool operator==(const PackOrigin&) const = default;
};

}  // namespace tarnu
