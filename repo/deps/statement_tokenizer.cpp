/*
 * Cuts manifest or lockfile text into statements of tokens that remember where they start.
 * Cursor::open refuses unsuitable text and turns the rest into UTF-16, so that columns can be
 * counted in UTF-16 units. Each nextStatement call goes on from where the last one stopped and
 * hands quoted text to readString; both move index_, line_ and column_ together. Malformed strings
 * and brackets do not stop the reading but show up as tokens marked invalid. A statement with too
 * many tokens sets `limited` on the shared budget, which ends every cursor holding that budget.
 */
#include "repo/deps/statement_tokenizer.h"

#include "core/base/unicode.h"

namespace tarnu::DependencySourceLocations {

// The refusal sticks: with 1 unit left the first call answers true and leaves 0, the second sets
// `limited`, and from then on raising `remaining` alone changes nothing.
bool Budget::spend() {
    if (limited || remaining <= 0) {
        limited = true;
        return false;
    }
    --remaining;
    return true;
}

std::optional<Cursor> Cursor::open(std::string_view text, std::shared_ptr<Budget> budget) {
    // Counts UTF-8 bytes, not characters, and comes before the scan and the conversion so that
    // both work on bounded input. A text of exactly 1048576 bytes still passes.
    if (text.size() > textLimit) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return std::nullopt;
        // Vertical tab, form feed, next line, line and paragraph separators.
        if (c == '\v' || c == '\f') return std::nullopt;
        // The text is still UTF-8 here, so U+0085 is looked for as the bytes C2 85, and U+2028 and
        // U+2029 below as E2 80 A8 and E2 80 A9.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return std::nullopt;
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return std::nullopt;
    }
    return Cursor(unicode::utf16(text), std::move(budget));
}

