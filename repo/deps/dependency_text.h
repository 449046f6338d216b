#pragma once
// Small text tools the dependency readers share: cutting a file into lines,
// trimming, lowercasing. Everything works on views into the caller's text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::DependencyRules {

// Walks the lines of a text. Lines end at LF, VT, FF, CR (a CR LF pair is
// one break), NEL, LS and PS. With `keepEmpty` false empty lines are passed
// over; with it true every physical line counts, so `number()` is the
// 1-based line number.
class LineCursor {
public:
    LineCursor(std::string_view text, bool keepEmpty) : text_(text), keepEmpty_(keepEmpty) {}
    std::optional<std::string_view> next();
    std::int64_t number() const { return number_; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::int64_t number_ = 0;
    bool keepEmpty_;
    bool endedWithBreak_ = false;
};

// Spaces and tabs: the tab and the Unicode space separators.
std::string_view trimBlanks(std::string_view text);
// Only U+0020 and U+0009.
std::string_view trimSpaceTab(std::string_view text);
// Unicode white space and line breaks.
std::string_view trimWhitespace(std::string_view text);
// Drops every leading and trailing character that is in `set` (ASCII only).
std::string_view trimChars(std::string_view text, std::string_view set);

// Lowercased text; ASCII without a trip through ICU.
std::string lowercased(std::string_view text);
bool isAsciiDigit(char c);
bool isAsciiLetter(char c);

}  // namespace tarnu::DependencyRules
