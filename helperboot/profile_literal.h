#pragma once
// A path as it is written into a sandbox profile: every backslash doubled,
// then every double quote preceded by a backslash, the whole between double
// quotes.
#include <string>
#include <string_view>

namespace tarnu::HelperBoot {

inline std::string profileLiteral(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace tarnu::HelperBoot
