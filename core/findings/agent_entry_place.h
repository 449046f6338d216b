#pragma once
// Where an entry of an AI-agent configuration sits: a hook, a server, a
// setting ... with its name, matcher and place in its list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

struct AgentEntryPlace {
    enum class Kind { hook, server, helper, setting, env, instruction, unknown };

    Kind kind = Kind::unknown;
    std::string name{};
    std::optional<std::string> matcher{};
    std::optional<std::int64_t> entry{};
    std::optional<std::int64_t> entries{};

    OrderedJson toJson() const;
    // "kind" and "name" required; a kind text that is none of the seven reads
    // as `unknown` rather than failing.
    static AgentEntryPlace fromJson(const OrderedJson& json);
    static AgentEntryPlace fromJson(const nlohmann::json& json);

    bool operator==(const AgentEntryPlace&) const = default;
};

std::string_view toString(AgentEntryPlace::Kind kind);
// Exact raw texts only: "plugin" gives nothing.
std::optional<AgentEntryPlace::Kind> parseAgentEntryPlaceKind(std::string_view raw);

}  // namespace tarnu
