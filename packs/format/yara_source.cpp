/*
 * Splits one YARA source into tokens and walks them once, refusing some top-level statements and
 * noting each rule's name and start. check() confirms the bytes are UTF-8, then pulls tokens from
 * Lexer until the end token, tracking brace depth so that words are examined as statements only
 * outside braces. Lexer carries the read position and line number between calls, and its refusals
 * report the line reached so far. rule() runs the whole check again and searches the recorded
 * starts. Tokens are views into the caller's bytes, so those bytes must outlive them, while an
 * Outline owns its strings.
 */
#include "packs/format/yara_source.h"

#include <algorithm>
#include <ranges>

#include "packs/format/pack_error.h"
#include "packs/format/pack_text.h"

namespace tarnu::YaraSource {
namespace {

using Code = PackError::Code;

// The sigils count as word bytes, so "$rule" is one word and can't be taken for the keyword
// "rule". Bytes of a multi-byte UTF-8 character match none of the ranges and come out of next() as
// one punctuation token each.
bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || c == '@' || c == '!';
}

// A word token can't contain "-", so two different rule names never turn into the same pack name.
std::string packName(std::string_view name) {
    std::string out(name);
    std::ranges::replace(out, '_', '-');
    return out;
}

}  // namespace

// The set is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::unordered_set<std::string>& refusedModules() {
    static const std::unordered_set<std::string> modules{"console"};
    return modules;
}

// bytes is only viewed and must outlive the lexer and its tokens; where is copied.
Lexer::Lexer(std::string_view bytes, std::string_view where) : bytes_(bytes), where_(where) {}

// Uses line_ as it stands at the call, so a caller must count the line feeds it has passed before
// refusing.
void Lexer::refuse(std::string detail) const {
    throw PackError(Code::malformedRule, where_ + ":" + std::to_string(line_), std::move(detail));
}

// A string or regex from the delimiter at `open` to the next unescaped
// `close`; an escaped line feed is neither refused nor counted.
Token Lexer::quoted(std::size_t open, char close, Token::Kind kind) {
    std::size_t k = open + 1;
    while (true) {
        // The escape step below moves two bytes and may land past the end, so this compares with
        // >= rather than ==. For a 5-byte source ending in a backslash at index 4, k becomes 6 and
        // the string is refused as unclosed.
        if (k >= bytes_.size()) {
            offset_ = bytes_.size();
            refuse("unclosed string or regex");
        }
        const char c = bytes_[k];
        if (c == '\\') {
            k += 2;
            continue;
        }
        if (c == '\n') {
            offset_ = k;
            refuse("newline in a string or regex");
        }
        if (c == close) break;
        ++k;
    }
    offset_ = k + 1;
    return {kind, bytes_.substr(open + 1, k - open - 1)};
}

Token Lexer::next(bool regexMayBegin) {
    const std::size_t n = bytes_.size();
    while (offset_ < n) {
        const char c = bytes_[offset_];
        if (c == '\t' || c == '\r' || c == ' ' || c == '\n') {
            if (c == '\n') ++line_;
            ++offset_;
            continue;
        }
        if (c == '/' && offset_ + 1 < n && bytes_[offset_ + 1] == '*') {
            const std::size_t close = bytes_.find("*/", offset_ + 2);
            const std::size_t stop = close == std::string_view::npos ? n : close;
            line_ += std::count(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                bytes_.begin() + static_cast<std::ptrdiff_t>(stop), '\n');
            if (close == std::string_view::npos) {
                offset_ = n;
                refuse("unclosed comment");
            }
            offset_ = close + 2;
            continue;
        }
        if (c == '/' && offset_ + 1 < n && bytes_[offset_ + 1] == '/') {
            const std::size_t feed = bytes_.find('\n', offset_);
            // Stops on the line feed rather than after it, so the whitespace branch counts the
            // line.
            offset_ = feed == std::string_view::npos ? n : feed;
            continue;
        }
        break;
    }
    if (offset_ >= n) return {Token::Kind::end, {}};
    const std::size_t start = offset_;
    const char c = bytes_[start];
    if (c == '"') {
        if (bytes_.substr(start, 3) == "\"\"\"") {
            std::size_t k = start + 3;
            // Held back until the closing quotes are found. If they are missing, line_ must still
            // be the opening line when the text is read again as an ordinary string.
            std::int64_t lines = 0;
            while (k < n) {
                if (bytes_[k] == '\\') {
                    // An escaped line feed still counts as a line here, unlike in quoted().
                    if (k + 1 < n && bytes_[k + 1] == '\n') ++lines;
                    k += 2;
                    continue;
                }
                if (bytes_[k] == '\n') ++lines;
                if (bytes_.substr(k, 3) == "\"\"\"") {
                    line_ += lines;
                    offset_ = k + 3;
                    return {Token::Kind::string, bytes_.substr(start + 3, k - start - 3)};
                }
                ++k;
            }
            // Unterminated: read again as an ordinary string from the first quote.
        }
        // After a failed triple quote, the first two quotes form an empty string and the third
        // opens another on the next call. So """x followed by a line feed ends as a newline
        // refusal on the opening line.
        return quoted(start, '"', Token::Kind::string);
    }
    // Without regexMayBegin the slash falls through to the one-byte punctuation at the end.
    if (c == '/' && regexMayBegin) return quoted(start, '/', Token::Kind::regex);
    if (isWordByte(c)) {
        std::size_t k = start;
        while (k < n && isWordByte(bytes_[k])) ++k;
        offset_ = k;
        return {Token::Kind::word, bytes_.substr(start, k - start)};
    }
    offset_ = start + 1;
    return {Token::Kind::punctuation, bytes_.substr(start, 1)};
}

