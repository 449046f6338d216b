/*
 * Converts a pack's origin to and from its JSON form and names the catalog that goes with it. One
 * template decodes both the ordered and the plain JSON type, so the two fromJson overloads accept
 * and refuse the same input. toJson writes the shape that decodeOrigin reads, so a key changed on
 * one side must change on the other.
 */
#include "packs/origins/pack_origin.h"

#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

template <typename Json>
PackOrigin decodeOrigin(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    // The two flags are equal when both keys are there or neither is, so one comparison refuses
    // both cases. Names match by exact case: "Local" counts as neither.
    const bool github = json.contains("github");
    const bool local = json.contains("local");
    // Other keys of the outer object are ignored.
    if (github == local)
        throw nlohmann::json::type_error::create(302, "Invalid number of keys found, expected one.", &json);
    const Json& wrapper = json.at(github ? "github" : "local");
    requireObject(wrapper);
    const Json& payload = required(wrapper, "_0");
    requireObject(payload);
    if (local) return PackOrigin::local({.folderName = readString(required(payload, "folderName"))});
    PackOrigin::GitHub out;
    out.repoID = readInt(required(payload, "repoID"));
    out.ownerID = readInt(required(payload, "ownerID"));
    out.fullName = readString(required(payload, "fullName"));
    out.commit = readString(required(payload, "commit"));
    out.refKind = readString(required(payload, "refKind"));
    out.refName = readString(required(payload, "refName"));
    out.createdAt = readString(required(payload, "createdAt"));
    return PackOrigin::github(std::move(out));
}

}  // namespace

const CatalogID& PackOrigin::catalog() const {
    return asGitHub() ? CatalogID::linked() : CatalogID::local();
}

OrderedJson PackOrigin::toJson() const {
    OrderedJson payload = OrderedJson::object();
    std::string name;
    if (const auto* g = asGitHub()) {
        name = "github";
        // The dumped text keeps the order of these assignments, and the test compares it exactly.
        payload["repoID"] = g->repoID;
        payload["ownerID"] = g->ownerID;
        payload["fullName"] = g->fullName;
        payload["commit"] = g->commit;
        payload["refKind"] = g->refKind;
        payload["refName"] = g->refName;
        payload["createdAt"] = g->createdAt;
    } else {
        name = "local";
        // value has two alternatives, so when asGitHub() is null asLocal() is not.
        payload["folderName"] = asLocal()->folderName;
    }
    OrderedJson wrapper = OrderedJson::object();
    wrapper["_0"] = std::move(payload);
    OrderedJson out = OrderedJson::object();
    out[name] = std::move(wrapper);
    return out;
}

PackOrigin PackOrigin::fromJson(const OrderedJson& json) { return decodeOrigin(json); }
PackOrigin PackOrigin::fromJson(const nlohmann::json& json) { return decodeOrigin(json); }

}  // namespace tarnu
