// Decoding, validation and translation of a binary module into the
// pre-decoded form the interpreter runs. One pass over the bytes; memory
// and time linear in the size of the module.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "helpers/wasm/internal.h"

namespace tarnu::wasm {

using namespace detail;

namespace {

// A page is 64 KiB, so 65536 of them fill a 32-bit address space; readLimits holds both ends of a
// memory's limits to this.
constexpr std::uint32_t kMaxPages = 65536;
// Locals are kept as runs, never one by one, so a huge declared count costs
// nothing until the function is called (and then overflows the stack).
constexpr std::uint64_t kMaxLocals = UINT32_MAX;
// Every branch checks its label's values one by one, so a bound on the
// parameters and results of a type keeps validation linear in the module.
constexpr std::size_t kMaxTypeArity = 1000;

// Thrown by Reader::fail from any depth of the decoder and caught in Module::compile, which turns
// it into a CompileError.
struct Failure {
  std::string message;
  // Counted from the first byte of the module, even when a section's or a body's own reader
  // failed.
  std::size_t offset;
};

// A bounds-checked cursor over borrowed bytes. Each section and each function body gets its own
// reader, so a read cannot run past the declared size, while `base_` keeps reported offsets
// relative to the whole module.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t base) : bytes_(bytes), base_(base) {}

