#pragma once
// The regular expressions of the dependency readers, in ICU syntax, and the
// tests built on them. Each pattern is compiled once on first use. The hot
// ones (integrity hashes, git specifications, addresses, versions) answer
// plain ASCII text with a hand-written matcher that agrees with the pattern
// and hand anything else (non-ASCII text, control characters) to ICU, whose
// notions of digits, word characters and white space are Unicode-wide.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace tarnu::DependencyRules {

inline constexpr std::string_view sriPatternText =
    "(?:^|[ \\t])(?:sha512-[A-Za-z0-9+/]{86}==|sha384-[A-Za-z0-9+/]{64}|sha256-[A-Za-z0-9+/]{43}=)(?:[ \\t]|$)";
inline constexpr std::string_view gitSpecPatternText =
    "^(git\\+|git:|git@|github:|gitlab:|bitbucket:|gist:)|^[\\w.-]+/[\\w.-]+(#\\S*)?$";
inline constexpr std::string_view ipv4PatternText = "^\\d{1,3}(\\.\\d{1,3}){3}$";
inline constexpr std::string_view exactVersionPatternText = "^\\d+\\.\\d+\\.\\d+([-+][\\w.-]+)?$";
inline constexpr std::string_view tarballOrRepoPatternText =
    "tarball:\\s*['\"]?(\\S+?)['\"]?\\s*[,}]?\\s*$|repo:\\s*['\"]?(\\S+?)['\"]?[,}]";
inline constexpr std::string_view pnpmIntegrityPatternText = "integrity:\\s*['\"]?([^,'\"}\\s]+)";

// One compiled ICU pattern; thread-safe (each call makes its own matcher).
class Pattern {
public:
    explicit Pattern(std::string_view source);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The groups of the first match anywhere in the text (group 0 first;
    // a group that took no part is absent), or nothing.
    std::optional<std::vector<std::optional<std::string>>> search(std::string_view text) const;
    // The same, for a match that must begin at the start of the text.
    std::optional<std::vector<std::optional<std::string>>> lookingAt(std::string_view text) const;
    bool found(std::string_view text) const { return search(text).has_value(); }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

const Pattern& sriPattern();
const Pattern& gitSpecPattern();
const Pattern& ipv4Pattern();
const Pattern& exactVersionPattern();
const Pattern& tarballOrRepoPattern();
const Pattern& pnpmIntegrityPattern();

// The integrity pattern finds a match in the text.
bool hasStrongIntegrity(std::string_view text);
// The git specification pattern finds a match in the text.
bool matchesGitSpec(std::string_view text);
bool matchesIPv4(std::string_view host);
bool matchesExactVersion(std::string_view value);
// Capture 1 of the pnpm integrity pattern, searched over a line.
std::optional<std::string> pnpmIntegrityValue(std::string_view line);

}  // namespace tarnu::DependencyRules
