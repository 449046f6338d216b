/*
 * Recognizes integrity hashes, git specifications, IPv4 hosts and exact versions for the
 * dependency readers. Each test first asks plainAscii about the text; if it passes, a hand-written
 * scan answers, otherwise the ICU pattern does. Both paths must agree, so a change to a pattern
 * text needs the same change in its scan. Pattern wraps one compiled expression, and its search
 * and lookingAt both turn the matcher's state into strings through groupsOf.
 */
#include "repo/deps/dependency_patterns.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdlib>

namespace tarnu::DependencyRules {

namespace {

// The length is passed along because a string_view need not end in a null byte. ICU replaces
// malformed UTF-8 with U+FFFD, so bad bytes do not make the conversion fail.
icu::UnicodeString unicodeOf(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Printable ASCII and tabs: the text the hand-written matchers answer.
bool plainAscii(std::string_view text) {
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
    }
    return true;
}

bool isWordAscii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBase64(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::optional<std::vector<std::optional<std::string>>> groupsOf(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    std::vector<std::optional<std::string>> groups;
    const int32_t count = matcher.groupCount();
    for (int32_t g = 0; g <= count; ++g) {
        // A group that took no part starts at -1 and becomes an absent entry, so positions in the
        // result still equal group numbers. The status is reset because ICU calls do nothing once
        // it holds an error.
        if (matcher.start(g, status) < 0 || U_FAILURE(status)) {
            groups.emplace_back();
            status = U_ZERO_ERROR;
            continue;
        }
        std::string out;
        matcher.group(g, status).toUTF8String(out);
        groups.emplace_back(std::move(out));
    }
    return groups;
}

}  // namespace

Pattern::Pattern(std::string_view source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    pattern_.reset(icu::RegexPattern::compile(unicodeOf(source), 0, parseError, status));
    // The patterns are constants of this program; one that does not compile
    // is a build fault.
    if (U_FAILURE(status) || !pattern_) std::abort();
}

// Defined here because the header only forward-declares RegexPattern, and unique_ptr needs the
// complete type to delete it.
Pattern::~Pattern() = default;

std::optional<std::vector<std::optional<std::string>>> Pattern::search(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    // Must outlive the matcher, which refers to this string and does not copy it.
    const icu::UnicodeString input = unicodeOf(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    return groupsOf(*matcher);
}

std::optional<std::vector<std::optional<std::string>>> Pattern::lookingAt(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = unicodeOf(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    if (!matcher->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
    return groupsOf(*matcher);
}

// The pattern is a function-local static, so C++ guarantees a single compilation even when several
// threads make the first call together.
#define TARNU_PATTERN(function, text)   \
    const Pattern& function() {         \
        static const Pattern p(text);   \
        return p;                       \
    }
TARNU_PATTERN(sriPattern, sriPatternText)
TARNU_PATTERN(gitSpecPattern, gitSpecPatternText)
TARNU_PATTERN(ipv4Pattern, ipv4PatternText)
TARNU_PATTERN(exactVersionPattern, exactVersionPatternText)
TARNU_PATTERN(tarballOrRepoPattern, tarballOrRepoPatternText)
TARNU_PATTERN(pnpmIntegrityPattern, pnpmIntegrityPatternText)
#undef TARNU_PATTERN

bool hasStrongIntegrity(std::string_view text) {
    if (!plainAscii(text)) return sriPattern().found(text);
    struct Form {
        std::string_view prefix;
        std::size_t length;
        std::string_view padding;
    };
    // Base64 lengths of the digests: the 64 bytes of SHA-512 give 86 characters plus "==", the 48
    // bytes of SHA-384 give 64 without padding, and the 32 bytes of SHA-256 give 43 plus "=".
    static constexpr Form forms[] = {{"sha512-", 86, "=="}, {"sha384-", 64, ""}, {"sha256-", 43, "="}};
    // Goes on after a failed candidate, since one value may list several hashes separated by
    // blanks.
    for (std::size_t at = text.find("sha"); at != std::string_view::npos; at = text.find("sha", at + 1)) {
        if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '\t') continue;
        for (const Form& form : forms) {
            if (text.compare(at, form.prefix.size(), form.prefix) != 0) continue;
            std::size_t p = at + form.prefix.size();
            std::size_t run = 0;
            while (p + run < text.size() && isBase64(text[p + run])) ++run;
            // The whole run must fit: an 87th base64 character after "sha512-" rules the candidate
            // out.
            if (run != form.length) continue;
            p += run;
            if (text.compare(p, form.padding.size(), form.padding) != 0) continue;
            p += form.padding.size();
            if (p == text.size() || text[p] == ' ' || text[p] == '\t') return true;
        }
    }
    return false;
}

bool matchesGitSpec(std::string_view text) {
    if (!plainAscii(text)) return gitSpecPattern().found(text);
    for (std::string_view prefix : {"git+", "git:", "git@", "github:", "gitlab:", "bitbucket:", "gist:"})
        if (text.starts_with(prefix)) return true;
    auto nameRun = [&](std::size_t& p) {
        const std::size_t start = p;
        while (p < text.size() && (isWordAscii(text[p]) || text[p] == '.' || text[p] == '-')) ++p;
        return p > start;
    };
    // The owner/repo shorthand: acme/tool and acme/tool#v1 pass, acme/tool/x fails at the second
    // slash and @scope/tool at its first character.
    std::size_t p = 0;
    if (!nameRun(p) || p >= text.size() || text[p] != '/') return false;
    ++p;
    if (!nameRun(p)) return false;
    if (p == text.size()) return true;
    if (text[p] != '#') return false;
    for (++p; p < text.size(); ++p)
        if (text[p] == ' ' || text[p] == '\t') return false;
    return true;
}

bool matchesIPv4(std::string_view host) {
    if (!plainAscii(host)) return ipv4Pattern().found(host);
    std::size_t p = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p >= host.size() || host[p] != '.') return false;
            ++p;
        }
        const std::size_t start = p;
        while (p < host.size() && isDigit(host[p]) && p - start < 3) ++p;
        if (p == start) return false;
    }
    return p == host.size();
}

bool matchesExactVersion(std::string_view value) {
    if (!plainAscii(value)) return exactVersionPattern().found(value);
    std::size_t p = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (p >= value.size() || value[p] != '.') return false;
            ++p;
        }
        const std::size_t start = p;
        while (p < value.size() && isDigit(value[p])) ++p;
        if (p == start) return false;
    }
    if (p == value.size()) return true;
    if (value[p] != '-' && value[p] != '+') return false;
    ++p;
    // A separator needs something after it: 1.2.3- fails and 1.2.3-rc.1 passes.
    if (p == value.size()) return false;
    for (; p < value.size(); ++p)
        if (!isWordAscii(value[p]) && value[p] != '.' && value[p] != '-') return false;
    return true;
}

std::optional<std::string> pnpmIntegrityValue(std::string_view line) {
    if (!plainAscii(line)) {
        auto groups = pnpmIntegrityPattern().search(line);
        if (!groups || groups->size() < 2 || !(*groups)[1]) return std::nullopt;
        return (*groups)[1];
    }
    constexpr std::string_view key = "integrity:";
    auto excluded = [](char c) { return c == ',' || c == '\'' || c == '"' || c == '}' || c == ' ' || c == '\t'; };
    // For "{integrity: sha512-abc, tarball: x}" this returns sha512-abc, stopping at the comma. An
    // occurrence with an empty value is passed over and the search goes on to the next one.
    for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        std::size_t p = at + key.size();
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        if (p < line.size() && (line[p] == '\'' || line[p] == '"')) ++p;
        const std::size_t start = p;
        while (p < line.size() && !excluded(line[p])) ++p;
        if (p > start) return std::string(line.substr(start, p - start));
    }
    return std::nullopt;
}

}  // namespace tarnu::DependencyRules
