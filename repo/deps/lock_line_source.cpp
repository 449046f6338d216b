/*
 * Finds the tarball or repository value in one lockfile line. The line is turned into UTF-16, its
 * end is trimmed, and one pass looks for a key whose following token has the right shape; only
 * then does the regular expression run on the rest of the line. The three finders keep their last
 * answer between keys, which works because the pass moves forward only.
 */
#include "repo/deps/lock_line_source.h"

#include <cstdint>
#include <vector>

#include "core/base/unicode.h"
#include "repo/deps/dependency_patterns.h"

namespace tarnu::TriggerMap {

namespace {

bool isWhiteSpace(char16_t u) {
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

bool isCommaOrBrace(char16_t u) { return u == u',' || u == u'}'; }

// The first position at or after a query that satisfies a test. Queries
// come in ascending order, so the answer of the last one is reused while it
// still lies ahead and every unit is looked at about once.
template <bool (*Test)(char16_t)>
class NextFinder {
public:
    explicit NextFinder(std::u16string_view units) : units_(units) {}
    std::size_t at(std::size_t from) {
        // The old answer holds only between the last query and its result: if a query from 5 found
        // 20, one from 12 also gives 20, but one from 21 must search again.
        if (known_ && from >= from_ && from <= result_) return result_;
        std::size_t i = from;
        while (i < units_.size() && !Test(units_[i])) ++i;
        from_ = from;
        result_ = i;
        known_ = true;
        return i;
    }

private:
    std::u16string_view units_;
    bool known_ = false;
    std::size_t from_ = 0;
    std::size_t result_ = 0;
};

bool isNotWhiteSpace(char16_t u) { return !isWhiteSpace(u); }

bool startsWith(std::u16string_view units, std::size_t at, std::u16string_view key) {
    // The caller must keep at within the text, or the unsigned subtraction wraps around.
    return units.size() - at >= key.size() && units.compare(at, key.size(), key) == 0;
}

}  // namespace

std::optional<std::string> lockLineSource(std::string_view line) {
    static const std::u16string tarballKey = u"tarball:";
    static const std::u16string repoKey = u"repo:";
    if (line.empty()) return std::nullopt;
    const std::u16string text = unicode::utf16(line);
    const std::u16string_view units(text);
    const std::size_t n = units.size();

    // The trimmed end, and the value end before a closing "," or "}" that
    // white space separates from the value.
    std::size_t trimmedEnd = n;
    while (trimmedEnd > 0 && isWhiteSpace(units[trimmedEnd - 1])) --trimmedEnd;
    std::optional<std::size_t> valueEnd;
    if (trimmedEnd >= 2 && isCommaOrBrace(units[trimmedEnd - 1]) && isWhiteSpace(units[trimmedEnd - 2])) {
        std::size_t end = trimmedEnd - 1;
        while (end > 0 && isWhiteSpace(units[end - 1])) --end;
        valueEnd = end;
    }

    NextFinder<isNotWhiteSpace> nextValue(units);
    NextFinder<isWhiteSpace> nextSpace(units);
    NextFinder<isCommaOrBrace> nextSeparator(units);
    for (std::size_t at = 0; at < n; ++at) {
        bool tarball = false;
        std::size_t keyLength = 0;
        if (startsWith(units, at, tarballKey)) {
            tarball = true;
            keyLength = tarballKey.size();
        } else if (startsWith(units, at, repoKey)) {
            keyLength = repoKey.size();
        } else {
            continue;
        }
        const std::size_t tokenStart = nextValue.at(at + keyLength);
        // Only white space is left, so no later key can follow either.
        if (tokenStart >= n) return std::nullopt;
        const std::size_t tokenEnd = nextSpace.at(tokenStart);
        // A tarball token must reach the end of the line or value; a repo token needs a comma or
        // brace after its first character.
        const bool shaped = tarball ? tokenEnd == trimmedEnd || (valueEnd && tokenEnd == *valueEnd)
                                    : nextSeparator.at(tokenStart + 1) < tokenEnd;
        if (!shaped) continue;
        const std::string rest = unicode::fromUtf16(units.substr(at));
        const auto groups = DependencyRules::tarballOrRepoPattern().lookingAt(rest);
        if (!groups) continue;
        if (groups->size() > 1 && (*groups)[1]) return (*groups)[1];
        if (groups->size() > 2 && (*groups)[2]) return (*groups)[2];
        // A match without a value ends the search; later keys are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tarnu::TriggerMap
