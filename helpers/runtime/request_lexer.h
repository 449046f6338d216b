/*
 * Reads request text with one forward cursor, `pos_`, over a view of the caller's bytes, and
 * writes JSON strings with a separate free function. A deriving reader calls the protected steps
 * in the order its request shape asks for; the list readers call the single-item readers, and
 * `string` hands escapes and non-ASCII bytes to helpers that append to the same output. `take` and
 * `null` leave the cursor alone when they do not match, so a caller can try another form. The
 * cursor stays at or below the text size, which `substr` needs in order not to throw its own
 * exception.
 */
#pragma once
// The lexical pieces of the native helpers' strict request readers: white
// space, single characters, `null`, strings (escapes decoded, raw UTF-8
// checked: no overlong form, no surrogate, nothing above U+10FFFF), lists of
// strings and of byte-sized symbols. A reader of one helper's request shapes
// derives from it; the first fault throws `BadRequest`. And the JSON string
// writer of their replies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::helper {

struct BadRequest {};

class RequestLexer {
protected:
    using Bad = BadRequest;
    explicit RequestLexer(std::string_view t) : t_(t) {}

    bool atEnd() const { return pos_ >= t_.size(); }
    bool take(char c) {
        if (!atEnd() && t_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) throw Bad{};
    }
    void ws() {
        while (!atEnd() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
    }
    // Looks at four bytes and not at what follows: after `nullx` the cursor rests on `x`, which
    // the caller's next step has to refuse.
    bool null() {
        if (t_.substr(pos_, 4) == "null") {
            pos_ += 4;
            return true;
        }
        return false;
    }

    // A comma leads back to `string`, which demands a quote, so `["a",]` throws, while `[]` gives
    // an empty list.
    std::vector<std::string> strings() {
        std::vector<std::string> out;
        expect('[');
        ws();
        if (take(']')) return out;
        for (;;) {
            ws();
            out.push_back(string());
            ws();
            if (take(',')) continue;
            expect(']');
            return out;
        }
    }

    // Same shape as `strings`; here `symbol` refuses the `]` after a trailing comma.
    std::vector<std::uint8_t> symbols() {
        std::vector<std::uint8_t> out;
        expect('[');
        ws();
        if (take(']')) return out;
        for (;;) {
            ws();
            out.push_back(symbol());
            ws();
            if (take(',')) continue;
            expect(']');
            return out;
        }
    }

    // Reads a plain decimal integer from 0 to 255; a sign already fails the first-digit test.
    std::uint8_t symbol() {
        if (atEnd() || t_[pos_] < '0' || t_[pos_] > '9') throw Bad{};
        unsigned v = 0;
        const std::size_t begin = pos_;
        while (!atEnd() && t_[pos_] >= '0' && t_[pos_] <= '9') {
            v = v * 10 + static_cast<unsigned>(t_[pos_] - '0');
            // Checked after each digit, so `v` cannot pass 255 * 10 + 9 = 2559 and does not wrap,
            // however long the run of digits is.
            if (v > 255) throw Bad{};
            ++pos_;
        }
        // `0` passes and `007` throws: three digits were read and the first is zero.
        if (pos_ - begin > 1 && t_[begin] == '0') throw Bad{};
        // Without this, `1.5` would yield 1 and leave `.5` to the caller.
        if (!atEnd() && (t_[pos_] == '.' || t_[pos_] == 'e' || t_[pos_] == 'E')) throw Bad{};
        return static_cast<std::uint8_t>(v);
    }

    unsigned hex4() {
        if (pos_ + 4 > t_.size()) throw Bad{};
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = t_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else throw Bad{};
        }
        return v;
    }

    // Does no checking: `string` passes neither surrogates nor anything above 0x10FFFF. For
    // example, 0x20AC takes the three-byte branch and becomes E2 82 AC.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // One raw UTF-8 sequence, checked (no overlong form, no surrogate, no
    // code point above U+10FFFF).
    void rawSequence(std::string& out) {
        const auto b0 = static_cast<unsigned char>(t_[pos_]);
        std::size_t n = 0;
        // The range allowed for the second byte. E0 and F0 raise its low end against overlong
        // forms, ED lowers its high end against surrogates (ED A0 80 would be U+D800), and F4
        // lowers it to stop at U+10FFFF.
        unsigned lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        if (b0 >= 0xC2 && b0 <= 0xDF) n = 1;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            n = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            n = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            throw Bad{};
        }
        // `pos_ + n` is the index of the last byte needed, so equality already means the sequence
        // is cut short.
        if (pos_ + n >= t_.size()) throw Bad{};
        for (std::size_t k = 1; k <= n; ++k) {
            const auto b = static_cast<unsigned char>(t_[pos_ + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) throw Bad{};
        }
        out.append(t_.substr(pos_, n + 1));
        pos_ += n + 1;
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (atEnd()) throw Bad{};
            const auto c = static_cast<unsigned char>(t_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) throw Bad{};
            if (c >= 0x80) {
                rawSequence(out);
                continue;
            }
            ++pos_;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (atEnd()) throw Bad{};
            const char e = t_[pos_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    unsigned cp = hex4();
                    // A low surrogate is valid only as the second half of a pair, which is read
                    // below.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) throw Bad{};
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (t_.substr(pos_, 2) != "\\u") throw Bad{};
                        pos_ += 2;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) throw Bad{};
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    utf8(out, cp);
                    break;
                }
                default: throw Bad{};
            }
        }
    }

    // A view, not a copy: the text must outlive the reader.
    std::string_view t_;
    std::size_t pos_ = 0;
};

// Appends to `out` without clearing it. Bytes from 0x20 up, other than the quote and backslash, go
// through unchanged and unchecked, so the result is valid UTF-8 only if `bytes` is.
inline void appendJsonString(std::string& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : bytes) {
        // Unsigned, so that bytes from 0x80 up are not taken for negative values below 0x20 and
        // used to index `hex`.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

}  // namespace tarnu::helper
