#pragma once
// A small tokenizer for the manifest and lockfile texts whose value
// positions the source locations need: statements (one logical line, or
// several while a bracket is open) of tokens with their 1-based line and
// UTF-16 column. What it does not read comes out as tokens marked invalid.
// Limits: 1 MiB of text, 32768 tokens a statement, and a shared work budget.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::DependencySourceLocations {

struct Budget {
    std::int64_t remaining = 32768;
    bool limited = false;

    // Spends one unit; answers false (and sets `limited`) when none is left.
    bool spend();
};

struct Token {
    std::string value;
    std::int64_t line = 0;
    std::int64_t column = 0;
    bool quoted = false;
    std::optional<char16_t> symbol;
    bool invalid = false;

    bool isPunctuation(char16_t c) const { return symbol && *symbol == c; }
    bool operator==(const Token&) const = default;
};

inline constexpr std::size_t textLimit = 1'048'576;
inline constexpr std::size_t statementTokenLimit = 32'768;

class Cursor {
public:
    // Nothing when the text is refused: over 1 MiB, a carriage return not
    // followed by a line feed, or any other line break than LF and CR LF.
    static std::optional<Cursor> open(std::string_view text, std::shared_ptr<Budget> budget);

    // The next statement's tokens (empty for a blank or comment line), or
    // nothing at the end of the text or once the budget is limited.
    std::optional<std::vector<Token>> nextStatement();

private:
    Cursor(std::u16string units, std::shared_ptr<Budget> budget) : units_(std::move(units)), budget_(std::move(budget)) {}
    void advance();
    Token readString(char16_t quote);

    std::u16string units_;
    std::shared_ptr<Budget> budget_;
    std::int64_t index_ = 0;
    std::int64_t line_ = 1;
    std::int64_t column_ = 1;
};

}  // namespace tarnu::DependencySourceLocations
