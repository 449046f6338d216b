#pragma once
// Consecutive numbered source lines with the numbers of the lines to
// highlight. The type enforces no limit; its builders bound it.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

struct Excerpt {
    std::int64_t firstLine = 0;              // source line number of lines[0]
    std::vector<std::string> lines{};
    std::vector<std::int64_t> highlighted{};   // source line numbers

    // The excerpt as it is drawn: unchanged.
    const Excerpt& drawn() const { return *this; }

    // "firstLine", "lines", "highlighted": always written, all required.
    OrderedJson toJson() const;
    static Excerpt fromJson(const OrderedJson& json);
    static Excerpt fromJson(const nlohmann::json& json);

    bool operator==(const Excerpt&) const = default;
};

}  // namespace tarnu
