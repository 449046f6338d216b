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

nlohmann::ordered_json Excerpt::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["firstLine"] = firstLine;
    out["lines"] = nlohmann::ordered_json::array();
    for (const auto& l : lines) out["lines"].push_back(l);
    out["highlighted"] = nlohmann::ordered_json::array();
    for (auto h : highlighted) out["highlighted"].push_back(h);
    return out;
}

Excerpt Excerpt::fromJson(const nlohmann::ordered_json& json) { return decodeExcerpt(json); }
Excerpt Excerpt::fromJson(const nlohmann::json& json) { return decodeExcerpt(json); }

}  // namespace tarnu