Outline check(std::string_view bytes, std::string_view where, const PackLimits& limits) {
    if (!PackText::isValidUTF8(bytes)) throw PackError(Code::malformedRule, std::string(where), "not UTF-8");
    Lexer lexer(bytes, where);
    Outline outline;
    std::int64_t depth = 0;
    bool regexMayBegin = false;
    // Every token must be read through this lambda, because each one decides how a following "/"
    // is read. After "matches", "/}/" is one regex; after "contains" it is three punctuation
    // tokens and its brace is counted.
    const auto next = [&] {
        const Token token = lexer.next(regexMayBegin);
        // A "/" can divide only after an operand; after these it opens a regular expression (a
        // function argument such as pe.exports(/x/) among them), whose braces must not count.
        regexMayBegin = (token.kind == Token::Kind::word && token.text == "matches") ||
                        (token.kind == Token::Kind::punctuation &&
                         (token.text == "=" || token.text == "(" || token.text == ","));
        return token;
    };
    const auto isWord = [](const Token& t, std::string_view text) {
        return t.kind == Token::Kind::word && t.text == text;
    };
    std::size_t previousEnd = 0;  // where the token before the current one ended
    while (true) {
        const Token token = next();
        if (token.kind == Token::Kind::end) break;
        if (token.kind == Token::Kind::punctuation && token.text == "{") {
            ++depth;
        } else if (token.kind == Token::Kind::punctuation && token.text == "}") {
            if (--depth < 0) lexer.refuse("unbalanced }");
        } else if (depth == 0 && token.kind == Token::Kind::word) {
            bool isPrivate = false;
            bool declaration = false;
            if (token.text == "include") lexer.refuse("include");
            if (token.text == "global") lexer.refuse("global rule");
            if (token.text == "import") {
                const Token module = next();
                if (module.kind != Token::Kind::string) lexer.refuse("import needs a module name");
                if (refusedModules().contains(std::string(module.text)))
                    lexer.refuse("module " + std::string(module.text));
            } else if (token.text == "private") {
                const Token following = next();
                if (isWord(following, "global")) lexer.refuse("global rule");
                if (!isWord(following, "rule")) lexer.refuse("private needs a rule");
                isPrivate = declaration = true;
            } else if (token.text == "rule") {
                declaration = true;
            }
            if (declaration) {
                const Token name = next();
                if (name.kind != Token::Kind::word) lexer.refuse("rule needs a name");
                // Tested before the rule is added, with public and private rules counted together:
                // a limit of 1 accepts one rule and throws at the second.
                if (static_cast<std::int64_t>(outline.starts.size()) >= limits.yaraRules)
                    throw PackError(Code::tooMany, std::string(where),
                                    "over " + std::to_string(limits.yaraRules) + " rules");
                // The name is copied into its list first and moved into starts afterwards, so
                // these two steps must keep their order.
                std::string pack = packName(name.text);
                (isPrivate ? outline.privateRules : outline.publicRules).push_back(pack);
                outline.starts.emplace_back(static_cast<std::int64_t>(previousEnd), std::move(pack));
            }
        }
        // Updated once per turn, after import, private and rule have read their extra tokens. For
        // "private rule x" the recorded start is therefore the end of the token before "private",
        // and 0 when nothing came before.
        previousEnd = lexer.offset();
    }
    if (depth > 0) lexer.refuse("unbalanced {");
    return outline;
}

Outline check(std::span<const std::uint8_t> bytes, std::string_view where, const PackLimits& limits) {
    return check(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), where, limits);
}

std::optional<std::string> rule(std::int64_t offset, std::string_view bytes, const PackLimits& limits) {
    try {
        const Outline outline = check(bytes, "", limits);
        // Starts are in ascending order, so the first match from the back is the nearest rule at
        // or before offset. With starts 11 and 72, offset 20 gives the first rule, 73 the second
        // and 3 none; an offset beyond the source gives the last rule.
        for (const auto& [start, name] : std::views::reverse(outline.starts))
            if (start <= offset) return name;
    } catch (const PackError&) {
    }
    return std::nullopt;
}

}  // namespace tarnu::YaraSource
