#pragma once
// The engine's own pass over a pack's YARA sources before the YARA helper
// compiles them: a small lexer refuses `include` statements, global rules
// and imports of refused modules, checks that braces balance, and outlines
// the source (its public and private rule names in order and where each
// rule's declaration begins). YARA syntax beyond that is the compiler's.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "packs/format/pack_limits.h"

namespace tarnu::YaraSource {

struct Token {
    enum class Kind { word, string, punctuation, regex, end };
    Kind kind = Kind::end;
    // A word, a string's text between its quotes (escapes as written), one
    // punctuation byte, a regex between its slashes; empty at the end.
    std::string_view text;
    bool operator==(const Token&) const = default;
};

// The lexer over one source; refusals name "<where>:<line>".
class Lexer {
public:
    Lexer(std::string_view bytes, std::string_view where);

    // The next token; a "/" opens a regex only when `regexMayBegin`.
    Token next(bool regexMayBegin);

    std::size_t offset() const { return offset_; }
    std::int64_t line() const { return line_; }
    [[noreturn]] void refuse(std::string detail) const;

private:
    Token quoted(std::size_t open, char close, Token::Kind kind);

    std::string_view bytes_;
    std::string where_;
    std::size_t offset_ = 0;
    std::int64_t line_ = 1;
};

// Rule names have "_" turned into "-" (the YARA rule foo_bar is the pack rule
// foo-bar).
struct Outline {
    std::vector<std::string> publicRules;
    std::vector<std::string> privateRules;
    // Every rule in source order: where its declaration begins (just after
    // the token before it, so comments above a rule belong to it) and its name.
    std::vector<std::pair<std::int64_t, std::string>> starts;
    bool operator==(const Outline&) const = default;
};

// {"console"}.
const std::unordered_set<std::string>& refusedModules();

// Checks one source and outlines it; `where` is the file's path as listed.
// Throws PackError malformedRule (or tooMany past the limits' yaraRules).
Outline check(std::string_view bytes, std::string_view where, const PackLimits& limits);
Outline check(std::span<const std::uint8_t> bytes, std::string_view where, const PackLimits& limits);

// The rule whose declaration covers `offset`, or none (also for a source
// that fails the check).
std::optional<std::string> rule(std::int64_t offset, std::string_view bytes, const PackLimits& limits);

}  // namespace tarnu::YaraSource
