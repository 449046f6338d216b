/*
 * Writes a plugin source as an object with one member named after its case, and reads it back
 * through one_case_object::read. Both fromJson overloads share one template, so ordered and plain
 * JSON follow the same rules.
 */
#include "core/guard/plugin_source.h"

#include <array>

#include "core/findings/json_coding.h"
#include "core/guard/one_case_object.h"

namespace tarnu {
namespace {

// The order matters: decode takes position 1 as unverified and reads a digest for position 0.
constexpr std::array<std::string_view, 2> kCases = {"verified", "unverified"};

template <typename Json>
PluginSource decode(const Json& json) {
    const auto [position, payload] = one_case_object::read(json, kCases);
    if (position == 1) return PluginSource::unverified();
    return PluginSource::verified(json_coding::readString(json_coding::required(*payload, "digest")));
}

}  // namespace

OrderedJson PluginSource::toJson() const {
    OrderedJson out = OrderedJson::object();
    if (const auto* v = std::get_if<Verified>(&value)) {
        OrderedJson payload = OrderedJson::object();
        payload["digest"] = v->digest;
        out["verified"] = std::move(payload);
    } else {
        out["unverified"] = OrderedJson::object();
    }
    return out;
}

PluginSource PluginSource::fromJson(const OrderedJson& json) { return decode(json); }
PluginSource PluginSource::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu
