#pragma once
// Two folds of names. `APFSName::fold` folds a file name the way a
// case-insensitive volume compares names. `NameFold` folds a displayed name
// (an application, a browser extension, a wallet) into a plain lower-case
// ASCII skeleton, so that look-alike spellings — letters of other scripts,
// small capitals, digits for letters, accents, full-width forms, invisible
// characters, separators and filler words — meet the skeleton of the genuine
// name; `NameFold::visual` shows how a name with a right-to-left override
// reads on screen. Pure functions over constant tables built once.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

namespace APFSName {
// Locale-free case folding only: no normalisation, accents and widths stay.
std::string fold(std::string_view name);
}  // namespace APFSName

namespace NameFold {

// The runs of lower-case ASCII letters and digits of the folded name.
std::vector<std::string> tokens(std::string_view name);
// The tokens joined with nothing between them.
std::string fold(std::string_view name);
// The filler words, each folded once.
const std::vector<std::string>& fillers();
// Names worth judging are short. Stripping keeps a copy of every form, so a
// longer name (the attacker's choice) is judged by its first this many bytes,
// cut at a character boundary, and the result says it was cut.
inline constexpr std::size_t maxJudgedBytes = 1024;

struct Candidates {
    // The fold, its variant with "rn" and "vv" merged to "m" and "w", and
    // every form left after stripping filler words from either end.
    std::set<std::string> skeletons;
    // True when the name was longer than `maxJudgedBytes` and only its cut
    // start was judged.
    bool cut = false;

    bool operator==(const Candidates&) const = default;
};
Candidates candidates(std::string_view name);
// Absent when the name holds no U+202E; else the name as a reader sees it.
std::optional<std::string> visual(std::string_view name);

}  // namespace NameFold

}  // namespace tarnu
