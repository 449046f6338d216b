/*
 * Case folding, word joining and yes-or-no searches over short pieces of shell text; each function
 * works from its arguments alone and keeps no state between calls.
 */
#include "rules/shell/grammar_text.h"

#include <memory>

#include "core/base/identity.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarnu::shell_detail {

std::string lowerCased(std::string_view text) { return tarnu::lowercased(text); }

std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out.push_back(' ');
        out += words[i];
    }
    return out;
}

// An ICU failure, while the matcher is built or during the search, is reported as no match, so a
// caller cannot tell an error from absence. The matcher refers to `u` without copying it, so `u`
// has to stay alive until the search is over.
bool regexFinds(const icu::RegexPattern& pattern, std::string_view text) {
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(u, status));
    if (U_FAILURE(status)) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

// An empty list gives false, while an empty needle is found in any text.
bool containsAny(std::string_view text, const std::vector<std::string_view>& needles) {
    for (std::string_view n : needles)
        if (text.find(n) != std::string_view::npos) return true;
    return false;
}

}  // namespace tarnu::shell_detail
