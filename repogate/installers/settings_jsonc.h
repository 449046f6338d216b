#pragma once
// An editor's user settings file (JSON with comments and trailing commas)
// read as a flat list of tokens that tiles every byte, with the members of
// the top-level object indexed by the positions of their keys and values.
// Nothing is reformatted: edits insert and delete whole lines in the file's
// own bytes. Strict where an in-place edit would be unsafe (a byte it does
// not understand makes the file unusable), lenient where the format is
// (comments anywhere, trailing commas). It builds no tree of values.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

class SettingsJSONC {
public:
    enum class Kind : std::uint8_t {
        open,
        close,
        openArray,
        closeArray,
        colon,
        comma,
        string,
        number,
        literal,
        lineComment,
        blockComment,
        lineBreak,
        space,
    };

    // Offsets fit 32 bits: a file over 4 GiB does not read as settings.
    struct Range {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        bool operator==(const Range&) const = default;
    };

    struct Token {
        Kind kind;
        Range range;
        bool operator==(const Token&) const = default;
    };

    struct Property {
        std::string key;
        std::size_t keyToken = 0;
        std::size_t valueFirst = 0;
        std::size_t valueLast = 0;
        bool valueIsObject = false;
        bool operator==(const Property&) const = default;
    };

    struct Root {
        std::size_t open = 0;
        std::size_t close = 0;
        bool operator==(const Root&) const = default;
    };

    static constexpr int maxDepth = 127;

    // Nothing when the bytes cannot be read as settings.
    static std::optional<SettingsJSONC> make(std::string bytes);

    const std::string& bytes() const { return bytes_; }
    const std::vector<Token>& tokens() const { return tokens_; }
    const std::optional<Root>& root() const { return root_; }
    const std::vector<Property>& properties() const { return properties_; }

    static std::optional<std::vector<Token>> tokenize(std::string_view bytes);
    static bool isTrivia(Kind kind);
    static bool isAllTrivia(const std::vector<Token>& tokens);
    // The first token of the line holding token i when only spaces stand
    // before it on that line.
    static std::optional<std::size_t> lineStart(std::size_t i, const std::vector<Token>& tokens);
    static std::string valueText(std::size_t i, std::string_view bytes, const std::vector<Token>& tokens);

    bool isAllTrivia() const { return isAllTrivia(tokens_); }
    std::optional<std::size_t> lineStart(std::size_t i) const { return lineStart(i, tokens_); }
    std::string valueText(std::size_t i) const { return valueText(i, bytes_, tokens_); }
    std::string_view tokenBytes(std::size_t i) const;

    // A JSON string token's text with its escapes resolved, or nothing.
    static std::optional<std::string> decodeString(std::string_view token);

private:
    std::string bytes_;
    std::vector<Token> tokens_;
    std::optional<Root> root_;
    std::vector<Property> properties_;
};

std::string_view toString(SettingsJSONC::Kind kind);

}  // namespace tarnu
