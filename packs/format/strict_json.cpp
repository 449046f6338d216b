#include "packs/format/strict_json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/base/unicode.h"
#include "packs/format/keyed_hash.h"

namespace tarnu::StrictJSON {
namespace {

struct Refusal {
    std::size_t offset;
    std::string reason;
};

[[noreturn]] void refuse(std::size_t offset, std::string reason) { throw Refusal{offset, std::move(reason)}; }

bool isWhitespace(unsigned char b) { return b == 0x20 || b == 0x09 || b == 0x0A || b == 0x0D; }
bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }

int hexDigit(unsigned char b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// Up to this many keys, an object checks a new key against its others in
// order rather than through the key table.
constexpr std::size_t kLinearKeys = 8;

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated sequence.
bool isWellFormed(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < length) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += length;
    }
    return true;
}

// The keys of the open objects that have more than kLinearKeys keys, for
// finding a repeated key in one object: an open addressing table of (NFC
// hash, object serial, key ref). Entries of closed objects are dropped
// whenever the table is rebuilt, so it holds about as many entries as the
// open objects have keys. Smaller objects compare their few keys in order.
class KeyTable {
public:
    // A key stands either among the scratch members (an ASCII key is its own
    // NFC form) or, flagged, in the table's own list of NFC forms.
    static constexpr std::uint32_t kOwned = 0x80000000u;

    struct Entry {
        std::uint64_t hash = 0;
        std::uint32_t serial = 0;  // 0: free
        std::uint32_t ref = 0;
    };

    // True when the object `serial` already holds a key whose NFC form is
    // `nfcKey`; otherwise records it. `lookup` gives the NFC form of a ref.
    template <typename Lookup, typename IsOpen>
    bool insert(std::uint32_t serial, std::string_view nfcKey, std::uint32_t ref, const Lookup& lookup,
                const IsOpen& isOpen) {
        if ((used_ + 1) * 4 > entries_.size() * 3) rebuild(isOpen);
        // The object's serial takes part, so one key repeated in many open
        // objects still spreads over the table.
        const std::uint64_t hash = PackHash::of(nfcKey) ^ (serial * 0x9E3779B97F4A7C15ULL);
        std::size_t slot = hash & mask_;
        while (entries_[slot].serial != 0) {
            const Entry& e = entries_[slot];
            if (e.serial == serial && e.hash == hash && lookup(e.ref) == nfcKey) return true;
            slot = (slot + 1) & mask_;
        }
        entries_[slot] = Entry{hash, serial, ref};
        ++used_;
        return false;
    }

    std::uint32_t own(std::string nfcKey) {
        owned_.push_back(std::move(nfcKey));
        return static_cast<std::uint32_t>(owned_.size() - 1) | kOwned;
    }
    std::string_view owned(std::uint32_t ref) const { return owned_[ref & ~kOwned]; }

private:
    template <typename IsOpen>
    void rebuild(const IsOpen& isOpen) {
        std::size_t live = 0;
        for (const Entry& e : entries_)
            if (e.serial != 0 && isOpen(e.serial)) ++live;
        // At most half full after a rebuild and at most three quarters before
        // the next, so at least a quarter of the table is inserted between two
        // rebuilds.
        const std::size_t slots = std::max<std::size_t>(16, std::bit_ceil((live + 1) * 2));
        std::vector<Entry> old(slots);
        old.swap(entries_);
        mask_ = slots - 1;
        used_ = live;
        for (const Entry& e : old) {
            if (e.serial == 0 || !isOpen(e.serial)) continue;
            std::size_t slot = e.hash & mask_;
            while (entries_[slot].serial != 0) slot = (slot + 1) & mask_;
            entries_[slot] = e;
        }
    }

    std::vector<Entry> entries_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
    std::vector<std::string> owned_;
};

}  // namespace

class Reader {
public:
    Reader(std::string_view input, std::int64_t maxDepth) : in_(input), maxDepth_(maxDepth) {}

