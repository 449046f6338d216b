#pragma once
// Locale-free folding of text for comparison, with three independent
// options: case (full Unicode case folding), diacritics (combining
// diacritical marks removed after canonical decomposition) and width
// (full-width and half-width forms mapped to their ordinary forms).
//
// Case folding alone does not normalise the text; any folding of
// diacritics returns the result in canonical composition (NFC). Ill-formed
// UTF-8 is read as U+FFFD. Pure and thread-safe.
#include <string>
#include <string_view>

namespace tarnu::StringFold {

struct Options {
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
    bool widthInsensitive = false;
};

std::string fold(std::string_view text, Options options);

// True for the combining marks that diacritic folding removes: nonspacing
// marks of the combining diacritical blocks.
bool isFoldedDiacritic(char32_t scalar);

}  // namespace tarnu::StringFold
