#pragma once
// The one cleaner for text that is shown to a user or written into a
// one-line reply: it removes scalars that could hide or reorder what a reader
// sees, folds line breaks and tabs so the result is one line, trims it and
// cuts it to a number of characters (grapheme clusters) with an ellipsis.
//
// Every function is pure and thread-safe. Input may be ill-formed UTF-8; it
// is read the way a lossy decoder reads it (each ill-formed sequence as
// U+FFFD), so results are always well-formed.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnu::SafeText {

// The largest length: `clean` never cuts.
inline constexpr std::int64_t noLimit = INT64_MAX;

// Cleans `text` and cuts it to at most `maxLength` characters, the "…"
// counted inside the limit. The result holds no tab, no line break, no
// unsafe scalar and no leading or trailing whitespace. A `maxLength` below 1
// gives the empty text.
std::string clean(std::string_view text, std::int64_t maxLength);

// `clean`, then wrapped in U+2068 … U+2069 for display inside other text;
// an empty cleaned text stays empty, without marks.
std::string isolated(std::string_view text, std::int64_t maxLength);

// As `isolated`, opened with U+2066 so a path keeps its left-to-right order.
std::string isolatedPath(std::string_view text, std::int64_t maxLength);

// Control and format scalars (except U+200D), the Hangul fillers, and the
// directional embeddings, overrides, isolates and marks.
bool isUnsafe(char32_t scalar);

// True when every scalar of the character (one grapheme cluster) is U+200D
// or unsafe.
bool isInvisible(std::string_view character);

// True when the text holds a directional embedding, override, isolate or mark.
bool isDeceptive(std::string_view text);

}  // namespace tarnu::SafeText
