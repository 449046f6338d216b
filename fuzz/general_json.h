// A check two fuzz targets share: text a strict reader of ours accepted is
// standard JSON, so the general reader accepts it too (save for a number
// past the range of a double, which that reader refuses by its own rule).
#pragma once

#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnu::fuzz {

inline void requireGeneralJson(std::string_view text) {
    try {
        // Kept in a variable: the library marks the result as one to use,
        // and g++ does not take a cast to void as using it.
        const nlohmann::json parsed = nlohmann::json::parse(text);
        static_cast<void>(parsed);
    } catch (const nlohmann::json::out_of_range&) {
    } catch (const nlohmann::json::parse_error&) {
        std::abort();
    }
}

}  // namespace tarnu::fuzz
