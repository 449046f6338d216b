/*
 * Turns JSON text into a `Json` tree by recursive descent and turns such a tree back into compact
 * text. `Reader` moves one cursor through the text: `readValue` picks a reader by the first byte,
 * and the array and object readers call it again for what they hold. Errors travel up as
 * `std::expected` values, and the first one ends the read, so a half-filled tree does not reach
 * the caller. The writer follows `kind`, while the accessors it uses look at which alternative the
 * payload holds, so the two must agree.
 */
#include "helpers/tarnu-plugin-host/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "helpers/runtime/request_lexer.h"

namespace tarnu::pluginhost {
namespace {

// Good for one call of `top`, since the cursor is not reset. It holds a view, so the text must
// live until the read ends, while the resulting tree owns its strings.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Accepts white space on both sides of the value; empty text fails inside `readValue`.
  std::expected<Json, std::string> top() {
    Json value;
    if (auto r = readValue(value, 0); !r) return std::unexpected(r.error());
    skipSpace();
    if (at_ != text_.size()) return std::unexpected("text after the value");
    return value;
  }

 private:
  void skipSpace() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++at_;
    }
  }

  // Does not check the byte after the word: in `truex` the `x` is left for the caller, and `top`
  // then reports text after the value.
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Expects `out` to be freshly constructed: the branches set just the fields that differ from the
  // defaults, and `false` relies on `boolean` already being false.
  std::expected<void, std::string> readValue(Json& out, int depth) {
    skipSpace();
    if (at_ >= text_.size()) return std::unexpected("end of text where a value is expected");
    char c = text_[at_];
    if (c == '"') {
      out.kind = Json::Kind::string;
      return readString(out.payload.emplace<std::string>());
    }
    if (c == '-' || (c >= '0' && c <= '9')) return readNumber(out);
    if (c == 't') {
      if (!literal("true")) return std::unexpected("bad literal");
      out.kind = Json::Kind::boolean;
      out.boolean = true;
      return {};
    }
    if (c == 'f') {
      if (!literal("false")) return std::unexpected("bad literal");
      out.kind = Json::Kind::boolean;
      return {};
    }
    if (c == 'n') {
      if (!literal("null")) return std::unexpected("bad literal");
      out.kind = Json::Kind::null;
      return {};
    }
    if (c == '[' || c == '{') {
      // The top value has depth 0, so eight containers inside one another pass at depths 0 to 7
      // and a ninth is refused. Scalars are not counted. The limit also bounds the recursion here
      // and when the tree is written.
      if (depth >= maxDepth) return std::unexpected("nested too deep");
      ++at_;
      return c == '[' ? readArray(out, depth) : readObject(out, depth);
    }
    return std::unexpected("unexpected byte");
  }

  std::expected<void, std::string> readArray(Json& out, int depth) {
    out.kind = Json::Kind::array;
    // The reference points into the variant inside `out`, so `out.payload` must not be assigned
    // again while elements are being added.
    auto& elements = out.payload.emplace<JsonArray>();
    skipSpace();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return {};
    }
    for (;;) {
      Json element;
      // After a comma a value is required, so `[1,]` fails here on the `]`.
      if (auto r = readValue(element, depth + 1); !r) return r;
      elements.push_back(std::move(element));
      skipSpace();
      if (at_ >= text_.size()) return std::unexpected("unterminated array");
      char c = text_[at_++];
      if (c == ']') {
        // Gives back the spare capacity left by growth, which would add up over many small arrays.
        elements.shrink_to_fit();
        return {};
      }
      if (c != ',') return std::unexpected("expected , or ]");
    }
  }

  std::expected<void, std::string> readObject(Json& out, int depth) {
    out.kind = Json::Kind::object;
    auto& members = out.payload.emplace<JsonObject>();
    // The keys seen in this object, so that many members stay linear.
    std::unordered_set<std::string> seen;
    skipSpace();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return {};
    }
    for (;;) {
      // Runs after a comma as well, so `{"a":1,}` fails for want of a key.
      skipSpace();
      if (at_ >= text_.size() || text_[at_] != '"') return std::unexpected("expected a key");
      std::string key;
      if (auto r = readString(key); !r) return r;
      if (!seen.insert(key).second) return std::unexpected("duplicate key");
      skipSpace();
      if (at_ >= text_.size() || text_[at_] != ':') return std::unexpected("expected :");
      ++at_;
      Json value;
      if (auto r = readValue(value, depth + 1); !r) return r;
      members.emplace_back(std::move(key), std::move(value));
      skipSpace();
      if (at_ >= text_.size()) return std::unexpected("unterminated object");
      char c = text_[at_++];
      if (c == '}') {
        members.shrink_to_fit();
        return {};
      }
      if (c != ',') return std::unexpected("expected , or }");
    }
  }

  std::expected<std::uint32_t, std::string> hex4() {
    // Ensures four bytes are there, so the loop can index without further checks.
    if (at_ + 4 > text_.size()) return std::unexpected("short escape");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
      else return std::unexpected("bad escape");
    }
    return v;
  }

  // Relies on `readString` for a code point that is no surrogate and at most 0x10FFFF. For
  // example, 0xE9 becomes C3 A9.
  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  // One UTF-8 sequence starting at at_ (its first byte is 0x80 or above).
  std::expected<void, std::string> copyUtf8(std::string& out) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    unsigned char c = b(at_);
    std::size_t n;
    std::uint32_t cp;
    // `n` is the whole length of the sequence, and the mask keeps the payload bits of the lead
    // byte. C0 and C1 are refused, so two-byte forms need no overlong check later.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return std::unexpected("invalid UTF-8");
    if (at_ + n > text_.size()) return std::unexpected("invalid UTF-8");
    for (std::size_t i = 1; i < n; ++i) {
      unsigned char d = b(at_ + i);
      if ((d & 0xC0) != 0x80) return std::unexpected("invalid UTF-8");
      cp = (cp << 6) | (d & 0x3F);
    }
    // Checks the decoded value instead of narrowing the second byte: E0 80 80 decodes to 0 and is
    // overlong, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000, past the last code
    // point.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return std::unexpected("invalid UTF-8");
    out.append(text_.substr(at_, n));
    at_ += n;
    return {};
  }

  // The caller must have seen the quote at the cursor, since it is skipped unchecked. Decoded
  // bytes are appended to `out`, which keeps a partial string on failure.
  std::expected<void, std::string> readString(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) return std::unexpected("unterminated string");
      unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return {};
      }
      if (c < 0x20) return std::unexpected("control byte in a string");
      if (c >= 0x80) {
        if (auto r = copyUtf8(out); !r) return r;
        continue;
      }
      if (c != '\\') {
        out += char(c);
        ++at_;
        continue;
      }
      ++at_;
      if (at_ >= text_.size()) return std::unexpected("unterminated escape");
      char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto high = hex4();
          if (!high) return std::unexpected(high.error());
          std::uint32_t cp = *high;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected("lone surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(at_, 2) != "\\u") return std::unexpected("lone surrogate");
            at_ += 2;
            auto low = hex4();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: return std::unexpected("bad escape");
      }
    }
  }

  // First walks the text by the JSON number grammar, then converts the span it found, so forms
  // that `strtod` alone would take, such as hex or `inf`, do not get through.
  std::expected<void, std::string> readNumber(Json& out) {
    std::size_t start = at_;
    bool negative = false;
    if (text_[at_] == '-') {
      negative = true;
      ++at_;
    }
    auto digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
    if (!digit()) return std::unexpected("bad number");
    if (text_[at_] == '0') {
      ++at_;
      // `0`, `0.5` and `0e1` pass; `01` stops here.
      if (digit()) return std::unexpected("leading zero");
    } else {
      while (digit()) ++at_;
    }
    std::size_t intEnd = at_;
    bool integer = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      integer = false;
      ++at_;
      if (!digit()) return std::unexpected("bad fraction");
      while (digit()) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      integer = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digit()) return std::unexpected("bad exponent");
      while (digit()) ++at_;
    }
    std::string_view whole = text_.substr(start, at_ - start);
    if (integer) {
      std::string_view digits = text_.substr(negative ? start + 1 : start, intEnd - (negative ? start + 1 : start));
      std::uint64_t magnitude = 0;
      // Digits beyond 2^64 - 1 make this fail with a range error, and the number is then read as
      // floating: 18446744073709551616 becomes a double.
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec == std::errc() && p == digits.data() + digits.size()) {
        if (!negative) {
          out.kind = Json::Kind::unsignedInt;
          out.unsignedValue = magnitude;
          return {};
        }
        // Zero is excluded so that `-0` goes on to the floating path and keeps its sign.
        // Magnitudes above 2^63 go there too.
        if (magnitude != 0 && magnitude <= (std::uint64_t(1) << 63)) {
          out.kind = Json::Kind::negativeInt;
          // 2^63 does not fit in a signed 64-bit integer, so it cannot be cast and then negated;
          // the minimum is given directly.
          out.negativeValue = magnitude == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                                   : -static_cast<std::int64_t>(magnitude);
          return {};
        }
      }
    }
    // A floating value: outside the exact integer range, "-0", or with a
    // fraction or an exponent.
    std::string copy(whole);
    char* end = nullptr;
    // `strtod` needs a terminated string, which a view into the text is not.
    double v = std::strtod(copy.c_str(), &end);
    // `1e999` overflows to infinity and is refused, while a number too small for a double passes
    // as zero or nearly so.
    if (!std::isfinite(v)) return std::unexpected("number out of range");
    out.kind = Json::Kind::floating;
    out.floating = v;
    return {};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::expected<Json, std::string> readJson(std::string_view text) { return Reader(text).top(); }