  std::size_t offset() const { return base_ + pos_; }
  bool atEnd() const { return pos_ == bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  // Reports the current position, so a check made after a read points just past the offending
  // value.
  [[noreturn]] void fail(std::string message) const { throw Failure{std::move(message), offset()}; }

  std::uint8_t byte() {
    if (pos_ >= bytes_.size()) fail("unexpected end");
    return bytes_[pos_++];
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    // Comparing with what remains, rather than adding n to pos_, cannot overflow. The span
    // returned is a view into the input, not a copy.
    if (n > remaining()) fail("unexpected end");
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // Unsigned LEB128: seven value bits per byte, lowest group first, with the top bit set while
  // more bytes follow. E5 8E 26 gives 0x65 + (0x0E << 7) + (0x26 << 14) = 624485.
  std::uint32_t u32() {
    std::uint64_t result = 0;
    for (int shift = 0;; shift += 7) {
      std::uint8_t b = byte();
      // The fifth byte has room for only four value bits. The mask refuses larger values and a set
      // continuation bit alike, so the loop ends after five bytes at the latest.
      if (shift == 28 && (b & 0xF0) != 0) fail("integer representation too long or too large");
      result |= std::uint64_t(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    return static_cast<std::uint32_t>(result);
  }

  // Signed LEB128 for a value of `bits` bits. The result is built unsigned, because shifting into
  // the sign bit of a signed number is best avoided, and cast at the end.
  std::int64_t signedLeb(int bits) {
    std::uint64_t result = 0;
    int shift = 0;
    std::uint8_t b;
    // Rounds up: 32 bits take at most 5 bytes and 64 bits at most 10.
    const int maxBytes = (bits + 6) / 7;
    for (int i = 0;; ++i) {
      b = byte();
      if (i == maxBytes - 1) {
        // The unused bits of the last byte must repeat the sign bit.
        int used = bits - 7 * i;  // bits of this byte that carry value
        if (b & 0x80) fail("integer representation too long");
        // `rest` holds the sign bit and the unused bits above it, which must be all clear or all
        // set. For 32 bits, `used` is 4 and `all` is 0x0F: a last byte of 0x78 gives 0x0F and
        // passes as negative, while 0x08 gives 1 and is refused.
        std::uint8_t rest = static_cast<std::uint8_t>(b >> (used - 1));
        std::uint8_t all = static_cast<std::uint8_t>(0x7F >> (used - 1));
        if (rest != 0 && rest != all) fail("integer too large");
      }
      result |= std::uint64_t(b & 0x7F) << shift;
      shift += 7;
      if ((b & 0x80) == 0) break;
    }
    // Bit 6 of the last byte is the sign and is copied into all higher bits: the single byte 7F
    // becomes -1. A ten-byte number leaves shift at 70, where shifting a 64-bit value would be
    // undefined; its sign is already in place.
    if (shift < 64 && (b & 0x40)) result |= ~std::uint64_t(0) << shift;
    return static_cast<std::int64_t>(result);
  }
  std::int32_t s32() { return static_cast<std::int32_t>(signedLeb(32)); }
  std::int64_t s64() { return signedLeb(64); }

  // Copied with memcpy because the bytes may sit at any alignment. The same holds for fixed64.
  std::uint32_t fixed32() {
    auto s = take(4);
    std::uint32_t v;
    std::memcpy(&v, s.data(), 4);
    return v;
  }
  std::uint64_t fixed64() {
    auto s = take(8);
    std::uint64_t v;
    std::memcpy(&v, s.data(), 8);
    return v;
  }

  // A length in bytes, then the text. The length is checked by take and the encoding by validUtf8
  // before a string is allocated.
  std::string name() {
    std::uint32_t n = u32();
    auto s = take(n);
    if (!validUtf8(s)) fail("malformed UTF-8 encoding");
    return std::string(s.begin(), s.end());
  }

  // A count of items that take at least `minBytes` each: a count the rest of
  // the input cannot hold is refused before anything is reserved for it.
  std::uint32_t count(std::size_t minBytes = 1) {
    std::uint32_t n = u32();
    // Dividing the remainder avoids the overflow that n * minBytes could cause. With 10 bytes left
    // and 3 per item, a count of 3 passes and 4 fails.
    if (minBytes > 0 && n > remaining() / minBytes) fail("unexpected end: count too large");
    return n;
  }

  // Decodes each code point and checks it, since well-formed lead and continuation bytes alone do
  // not make valid UTF-8. An empty span is valid.
  static bool validUtf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
      std::uint8_t c = s[i];
      if (c < 0x80) {
        ++i;
        continue;
      }
      int n;
      std::uint32_t cp;
      if ((c & 0xE0) == 0xC0) {
        n = 1;
        cp = c & 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        cp = c & 0x0F;
      } else if ((c & 0xF8) == 0xF0) {
        n = 3;
        cp = c & 0x07;
      } else {
        // A continuation byte without a lead byte, or a lead byte of F8 and above, ends here.
        return false;
      }
      // i + n is the index of the last continuation byte, so it must lie inside the span before
      // the loop reads it.
      if (i + n >= s.size()) return false;
      for (int k = 1; k <= n; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
      // Refuses encodings longer than needed: C0 80 decodes to 0, which fits in one byte.
      if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
      // Surrogates are not code points of their own, so ED A0 80, which decodes to 0xD800, is
      // refused, as is anything above 0x10FFFF.
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      i += n + 1;
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  // Module offset of bytes_[0].
  std::size_t base_;
  std::size_t pos_ = 0;
};

bool isReference(ValType t) { return t == ValType::funcref || t == ValType::externref; }

// The accepted bytes are cast straight to ValType. None of them is 0, which leaves 0 free for
// kUnknown on the operand stack and for the separator in typeSection's keys.
ValType readValType(Reader& r) {
  std::uint8_t b = r.byte();
  switch (b) {
    case 0x7F:
    case 0x7E:
    case 0x7D:
    case 0x7C:
    case 0x70:
    case 0x6F:
      return static_cast<ValType>(b);
    default:
      r.fail("malformed value type");
  }
}

ValType readRefType(Reader& r) {
  std::uint8_t b = r.byte();
  if (b != 0x70 && b != 0x6F) r.fail("malformed reference type");
  return static_cast<ValType>(b);
}

// Flag 0 means a minimum only and flag 1 a minimum and a maximum; other flags are refused. `bound`
// counts pages for a memory and entries for a table. A table passes UINT32_MAX, which no u32
// exceeds, so the size check takes effect for memories only.
Limits readLimits(Reader& r, std::uint64_t bound, const char* what) {
  std::uint8_t flags = r.byte();
  if (flags > 1) r.fail(std::string("unsupported ") + what + " limits (shared or 64-bit)");
  Limits l;
  l.min = r.u32();
  if (flags == 1) l.max = r.u32();
  if (l.min > bound || (l.max && *l.max > bound)) r.fail(std::string(what) + " size must be at most 65536 pages (4GiB)");
  if (l.max && *l.max < l.min) r.fail("size minimum must not be greater than maximum");
  return l;
}

// Operand type on the validator's stack; kUnknown is the bottom type of
// unreachable code.
constexpr std::uint8_t kUnknown = 0;

// One open block on the validator's control stack. The function body is itself the outermost
// entry, with opcode 0, so a branch to its label acts as a return.
struct Control {
  std::uint8_t opcode = 0;  // 0x02 block, 0x03 loop, 0x04 if, 0x05 else, 0 function
  std::vector<ValType> params = {};
  std::vector<ValType> results = {};
  std::size_t height = 0;  // operand height below the params
  // Set after an instruction that never falls through. Pops at the block's base height then yield
  // kUnknown instead of failing.
  bool unreachable = false;
  // Index into the emitted code, meaningful for loops only.
  std::uint32_t loopStart = 0;
  std::vector<std::uint32_t> patches = {};  // instructions that jump to the end
  // Index of the kBrUnless waiting for its target; -1 when there is none or it has been patched.
  std::int64_t elseJump = -1;          // the if's conditional jump
  // A branch to a loop goes back to its start and so carries the loop's parameters; a branch to
  // any other block goes to its end and carries the results.
  const std::vector<ValType>& labelTypes() const { return opcode == 0x03 ? params : results; }
};

// Decodes a module into `m`, validating and translating function bodies as they are read. Sections
// arrive in a fixed order, and later ones index what earlier ones stored. The fields from `stack`
// on belong to one function body and are reset by function().
struct Compiler {
  ModuleData& m;
  const Engine& engine;
  // Functions named in exports, element segments or constant expressions. ref.func in a body
  // accepts only these; the sections that add to the set all precede the code section, so it is
  // complete by then.
  std::unordered_set<std::uint32_t> declaredRefs;
  // The data section follows the code, so bodies that name data segments are checked against this
  // earlier count.
  bool hasDataCount = false;
  std::uint32_t dataCount = 0;

  // --- one function body ---
  std::vector<std::uint8_t> stack = {};
  std::vector<Control> controls = {};
  std::vector<std::pair<std::uint64_t, ValType>> localRuns = {};  // cumulative end, type
  std::uint64_t localTotal = 0;
  // Greatest operand height reached in the body, without locals; stored in the FuncBody for the
  // interpreter.
  std::uint64_t maxHeight = 0;
  // Borrowed from the FuncBody being filled; valid only while function() runs.
  std::vector<Instr>* code = nullptr;

  ValType localType(Reader& r, std::uint32_t index) {
    if (index >= localTotal) r.fail("unknown local");
    // Finds the first run whose end lies beyond the index. With one i32 parameter and three i64
    // locals the runs end at 1 and 4, so index 1 skips the first and finds i64. The check above
    // guarantees a hit.
    auto it = std::upper_bound(localRuns.begin(), localRuns.end(), std::uint64_t(index),
                               [](std::uint64_t v, const auto& run) { return v < run.first; });
    return it->second;
  }

  // Takes a raw byte so that kUnknown can be pushed as well as real types.
  void push(std::uint8_t t) {
    stack.push_back(t);
    maxHeight = std::max<std::uint64_t>(maxHeight, stack.size());
  }
  void push(ValType t) { push(static_cast<std::uint8_t>(t)); }

  // Never reaches below the innermost block's base: operands of enclosing blocks are out of its
  // reach even when the stack is not empty.
  std::uint8_t pop(Reader& r) {
    Control& c = controls.back();
    if (stack.size() == c.height) {
      if (c.unreachable) return kUnknown;
      r.fail("type mismatch: operand stack empty");
    }
    std::uint8_t t = stack.back();
    stack.pop_back();
    return t;
  }
  // An unknown operand matches any expected type and is returned as that type.
  std::uint8_t pop(Reader& r, ValType expected) {
    std::uint8_t t = pop(r);
    if (t != kUnknown && t != static_cast<std::uint8_t>(expected)) r.fail("type mismatch");
    return t == kUnknown ? static_cast<std::uint8_t>(expected) : t;
  }
  void popAll(Reader& r, const std::vector<ValType>& types) {
    const Control& c = controls.back();
    std::size_t available = stack.size() - c.height;
    if (c.unreachable && available < types.size()) {
      // Below the values present, unreachable code's stack holds anything:
      // only the values present are checked.
      peekAll(r, types);
      // Fewer values than types were present, so all of them are consumed and the stack falls to
      // the block's base.
      stack.resize(c.height);
      return;
    }
    // Runs backwards because the last type belongs to the value on top.
    for (std::size_t i = types.size(); i-- > 0;) pop(r, types[i]);
  }
  // Checks the top of the stack against `types` without consuming it.
  void peekAll(Reader& r, const std::vector<ValType>& types) {
    const Control& c = controls.back();
    std::size_t available = stack.size() - c.height;
    if (available < types.size() && !c.unreachable) r.fail("type mismatch: operand stack empty");
    // Only the values present are checked; below them unreachable code's
    // stack holds anything.
    std::size_t n = std::min(available, types.size());
    // k counts down from the top: k = 1 compares the top value with the last type. This lines the
    // two up from the right when the stack holds fewer values than types.
    for (std::size_t k = 1; k <= n; ++k) {
      std::uint8_t t = stack[stack.size() - k];
      if (t != kUnknown && t != static_cast<std::uint8_t>(types[types.size() - k])) r.fail("type mismatch");
    }
  }
  void pushAll(const std::vector<ValType>& types) {
    for (ValType t : types) push(t);
  }

  // Drops the block's operands, since what follows cannot run. The rest of the block is still
  // validated and emitted until its else or end.
  void setUnreachable() {
    Control& c = controls.back();
    stack.resize(c.height);
    c.unreachable = true;
  }

  // Returns the instruction's index, so that callers can fill in its jump target later.
  std::uint32_t emit(Instr i) {
    code->push_back(i);
    return static_cast<std::uint32_t>(code->size() - 1);
  }
  std::uint32_t here() const { return static_cast<std::uint32_t>(code->size()); }

  // Runtime height of a label's stack base, counted from the frame base.
  std::uint64_t labelHeight(const Control& c) const { return localTotal + c.height; }

  // Depth 0 is the innermost block and the largest valid depth is the function itself. The
  // reference points into `controls` and holds only until that vector changes.
  Control& label(Reader& r, std::uint32_t depth) {
    if (depth >= controls.size()) r.fail("unknown label");
    return controls[controls.size() - 1 - depth];
  }

  // A branch instruction to `target`: a plain jump when the values already
  // sit where the label expects them.
  void emitBranch(Control& target, std::uint16_t plain, std::uint16_t moving, std::size_t heightAfter) {
    std::uint64_t arity = target.labelTypes().size();
    std::uint64_t h = labelHeight(target);
    // `heightAfter` is the operand height once the label's values are popped, which is where those
    // values start. With one extra operand under the result of a block of height 0, they start one
    // slot too high and must be moved. In unreachable code the tracked height means nothing, so
    // the moving form is used.
    bool needsMove = controls.back().unreachable || localTotal + heightAfter != h;
    // The label's stack base goes in the upper 32 bits and the number of values in the lower: two
    // locals, height 1 and one value give (3 << 32) | 1. The arity fits, as types are capped at
    // kMaxTypeArity.
    Instr i{needsMove ? moving : plain, 0, 0, (h << 32) | arity};
    if (target.opcode == 0x03) {
      // A loop's start is already known; a forward branch is recorded and receives its target when
      // the block's end is read.
      i.a = target.loopStart;
      emit(i);
    } else {
      target.patches.push_back(emit(i));
    }
  }

  // Reads one of three forms: 0x40 for no types, a value type for a single result, or an index
  // into the type section. Both vectors must be empty on entry, because the single result is
  // appended.
  void blockType(Reader& r, std::vector<ValType>& params, std::vector<ValType>& results) {
    std::uint8_t b = r.byte();
    if (b == 0x40) return;
    if (b == 0x7F || b == 0x7E || b == 0x7D || b == 0x7C || b == 0x70 || b == 0x6F) {
      results.push_back(static_cast<ValType>(b));
      return;
    }
    // A type index, as a positive signed 33-bit number.
    std::uint64_t value = b & 0x7F;
    int shift = 7;
    // Bit 6 of the final byte is the sign bit, and a negative number here is neither 0x40 nor a
    // value type.
    if (b & 0x40 && !(b & 0x80)) r.fail("malformed block type");
    while (b & 0x80) {
      // The byte read at shift 28 is the fifth and last. Bytes 80 01 give 0 + (1 << 7) = type 128.
      // Values beyond 32 bits are caught by the check against the number of types.
      if (shift > 28) r.fail("malformed block type");
      b = r.byte();
      value |= std::uint64_t(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80) && (b & 0x40)) r.fail("malformed block type");
    }
    if (value >= m.types.size()) r.fail("unknown type");
    params = m.types[value].params;
    results = m.types[value].results;
  }

  std::uint64_t memarg(Reader& r, std::uint32_t naturalLog2) {
    std::uint32_t align = r.u32();
    // The alignment is an exponent of two and only a hint: it is checked and then dropped, while
    // the offset travels with the instruction.
    if (align > naturalLog2) r.fail("alignment must not be larger than natural");
    std::uint32_t offset = r.u32();
    if (m.memories.empty()) r.fail("unknown memory 0");
    return offset;
  }

  // Consumes the memory index byte as well as checking it, so it must be called at the point where
  // that byte stands in the encoding.
  void requireMemory(Reader& r) {
    if (r.byte() != 0x00) r.fail("zero byte expected (only one memory)");
    if (m.memories.empty()) r.fail("unknown memory 0");
  }

  void requireTable(Reader& r, std::uint32_t index) {
    if (index >= m.tables.size()) r.fail("unknown table");
  }

  // Validates and translates one body. `r` must cover exactly that body, and the type, function,
  // table, memory and global lists must be complete, because instructions are checked against
  // them.
  void function(Reader& r, std::uint32_t funcIndex, FuncBody& body) {
    const FuncType& type = m.types[m.functionTypes[funcIndex]];
    localRuns.clear();
    localTotal = 0;
    // Parameters are the first locals, so they open the list of runs.
    for (ValType t : type.params) {
      ++localTotal;
      localRuns.push_back({localTotal, t});
    }
    std::uint32_t groups = r.count(2);
    for (std::uint32_t g = 0; g < groups; ++g) {
      std::uint32_t n = r.u32();
      ValType t = readValType(r);
      localTotal += n;
      // The sum is 64 bits wide and was at most UINT32_MAX before the addition, so it cannot wrap
      // before this test.
      if (localTotal > kMaxLocals) r.fail("too many locals");
      // Skipping empty runs keeps the cumulative ends strictly increasing for the search in
      // localType.
      if (n > 0) localRuns.push_back({localTotal, t});
    }
    body.localCount = localTotal - type.params.size();
    stack.clear();
    controls.clear();
    maxHeight = 0;
    code = &body.code;
    // The function's own frame has height 0 and its results as label types. Its `end` removes it,
    // which stops the loop below; a body that stops earlier fails in Reader::byte.
    controls.push_back(Control{0, {}, type.results, 0});
    if (engine.config().epochInterruption) emit({kEpoch});

    while (!controls.empty()) instruction(r);
    body.maxHeight = maxHeight;
    if (!r.atEnd()) r.fail("section size mismatch: function body has trailing bytes");
  }

  // Checks an operator whose one or two operands share the type `in`, and emits its opcode
  // unchanged.
  void numeric(Reader& r, std::uint8_t op, ValType in, ValType out, bool binary) {
    if (binary) pop(r, in);
    pop(r, in);
    push(out);
    emit({op});
  }

  // Decodes one instruction, checks it against the stack and emits its pre-decoded form.
  // Immediates are read in encoding order, and operands are popped in reverse, as the last one
  // pushed is on top.
  void instruction(Reader& r) {
    std::uint8_t op = r.byte();
    using V = ValType;
    switch (op) {
      case 0x00:  // unreachable
        emit({0x00});
        setUnreachable();
        return;
      // nop leaves no trace in the translated code.
      case 0x01:
        return;
      case 0x02:
      case 0x03:
      case 0x04: {
        Control c{op, {}, {}, 0};
        blockType(r, c.params, c.results);
        // The condition lies above the block's parameters, so it goes first.
        if (op == 0x04) pop(r, V::i32);
        popAll(r, c.params);
        // Parameters are popped and pushed again so that the base lies below them: they belong to
        // the new block, and what lies underneath is out of its reach.
        c.height = stack.size();
        pushAll(c.params);
        if (op == 0x03) {
          // Taken before kEpoch is emitted, so every branch back to the loop runs the epoch check
          // again.
          c.loopStart = here();
          if (engine.config().epochInterruption) emit({kEpoch});
        }
        // The target is unknown yet: `else` sets it to the start of the else arm, or `end` to the
        // end of the block.
        if (op == 0x04) c.elseJump = emit({kBrUnless});
        controls.push_back(std::move(c));
        return;
      }
      case 0x05: {  // else
        Control& c = controls.back();
        if (c.opcode != 0x04) r.fail("else without if");
        popAll(r, c.results);
        if (stack.size() != c.height) r.fail("type mismatch: values remain at the end of a block");
        // Ends the then arm with a jump over the else arm, patched at `end`. It must be emitted
        // before here() is read, so that a false condition lands behind it. The results already
        // sit at the block's base, so a plain jump is enough.
        c.patches.push_back(emit({kBr}));
        (*code)[static_cast<std::size_t>(c.elseJump)].a = here();
        c.elseJump = -1;
        // The changed opcode makes a second else fail and tells `end` that the arm without code no
        // longer applies.
        c.opcode = 0x05;
        // The else arm is reached through the condition, whatever happened in the then arm.
        c.unreachable = false;
        pushAll(c.params);
        return;
      }
      case 0x0B: {  // end
        Control& c = controls.back();
        popAll(r, c.results);
        if (stack.size() != c.height) r.fail("type mismatch: values remain at the end of a block");
        // When the condition is false the parameters pass through untouched, so they must already
        // be the results.
        if (c.opcode == 0x04 && c.params != c.results) r.fail("type mismatch: if without else");
        // Branches to the function's own label land on its return.
        std::uint32_t end = here();
        if (c.opcode == 0) {
          // Emitted at index `end`, which is the index the patches below receive.
          emit({kReturn, 0, static_cast<std::uint32_t>(c.results.size())});
        }
        for (std::uint32_t p : c.patches) (*code)[p].a = end;
        if (c.elseJump >= 0) (*code)[static_cast<std::size_t>(c.elseJump)].a = end;
        // Moved out because pop_back destroys the entry `c` refers to, and the results must be
        // pushed once the enclosing block is on top again.
        Control done = std::move(c);
        controls.pop_back();
        pushAll(done.results);
        return;
      }
      case 0x0C: {  // br
        Control& target = label(r, r.u32());
        // Popping first leaves stack.size() at the height below the branch values, which is what
        // emitBranch expects.
        popAll(r, target.labelTypes());
        emitBranch(target, kBr, kBrMove, stack.size());
        setUnreachable();
        return;
      }
      case 0x0D: {  // br_if
        std::uint32_t depth = r.u32();
        pop(r, V::i32);
        Control& target = label(r, depth);
        // When the branch is not taken the values stay, so they are popped for the check and
        // pushed back with the label's types.
        auto types = target.labelTypes();
        popAll(r, types);
        emitBranch(target, kBrIf, kBrIfMove, stack.size());
        pushAll(types);
        return;
      }
      case 0x0E: {  // br_table
        std::uint32_t n = r.count(1);
        // n targets and then the default. count has already bounded n by the bytes left, so a
        // short body cannot ask for a huge vector.
        std::vector<std::uint32_t> depths(n + 1);
        for (std::uint32_t i = 0; i <= n; ++i) depths[i] = r.u32();
        pop(r, V::i32);
        Control& dflt = label(r, depths[n]);
        std::size_t arity = dflt.labelTypes().size();
        // The n + 1 kBrEntry instructions follow directly, with the default last: n = 2 gives
        // kBrTable and three entries. Nothing else may be emitted between them.
        emit({kBrTable, 0, n});
        for (std::uint32_t i = 0; i <= n; ++i) {
          Control& target = label(r, depths[i]);
          const auto& types = target.labelTypes();
          if (types.size() != arity) r.fail("type mismatch: br_table arity");
          // Only peeks, because every target is checked against the same operands; they are popped
          // once after the loop.
          peekAll(r, types);
          std::uint64_t h = labelHeight(target);
          Instr e{kBrEntry, 0, 0, (h << 32) | arity};
          if (target.opcode == 0x03) {
            e.a = target.loopStart;
            emit(e);
          } else {
            target.patches.push_back(emit(e));
          }
        }
        popAll(r, dflt.labelTypes());
        setUnreachable();
        return;
      }
      case 0x0F: {  // return
        // The result types come from the function's frame, but the operands are popped from the
        // innermost block.
        Control& f = controls.front();
        popAll(r, f.results);
        emit({kReturn, 0, static_cast<std::uint32_t>(f.results.size())});
        setUnreachable();
        return;
      }
      case 0x10: {  // call
        std::uint32_t f = r.u32();
        if (f >= m.functionTypes.size()) r.fail("unknown function");
        const FuncType& t = m.types[m.functionTypes[f]];
        popAll(r, t.params);
        pushAll(t.results);
        emit({kCall, 0, f});
        return;
      }
      case 0x11: {  // call_indirect
        std::uint32_t typeIndex = r.u32();
        std::uint32_t table = r.u32();
        requireTable(r, table);
        if (typeIndex >= m.types.size()) r.fail("unknown type");
        if (m.tables[table].element != V::funcref) r.fail("type mismatch: call_indirect on a table of externref");
        // The table index lies above the call's arguments.
        pop(r, V::i32);
        const FuncType& t = m.types[typeIndex];
        popAll(r, t.params);
        pushAll(t.results);
        // The type index goes along for the check at run time, as the signature of a table entry
        // is not known here.
        emit({kCallIndirect, 0, typeIndex, table});
        return;
      }
      case 0x1A:
        pop(r);
        emit({0x1A});
        return;
      case 0x1B: {  // select
        pop(r, V::i32);
        std::uint8_t t1 = pop(r);
        std::uint8_t t2 = pop(r);
        // References need the typed select below; this form takes its type from the operands
        // alone.
        if (t1 != kUnknown && isReference(static_cast<V>(t1))) r.fail("type mismatch: select needs a type for references");
        if (t2 != kUnknown && isReference(static_cast<V>(t2))) r.fail("type mismatch: select needs a type for references");
        if (t1 != kUnknown && t2 != kUnknown && t1 != t2) r.fail("type mismatch");
        // One known operand fixes the result type. If both are unknown, kUnknown is pushed and
        // stays compatible with any later use.
        push(t1 == kUnknown ? t2 : t1);
        emit({kSelect});
        return;
      }
      case 0x1C: {  // select with types
        std::uint32_t n = r.u32();
        if (n != 1) r.fail("invalid result arity");
        V t = readValType(r);
        pop(r, V::i32);
        pop(r, t);
        pop(r, t);
        push(t);
        emit({kSelect});
        return;
      }
      case 0x20: {
        std::uint32_t x = r.u32();
        push(localType(r, x));
        emit({0x20, 0, x});
        return;
      }
      case 0x21: {
        std::uint32_t x = r.u32();
        pop(r, localType(r, x));
        emit({0x21, 0, x});
        return;
      }
      case 0x22: {
        std::uint32_t x = r.u32();
        V t = localType(r, x);
        // local.tee leaves the value on the stack, but with the local's type even if the operand
        // was unknown.
        pop(r, t);
        push(t);
        emit({0x22, 0, x});
        return;
      }
      case 0x23: {
        std::uint32_t x = r.u32();
        if (x >= m.globals.size()) r.fail("unknown global");
        push(m.globals[x].type);
        emit({0x23, 0, x});
        return;
      }
      case 0x24: {
        std::uint32_t x = r.u32();
        if (x >= m.globals.size()) r.fail("unknown global");
        // Checked here for imported and defined globals alike, as both share one index space.
        if (!m.globals[x].mutable_) r.fail("global is immutable");
        pop(r, m.globals[x].type);
        emit({0x24, 0, x});
        return;
      }
      case 0x25: {  // table.get
        std::uint32_t x = r.u32();
        requireTable(r, x);
        pop(r, V::i32);
        push(m.tables[x].element);
        emit({0x25, 0, x});
        return;
      }
      case 0x26: {  // table.set
        std::uint32_t x = r.u32();
        requireTable(r, x);
        pop(r, m.tables[x].element);
        pop(r, V::i32);
        emit({0x26, 0, x});
        return;
      }
      case 0x3F:
        requireMemory(r);
        push(V::i32);
        emit({0x3F});
        return;
      case 0x40:
        requireMemory(r);
        pop(r, V::i32);
        push(V::i32);
        emit({0x40});
        return;
      case 0x41: {
        // The cast to 32 bits keeps the upper half of the operand clear: -1 is stored as
        // 0x00000000FFFFFFFF.
        std::uint32_t v = static_cast<std::uint32_t>(r.s32());
        push(V::i32);
        emit({0x41, 0, 0, v});
        return;
      }
      case 0x42: {
        std::uint64_t v = static_cast<std::uint64_t>(r.s64());
        push(V::i64);
        emit({0x42, 0, 0, v});
        return;
      }
      case 0x43: {
        // Floats travel as raw bits, so NaN payloads survive unchanged.
        std::uint32_t v = r.fixed32();
        push(V::f32);
        emit({0x43, 0, 0, v});
        return;
      }
      case 0x44: {
        std::uint64_t v = r.fixed64();
        push(V::f64);
        emit({0x44, 0, 0, v});
        return;
      }
      case 0xD0: {  // ref.null
        // The type matters to the validator only; null is emitted without it.
        V t = readRefType(r);
        push(t);
        emit({0xD0});
        return;
      }
      case 0xD1: {  // ref.is_null
        std::uint8_t t = pop(r);
        if (t != kUnknown && !isReference(static_cast<V>(t))) r.fail("type mismatch: ref.is_null needs a reference");
        push(V::i32);
        emit({0xD1});
        return;
      }
      case 0xD2: {  // ref.func
        std::uint32_t f = r.u32();
        if (f >= m.functionTypes.size()) r.fail("unknown function");
        if (!declaredRefs.contains(f)) r.fail("undeclared function reference");
        push(V::funcref);
        emit({0xD2, 0, f});
        return;
      }
      case 0xFC:
        misc(r);
        return;
      default:
        break;
    }
    if (op >= 0x28 && op <= 0x3E) {
      // Largest alignment exponent allowed, indexed by op - 0x28 like the type table below. Opcode
      // 0x28 reads entry 0 of both: exponent 2, so at most 4-byte alignment, and type i32.
      static constexpr std::uint8_t log2[] = {2, 3, 2, 3, 0, 0, 1, 1, 0, 0, 1, 1, 2, 2,  // loads
                                              2, 3, 2, 3, 0, 1, 0, 1, 2};               // stores
      static constexpr V type[] = {V::i32, V::i64, V::f32, V::f64, V::i32, V::i32, V::i32, V::i32,
                                   V::i64, V::i64, V::i64, V::i64, V::i64, V::i64, V::i32, V::i64,
                                   V::f32, V::f64, V::i32, V::i32, V::i64, V::i64, V::i64};
      std::uint64_t offset = memarg(r, log2[op - 0x28]);
      V t = type[op - 0x28];
      if (op <= 0x35) {
        pop(r, V::i32);
        push(t);
      } else {
        // A store has the value on top and the address under it.
        pop(r, t);
        pop(r, V::i32);
      }
      emit({op, 0, 0, offset});
      return;
    }
    if (op >= 0x45 && op <= 0xC4) {
      // Each test gives only the upper end of its range and relies on the ones before it, so their
      // order matters. 0x6A fails every test up to 0x69 and is taken by the 0x78 line: two i32 in,
      // one i32 out.
      if (op == 0x45) return numeric(r, op, V::i32, V::i32, false);
      if (op <= 0x4F) return numeric(r, op, V::i32, V::i32, true);
      if (op == 0x50) return numeric(r, op, V::i64, V::i32, false);
      if (op <= 0x5A) return numeric(r, op, V::i64, V::i32, true);
      if (op <= 0x60) return numeric(r, op, V::f32, V::i32, true);
      if (op <= 0x66) return numeric(r, op, V::f64, V::i32, true);
      if (op <= 0x69) return numeric(r, op, V::i32, V::i32, false);
      if (op <= 0x78) return numeric(r, op, V::i32, V::i32, true);
      if (op <= 0x7B) return numeric(r, op, V::i64, V::i64, false);
      if (op <= 0x8A) return numeric(r, op, V::i64, V::i64, true);
      if (op <= 0x91) return numeric(r, op, V::f32, V::f32, false);
      if (op <= 0x98) return numeric(r, op, V::f32, V::f32, true);
      if (op <= 0x9F) return numeric(r, op, V::f64, V::f64, false);
      if (op <= 0xA6) return numeric(r, op, V::f64, V::f64, true);
      // Operand type, then result type, indexed by op - 0xA7. Opcode 0xA7 takes entry 0 and turns
      // an i64 into an i32.
      static constexpr V conv[][2] = {
          {V::i64, V::i32}, {V::f32, V::i32}, {V::f32, V::i32}, {V::f64, V::i32}, {V::f64, V::i32},  // A7-AB
          {V::i32, V::i64}, {V::i32, V::i64}, {V::f32, V::i64}, {V::f32, V::i64}, {V::f64, V::i64},  // AC-B0
          {V::f64, V::i64}, {V::i32, V::f32}, {V::i32, V::f32}, {V::i64, V::f32}, {V::i64, V::f32},  // B1-B5
          {V::f64, V::f32}, {V::i32, V::f64}, {V::i32, V::f64}, {V::i64, V::f64}, {V::i64, V::f64},  // B6-BA
          {V::f32, V::f64}, {V::f32, V::i32}, {V::f64, V::i64}, {V::i32, V::f32}, {V::i64, V::f64},  // BB-BF
          {V::i32, V::i32}, {V::i32, V::i32}, {V::i64, V::i64}, {V::i64, V::i64}, {V::i64, V::i64},  // C0-C4
      };
      return numeric(r, op, conv[op - 0xA7][0], conv[op - 0xA7][1], false);
    }
    r.fail("illegal opcode or unsupported feature");
  }

  // Instructions behind the 0xFC prefix, whose second number selects the operation.
  void misc(Reader& r) {
    using V = ValType;
    std::uint32_t sub = r.u32();
    auto emitMisc = [&](std::uint32_t a = 0, std::uint64_t b = 0) {
      // Called only once `sub` has matched a known operation, so the sum stays small enough for
      // the cast.
      emit({static_cast<std::uint16_t>(kMisc + sub), 0, a, b});
    };
    if (sub <= 7) {
      static constexpr V in[] = {V::f32, V::f32, V::f64, V::f64, V::f32, V::f32, V::f64, V::f64};
      pop(r, in[sub]);
      // The first four truncate to i32 and the rest to i64: sub 5 takes an f32 and yields an i64.
      push(sub < 4 ? V::i32 : V::i64);
      emitMisc();
      return;
    }
    switch (sub) {
      case 8: {  // memory.init
        std::uint32_t seg = r.u32();
        requireMemory(r);
        // Without that section the number of data segments is unknown while the code is read in
        // this single pass.
        if (!hasDataCount) r.fail("data count section required");
        if (seg >= dataCount) r.fail("unknown data segment");
        pop(r, V::i32);
        pop(r, V::i32);
        pop(r, V::i32);
        emitMisc(seg);
        return;
      }
      case 9: {  // data.drop
        std::uint32_t seg = r.u32();
        if (!hasDataCount) r.fail("data count section required");
        if (seg >= dataCount) r.fail("unknown data segment");
        emitMisc(seg);
        return;
      }
      case 10:  // memory.copy
        // Two index bytes, one for the destination and one for the source.
        requireMemory(r);
        requireMemory(r);
        pop(r, V::i32);
        pop(r, V::i32);
        pop(r, V::i32);
        emitMisc();
        return;
      case 11:  // memory.fill
        requireMemory(r);
        pop(r, V::i32);
        pop(r, V::i32);
        pop(r, V::i32);
        emitMisc();
        return;
      case 12: {  // table.init
        std::uint32_t seg = r.u32();
        std::uint32_t table = r.u32();
        requireTable(r, table);
        // The element section precedes the code, so the segment and its type are already known.
        if (seg >= m.elements.size()) r.fail("unknown elem segment");
        if (m.elements[seg].type != m.tables[table].element) r.fail("type mismatch: table.init");
        pop(r, V::i32);
        pop(r, V::i32);
        pop(r, V::i32);
        emitMisc(seg, table);
        return;
      }
      case 13: {  // elem.drop
        std::uint32_t seg = r.u32();
        if (seg >= m.elements.size()) r.fail("unknown elem segment");
        emitMisc(seg);
        return;
      }
      case 14: {  // table.copy
        std::uint32_t dst = r.u32();
        std::uint32_t src = r.u32();
        requireTable(r, dst);
        requireTable(r, src);
        if (m.tables[dst].element != m.tables[src].element) r.fail("type mismatch: table.copy");
        pop(r, V::i32);
        pop(r, V::i32);
        pop(r, V::i32);
        emitMisc(dst, src);
        return;
      }
      case 15: {  // table.grow
        std::uint32_t x = r.u32();
        requireTable(r, x);
        // The number of new entries lies on top, with the value that fills them below it.
        pop(r, V::i32);
        pop(r, m.tables[x].element);
        push(V::i32);
        emitMisc(x);
        return;
      }
      case 16: {  // table.size
        std::uint32_t x = r.u32();
        requireTable(r, x);
        push(V::i32);
        emitMisc(x);
        return;
      }
      case 17: {  // table.fill
        std::uint32_t x = r.u32();
        requireTable(r, x);
        pop(r, V::i32);
        pop(r, m.tables[x].element);
        pop(r, V::i32);
        emitMisc(x);
        return;
      }
      default:
        r.fail("illegal opcode or unsupported feature");
    }
  }

  // --- constant expressions ---
  ConstExpr constExpr(Reader& r, ValType expected) {
    // Accepts exactly one constant instruction followed by end. The result keeps a literal as raw
    // bits, or an index to be resolved later.
    ConstExpr e;
    std::uint8_t op = r.byte();
    ValType got;
    switch (op) {
      case 0x41:
        e.bits = static_cast<std::uint32_t>(r.s32());
        got = ValType::i32;
        break;
      case 0x42:
        e.bits = static_cast<std::uint64_t>(r.s64());
        got = ValType::i64;
        break;
      case 0x43:
        e.bits = r.fixed32();
        got = ValType::f32;
        break;
      case 0x44:
        e.bits = r.fixed64();
        got = ValType::f64;
        break;
      case 0xD0:
        e.kind = ConstExpr::null;
        got = readRefType(r);
        break;
      case 0xD2:
        e.kind = ConstExpr::function;
        e.index = r.u32();
        if (e.index >= m.functionTypes.size()) r.fail("unknown function");
        // Naming a function here counts as declaring it, so bodies may take its reference.
        declaredRefs.insert(e.index);
        got = ValType::funcref;
        break;
      case 0x23:
        e.kind = ConstExpr::global;
        e.index = r.u32();
        // Globals defined in the module cannot refer to each other, so an initializer depends on
        // nothing but imports.
        if (e.index >= m.importedGlobals) r.fail("unknown global: only imported globals in constant expressions");
        if (m.globals[e.index].mutable_) r.fail("constant expression required: mutable global");
        got = m.globals[e.index].type;
        break;
      default:
        r.fail("constant expression required");
    }
    if (r.byte() != 0x0B) r.fail("constant expression required: one instruction, then end");
    if (got != expected) r.fail("type mismatch in constant expression");
    return e;
  }

  // --- sections ---
  void typeSection(Reader& r) {
    // The smallest entry is three bytes: the 0x60 marker and two zero counts.
    std::uint32_t n = r.count(3);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (r.byte() != 0x60) r.fail("malformed function type");
      FuncType t;
      std::uint32_t np = r.count(1);
      if (np > kMaxTypeArity) r.fail("too many parameters");
      for (std::uint32_t k = 0; k < np; ++k) t.params.push_back(readValType(r));
      std::uint32_t nr = r.count(1);
      if (nr > kMaxTypeArity) r.fail("too many results");
      for (std::uint32_t k = 0; k < nr; ++k) t.results.push_back(readValType(r));
      m.types.push_back(std::move(t));
    }
    // Equal types share one canonical index so that indirect calls compare
    // two numbers.
    m.canonicalType.resize(m.types.size());
    std::unordered_map<std::string, std::uint32_t> seen;
    for (std::uint32_t i = 0; i < m.types.size(); ++i) {
      const FuncType& t = m.types[i];
      std::string key;
      for (ValType v : t.params) key += static_cast<char>(v);
      // Separates parameters from results, so that [i32] -> [] and [] -> [i32] get different keys.
      key += '\0';
      for (ValType v : t.results) key += static_cast<char>(v);
      // emplace keeps an existing entry, so the lowest equal index wins: if types 0 and 2 are
      // equal, both map to 0.
      m.canonicalType[i] = seen.emplace(std::move(key), i).first->second;
    }
  }

  void tableType(Reader& r) {
    TableType t;
    t.element = readRefType(r);
    t.limits = readLimits(r, UINT32_MAX, "table");
    m.tables.push_back(t);
  }
  void memoryType(Reader& r) {
    MemoryType t;
    t.limits = readLimits(r, kMaxPages, "memory");
    // Covers imported and defined memories together, since both land in this list.
    if (!m.memories.empty()) r.fail("multiple memories");
    m.memories.push_back(t);
  }
  GlobalType globalType(Reader& r) {
    GlobalType g;
    g.type = readValType(r);
    std::uint8_t mut = r.byte();
    if (mut > 1) r.fail("malformed mutability");
    g.mutable_ = mut == 1;
    return g;
  }

  void importSection(Reader& r) {
    // At least two name lengths, a kind and one byte of description.
    std::uint32_t n = r.count(4);
    for (std::uint32_t i = 0; i < n; ++i) {
      ImportInfo imp;
      imp.module = r.name();
      imp.name = r.name();
      std::uint8_t kind = r.byte();
      switch (kind) {
        case 0: {
          std::uint32_t t = r.u32();
          if (t >= m.types.size()) r.fail("unknown type");
          // The import section comes before the sections that define items, so imports take the
          // lowest indices of each index space.
          imp.index = static_cast<std::uint32_t>(m.functionTypes.size());
          m.functionTypes.push_back(t);
          ++m.importedFunctions;
          break;
        }
        case 1:
          imp.index = static_cast<std::uint32_t>(m.tables.size());
          tableType(r);
          ++m.importedTables;
          break;
        case 2:
          imp.index = static_cast<std::uint32_t>(m.memories.size());
          memoryType(r);
          ++m.importedMemories;
          break;
        case 3:
          imp.index = static_cast<std::uint32_t>(m.globals.size());
          m.globals.push_back(globalType(r));
          ++m.importedGlobals;
          break;
        default:
          r.fail("malformed import kind");
      }
      // The switch has already refused anything above 3.
      imp.kind = static_cast<ExternKind>(kind);
      m.imports.push_back(std::move(imp));
    }
  }

  // Records only each function's type. The bodies come later in the same order, and calls can
  // refer to functions whose bodies have not been read.
  void functionSection(Reader& r) {
    std::uint32_t n = r.count(1);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t t = r.u32();
      if (t >= m.types.size()) r.fail("unknown type");
      m.functionTypes.push_back(t);
    }
  }

  void exportSection(Reader& r) {
    std::uint32_t n = r.count(3);
    std::unordered_set<std::string> names;
    for (std::uint32_t i = 0; i < n; ++i) {
      ExportInfo e;
      e.name = r.name();
      std::uint8_t kind = r.byte();
      e.index = r.u32();
      switch (kind) {
        case 0:
          if (e.index >= m.functionTypes.size()) r.fail("unknown function");
          declaredRefs.insert(e.index);
          break;
        case 1:
          if (e.index >= m.tables.size()) r.fail("unknown table");
          break;
        case 2:
          if (e.index >= m.memories.size()) r.fail("unknown memory");
          break;
        case 3:
          if (e.index >= m.globals.size()) r.fail("unknown global");
          break;
        default:
          r.fail("malformed export kind");
      }
      e.kind = static_cast<ExternKind>(kind);
      // The name is copied into the set before `e` is moved away. Names must be unique across all
      // kinds of export.
      if (!names.insert(e.name).second) r.fail("duplicate export name");
      m.exports.push_back(std::move(e));
    }
  }

  void elementSection(Reader& r) {
    std::uint32_t n = r.count(2);
    for (std::uint32_t i = 0; i < n; ++i) {
      ElemSegment s;
      std::uint32_t flags = r.u32();
      if (flags > 7) r.fail("malformed elements segment kind");
      // Three independent bits. Flags 5 set the first and the third: a passive segment whose items
      // are expressions with an explicit reference type.
      bool passiveOrDeclarative = flags & 1;
      bool explicitTable = flags & 2;
      bool expressions = flags & 4;
      if (!passiveOrDeclarative) {
        s.mode = ElemSegment::active;
        if (explicitTable) s.table = r.u32();
        if (s.table >= m.tables.size()) r.fail("unknown table");
        s.offset = constExpr(r, ValType::i32);
      } else {
        // Without a table to initialize, the second bit tells declarative from passive.
        s.mode = explicitTable ? ElemSegment::declarative : ElemSegment::passive;
      }
      // Flags 0 and 4 carry neither a type nor a kind byte, so the segment keeps its default type.
      if (passiveOrDeclarative || explicitTable) {
        if (expressions) {
          s.type = readRefType(r);
        } else if (r.byte() != 0x00) {
          r.fail("malformed element kind");
        }
      }
      std::uint32_t count = r.count(1);
      s.items.reserve(count);
      for (std::uint32_t k = 0; k < count; ++k) {
        if (expressions) {
          s.items.push_back(constExpr(r, s.type));
        } else {
          ConstExpr e;
          e.kind = ConstExpr::function;
          e.index = r.u32();
          if (e.index >= m.functionTypes.size()) r.fail("unknown function");
          declaredRefs.insert(e.index);
          s.items.push_back(e);
        }
      }
      // Left until here because the segment's type is read after its table.
      if (s.mode == ElemSegment::active && m.tables[s.table].element != s.type) r.fail("type mismatch: element segment");
      m.elements.push_back(std::move(s));
    }
  }

  void codeSection(Reader& r) {
    std::uint32_t n = r.count(2);
    // functionTypes also holds the imports, which have no body.
    if (n != m.functionTypes.size() - m.importedFunctions) r.fail("function and code section have inconsistent lengths");
    m.bodies.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t size = r.u32();
      // Taken after the size and before the bytes are consumed, so it is the module offset of the
      // body's first byte.
      std::size_t at = r.offset();
      Reader body(r.take(size), at);
      FuncBody& b = m.bodies[i];
      b.typeIndex = m.functionTypes[m.importedFunctions + i];
      function(body, m.importedFunctions + i, b);
    }
  }

  void dataSection(Reader& r) {
    std::uint32_t n = r.count(2);
    if (hasDataCount && n != dataCount) r.fail("data count and data section have inconsistent lengths");
    for (std::uint32_t i = 0; i < n; ++i) {
      DataSegment s;
      std::uint32_t flags = r.u32();
      if (flags > 2) r.fail("malformed data segment kind");
      // Flag 1 is passive. Flag 0 is active on memory 0, and flag 2 is active with the memory
      // index written out.
      if (flags != 1) {
        s.active = true;
        std::uint32_t memory = flags == 2 ? r.u32() : 0;
        if (memory >= m.memories.size()) r.fail("unknown memory");
        s.offset = constExpr(r, ValType::i32);
      }
      std::uint32_t size = r.u32();
      auto bytes = r.take(size);
      s.bytes.assign(bytes.begin(), bytes.end());
      m.data.push_back(std::move(s));
    }
  }

  // Checks the header and then walks the sections, giving each a reader of its own. What a section
  // needs from earlier ones is guaranteed by the order check alone.
  void module(std::span<const std::uint8_t> bytes) {
    Reader r(bytes, 0);
    static constexpr std::uint8_t magic[] = {0x00, 0x61, 0x73, 0x6D};
    if (bytes.size() < 4 || std::memcmp(bytes.data(), magic, 4) != 0) r.fail("magic header not detected");
    r.take(4);
    if (r.fixed32() != 1) r.fail("unknown binary version");
    // Position of each section id in the required order.
    auto rank = [](std::uint8_t id) -> int {
      // The data count section, id 12, belongs between elements and code, so it has rank 10, and
      // code and data move to 11 and 12. The table is valid for ids up to 12 only, which must be
      // checked before the call.
      static constexpr int order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
      return order[id];
    };
    int last = 0;
    bool sawFunctions = false, sawCode = false;
    while (!r.atEnd()) {
      std::uint8_t id = r.byte();
      std::uint32_t size = r.u32();
      std::size_t at = r.offset();
      Reader s(r.take(size), at);
      // Custom sections may stand anywhere and repeat, so they leave `last` alone. Their name must
      // be well formed; the rest is skipped.
      if (id == 0) {
        s.name();
        continue;
      }
      if (id > 12) s.fail("malformed section id");
      // Equal ranks fail too, so each of these sections appears at most once.
      if (rank(id) <= last) s.fail("unexpected content after last section / section out of order");
      last = rank(id);
      switch (id) {
        case 1: typeSection(s); break;
        case 2: importSection(s); break;
        case 3: functionSection(s); sawFunctions = true; break;
        case 4: {
          std::uint32_t n = s.count(3);
          for (std::uint32_t i = 0; i < n; ++i) tableType(s);
          break;
        }
        case 5: {
          std::uint32_t n = s.count(2);
          for (std::uint32_t i = 0; i < n; ++i) memoryType(s);
          break;
        }
        case 6: {
          std::uint32_t n = s.count(4);
          for (std::uint32_t i = 0; i < n; ++i) {
            GlobalType g = globalType(s);
            // Read before the global is added. Initializers exist for defined globals only, so
            // entry i belongs to global importedGlobals + i.
            m.globalInits.push_back(constExpr(s, g.type));
            m.globals.push_back(g);
          }
          break;
        }
        case 7: exportSection(s); break;
        case 8: {
          std::uint32_t f = s.u32();
          if (f >= m.functionTypes.size()) s.fail("unknown function");
          const FuncType& t = m.types[m.functionTypes[f]];
          if (!t.params.empty() || !t.results.empty()) s.fail("start function must have type [] -> []");
          m.start = f;
          break;
        }
        case 9: elementSection(s); break;
        case 12:
          hasDataCount = true;
          dataCount = s.u32();
          break;
        case 10: codeSection(s); sawCode = true; break;
        case 11: dataSection(s); break;
      }
      // A section must use up its declared size exactly.
      if (!s.atEnd()) s.fail("section size mismatch");
    }
    (void)sawFunctions;
    // codeSection compares the counts only if it runs; this catches declared functions with no
    // code section at all.
    if (!sawCode && m.functionTypes.size() != m.importedFunctions) r.fail("function and code section have inconsistent lengths");
    // Likewise for a nonzero data count without a data section.
    if (hasDataCount && m.data.size() != dataCount) r.fail("data count and data section have inconsistent lengths");
  }
};

}  // namespace

// Compiles the bytes or returns the first failure with its offset. A partly filled ModuleData is
// dropped with the shared pointer, so a Module exists only for input that passed validation.
std::expected<Module, CompileError> Module::compile(const Engine& engine, std::span<const std::uint8_t> bytes) {
  auto data = std::make_shared<ModuleData>();
  Compiler c{*data, engine, {}};
  try {
    c.module(bytes);
  } catch (const Failure& f) {
    return std::unexpected(CompileError{f.message, f.offset});
  } catch (const std::bad_alloc&) {
    // Memory can run out at any point, so no offset is given.
    return std::unexpected(CompileError{"out of memory", 0});
  }
  return Module(std::move(data));
}

const std::vector<ImportInfo>& Module::imports() const { return data_->imports; }
const std::vector<ExportInfo>& Module::exports() const { return data_->exports; }
// A bad index makes at() throw std::out_of_range. The lookup in `types` needs no check, since type
// indices were verified when the sections were read.
const FuncType& Module::functionType(std::uint32_t i) const { return data_->types[data_->functionTypes.at(i)]; }
std::uint32_t Module::functionCount() const { return static_cast<std::uint32_t>(data_->functionTypes.size()); }
const TableType& Module::tableType(std::uint32_t i) const { return data_->tables.at(i); }
std::uint32_t Module::tableCount() const { return static_cast<std::uint32_t>(data_->tables.size()); }
const MemoryType& Module::memoryType(std::uint32_t i) const { return data_->memories.at(i); }
std::uint32_t Module::memoryCount() const { return static_cast<std::uint32_t>(data_->memories.size()); }
const GlobalType& Module::globalType(std::uint32_t i) const { return data_->globals.at(i); }
std::uint32_t Module::globalCount() const { return static_cast<std::uint32_t>(data_->globals.size()); }

}  // namespace tarnu::wasm