void Cursor::advance() {
    // There is no bounds check, so callers must first make sure that index_ is below the size. CR
    // LF is one step and one new line, while a surrogate pair takes two calls and two columns.
    const char16_t u = units_[static_cast<std::size_t>(index_)];
    ++index_;
    if (u == u'\n') {
        ++line_;
        column_ = 1;
    } else if (u == u'\r') {
        if (index_ < static_cast<std::int64_t>(units_.size()) && units_[static_cast<std::size_t>(index_)] == u'\n')
            ++index_;
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
}

namespace {
bool isHex(char16_t u) { return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'); }
// Call it only for a unit that isHex accepted: whatever is not in the first two ranges is computed
// as if it were A to F.
int hexValue(char16_t u) {
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return u - u'A' + 10;
}
}  // namespace

Token Cursor::readString(char16_t quote) {
    Token token{.value = {}, .line = line_, .column = column_, .quoted = true, .symbol = std::nullopt, .invalid = false};
    const auto size = static_cast<std::int64_t>(units_.size());
    auto at = [&](std::int64_t i) { return units_[static_cast<std::size_t>(i)]; };
    // Two quotes with something else behind them are an empty string and take the ordinary path
    // below. Three open a multi-line string, which is skipped up to its closing quotes or the end
    // of the text and answered as invalid with an empty value, at the position of its first quote.
    if (index_ + 2 < size && at(index_ + 1) == quote && at(index_ + 2) == quote) {
        advance();
        advance();
        advance();
        bool closed = false;
        while (index_ < size) {
            if (index_ + 2 < size && at(index_) == quote && at(index_ + 1) == quote && at(index_ + 2) == quote) {
                advance();
                advance();
                advance();
                closed = true;
                break;
            }
            // Stepping over the unit after a backslash keeps an escaped quote from counting
            // towards the closing three. Between single quotes a backslash is plain text.
            if (quote == u'"' && at(index_) == u'\\') {
                advance();
                if (index_ < size) advance();
                continue;
            }
            advance();
        }
        (void)closed;
        token.invalid = true;
        return token;
    }
    advance();
    std::u16string buffer;
    bool error = false;
    for (;;) {
        // The line break stays unread, so nextStatement still sees it and can end the statement
        // there.
        if (index_ >= size || at(index_) == u'\n' || at(index_) == u'\r') {
            token.invalid = true;
            return token;
        }
        const char16_t u = at(index_);
        advance();
        if (u == quote) {
            token.value = unicode::fromUtf16(buffer);
            // A bad escape or control character only sets `error`; reading on to the closing quote
            // keeps the rest of the string from being taken for bare tokens.
            token.invalid = error;
            return token;
        }
        if (u < 0x20 && u != u'\t') {
            error = true;
            buffer.push_back(u);
            continue;
        }
        if (quote == u'"' && u == u'\\') {
            if (index_ >= size || at(index_) == u'\n' || at(index_) == u'\r') {
                token.invalid = true;
                return token;
            }
            const char16_t e = at(index_);
            advance();
            switch (e) {
                case u'"': buffer.push_back(u'"'); break;
                case u'\\': buffer.push_back(u'\\'); break;
                case u'b': buffer.push_back(0x08); break;
                case u'f': buffer.push_back(0x0C); break;
                case u'n': buffer.push_back(0x0A); break;
                case u'r': buffer.push_back(0x0D); break;
                case u't': buffer.push_back(0x09); break;
                case u'u':
                case u'U': {
                    const int digits = e == u'u' ? 4 : 8;
                    std::uint32_t value = 0;
                    bool complete = true;
                    for (int i = 0; i < digits; ++i) {
                        if (index_ >= size || !isHex(at(index_))) {
                            complete = false;
                            break;
                        }
                        value = value * 16 + static_cast<std::uint32_t>(hexValue(at(index_)));
                        ++index_;
                        ++column_;
                    }
                    // Eight hex digits just fill 32 bits, so the value cannot wrap before this
                    // check. Lone surrogates are refused because they are not characters.
                    if (!complete || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
                        error = true;
                    } else if (value >= 0x10000) {
                        // Splits the value into a surrogate pair: 0x1F600 gives v = 0xF600, whose
                        // upper bits 0x3D make 0xD83D and whose lower ten bits 0x200 make 0xDE00.
                        const std::uint32_t v = value - 0x10000;
                        buffer.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
                        buffer.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
                    } else {
                        buffer.push_back(static_cast<char16_t>(value));
                    }
                    break;
                }
                default: error = true; break;
            }
            continue;
        }
        buffer.push_back(u);
    }
}

std::optional<std::vector<Token>> Cursor::nextStatement() {
    const auto size = static_cast<std::int64_t>(units_.size());
    // Both reasons for stopping give the same answer; a caller tells them apart by looking at
    // `limited` on the budget, which must not be null.
    if (budget_->limited || index_ >= size) return std::nullopt;
    std::vector<Token> tokens;
    std::vector<char16_t> stack;
    int inlineDepth = 0;
    bool balanced = true;
    auto punctuation = [&](char16_t c) {
        tokens.push_back(Token{.value = {}, .line = line_, .column = column_, .quoted = false, .symbol = c,
                               .invalid = false});
        advance();
    };
    while (index_ < size) {
        const char16_t u = units_[static_cast<std::size_t>(index_)];
        if (u == u' ' || u == u'\t') {
            ++index_;
            ++column_;
            continue;
        }
        if (u == u'\n' || u == u'\r') {
            advance();
            // A line break within an open { spoils the statement even if the } follows later;
            // within [ alone it is allowed and the statement simply goes on.
            if (inlineDepth >= 1) balanced = false;
            if (stack.empty()) break;
            continue;
        }
        if (u == u'#') {
            while (index_ < size && units_[static_cast<std::size_t>(index_)] != u'\n' &&
                   units_[static_cast<std::size_t>(index_)] != u'\r') {
                ++index_;
                ++column_;
            }
            continue;
        }
        // Checked only when another token is about to start, so a statement of exactly 32768
        // tokens is still returned. One more drops the whole statement.
        if (tokens.size() >= statementTokenLimit) {
            budget_->limited = true;
            return std::nullopt;
        }
        switch (u) {
            case u'"':
            case u'\'':
                tokens.push_back(readString(u));
                break;
            case u'=':
            case u'.':
            case u',':
                punctuation(u);
                break;
            case u'[':
            case u'{':
                stack.push_back(u);
                if (u == u'{') ++inlineDepth;
                punctuation(u);
                break;
            case u']':
            case u'}': {
                if (stack.empty()) {
                    balanced = false;
                } else {
                    const char16_t opener = stack.back();
                    // The opener is popped even when it does not match, as in `[}`, so the stack
                    // can empty and the next line break can end the damaged statement.
                    stack.pop_back();
                    if (opener != (u == u']' ? u'[' : u'{')) balanced = false;
                }
                if (u == u'}' && inlineDepth > 0) --inlineDepth;
                punctuation(u);
                break;
            }
            default: {
                Token token{.value = {}, .line = line_, .column = column_, .quoted = false, .symbol = std::nullopt,
                            .invalid = false};
                const std::int64_t start = index_;
                // The units that stop this loop all have their own branch above, so at least one
                // unit is consumed here. Since a dot is among them, `1.5` comes out as three
                // tokens.
                while (index_ < size) {
                    const char16_t w = units_[static_cast<std::size_t>(index_)];
                    if (w == u'\t' || w == u'\n' || w == u'\r' || w == u' ' || w == u'"' || w == u'#' ||
                        w == u'\'' || w == u',' || w == u'.' || w == u'=' || w == u'[' || w == u']' ||
                        w == u'{' || w == u'}')
                        break;
                    ++index_;
                    ++column_;
                }
                token.value = unicode::fromUtf16(std::u16string_view(units_).substr(
                    static_cast<std::size_t>(start), static_cast<std::size_t>(index_ - start)));
                tokens.push_back(std::move(token));
                break;
            }
        }
    }
    // Otherwise a last invalid token is added, which also counts against the limit: `a = [1` at
    // the end of the text gives a, =, [, 1 and the marker.
    if (balanced && stack.empty()) return tokens;
    if (tokens.size() >= statementTokenLimit) {
        budget_->limited = true;
        return std::nullopt;
    }
    tokens.push_back(Token{.value = {}, .line = line_, .column = column_, .quoted = false, .symbol = std::nullopt,
                           .invalid = true});
    return tokens;
}

}  // namespace tarnu::DependencySourceLocations
