#pragma once
// Whether the arrays and objects of a JSON text nest at most `limit` deep,
// brackets inside strings skipped. One pass without allocation: a reader
// checks this before parsing, so that a hostile document of deep nesting
// never becomes a deep tree in memory (nor a deep recursion). Header only,
// so that the stand-ins below the core library can use it too.
#include <string_view>

namespace tarnu::JsonNesting {

inline bool within(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace tarnu::JsonNesting
