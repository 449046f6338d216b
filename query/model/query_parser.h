#pragma once
// The read-only SQL subset that pack queries are written in, and its checker.
//
// `QueryParser::parse` reads a query once and either admits it, telling what
// it reads, takes and calls, or refuses it with exactly one `QueryError`: the
// first fault met in the order size, tokens, refused words, grammar and
// limits, trailing tokens. The query text is never rewritten.
//
// Query text comes from packs and is hostile: the parse costs memory linear
// in the text (itself capped), every construct that can hold itself raises the
// nesting depth before it descends, so the recursion is bounded by the depth
// limit, and every word lookup is one hash-set lookup.
#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tarnu {

struct ParsedQuery {
    std::string sql;                  // exactly as passed in
    std::set<std::string> tables;     // declared tables read, lowercase
    std::set<std::string> params;     // names without the colon
    std::set<std::string> functions;  // lowercase
    std::int64_t depth = 0;           // deepest nesting level, at least 1
    std::int64_t joins = 0;           // commas and joins of every FROM clause

    bool operator==(const ParsedQuery&) const = default;
};

struct QueryError {
    struct Token {  // a byte outside the grammar
        std::int64_t at;
        bool operator==(const Token&) const = default;
    };
    struct Syntax {
        std::int64_t at;
        bool operator==(const Syntax&) const = default;
    };
    struct Forbidden {
        std::string word;
        bool operator==(const Forbidden&) const = default;
    };
    struct UnknownFunction {
        std::string name;
        bool operator==(const UnknownFunction&) const = default;
    };
    struct UnknownTable {
        std::string name;
        bool operator==(const UnknownTable&) const = default;
    };
    struct TooLong {
        bool operator==(const TooLong&) const = default;
    };
    struct TooManyTokens {
        bool operator==(const TooManyTokens&) const = default;
    };
    struct TooDeep {
        bool operator==(const TooDeep&) const = default;
    };
    struct TooManyJoins {
        bool operator==(const TooManyJoins&) const = default;
    };
    struct TooManyCompounds {
        bool operator==(const TooManyCompounds&) const = default;
    };
    struct TooManyCTEs {
        bool operator==(const TooManyCTEs&) const = default;
    };
    struct TooManyParams {
        bool operator==(const TooManyParams&) const = default;
    };
    struct TooManyArguments {
        bool operator==(const TooManyArguments&) const = default;
    };
    struct TooManyTables {
        bool operator==(const TooManyTables&) const = default;
    };

    std::variant<Token, Syntax, Forbidden, UnknownFunction, UnknownTable, TooLong, TooManyTokens, TooDeep,
                 TooManyJoins, TooManyCompounds, TooManyCTEs, TooManyParams, TooManyArguments, TooManyTables>
        value;

    // The English text: "syntax at byte 7", "delete is not allowed", ...
    std::string description() const;
    // The case name: "token", "syntax", "forbidden", ...
    std::string_view caseName() const;

    bool operator==(const QueryError&) const = default;
};

namespace QueryParser {

struct Token {
    enum class Kind { word, number, string, param, symbol, end };
    Kind kind;
    std::string text;  // see tokenize
    std::int64_t at;   // byte offset of the first byte

    bool operator==(const Token&) const = default;
};

// Hashed by bytes; looked up with any text without a copy.
struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view word) const noexcept { return std::hash<std::string_view>{}(word); }
};
using WordSet = std::unordered_set<std::string, WordHash, std::equal_to<>>;

// The fixed word lists, each built once and then shared read-only.
const WordSet& keywords();        // 53 words, never identifiers or aliases
const WordSet& forbiddenWords();  // 45 words refused wherever they stand
const WordSet& collations();      // 3
const WordSet& castTypes();       // 5

// The tokens of `text`, the end token last, or the lexical refusal (a byte
// outside the grammar, or more tokens than the limit). Words are lowercased,
// strings unquoted, parameters without their colon.
std::expected<std::vector<Token>, QueryError> tokenize(std::string_view text);

// Admits one read-only query over the `tables` declared (lowercase names).
std::expected<ParsedQuery, QueryError> parse(std::string_view sql, const std::set<std::string>& tables);

}  // namespace QueryParser

}  // namespace tarnu
