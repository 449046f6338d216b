/*
 * Turns rule classes and reason texts into each other. One name table drives both directions of
 * the class text, and the JSON readers go through the same exact lookup. A reason is built by
 * joining and read back by splitting, with credited authors found by rule-set id.
 */
#include "core/findings/shipped_rule_sets.h"

#include "core/findings/json_coding.h"

namespace tarnu::ShippedRuleSets {
namespace {

// Indexed by the enum's numeric value, so the order must match the declaration of Class; a swapped
// pair would silently rename classes.
constexpr std::array<std::string_view, 9> kClassNames = {"adware",  "backdoor", "exploit", "hacktool",  "malware",
                                                         "miner",   "pentest",  "stealer", "suspicious"};

template <typename Json>
Class decodeClass(const Json& json) {
    const std::string text = json_coding::readString(json);
    auto value = parseClass(text);
    if (!value) json_coding::corruptedValue(json, "unknown rule class \"" + text + "\"");
    return *value;
}

}  // namespace

std::string_view toString(Class value) { return kClassNames[static_cast<std::size_t>(value)]; }

std::optional<Class> parseClass(std::string_view raw) {
    for (std::size_t i = 0; i < kClassNames.size(); ++i)
        if (kClassNames[i] == raw) return static_cast<Class>(i);
    return std::nullopt;
}

Class classFromJson(const nlohmann::json& json) { return decodeClass(json); }
Class classFromJson(const OrderedJson& json) { return decodeClass(json); }

const std::map<std::string, std::string, std::less<>>& authors() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"elastic", "Elastic Security"},
        {"guarddog", "GuardDog"},
    };
    return table;
}

std::string reason(std::string_view set, Class value) {
    std::string out(set);
    out += '.';
    out += toString(value);
    return out;
}

Parsed parse(std::optional<std::string_view> text) {
    if (!text) return {};
    const auto dot = text->find('.');
    // Without a dot the length is npos, so substr takes the whole text: "elastic" still finds its
    // author.
    const std::string_view first = text->substr(0, dot);
    Parsed out;
    if (const auto it = authors().find(first); it != authors().end()) out.author = it->second;
    // Everything after the first dot must be a class name, so "elastic.malware.x" looks up
    // "malware.x" and leaves the class empty.
    if (dot != std::string_view::npos) out.class_ = parseClass(text->substr(dot + 1));
    return out;
}

}  // namespace tarnu::ShippedRuleSets
