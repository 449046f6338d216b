#pragma once
// What a TOML text must not hold before it is handed to toml++ 3.3, found
// in one linear pass that lexes the text as the library does (strings of
// the four kinds with their escapes, comments, table headers, keys, arrays
// and inline tables):
//
// - A code point the library's whitespace test cannot answer. That test
//   splits U+00A0..U+FEFF into blocks of 0x3FA code points and, for three
//   of them ((cp - 0xA0) / 0x3FA in {0, 11, 63}), reaches a path it marks
//   unreachable (undefined behaviour) for every code point but U+00A0,
//   U+3000 and U+FEFF. The parser asks that question between tokens, after
//   a value and after a backslash in a multi-line basic string; it never
//   asks it inside comments or other string content, so those may hold any
//   of them.
// - A table header whose first key starts with no key character, quote or
//   "]", or an array element starting with "}" or a line separator outside
//   ASCII: the library reads them assuming neither happens.
// - Nesting the library would follow with its own stack: every dotted key
//   component, header component and bracket opens a table or array, and
//   the library recurses once per level (while it parses, when it settles
//   the regions of its nodes, when it frees them). The depth counted here
//   is never below the depth of the tree the text parses to.
// - More values, keys and tables than a reader should hold: the library
//   makes a node of its own for each (about 100 bytes apiece, a small
//   value or an empty table too), so a text of many tiny values costs fifty
//   times its length and more. The count of nodes here is never below the
//   number of nodes of the tree the text parses to: every key and every
//   table a dotted key or header component opens, every value after "=",
//   every element of an array, and the root.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnu::TomlGuard {

// Whether toml++ 3.3's whitespace test is undefined for `cp`.
bool unanswerable(std::uint32_t cp);

struct Check {
    // False when the parser would ask its whitespace question of an
    // unanswerable code point.
    bool safe = true;
    // The deepest nesting found, counted up to just past `depthLimit`.
    std::size_t depth = 0;
    // The most nodes the text's tree can have, counted up to just past
    // `nodeLimit`.
    std::size_t nodes = 0;
    bool operator==(const Check&) const = default;
};

// Stops at the first unanswerable code point, or once the depth passes
// `depthLimit` or the nodes `nodeLimit`.
Check check(std::string_view text, std::size_t depthLimit, std::size_t nodeLimit = SIZE_MAX);

}  // namespace tarnu::TomlGuard
