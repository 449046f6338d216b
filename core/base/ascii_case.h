#pragma once
// ASCII-only case changes, for the names tools compare that way (git's
// setting keys, npm's option words, environment variable names): letters
// outside A-Z and a-z are left as they are.
#include <string>
#include <string_view>

namespace tarnu {

inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace tarnu
