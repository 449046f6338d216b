/*
 * Writes an excerpt as a JSON object with three keys and reads it back through one template that
 * serves both JSON types. Reading requires the three keys, so an excerpt without lines still has
 * to carry them.
 */
#include "core/findings/excerpt.h"

#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

template <typename Json>
Excerpt decodeExcerpt(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    Excerpt e;
    e.firstLine = readInt(required(json, "firstLine"));
    e.lines = readStringList(required(json, "lines"));
    e.highlighted = readIntList(required(json, "highlighted"));
    return e;
}

}  // namespace

OrderedJson Excerpt::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["firstLine"] = firstLine;
    // Set to an array first, so that an empty list is written as [] and not as null.
    out["lines"] = OrderedJson::array();
    for (const auto& l : lines) out["lines"].push_back(l);
    out["highlighted"] = OrderedJson::array();
    for (auto h : highlighted) out["highlighted"].push_back(h);
    return out;
}

Excerpt Excerpt::fromJson(const OrderedJson& json) { return decodeExcerpt(json); }
Excerpt Excerpt::fromJson(const nlohmann::json& json) { return decodeExcerpt(json); }

}  // namespace tarnu
