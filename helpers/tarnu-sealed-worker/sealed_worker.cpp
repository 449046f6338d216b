/*
 * Decides whether a request is the literal seal command, whether a compiled WebAssembly module has
 * the permitted interface, and what verdict that module gives over a block of data. Requests go
 * through a small strict JSON reader that accepts two shapes and nothing after them. A module must
 * pass admitModule before runSealed gets it, because runSealed takes an empty optional to mean a
 * refused module. The run itself is two calls: alloc names an offset, the data is copied there,
 * and seal judges it. Failures inside the run collapse into verdict 1.
 */
#include "helpers/tarnu-sealed-worker/sealed_worker.h"

#include <string>

namespace tarnu::SealedWorker {

using namespace tarnu::wasm;

namespace {

// 512 pages of 64 KiB are 33,554,432 bytes, the same figure as memoryBytes in runSealed; change
// the two together.
constexpr std::uint32_t kMaxPages = 512;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A forward-only reader over borrowed text. Methods keep pos at or below text.size(), which the
// subtraction in hex4 relies on. A failed read may leave pos part-way through a token, so callers
// give up instead of retrying.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  void skipSpace() {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
  }
  bool eat(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  std::optional<std::uint32_t> hex4() {
    if (text.size() - pos < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text[pos++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }
  // A JSON string with its escapes decoded (as UTF-8).
  std::optional<std::string> string() {
    // A value that is not a string, such as the 1 in {"op":1}, fails here.
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (pos < text.size()) {
      char c = text[pos++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos >= text.size()) return std::nullopt;
      char e = text[pos++];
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
          auto u = hex4();
          if (!u) return std::nullopt;
          std::uint32_t cp = *u;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!eat('\\') || !eat('u')) return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
          }
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ran out before the closing quote.
    return std::nullopt;
  }
};

}  // namespace

bool decodeSeal(std::string_view text) {
  Cursor c{text};
  c.skipSpace();
  std::optional<std::string> op;
  if (c.eat('{')) {
    c.skipSpace();
    auto key = c.string();
    if (!key || *key != "op") return false;
    c.skipSpace();
    if (!c.eat(':')) return false;
    c.skipSpace();
    op = c.string();
    if (!op) return false;
    c.skipSpace();
    // A second member, whatever it is, refuses the request.
    if (!c.eat('}')) return false;
  } else if (c.eat('[')) {
    c.skipSpace();
    op = c.string();
    if (!op) return false;
    c.skipSpace();
    if (!c.eat(']')) return false;
  } else {
    return false;
  }
  c.skipSpace();
  // Only white space may follow the closing bracket.
  return c.pos == text.size() && *op == "seal";
}

bool signatureIs(const FuncType& type, std::span<const ValType> params) {
  return type.params.size() == params.size() && std::equal(params.begin(), params.end(), type.params.begin()) &&
         type.results.size() == 1 && type.results[0] == ValType::i32;
}

// Works as an allow list: an export that is neither a global nor one of the three expected items
// refuses the module. Export names are unique in WebAssembly, so each flag is set by one export.
bool admitModule(const Module& module) {
  if (!module.imports().empty()) return false;
  if (module.exports().empty()) return false;
  static constexpr ValType allocParams[] = {ValType::i32};
  static constexpr ValType sealParams[] = {ValType::i32, ValType::i32};
  bool memory = false, alloc = false, seal = false;
  for (const ExportInfo& e : module.exports()) {
    // Exported globals are tolerated under whatever name they have.
    if (e.kind == ExternKind::global) continue;
    if (e.name == "seal" && e.kind == ExternKind::function && signatureIs(module.functionType(e.index), sealParams)) {
      seal = true;
    } else if (e.name == "alloc" && e.kind == ExternKind::function &&
               signatureIs(module.functionType(e.index), allocParams)) {
      // The memory must declare a maximum; without one the module falls through to the refusal.
      alloc = true;
    } else if (e.name == "memory" && e.kind == ExternKind::memory && module.memoryType(e.index).limits.max &&
               *module.memoryType(e.index).limits.max <= kMaxPages) {
      memory = true;
    } else {
      return false;
    }
  }
  return memory && alloc && seal;
}

std::uint8_t runSealed(Engine* engine, const std::optional<Module>& module, std::span<const std::uint8_t> data) {
  if (!engine || !module) return 1;
  Store store(*engine, StoreLimits{.memoryBytes = 33'554'432, .tableElements = 4096, .instances = 1, .tables = 1, .memories = 1});
  store.setEpochDeadline(1ull << 40);
  if (!store.setFuel(1'000'000'000)) return 1;
  auto instance = Linker().instantiate(store, *module);
  if (!instance) return 1;
  auto memory = instance->memory("memory");
  auto alloc = instance->function("alloc");
  auto seal = instance->function("seal");
  static constexpr ValType allocParams[] = {ValType::i32};
  static constexpr ValType sealParams[] = {ValType::i32, ValType::i32};
  // Repeats the interface check on the live instance. The result reads below take element 0 and
  // depend on the single i32 result confirmed here.
  if (!memory || !alloc || !seal || !signatureIs(alloc->type(), allocParams) || !signatureIs(seal->type(), sealParams)) {
    return 1;
  }
  // Lengths are passed as i32, so anything above 2,147,483,647 would turn negative in the cast.
  if (data.size() >= 2'147'483'648u) return 1;
  const auto n = static_cast<std::int32_t>(data.size());
  auto offset = alloc->call(std::vector<Value>{Value::i32(n)});
  if (!offset) return 1;
  std::int32_t p = (*offset)[0].asI32();
  // A negative offset, such as -1, counts as a failed allocation.
  if (p < 0) return 1;
  // The module picks the offset, so the write may not fit: two bytes at 65535 overrun a one-page
  // memory, while at 65534 they just fit. seal is not called after a failed write.
  if (!memory->write(static_cast<std::uint64_t>(p), data)) return 1;
  auto verdict = seal->call(std::vector<Value>{Value::i32(p), Value::i32(n)});
  if (!verdict) return 1;
  // The unsigned cast lets one comparison cover both ends: -1 becomes 4,294,967,295 and gives 1,
  // as 16 does, while 15 passes unchanged.
  std::uint32_t r = static_cast<std::uint32_t>((*verdict)[0].asI32());
  return r < 16 ? static_cast<std::uint8_t>(r) : 1;
}

}  // namespace tarnu::SealedWorker
