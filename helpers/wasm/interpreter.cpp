// The interpreter: one loop over the pre-decoded form, an explicit frame
// stack on the store's value stack, one unit of fuel per instruction, epoch
// checks at function entries and loop heads.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "helpers/wasm/internal.h"

namespace tarnu::wasm::detail {

namespace {

// Slots of the value stack charged for each frame besides its locals and
// operands, so that the frame records count against the stack budget too.
constexpr std::uint64_t kFrameSlots = 4;
// Executions nested through host functions calling back into the guest.
constexpr int kMaxNesting = 64;

// A NaN operand gives the default quiet NaN rather than the operand's own payload. Two zeros
// compare equal in C++, so the sign decides: the minimum of +0 and -0 is -0 whichever comes first.
template <class F>
F wasmMin(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<F>::quiet_NaN();
  if (a == 0 && b == 0) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
// Mirror of wasmMin: with two zeros it returns the one without the sign bit if there is one, so +0
// wins over -0. Without that line the plain comparison would return b for both orders.
template <class F>
F wasmMax(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<F>::quiet_NaN();
  if (a == 0 && b == 0) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Slots are 64 bits wide and untyped. A 32-bit value lives in the low half with the high half
// clear; these helpers drop or restore that half, so a float written by bits() keeps the rule the
// 32-bit cases rely on.
inline float f32(std::uint64_t v) { return std::bit_cast<float>(static_cast<std::uint32_t>(v)); }
inline double f64(std::uint64_t v) { return std::bit_cast<double>(v); }
inline std::uint64_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Saturating conversions; the trapping ones check the same bounds first.
template <class I, class F>
I saturate(F x) {
  // NaN must be caught first, since it fails every comparison below and would reach the final
  // cast, which is undefined for it.
  if (std::isnan(x)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  // The exclusive upper bound, the type's maximum plus one. It is a power of two, so a double
  // holds it exactly: for uint32_t, 2147483647 + 1 doubled is 4294967296; for the signed types it
  // is the negated minimum.
  constexpr double hi = std::is_signed_v<I> ? -lo : 2.0 * (static_cast<double>(std::numeric_limits<I>::max() / 2) + 1);
  double d = static_cast<double>(x);
  if (d <= lo - (std::is_signed_v<I> ? 0.0 : 1.0) || d < lo) return std::numeric_limits<I>::min();
  if (d >= hi) return std::numeric_limits<I>::max();
  // By now the truncated value fits in I. For int32_t, 2147483647.5 is below hi and truncates to
  // 2147483647, while 2147483648.0 has already returned the maximum.
  return static_cast<I>(x);
}

// Rounding to an integral value keeps every number but must answer a NaN
// quieted; the library call may hand a signalling NaN back as it came.
template <class F>
F quietNaN(F x) {
  using U = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  // The top mantissa bit, 22 for a float and 51 for a double, marks a NaN as quiet. Setting it
  // leaves sign and payload alone: 0x7FA00000 becomes 0x7FE00000.
  constexpr U quietBit = U{1} << (sizeof(F) == 4 ? 22 : 51);
  return std::bit_cast<F>(static_cast<U>(std::bit_cast<U>(x) | quietBit));
}
template <class F>
F wasmCeil(F x) { return std::isnan(x) ? quietNaN(x) : std::ceil(x); }
template <class F>
F wasmFloor(F x) { return std::isnan(x) ? quietNaN(x) : std::floor(x); }
template <class F>
F wasmTrunc(F x) { return std::isnan(x) ? quietNaN(x) : std::trunc(x); }

// 0: in range, 1: NaN, 2: out of range.
template <class I, class F>
int truncCheck(F x) {
  if (std::isnan(x)) return 1;
  // Widening a float to double is exact, so one set of double bounds serves both source types.
  double d = static_cast<double>(x);
  if constexpr (std::is_signed_v<I>) {
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    if (sizeof(I) == 4) {
      // The fraction is cut off after this check, so values just outside the integer range can
      // still convert: -2147483648.9 passes and becomes -2147483648, while -2147483649.0 is
      // refused.
      if (!(d > lo - 1.0 && d < -lo)) return 2;
    } else {
      // A double cannot represent the 64-bit minimum minus one; it would round back to the
      // minimum, and a strict comparison would then refuse the minimum itself. Hence the inclusive
      // lower bound here.
      if (!(d >= lo && d < -lo)) return 2;
    }
  } else {
    constexpr double hi = sizeof(I) == 4 ? 4294967296.0 : 18446744073709551616.0;
    // Anything above -1 truncates to zero or more, so -0.9 converts to 0 and -1.0 is out of range.
    if (!(d > -1.0 && d < hi)) return 2;
  }
  return 0;
}

struct Trap {
  ErrorKind kind;
};

}  // namespace

// Runs guest code until the entry function returns or something fails. Guest calls do not recurse
// in C++: they push a Frame and go on in the same loop. Only a host function or the epoch callback
// can lead to a nested execute, which shares the store's stack, frames and fuel. Program counter,
// stack pointer, fuel and the memory view are kept in locals, so they must be written back to the
// store before outside code runs and read again afterwards where that code can change them.
std::expected<void, Error> execute(StoreData& s, FuncInst* entry, std::uint64_t* args) {
  if (s.nesting >= kMaxNesting) return std::unexpected(Error{ErrorKind::stack, "call stack exhausted"});
  // Counts this execution for as long as the function is active; the destructor lowers the count
  // on every way out, including the early returns below.
  struct Nest {
    StoreData& s;
    explicit Nest(StoreData& st) : s(st) { ++s.nesting; }
    ~Nest() { --s.nesting; }
  } nest(s);

  // These raw pointers into the value stack stay in use for the whole run, so the vector must not
  // be reallocated while an execution is in progress.
  std::uint64_t* const stackBase = s.stack.data();
  const std::uint64_t budget = s.stack.size();
  // Frames below this index belong to outer executions. Return compares against it to know when
  // the entry function is done, and the failure path cuts back to it.
  const std::size_t baseFrames = s.frames.size();
  const std::atomic<std::uint64_t>& epoch = s.engine->epochCounter();

  if (!entry->body) {
    // A host function called directly.
    const FuncType& t = *entry->type;
    std::vector<Value> in(t.params.size()), out(t.results.size());
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = Value{t.params[i], args[i]};
    // Results start out with their declared type and zero bits, so a result the host does not
    // write reads as zero.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Value{t.results[i], 0};
    // The free area begins past both the arguments and the place for the results. With two
    // parameters and three results it is args + 3, so guest code started by the host function does
    // not overlap either.
    s.stackTop = args + std::max(in.size(), out.size());
    Caller caller(*s.owner, entry->instance);
    auto r = (*entry->host)(caller, in, out);
    if (!r) return std::unexpected(std::move(r.error()));
    for (std::size_t i = 0; i < out.size(); ++i) {
      // A 32-bit result is cut to its low half, because the interpreter expects the upper half of
      // such a slot to be clear, whatever the host left there.
      args[i] = (t.results[i] == ValType::i32 || t.results[i] == ValType::f32) ? (out[i].bits & 0xFFFFFFFFu) : out[i].bits;
    }
    return {};
  }

  FuncInst* fn = entry;
  std::uint64_t* fp = args;
  std::uint64_t* sp;
  const Instr* code;
  const Instr* pc;
  // Fuel is counted in this local copy. The store's own value is stale until one of the
  // write-backs: before a callback or host call, at the final return, and on failure.
  std::int64_t fuel = s.fuel;
  InstanceData* inst = nullptr;
  std::uint8_t* mem = nullptr;
  std::uint64_t memSize = 0;
  GlobalInst* const* globals = nullptr;
  Error failure;
  FuncInst* callee = nullptr;

  // Refreshes the cached view of the running instance. It has to follow each change of fn that
  // crosses into another instance, otherwise loads, stores and globals would go to the previous
  // one. Memory instructions use memory 0; without a memory the size is 0, so any access fails its
  // bounds check.
  auto loadInstance = [&] {
    inst = fn->instance;
    globals = inst->globals.data();
    if (!inst->memories.empty()) {
      mem = inst->memories[0]->bytes.data();
      memSize = inst->memories[0]->bytes.size();
    } else {
      mem = nullptr;
      memSize = 0;
    }
  };
  // Growing a memory may move its bytes, so the cached pointer and size are fetched again. The
  // instance stays the same here, which is why globals need no refresh.
  auto reloadMemory = [&] {
    if (!inst->memories.empty()) {
      mem = inst->memories[0]->bytes.data();
      memSize = inst->memories[0]->bytes.size();
    }
  };
  // Sets up the frame of `fn` at `fp`; false when it does not fit.
  auto enter = [&]() -> bool {
    const FuncBody& b = *fn->body;
    // The frame's locals and operands, and a record for every frame below.
    std::uint64_t used = static_cast<std::uint64_t>(fp - stackBase) + fn->paramCount + b.localCount + b.maxHeight +
                         (s.frames.size() + 1) * kFrameSlots;
    // Tested before any slot is written. With fp 10 slots above the base, 2 parameters, 3 locals,
    // an operand height of 4 and no frames below, the need is 10 + 2 + 3 + 4 + 4 = 23 slots.
    if (used > budget) return false;
    // The parameters are already in place at fp, being the arguments left there by the caller. The
    // declared locals follow them and must start as zero, since the slots may hold leftovers;
    // operands begin right above.
    std::uint64_t* locals = fp + fn->paramCount;
    std::fill(locals, locals + b.localCount, 0);
    sp = locals + b.localCount;
    code = b.code.data();
    pc = code;
    return true;
  };

  // Nothing has been pushed or run yet, so this failure can return directly without the cleanup at
  // the end of the function.
  if (!enter()) return std::unexpected(Error{ErrorKind::stack, "call stack exhausted"});
  loadInstance();
  if (s.frames.size() + 1 > s.frames.capacity()) s.frames.reserve(s.frames.size() + 64);

// For failures whose message follows from the kind alone; the text is filled in at `trapped`.
// Cases with a message of their own set `failure` and jump to `failed`.
#define TRAP(k)              \
  do {                       \
    failure.kind = (k);      \
    goto trapped;            \
  } while (0)
// Besides shortening, this clears the upper half once stored into a slot. Results of 32-bit
// operations pass through it for that reason, and addresses and counts are read through it.
#define U32(x) static_cast<std::uint32_t>(x)
// The epoch deadline: past it, the store's callback decides whether the run
// goes on (and for how long) or is interrupted.
#define CHECK_DEADLINE()                                                              \
  do {                                                                                \
    if (epoch.load(std::memory_order_relaxed) >= s.deadline) {                        \
      if (!s.epochCallback) TRAP(ErrorKind::interrupt);                               \
      s.fuel = fuel;                                                                  \
      s.stackTop = sp;                                                                \
      s.frames.push_back({pc, fp, fn});                                               \
      EpochAnswer answer = s.epochCallback(*s.owner);                                 \
      s.frames.pop_back();                                                            \
      fuel = s.fuel;                                                                  \
      if (!answer.continueTicks) TRAP(ErrorKind::interrupt);                          \
      std::uint64_t now = s.engine->epoch();                                          \
      std::uint64_t ticks = std::max<std::uint64_t>(*answer.continueTicks, 1);        \
      s.deadline = ticks > UINT64_MAX - now ? UINT64_MAX : now + ticks;               \
    }                                                                                 \
  } while (0)
// A bulk operation over `units` bytes or elements pays for its length (one
// unit of fuel for each started eight bytes, or each element) before it
// runs, and meets the deadline there: straight-line code of bulk operations
// never reaches a loop head.
#define CHARGE_BULK(units, perUnit)                                                   \
  do {                                                                                \
    std::int64_t cost = static_cast<std::int64_t>(((units) + (perUnit) - 1) / (perUnit)); \
    if (cost > fuel) {                                                                \
      fuel = 0;                                                                       \
      TRAP(ErrorKind::fuel);                                                          \
    }                                                                                 \
    fuel -= cost;                                                                     \
    CHECK_DEADLINE();                                                                 \
  } while (0)
#define I32(x) static_cast<std::int32_t>(static_cast<std::uint32_t>(x))
#define I64(x) static_cast<std::int64_t>(x)
// b is the top of the stack and a the operand pushed before it, so a - b and a < b read in source
// order. Both operands are unsigned, which makes overflow wrap; signed operators convert them
// inside the expression.
#define BIN32(opc, expr)          \
  case opc: {                     \
    std::uint32_t b = U32(sp[-1]); \
    std::uint32_t a = U32(sp[-2]); \
    --sp;                         \
    sp[-1] = U32(expr);           \
    break;                        \
  }
#define BIN64(opc, expr)       \
  case opc: {                  \
    std::uint64_t b = sp[-1];  \
    std::uint64_t a = sp[-2];  \
    --sp;                      \
    sp[-1] = (expr);           \
    break;                     \
  }
#define UN32(opc, expr)           \
  case opc: {                     \
    std::uint32_t a = U32(sp[-1]); \
    sp[-1] = U32(expr);           \
    break;                        \
  }
#define UN64(opc, expr)      \
  case opc: {                \
    std::uint64_t a = sp[-1]; \
    sp[-1] = (expr);         \
    break;                   \
  }
#define BINF32(opc, expr)         \
  case opc: {                     \
    float b = f32(sp[-1]);        \
    float a = f32(sp[-2]);        \
    --sp;                         \
    sp[-1] = bits(float(expr));   \
    break;                        \
  }
#define BINF64(opc, expr)         \
  case opc: {                     \
    double b = f64(sp[-1]);       \
    double a = f64(sp[-2]);       \
    --sp;                         \
    sp[-1] = bits(double(expr));  \
    break;                        \
  }
// Comparisons leave an integer 0 or 1, not a float. With a NaN operand every one of them gives 0
// except the inequality, which gives 1.
#define CMPF32(opc, expr)   \
  case opc: {               \
    float b = f32(sp[-1]);  \
    float a = f32(sp[-2]);  \
    --sp;                   \
    sp[-1] = (expr) ? 1 : 0; \
    break;                  \
  }
#define CMPF64(opc, expr)    \
  case opc: {                \
    double b = f64(sp[-1]);  \
    double a = f64(sp[-2]);  \
    --sp;                    \
    sp[-1] = (expr) ? 1 : 0; \
    break;                   \
  }
#define UNF32(opc, expr)        \
  case opc: {                   \
    float a = f32(sp[-1]);      \
    sp[-1] = bits(float(expr)); \
    break;                      \
  }
#define UNF64(opc, expr)         \
  case opc: {                    \
    double a = f64(sp[-1]);      \
    sp[-1] = bits(double(expr)); \
    break;                       \
  }
// pc has already moved on, so pc[-1] is the current instruction and its b the constant offset. The
// address is widened before the addition: base 0xFFFFFFFF plus offset 1 gives 0x100000000 and
// fails the check instead of wrapping to 0. memcpy allows any alignment.
#define LOAD(opc, T, conv)                                              \
  case opc: {                                                           \
    std::uint64_t ea = std::uint64_t(U32(sp[-1])) + pc[-1].b;           \
    if (ea + sizeof(T) > memSize) TRAP(ErrorKind::memoryBounds);        \
    T v;                                                                \
    std::memcpy(&v, mem + ea, sizeof(T));                               \
    sp[-1] = (conv);                                                    \
    break;                                                              \
  }
// The bounds check covers the full width before a byte is written, so a trapping store changes no
// memory. Narrow stores keep the low bits of the value: 0x1FF stored as a byte writes 0xFF.
#define STORE(opc, T)                                                   \
  case opc: {                                                           \
    T v = static_cast<T>(sp[-1]);                                       \
    std::uint64_t ea = std::uint64_t(U32(sp[-2])) + pc[-1].b;           \
    sp -= 2;                                                            \
    if (ea + sizeof(T) > memSize) TRAP(ErrorKind::memoryBounds);        \
    std::memcpy(mem + ea, &v, sizeof(T));                               \
    break;                                                              \
  }
// The range check must come before the cast, which is undefined in C++ for values that do not fit.
// Going through the unsigned type keeps an int32_t -1 as 0xFFFFFFFF in the slot instead of
// sign-extending it over all 64 bits.
#define TRUNC(opc, I, F, from)                                 \
  case opc: {                                                  \
    F x = from(sp[-1]);                                        \
    int c = truncCheck<I>(x);                                  \
    if (c == 1) TRAP(ErrorKind::badConversion);                \
    if (c == 2) TRAP(ErrorKind::integerOverflow);              \
    sp[-1] = static_cast<std::make_unsigned_t<I>>(static_cast<I>(x)); \
    break;                                                     \
  }
#define TRUNC_SAT(opc, I, F, from)                                           \
  case opc: {                                                                \
    F x = from(sp[-1]);                                                      \
    sp[-1] = static_cast<std::make_unsigned_t<I>>(saturate<I>(x));           \
    break;                                                                   \
  }

  for (;;) {
    const Instr& ins = *pc++;
    // With fuel N exactly N instructions run and the next one traps before it has any effect. Fuel
    // is put back to 0 so that the store does not end up with a negative amount.
    if (--fuel < 0) {
      fuel = 0;
      TRAP(ErrorKind::fuel);
    }
    switch (ins.op) {
      case 0x00:
        TRAP(ErrorKind::unreachable);
      case 0x1A:
        --sp;
        break;
      case kSelect: {
        std::uint32_t c = U32(sp[-1]);
        // Drops the condition and the second operand. The first is then at sp[-1] and the second
        // still readable at sp[0]; a zero condition copies the second over the first.
        sp -= 2;
        if (!c) sp[-1] = sp[0];
        break;
      }
      case 0x20:
        *sp++ = fp[ins.a];
        break;
      case 0x21:
        fp[ins.a] = *--sp;
        break;
      case 0x22:
        fp[ins.a] = sp[-1];
        break;
      case 0x23:
        *sp++ = globals[ins.a]->value;
        break;
      case 0x24:
        globals[ins.a]->value = *--sp;
        break;
      case 0x25: {  // table.get
        TableInst& t = *inst->tables[ins.a];
        std::uint32_t i = U32(sp[-1]);
        if (i >= t.elements.size()) TRAP(ErrorKind::tableBounds);
        sp[-1] = t.elements[i];
        break;
      }
      case 0x26: {  // table.set
        TableInst& t = *inst->tables[ins.a];
        std::uint64_t v = sp[-1];
        std::uint32_t i = U32(sp[-2]);
        sp -= 2;
        if (i >= t.elements.size()) TRAP(ErrorKind::tableBounds);
        t.elements[i] = v;
        break;
      }
        // The memory type decides how a narrow value is widened. Byte 0xFF loaded by 0x2C becomes
        // 0xFFFFFFFF with a clear upper half, by 0x30 it becomes 64 set bits, and by the unsigned
        // 0x2D and 0x31 it becomes 255.
        LOAD(0x28, std::uint32_t, v)
        LOAD(0x29, std::uint64_t, v)
        LOAD(0x2A, std::uint32_t, v)
        LOAD(0x2B, std::uint64_t, v)
        LOAD(0x2C, std::int8_t, U32(std::int32_t(v)))
        LOAD(0x2D, std::uint8_t, v)
        LOAD(0x2E, std::int16_t, U32(std::int32_t(v)))
        LOAD(0x2F, std::uint16_t, v)
        LOAD(0x30, std::int8_t, std::uint64_t(std::int64_t(v)))
        LOAD(0x31, std::uint8_t, v)
        LOAD(0x32, std::int16_t, std::uint64_t(std::int64_t(v)))
        LOAD(0x33, std::uint16_t, v)
        LOAD(0x34, std::int32_t, std::uint64_t(std::int64_t(v)))
        LOAD(0x35, std::uint32_t, v)
        STORE(0x36, std::uint32_t)
        STORE(0x37, std::uint64_t)
        STORE(0x38, std::uint32_t)
        STORE(0x39, std::uint64_t)
        STORE(0x3A, std::uint8_t)
        STORE(0x3B, std::uint16_t)
        STORE(0x3C, std::uint8_t)
        STORE(0x3D, std::uint16_t)
        STORE(0x3E, std::uint32_t)
      case 0x3F:
        *sp++ = memSize / 65536;
        break;
      case 0x40: {  // memory.grow
        MemInst& m = *inst->memories[0];
        std::uint64_t current = m.bytes.size() / 65536;
        // Computed in 64 bits, so a huge request cannot wrap around to a small page count.
        std::uint64_t wanted = current + U32(sp[-1]);
        if (wanted != current) {
          // The order matters: once wanted is at most 65536 pages, the multiplication by the page
          // size stays small. Growth refused here ends the whole execution with a limit error; no
          // failure value is pushed for the guest.
          if (wanted > 65536 || (m.maxPages && wanted > *m.maxPages) || wanted * 65536 > s.limits.memoryBytes) {
            failure = Error{ErrorKind::limit, "memory growth past its limit"};
            goto failed;
          }
          try {
            m.bytes.resize(wanted * 65536, 0);
          } catch (const std::bad_alloc&) {
            failure = Error{ErrorKind::limit, "memory growth failed"};
            goto failed;
          }
          reloadMemory();
        }
        // The result is the size in pages before growing. A request for 0 pages skips the resize
        // and simply reports the current size.
        sp[-1] = current;
        break;
      }
      case 0x41:
      case 0x42:
      case 0x43:
      case 0x44:
        *sp++ = ins.b;
        break;

        UN32(0x45, a == 0)
        BIN32(0x46, a == b)
        BIN32(0x47, a != b)
        BIN32(0x48, I32(a) < I32(b))
        BIN32(0x49, a < b)
        BIN32(0x4A, I32(a) > I32(b))
        BIN32(0x4B, a > b)
        BIN32(0x4C, I32(a) <= I32(b))
        BIN32(0x4D, a <= b)
        BIN32(0x4E, I32(a) >= I32(b))
        BIN32(0x4F, a >= b)
        UN64(0x50, a == 0 ? 1 : 0)
        BIN64(0x51, a == b)
        BIN64(0x52, a != b)
        BIN64(0x53, I64(a) < I64(b))
        BIN64(0x54, a < b)
        BIN64(0x55, I64(a) > I64(b))
        BIN64(0x56, a > b)
        BIN64(0x57, I64(a) <= I64(b))
        BIN64(0x58, a <= b)
        BIN64(0x59, I64(a) >= I64(b))
        BIN64(0x5A, a >= b)
        CMPF32(0x5B, a == b)
        CMPF32(0x5C, a != b)
        CMPF32(0x5D, a < b)
        CMPF32(0x5E, a > b)
        CMPF32(0x5F, a <= b)
        CMPF32(0x60, a >= b)
        CMPF64(0x61, a == b)
        CMPF64(0x62, a != b)
        CMPF64(0x63, a < b)
        CMPF64(0x64, a > b)
        CMPF64(0x65, a <= b)
        CMPF64(0x66, a >= b)
        UN32(0x67, std::countl_zero(a))
        UN32(0x68, std::countr_zero(a))
        UN32(0x69, std::popcount(a))
        BIN32(0x6A, a + b)
        BIN32(0x6B, a - b)
        BIN32(0x6C, a * b)
      case 0x6D: {
        std::int32_t b = I32(sp[-1]), a = I32(sp[-2]);
        if (b == 0) TRAP(ErrorKind::divisionByZero);
        // The minimum divided by -1 would be 2147483648, one more than an int32_t can hold; in C++
        // the division is undefined, so it must trap first.
        if (a == INT32_MIN && b == -1) TRAP(ErrorKind::integerOverflow);
        --sp;
        sp[-1] = U32(a / b);
        break;
      }
      case 0x6E: {
        std::uint32_t b = U32(sp[-1]), a = U32(sp[-2]);
        if (b == 0) TRAP(ErrorKind::divisionByZero);
        --sp;
        sp[-1] = a / b;
        break;
      }
      case 0x6F: {
        std::int32_t b = I32(sp[-1]), a = I32(sp[-2]);
        if (b == 0) TRAP(ErrorKind::divisionByZero);
        --sp;
        // The remainder by -1 is 0 for every dividend. Answering it directly avoids computing the
        // minimum % -1, which is undefined in C++; unlike division, this case does not trap.
        sp[-1] = (b == -1) ? 0 : U32(a % b);
        break;
      }
      case 0x70: {
        std::uint32_t b = U32(sp[-1]), a = U32(sp[-2]);
        if (b == 0) TRAP(ErrorKind::divisionByZero);
        --sp;
        sp[-1] = a % b;
        break;
      }
        // Shift and rotate counts are taken modulo the width, so a shift by 33 acts as a shift by
        // 1. The mask is required in C++ too, where shifting by the full width or more is
        // undefined.
        BIN32(0x71, a & b)
        BIN32(0x72, a | b)
        BIN32(0x73, a ^ b)
        BIN32(0x74, a << (b & 31))
        BIN32(0x75, I32(a) >> (b & 31))
        BIN32(0x76, a >> (b & 31))
        BIN32(0x77, std::rotl(a, int(b & 31)))
        BIN32(0x78, std::rotr(a, int(b & 31)))
        UN64(0x79, std::uint64_t(std::countl_zero(a)))
        UN64(0x7A, std::uint64_t(std::countr_zero(a)))
        UN64(0x7B, std::uint64_t(std::popcount(a)))
        BIN64(0x7C, a + b)
        BIN64(0x7D, a - b)
        BIN64(0x7E, a * b)
      case 0x7F: {
        std::int64_t b = I64(sp[-1]), a = I64(sp[-2]);
        if (b == 0) TRAP(ErrorKind::divisionByZero);
        if (a == INT64_MIN && b == -1) TRAP(ErrorKind::integerOverflow);
        --sp;
        sp[-1] = std::uint64_t(a / b);
        break;
      }
      case 0x80: {
        std::uint64_t b = sp[-1], a = sp[-2];
        if (b == 0) TRAP(ErrorKind::divisionByZero);
        --sp;
        sp[-1] = a / b;
        break;
      }
      case 0x81: {
        std::int64_t b = I64(sp[-1]), a = I64(sp[-2]);
        if (b == 0) TRAP(ErrorKind::divisionByZero);
        --sp;
        sp[-1] = (b == -1) ? 0 : std::uint64_t(a % b);
        break;
      }
      case 0x82: {
        std::uint64_t b = sp[-1], a = sp[-2];
        if (b == 0) TRAP(ErrorKind::divisionByZero);
        --sp;
        sp[-1] = a % b;
        break;
      }
        BIN64(0x83, a & b)
        BIN64(0x84, a | b)
        BIN64(0x85, a ^ b)
        BIN64(0x86, a << (b & 63))
        BIN64(0x87, std::uint64_t(I64(a) >> (b & 63)))
        BIN64(0x88, a >> (b & 63))
        BIN64(0x89, std::rotl(a, int(b & 63)))
        BIN64(0x8A, std::rotr(a, int(b & 63)))
      case 0x8B:
        // Absolute value, negation and copysign work on the sign bit alone instead of using float
        // arithmetic, so a NaN keeps its payload.
        sp[-1] = U32(sp[-1]) & 0x7FFFFFFFu;
        break;
      case 0x8C:
        sp[-1] = U32(sp[-1]) ^ 0x80000000u;
        break;
        // nearbyint follows the current rounding mode; under the default one ties go to the even
        // neighbour, so 2.5 becomes 2 and 3.5 becomes 4.
        UNF32(0x8D, wasmCeil(a))
        UNF32(0x8E, wasmFloor(a))
        UNF32(0x8F, wasmTrunc(a))
        UNF32(0x90, std::nearbyint(a))
        UNF32(0x91, std::sqrt(a))
        BINF32(0x92, a + b)
        BINF32(0x93, a - b)
        BINF32(0x94, a * b)
        BINF32(0x95, a / b)
        BINF32(0x96, wasmMin(a, b))
        BINF32(0x97, wasmMax(a, b))
      case 0x98:
        sp[-2] = (U32(sp[-2]) & 0x7FFFFFFFu) | (U32(sp[-1]) & 0x80000000u);
        --sp;
        break;
      case 0x99:
        sp[-1] &= 0x7FFFFFFFFFFFFFFFull;
        break;
      case 0x9A:
        sp[-1] ^= 0x8000000000000000ull;
        break;
        UNF64(0x9B, wasmCeil(a))
        UNF64(0x9C, wasmFloor(a))
        UNF64(0x9D, wasmTrunc(a))
        UNF64(0x9E, std::nearbyint(a))
        UNF64(0x9F, std::sqrt(a))
        BINF64(0xA0, a + b)
        BINF64(0xA1, a - b)
        BINF64(0xA2, a * b)
        BINF64(0xA3, a / b)
        BINF64(0xA4, wasmMin(a, b))
        BINF64(0xA5, wasmMax(a, b))
      case 0xA6:
        sp[-2] = (sp[-2] & 0x7FFFFFFFFFFFFFFFull) | (sp[-1] & 0x8000000000000000ull);
        --sp;
        break;
      case 0xA7:
        sp[-1] = U32(sp[-1]);
        break;
        TRUNC(0xA8, std::int32_t, float, f32)
        TRUNC(0xA9, std::uint32_t, float, f32)
        TRUNC(0xAA, std::int32_t, double, f64)
        TRUNC(0xAB, std::uint32_t, double, f64)
      case 0xAC:
        // Reads the low half as signed and extends it, so 0xFFFFFFFF becomes 64 set bits. The
        // unsigned variant below leaves it at 4294967295.
        sp[-1] = std::uint64_t(std::int64_t(I32(sp[-1])));
        break;
      case 0xAD:
        sp[-1] = U32(sp[-1]);
        break;
        TRUNC(0xAE, std::int64_t, float, f32)
        TRUNC(0xAF, std::uint64_t, float, f32)
        TRUNC(0xB0, std::int64_t, double, f64)
        TRUNC(0xB1, std::uint64_t, double, f64)
      case 0xB2:
        // The signed or unsigned reading of the slot has to be chosen before converting:
        // 0xFFFFFFFF gives -1.0 here, and 4294967296.0 in the next case, where 4294967295 rounds
        // to the nearest float.
        sp[-1] = bits(float(I32(sp[-1])));
        break;
      case 0xB3:
        sp[-1] = bits(float(U32(sp[-1])));
        break;
      case 0xB4:
        sp[-1] = bits(float(I64(sp[-1])));
        break;
      case 0xB5:
        sp[-1] = bits(float(sp[-1]));
        break;
      case 0xB6:
        sp[-1] = bits(float(f64(sp[-1])));
        break;
      case 0xB7:
        sp[-1] = bits(double(I32(sp[-1])));
        break;
      case 0xB8:
        sp[-1] = bits(double(U32(sp[-1])));
        break;
      case 0xB9:
        sp[-1] = bits(double(I64(sp[-1])));
        break;
      case 0xBA:
        sp[-1] = bits(double(sp[-1]));
        break;
      case 0xBB:
        sp[-1] = bits(double(f32(sp[-1])));
        break;
      // The reinterpreting conversions need no work, since a slot already holds the raw bits of
      // either type.
      case 0xBC:
      case 0xBD:
      case 0xBE:
      case 0xBF:
        break;
      case 0xC0:
        // Sign-extends the low byte within 32 bits: 0x80 becomes 0xFFFFFF80 and the upper half of
        // the slot stays clear. The 64-bit forms further down extend over the whole slot.
        sp[-1] = U32(std::int32_t(std::int8_t(sp[-1])));
        break;
      case 0xC1:
        sp[-1] = U32(std::int32_t(std::int16_t(sp[-1])));
        break;
      case 0xC2:
        sp[-1] = std::uint64_t(std::int64_t(std::int8_t(sp[-1])));
        break;
      case 0xC3:
        sp[-1] = std::uint64_t(std::int64_t(std::int16_t(sp[-1])));
        break;
      case 0xC4:
        sp[-1] = std::uint64_t(std::int64_t(std::int32_t(sp[-1])));
        break;
      case 0xD0:
        *sp++ = 0;
        break;
      case 0xD1:
        // A null reference is the all-zero slot. Function references are FuncInst addresses stored
        // as integers, so they cannot be mistaken for null.
        sp[-1] = sp[-1] == 0 ? 1 : 0;
        break;
      case 0xD2:
        *sp++ = reinterpret_cast<std::uintptr_t>(inst->functions[ins.a]);
        break;

        TRUNC_SAT(kMisc + 0, std::int32_t, float, f32)
        TRUNC_SAT(kMisc + 1, std::uint32_t, float, f32)
        TRUNC_SAT(kMisc + 2, std::int32_t, double, f64)
        TRUNC_SAT(kMisc + 3, std::uint32_t, double, f64)
        TRUNC_SAT(kMisc + 4, std::int64_t, float, f32)
        TRUNC_SAT(kMisc + 5, std::uint64_t, float, f32)
        TRUNC_SAT(kMisc + 6, std::int64_t, double, f64)
        TRUNC_SAT(kMisc + 7, std::uint64_t, double, f64)
      case kMisc + 8: {  // memory.init
        std::uint64_t n = U32(sp[-1]), src = U32(sp[-2]), dst = U32(sp[-3]);
        sp -= 3;
        const auto& seg = inst->module->data[ins.a].bytes;
        // Dropping a data segment sets a flag in the instance, because the bytes sit in the module
        // data, which is held as const through a shared pointer. A dropped segment counts as
        // empty: a zero-length init at offset 0 still succeeds, any other traps.
        std::uint64_t segSize = inst->dataDropped[ins.a] ? 0 : seg.size();
        if (src + n > segSize || dst + n > memSize) TRAP(ErrorKind::memoryBounds);
        // Follows the bounds check, so an out-of-range request reports memoryBounds even when fuel
        // would not cover it. The charge is rounded up: 9 bytes cost (9 + 7) / 8 = 2 units on top
        // of the one for the instruction.
        CHARGE_BULK(n, 8);
        // With a length of 0 either pointer may be null, for an empty memory or segment, and
        // memcpy must not be given a null pointer even then.
        if (n) std::memcpy(mem + dst, seg.data() + src, n);
        break;
      }
      case kMisc + 9:
        inst->dataDropped[ins.a] = true;
        break;
      case kMisc + 10: {  // memory.copy
        std::uint64_t n = U32(sp[-1]), src = U32(sp[-2]), dst = U32(sp[-3]);
        sp -= 3;
        if (src + n > memSize || dst + n > memSize) TRAP(ErrorKind::memoryBounds);
        CHARGE_BULK(n, 8);
        // Source and destination may overlap within the one memory, which memmove handles and
        // memcpy does not.
        if (n) std::memmove(mem + dst, mem + src, n);
        break;
      }
      case kMisc + 11: {  // memory.fill
        std::uint64_t n = U32(sp[-1]), dst = U32(sp[-3]);
        std::uint8_t value = static_cast<std::uint8_t>(sp[-2]);
        sp -= 3;
        if (dst + n > memSize) TRAP(ErrorKind::memoryBounds);
        CHARGE_BULK(n, 8);
        if (n) std::memset(mem + dst, value, n);
        break;
      }
      case kMisc + 12: {  // table.init
        std::uint64_t n = U32(sp[-1]), src = U32(sp[-2]), dst = U32(sp[-3]);
        sp -= 3;
        const auto& seg = inst->elements[ins.a];
        TableInst& t = *inst->tables[ins.b];
        if (src + n > seg.size() || dst + n > t.elements.size()) TRAP(ErrorKind::tableBounds);
        CHARGE_BULK(n, 1);
        std::copy_n(seg.begin() + static_cast<std::ptrdiff_t>(src), n, t.elements.begin() + static_cast<std::ptrdiff_t>(dst));
        break;
      }
      case kMisc + 13:
        // Element values are held per instance, so dropping can really free them. Later uses see a
        // size of 0 and fail the ordinary bounds check unless they ask for nothing.
        inst->elements[ins.a].clear();
        inst->elements[ins.a].shrink_to_fit();
        break;
      case kMisc + 14: {  // table.copy
        std::uint64_t n = U32(sp[-1]), src = U32(sp[-2]), dst = U32(sp[-3]);
        sp -= 3;
        TableInst& d = *inst->tables[ins.a];
        TableInst& sr = *inst->tables[ins.b];
        if (src + n > sr.elements.size() || dst + n > d.elements.size()) TRAP(ErrorKind::tableBounds);
        CHARGE_BULK(n, 1);
        // Both operands can name the same table with overlapping ranges, hence memmove, whose
        // length is in bytes and not in elements.
        if (n) std::memmove(d.elements.data() + dst, sr.elements.data() + src, n * sizeof(std::uint64_t));
        break;
      }
      case kMisc + 15: {  // table.grow
        TableInst& t = *inst->tables[ins.a];
        // The count is on top and the initial value beneath it. After one pop, the slot of the
        // initial value receives the result, which is the former size.
        std::uint64_t n = U32(sp[-1]);
        std::uint64_t init = sp[-2];
        --sp;
        std::uint64_t current = t.elements.size();
        std::uint64_t wanted = current + n;
        if (n) {
          if (wanted > UINT32_MAX || (t.max && wanted > *t.max) || wanted > s.limits.tableElements) {
            failure = Error{ErrorKind::limit, "table growth past its limit"};
            goto failed;
          }
          CHARGE_BULK(n, 1);
          try {
            t.elements.resize(wanted, init);
          } catch (const std::bad_alloc&) {
            failure = Error{ErrorKind::limit, "table growth failed"};
            goto failed;
          }
        }
        sp[-1] = current;
        break;
      }
      case kMisc + 16:
        *sp++ = inst->tables[ins.a]->elements.size();
        break;
      case kMisc + 17: {  // table.fill
        TableInst& t = *inst->tables[ins.a];
        std::uint64_t n = U32(sp[-1]), v = sp[-2], dst = U32(sp[-3]);
        sp -= 3;
        if (dst + n > t.elements.size()) TRAP(ErrorKind::tableBounds);
        CHARGE_BULK(n, 1);
        std::fill_n(t.elements.begin() + static_cast<std::ptrdiff_t>(dst), n, v);
        break;
      }

      case kBr:
        pc = code + ins.a;
        break;
      case kBrMove: {
        // b packs the target height above the arity. With height 3 and arity 1 the top value moves
        // to fp[3] and sp becomes fp + 4. The height counts from fp, so it includes parameters and
        // locals; whatever lay between is discarded.
        std::uint32_t arity = U32(ins.b);
        std::uint64_t* dst = fp + (ins.b >> 32);
        std::memmove(dst, sp - arity, arity * sizeof(std::uint64_t));
        sp = dst + arity;
        pc = code + ins.a;
        break;
      }
      case kBrIf:
        if (U32(*--sp)) pc = code + ins.a;
        break;
      case kBrIfMove:
        if (U32(*--sp)) {
          // The condition is already popped, so the values carried by the branch are the top ones.
          // When the branch is not taken the stack is left as it is.
          std::uint32_t arity = U32(ins.b);
          std::uint64_t* dst = fp + (ins.b >> 32);
          std::memmove(dst, sp - arity, arity * sizeof(std::uint64_t));
          sp = dst + arity;
          pc = code + ins.a;
        }
        break;
      case kBrUnless:
        if (!U32(*--sp)) pc = code + ins.a;
        break;
      case kBrTable: {
        std::uint32_t i = U32(*--sp);
        // pc already points at the first entry. The default sits after the ins.a regular ones, so
        // with 3 entries an index of 0 to 2 picks its own and anything from 3 up picks entry 3.
        const Instr& e = pc[i < ins.a ? i : ins.a];
        std::uint32_t arity = U32(e.b);
        std::uint64_t* dst = fp + (e.b >> 32);
        std::memmove(dst, sp - arity, arity * sizeof(std::uint64_t));
        sp = dst + arity;
        pc = code + e.a;
        break;
      }
      case kReturn: {
        std::uint32_t arity = ins.a;
        // Results go to fp, where the arguments began. For a guest caller that is where the call's
        // operands were, and for the entry function it is args, as callers of execute expect.
        std::memmove(fp, sp - arity, arity * sizeof(std::uint64_t));
        // No frame of this execution is left, so the entry function itself is returning. Frames of
        // an outer execution may still be below and must not be popped here.
        if (s.frames.size() == baseFrames) {
          s.fuel = fuel;
          return {};
        }
        sp = fp + arity;
        Frame f = s.frames.back();
        s.frames.pop_back();
        pc = f.pc;
        fp = f.fp;
        // Must be compared while inst still describes the function being left. On a return into
        // another instance the reload also picks up a memory that was grown during the call.
        bool sameInstance = f.function->instance == inst;
        fn = f.function;
        code = fn->body->code.data();
        if (!sameInstance) loadInstance();
        break;
      }
      case kCall:
        callee = inst->functions[ins.a];
        goto call;
      case kCallIndirect: {
        TableInst& t = *inst->tables[ins.b];
        std::uint32_t i = U32(*--sp);
        if (i >= t.elements.size()) TRAP(ErrorKind::tableBounds);
        // Table slots hold the same integer form of a FuncInst address that 0xD2 pushes, with 0
        // for an empty element, so the null test has to come before callee is dereferenced.
        callee = reinterpret_cast<FuncInst*>(static_cast<std::uintptr_t>(t.elements[i]));
        if (!callee) TRAP(ErrorKind::nullCall);
        const ModuleData& m = *inst->module;
        // Within one module equal types share a canonical index, so comparing two integers settles
        // the usual match. Indices of different modules are not comparable, and there the full
        // signatures are compared instead.
        if (!(callee->module == &m && callee->canonical == m.canonicalType[ins.a]) && *callee->type != m.types[ins.a]) {
          TRAP(ErrorKind::signatureMismatch);
        }
        goto call;
      }
      case kEpoch:
        CHECK_DEADLINE();
        break;
      default:
        failure = Error{ErrorKind::host, "internal error: unknown instruction"};
        goto failed;
    }
    continue;

  call:
    if (!callee->body) {
      // A host function: its arguments are the top of the stack, its
      // results replace them.
      const FuncType& t = *callee->type;
      // The arguments stay on the stack below sp while the host runs, and stackTop is set to sp,
      // so guest code started from the host is placed above them.
      std::uint64_t* argv = sp - callee->paramCount;
      std::vector<Value> in(t.params.size()), out(t.results.size());
      for (std::size_t i = 0; i < in.size(); ++i) in[i] = Value{t.params[i], argv[i]};
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = Value{t.results[i], 0};
      s.fuel = fuel;
      s.stackTop = sp;
      // The caller's frame is recorded during the host call, so a nested execution counts it
      // against the stack budget and takes its own base above it.
      s.frames.push_back({pc, fp, fn});
      Caller caller(*s.owner, inst);
      auto r = (*callee->host)(caller, in, out);
      s.frames.pop_back();
      // Host code may have changed the fuel, directly or by running guest code on the same store,
      // so the local count is taken over from there even when the call failed.
      fuel = s.fuel;
      if (!r) {
        failure = std::move(r.error());
        goto failed;
      }
      for (std::size_t i = 0; i < out.size(); ++i) {
        argv[i] = (t.results[i] == ValType::i32 || t.results[i] == ValType::f32) ? (out[i].bits & 0xFFFFFFFFu) : out[i].bits;
      }
      sp = argv + out.size();
      // The host may have caused this instance's memory to grow, which would leave the cached
      // pointer dangling.
      reloadMemory();
      continue;
    }
    s.frames.push_back({pc, fp, fn});
    // The callee's frame starts at its first argument, so the caller's top operands become its
    // first locals without being copied.
    fp = sp - callee->paramCount;
    fn = callee;
    // A frame that does not fit leaves the caller's record pushed; the cleanup at `failed` removes
    // it.
    if (!enter()) TRAP(ErrorKind::stack);
    if (fn->instance != inst) loadInstance();
  }

trapped:
  // Falls through into `failed` once the message is set. Errors that jump straight to `failed`
  // keep the message they were given, including those returned by host functions.
  switch (failure.kind) {
    case ErrorKind::unreachable: failure.message = "unreachable executed"; break;
    case ErrorKind::divisionByZero: failure.message = "integer divide by zero"; break;
    case ErrorKind::integerOverflow: failure.message = "integer overflow"; break;
    case ErrorKind::badConversion: failure.message = "invalid conversion to integer"; break;
    case ErrorKind::memoryBounds: failure.message = "out of bounds memory access"; break;
    case ErrorKind::tableBounds: failure.message = "undefined element: out of bounds table access"; break;
    case ErrorKind::nullCall: failure.message = "uninitialized element: indirect call to null"; break;
    case ErrorKind::signatureMismatch: failure.message = "indirect call type mismatch"; break;
    case ErrorKind::stack: failure.message = "call stack exhausted"; break;
    case ErrorKind::fuel: failure.message = "all fuel consumed"; break;
    case ErrorKind::interrupt: failure.message = "interrupted"; break;
    default: break;
  }
failed:
  s.fuel = fuel;
  // Drops every frame this execution pushed and keeps those of outer ones, so a host function that
  // called in can handle the error and carry on.
  s.frames.resize(baseFrames);
  return std::unexpected(std::move(failure));
}

}  // namespace tarnu::wasm::detail