    JSONValue run() {
        skipWhitespace();
        JSONValue value;
        for (;;) {
            if (!readValue(value)) continue;  // a container opened: read its first entry
            if (deliver(value)) break;        // the top-level value is complete
        }
        skipWhitespace();
        if (p_ < in_.size()) refuse(p_, "data after the top-level value");
        return value;
    }

private:
    // An open container: its first scratch entry, and whether it is an
    // object (the serial of an open object is in openSerials_).
    struct Frame {
        std::uint64_t bits;
        Frame(bool object, std::size_t start) : bits((static_cast<std::uint64_t>(start) << 1) | (object ? 1 : 0)) {}
        bool object() const { return (bits & 1) != 0; }
        std::size_t start() const { return static_cast<std::size_t>(bits >> 1); }
    };

    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(in_[i]); }

    void skipWhitespace() {
        while (p_ < in_.size() && isWhitespace(at(p_))) ++p_;
    }

    // Reads the value at p_ into `out` and answers true; or opens a container
    // that has entries, readies its first one, and answers false.
    bool readValue(JSONValue& out) {
        if (p_ >= in_.size()) refuse(p_, "unexpected end");
        const unsigned char c = at(p_);
        if (c == '"') {
            out = JSONValue::string(readString());
            return true;
        }
        if (c == '-' || isDigit(c)) {
            out = readNumber();
            return true;
        }
        if (c == '[' || c == '{') {
            if (static_cast<std::int64_t>(frames_.size()) >= maxDepth_)
                refuse(p_, "nested deeper than " + std::to_string(maxDepth_));
            ++p_;
            skipWhitespace();
            if (c == '[') {
                if (p_ < in_.size() && at(p_) == ']') {
                    ++p_;
                    out = JSONValue::takeElements(nullptr, 0);
                    return true;
                }
                frames_.push_back(Frame(false, elements_.size()));
                return false;
            }
            if (p_ >= in_.size()) refuse(p_, "expected a key");
            if (at(p_) == '}') {
                ++p_;
                out = JSONValue::takeMembers(nullptr, 0);
                return true;
            }
            frames_.push_back(Frame(true, members_.size()));
            openSerials_.push_back(++serials_);
            readKey();
            return false;
        }
        if (c == 't') return literal("true", JSONValue::boolean(true), out);
        if (c == 'f') return literal("false", JSONValue::boolean(false), out);
        if (c == 'n') return literal("null", JSONValue::null(), out);
        refuse(p_, "unexpected character");
    }

    bool literal(std::string_view word, JSONValue value, JSONValue& out) {
        if (in_.substr(p_, word.size()) != word) refuse(p_, "expected " + std::string(word));
        p_ += word.size();
        out = std::move(value);
        return true;
    }

    // Hands a complete value to the open container, closing every container
    // that ends after it. True when the value was the top-level one (left in
    // `value`); false when the next entry is ready to be read.
    bool deliver(JSONValue& value) {
        for (;;) {
            if (frames_.empty()) return true;
            const Frame frame = frames_.back();
            if (frame.object())
                members_.back().value_ = std::move(value);
            else
                elements_.push_back(std::move(value));
            skipWhitespace();
            if (p_ >= in_.size()) refuse(p_, "unexpected end");
            const unsigned char c = at(p_);
            if (c == ',') {
                ++p_;
                skipWhitespace();
                if (frame.object()) {
                    if (p_ >= in_.size()) refuse(p_, "expected a key");
                    readKey();
                }
                return false;
            }
            if (!frame.object() && c == ']') {
                ++p_;
                value = JSONValue::takeElements(elements_.data() + frame.start(), elements_.size() - frame.start());
                elements_.resize(frame.start());
                frames_.pop_back();
                continue;
            }
            if (frame.object() && c == '}') {
                ++p_;
                value = JSONValue::takeMembers(members_.data() + frame.start(), members_.size() - frame.start());
                members_.resize(frame.start());
                keyRefs_.resize(frame.start());
                frames_.pop_back();
                openSerials_.pop_back();
                continue;
            }
            refuse(p_, frame.object() ? "expected ',' or '}'" : "expected ',' or ']'");
        }
    }

    // At the start of a key of the innermost (object) frame: reads the key,
    // refuses a repeat, and moves past the colon and whitespace.
    void readKey() {
        if (p_ >= in_.size() || at(p_) != '"') refuse(p_, "expected a key");
        const std::string_view key = readString();
        const std::uint32_t serial = openSerials_.back();
        const std::size_t position = members_.size();
        JSONValue::Member member;
        member.key_ = JSONValue::string(key);
        members_.push_back(std::move(member));

        std::uint32_t ref = static_cast<std::uint32_t>(position);
        std::string_view nfcKey = key;
        if (!isAscii(key)) {
            ref = keys_.own(unicode::nfc(key));
            nfcKey = keys_.owned(ref);
        }
        keyRefs_.push_back(ref);
        auto lookup = [this](std::uint32_t r) -> std::string_view {
            if (r & KeyTable::kOwned) return keys_.owned(r);
            return members_[r].key();
        };
        auto isOpen = [this](std::uint32_t s) {
            return std::binary_search(openSerials_.begin(), openSerials_.end(), s);
        };
        const std::size_t start = frames_.back().start();
        const std::size_t others = position - start;
        bool repeated = false;
        if (others < kLinearKeys) {
            for (std::size_t i = start; i < position && !repeated; ++i) repeated = lookup(keyRefs_[i]) == nfcKey;
        } else {
            // The object outgrew the linear check: its keys so far (all
            // distinct) go into the table first.
            if (others == kLinearKeys)
                for (std::size_t i = start; i < position; ++i)
                    keys_.insert(serial, lookup(keyRefs_[i]), keyRefs_[i], lookup, isOpen);
            repeated = keys_.insert(serial, nfcKey, ref, lookup, isOpen);
        }
        if (repeated) refuse(p_, "duplicate key \"" + std::string(key) + "\"");

        skipWhitespace();
        if (p_ >= in_.size() || at(p_) != ':') refuse(p_, "expected ':'");
        ++p_;
        skipWhitespace();
    }

    // At an opening quote: the decoded text, a view into the input when it
    // held no escape, else into the scratch text. Valid until the next call.
    std::string_view readString() {
        ++p_;
        bool escaped = false;
        text_.clear();
        std::size_t runStart = p_;
        for (;;) {
            while (p_ < in_.size()) {
                const unsigned char b = at(p_);
                if (b < 0x20) refuse(p_, "control character in a string");
                if (b == '"' || b == '\\') break;
                ++p_;
            }
            if (p_ >= in_.size()) refuse(p_, "unterminated string");
            const std::string_view run = in_.substr(runStart, p_ - runStart);
            if (!isWellFormed(reinterpret_cast<const unsigned char*>(run.data()), run.size()))
                refuse(p_, "invalid UTF-8");
            if (at(p_) == '"') {
                ++p_;
                if (!escaped) return run;
                text_.append(run);
                return text_;
            }
            escaped = true;
            text_.append(run);
            readEscape();
            runStart = p_;
        }
    }

    // At a backslash: appends the escaped character and moves past it.
    void readEscape() {
        if (p_ + 1 >= in_.size()) refuse(in_.size(), "unterminated escape");
        const unsigned char e = at(p_ + 1);
        p_ += 2;
        switch (e) {
            case '"': text_.push_back('"'); return;
            case '/': text_.push_back('/'); return;
            case '\\': text_.push_back('\\'); return;
            case 'b': text_.push_back('\b'); return;
            case 'f': text_.push_back('\f'); return;
            case 'n': text_.push_back('\n'); return;
            case 'r': text_.push_back('\r'); return;
            case 't': text_.push_back('\t'); return;
            case 'u': break;
            default: refuse(p_, "unknown escape");
        }
        const std::uint32_t v = readHex4();
        if (v >= 0xDC00 && v <= 0xDFFF) refuse(p_, "lone surrogate");
        char32_t scalar = v;
        if (v >= 0xD800 && v <= 0xDBFF) {
            if (p_ + 2 > in_.size() || at(p_) != '\\' || at(p_ + 1) != 'u') refuse(p_, "lone surrogate");
            p_ += 2;
            const std::uint32_t w = readHex4();
            if (w < 0xDC00 || w > 0xDFFF) refuse(p_, "lone surrogate");
            scalar = 0x10000 + (v - 0xD800) * 0x400 + (w - 0xDC00);
        }
        unicode::appendUtf8(text_, scalar);
    }

    std::uint32_t readHex4() {
        if (in_.size() - p_ < 4) refuse(p_, "bad \\u escape");
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int d = hexDigit(at(p_ + k));
            if (d < 0) refuse(p_, "bad \\u escape");
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        p_ += 4;
        return v;
    }

    JSONValue readNumber() {
        const std::size_t start = p_;
        if (at(p_) == '-') ++p_;
        if (p_ >= in_.size() || !isDigit(at(p_))) refuse(p_, "expected a digit");
        if (at(p_) == '0') {
            ++p_;
            if (p_ < in_.size() && isDigit(at(p_))) refuse(p_, "leading zero");
        } else {
            while (p_ < in_.size() && isDigit(at(p_))) ++p_;
        }
        bool integral = true;
        if (p_ < in_.size() && at(p_) == '.') {
            integral = false;
            ++p_;
            if (p_ >= in_.size() || !isDigit(at(p_))) refuse(p_, "expected a digit after '.'");
            while (p_ < in_.size() && isDigit(at(p_))) ++p_;
        }
        if (p_ < in_.size() && (at(p_) == 'e' || at(p_) == 'E')) {
            integral = false;
            ++p_;
            if (p_ < in_.size() && (at(p_) == '+' || at(p_) == '-')) ++p_;
            if (p_ >= in_.size() || !isDigit(at(p_))) refuse(p_, "expected an exponent");
            while (p_ < in_.size() && isDigit(at(p_))) ++p_;
        }
        const std::string_view text = in_.substr(start, p_ - start);
        const char* first = text.data();
        const char* last = first + text.size();
        if (integral && text != "-0") {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            if (error == std::errc{} && end == last) return JSONValue::integer(value);
        }
        if (text.size() > 32) refuse(p_, "number out of range");
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc{} || end != last || !std::isfinite(value)) refuse(p_, "number out of range");
        return JSONValue::number(value);
    }

    std::string_view in_;
    std::int64_t maxDepth_;
    std::size_t p_ = 0;
    std::vector<Frame> frames_;
    std::vector<JSONValue> elements_;
    std::vector<JSONValue::Member> members_;
    // For each scratch member, where its key's NFC form stands (KeyTable).
    std::vector<std::uint32_t> keyRefs_;
    std::string text_;
    KeyTable keys_;
    std::uint32_t serials_ = 0;
    // The serials of the open objects, rising along the stack.
    std::vector<std::uint32_t> openSerials_;
};

std::string Failure::description() const {
    return "JSON at byte " + std::to_string(offset) + ": " + reason;
}

std::expected<JSONValue, Failure> parse(std::string_view bytes, std::int64_t maxDepth) {
    try {
        return Reader(bytes, maxDepth).run();
    } catch (Refusal& refusal) {
        return std::unexpected(Failure{static_cast<std::int64_t>(refusal.offset), std::move(refusal.reason)});
    }
}

std::expected<JSONValue, Failure> parse(std::span<const std::uint8_t> bytes, std::int64_t maxDepth) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), maxDepth);
}

}  // namespace tarnu::StrictJSON