// Builds the full tree and drops it, so it costs as much as `readJson` and gives the same errors.
std::expected<void, std::string> checkStructure(std::string_view text) {
  auto r = readJson(text);
  if (!r) return std::unexpected(r.error());
  return {};
}

void writeString(std::string& out, std::string_view bytes) { helper::appendJsonString(out, bytes); }

// Appends to `out`, and calls itself for elements and members. It has no depth limit of its own,
// so a tree built in code can be written deeper than the reader would accept back.
void writeJson(std::string& out, const Json& value) {
  switch (value.kind) {
    case Json::Kind::null: out += "null"; break;
    case Json::Kind::boolean: out += value.boolean ? "true" : "false"; break;
    case Json::Kind::unsignedInt: out += std::to_string(value.unsignedValue); break;
    case Json::Kind::negativeInt: out += std::to_string(value.negativeValue); break;
    case Json::Kind::floating: {
      // JSON has no spelling for infinity or NaN. The reader does not produce them, but a tree
      // built in code may hold them.
      if (!std::isfinite(value.floating)) {
        out += "null";
        break;
      }
      char buf[64];
      // Without a precision this gives the shortest text that reads back as the same double, which
      // fits well inside 64 bytes.
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value.floating);
      std::string_view text(buf, static_cast<std::size_t>(p - buf));
      out += text;
      // Keeps the kind across a round trip: 5.0 comes out as `5`, which would be read back as an
      // integer, so it is written `5.0`. Text such as `1e+20` is already floating.
      if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
      break;
    }
    case Json::Kind::string: writeString(out, value.string()); break;
    case Json::Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : value.array()) {
        if (!first) out += ',';
        first = false;
        writeJson(out, e);
      }
      out += ']';
      break;
    }
    case Json::Kind::object: {
      out += '{';
      bool first = true;
      // Keys are not checked for duplicates here; a tree that repeats one yields text the reader
      // refuses.
      for (const auto& [k, v] : value.object()) {
        if (!first) out += ',';
        first = false;
        writeString(out, k);
        out += ':';
        writeJson(out, v);
      }
      out += '}';
      break;
    }
  }
}

namespace {

template <typename T>
const T& held(const Json& value) {
  // One shared empty object per type, so a reference can be returned even on a mismatch. Otherwise
  // the reference points into `value` and lasts no longer than that payload does.
  static const T empty;
  const T* p = std::get_if<T>(&value.payload);
  return p ? *p : empty;
}

}  // namespace

Json::Json() = default;
Json::Json(const Json&) = default;
// The source keeps its `kind` while its payload is moved out, so a moved-from value should be
// assigned anew before it is read.
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(const Json&) = default;
Json& Json::operator=(Json&&) noexcept = default;
Json::~Json() = default;

const std::string& Json::string() const { return held<std::string>(*this); }
const JsonArray& Json::array() const { return held<JsonArray>(*this); }
const JsonObject& Json::object() const { return held<JsonObject>(*this); }

std::string toText(const Json& value) {
  std::string out;
  writeJson(out, value);
  return out;
}

}  // namespace tarnu::pluginhost
