/*
 * Drives a WebAssembly engine from source text to result and checks the values, error kinds, fuel
 * counts and limits that come back. Fixtures and inline text pass through the external wat2wasm
 * tool, the bytes are compiled to a module, a linker joins the module to a store, and exports are
 * then called by name. Guest bundles those steps for modules that need no imports, and EpochRun
 * does so with host functions and a ticking epoch. Tests that need other imports or store settings
 * build the chain by hand. Fuel, limits and the epoch deadline live in the store, so a test that
 * must not inherit them from an earlier run makes a new one.
 */
#include "helpers/wasm/wasm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <unistd.h>

namespace tarnu::wasm {
namespace {

// Runs wat2wasm over a fixture (a file under testdata, or text) and returns
// the binary module.
std::vector<std::uint8_t> watToWasm(const std::string& watPath, const std::string& flags = "") {
  // The output goes to a name of this process's own: tests run in parallel,
  // and two of them may compile the same fixture at once.
  static int outputs = 0;
  // The process id separates parallel test processes and the counter separates calls within one
  // process. The counter has no lock, so the calls in one process must come from one thread at a
  // time.
  std::string out = testing::TempDir() + "/wasm_out_" + std::to_string(::getpid()) + "_" + std::to_string(outputs++) + ".wasm";
  // The tool is found through the shell's search path. The flags stay outside the quotes so that
  // one string can hold several options or none, while the quoted paths may contain spaces.
  std::string command = "wat2wasm " + flags + " '" + watPath + "' -o '" + out + "' 2>&1";
  int rc = std::system(command.c_str());
  // EXPECT records the failure and lets the function go on. If the tool wrote no file, the stream
  // below fails to open and the result is an empty vector.
  EXPECT_EQ(rc, 0) << command;
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first argument matter: without them the line would declare a
  // function called bytes instead of a vector.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  return bytes;
}

// TARNU_TESTDATA_DIR has to be defined by the build and must work as a string here. Names are
// relative to that directory.
std::vector<std::uint8_t> fixture(const std::string& name) {
  return watToWasm(std::string(TARNU_TESTDATA_DIR) + "/" + name);
}

// Writes the text to a temporary file because watToWasm takes a path, then deletes it once the
// bytes are in memory. Flags go to the tool unchanged, so a caller can switch off its checks to
// get an invalid module.
std::vector<std::uint8_t> fromText(const std::string& text, const std::string& flags = "") {
  static int counter = 0;
  std::string path = testing::TempDir() + "/wasm_fixture_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".wat";
  {
    // The inner scope closes the stream, which flushes it, before the tool opens the same path.
    // Without it the tool could read an empty or partial file.
    std::ofstream f(path);
    f << text;
  }
  auto bytes = watToWasm(path, flags);
  std::remove(path.c_str());
  return bytes;
}

Module compiled(const Engine& engine, const std::vector<std::uint8_t>& bytes) {
  auto m = Module::compile(engine, bytes);
  if (!m) ADD_FAILURE() << "compile: " << m.error().message << " at " << m.error().offset;
  return *m;
}

// One engine, store and instance for a module without imports: the linker used here is empty. The
// engine is declared before the store because members are initialised in declaration order and the
// store is built from the engine. Memory, globals and remaining fuel carry over from one call to
// the next on the same Guest.
struct Guest {
  Engine engine;
  Store store;
  std::optional<Instance> instance;
  explicit Guest(const std::vector<std::uint8_t>& bytes, StoreLimits limits = {}, std::uint64_t fuel = 1'000'000)
      : store(engine, limits) {
    // setFuel reports failure on an engine that does not count fuel, so this also confirms that
    // the default engine configuration does count it.
    EXPECT_TRUE(store.setFuel(fuel));
    Module m = compiled(engine, bytes);
    auto i = Linker().instantiate(store, m);
    if (!i) ADD_FAILURE() << "instantiate: " << i.error().message;
    else instance = *i;
  }
  // Looks the export up on each call. A missing name comes back as a link error, not a trap, so a
  // misspelt function in a table of cases shows up as the wrong error kind.
  std::expected<std::vector<Value>, Error> call(const std::string& name, std::vector<Value> args = {}) {
    auto f = instance->function(name);
    if (!f) return std::unexpected(Error{ErrorKind::link, "no export " + name});
    return f->call(args);
  }
};

TEST(WasmTraps, EachTrapKindIsReported) {
  struct Case {
    const char* function;
    ErrorKind kind;
    std::vector<Value> args = {};
  };
  // Two pairs of functions share a kind: remainder by zero reports divisionByZero, and an
  // out-of-range truncation reports integerOverflow, while badConversion stays separate. The spin
  // case ends because the Guest's default budget of 1,000,000 units runs out.
  const Case cases[] = {
      {"unreachable", ErrorKind::unreachable},
      {"divisionByZero", ErrorKind::divisionByZero},
      {"remainderByZero", ErrorKind::divisionByZero},
      {"integerOverflow", ErrorKind::integerOverflow},
      {"truncOutOfRange", ErrorKind::integerOverflow},
      {"badConversion", ErrorKind::badConversion},
      {"memoryBounds", ErrorKind::memoryBounds},
      {"memoryBoundsOffset", ErrorKind::memoryBounds},
      {"memoryFillBounds", ErrorKind::memoryBounds},
      {"tableBounds", ErrorKind::tableBounds},
      {"indirectBounds", ErrorKind::tableBounds},
      {"nullCall", ErrorKind::nullCall},
      {"signatureMismatch", ErrorKind::signatureMismatch},
      {"stack", ErrorKind::stack},
      {"stackWide", ErrorKind::stack, {Value::i64(1), Value::i64(2), Value::i64(3), Value::i64(4)}},
      {"spin", ErrorKind::fuel},
  };
  auto bytes = fixture("traps.wat");
  for (const Case& c : cases) {
    // A new Guest per case gives each one a full budget. On a shared store the fuel used by
    // earlier cases could turn a later trap into a fuel error.
    Guest run(bytes);
    auto r = run.call(c.function, c.args);
    ASSERT_FALSE(r.has_value()) << c.function;
    EXPECT_EQ(r.error().kind, c.kind) << c.function << ": " << r.error().message;
    // Fuel exhaustion counts as a trap here too, unlike the limit errors tested further down, for
    // which isTrap is false.
    EXPECT_TRUE(r.error().isTrap()) << c.function;
  }
  // The store stays usable after a trap.
  Guest run(bytes);
  ASSERT_FALSE(run.call("stack"));
  auto ok = run.call("indirectOk");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)[0].asI32(), 42);
}

TEST(WasmTraps, HugeLocalCountsCompileAndOverflowTheStackWhenCalled) {
  // One function () -> () with 0xFFFFFFF0 i32 locals, exported as "f".
  const std::vector<std::uint8_t> bytes = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00,
                                           0x01, 0x04, 0x01, 0x60, 0x00, 0x00,
                                           0x03, 0x02, 0x01, 0x00,
                                           0x07, 0x05, 0x01, 0x01, 'f', 0x00, 0x00,
                                           0x0A, 0x0A, 0x01, 0x08, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0x7F, 0x0B};
  // Compilation has to accept the module, since the Guest constructor records a failure otherwise.
  // The oversized frame must therefore be caught at the call, where it has to give a stack error
  // without the locals being written first.
  Guest run(bytes);
  auto r = run.call("f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::stack);
}

TEST(WasmTraps, InterruptWhenTheEpochDeadlineHasPassed) {
  Guest run(fixture("traps.wat"));
  // A deadline of 0 has already been reached when the call starts, and no callback is set to
  // extend it. The same function ends with a fuel error in the trap table, so the kind shows that
  // the deadline came first.
  run.store.setEpochDeadline(0);
  auto r = run.call("spin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::interrupt);
}


TEST(WasmNumeric, OperatorsFollowTheirDefinitions) {
  // All cases below run on this one instance and draw on one fuel budget, so memory writes and
  // global changes stay visible to later rows and to the checks after the loop.
  Guest run(fixture("numeric.wat"));
  using V = Value;
  struct Case {
    const char* function;
    std::vector<Value> args;
    Value expected;
  };
  const float nan = std::nanf("");
  // Shift counts are taken modulo the width: shr_s by 33 shifts by 1, so -8 gives -4, and shl by
  // 35 shifts by 3, so 1 gives 8. Division truncates toward zero: -7 / 2 is -3 with remainder -1.
  // Rounding ties go to even: 2.5 gives 2 and -3.5 gives -4. Saturating 5e9 to unsigned gives
  // 0xFFFFFFFF, which reads as -1. Loads are little-endian, so 'h' is the low byte. A br_table
  // index of 77 lands on the same default target as 2.
  const Case cases[] = {
      {"i32.rem_s", {V::i32(INT32_MIN), V::i32(-1)}, V::i32(0)},
      {"i32.rem_s", {V::i32(-7), V::i32(2)}, V::i32(-1)},
      {"i32.div_s", {V::i32(-7), V::i32(2)}, V::i32(-3)},
      {"i32.shr_s", {V::i32(-8), V::i32(33)}, V::i32(-4)},
      {"i32.shl", {V::i32(1), V::i32(35)}, V::i32(8)},
      {"i32.rotl", {V::i32(static_cast<std::int32_t>(0x80000001u)), V::i32(1)}, V::i32(3)},
      {"i32.clz", {V::i32(0)}, V::i32(32)},
      {"i32.popcnt", {V::i32(-1)}, V::i32(32)},
      {"i32.lt_s", {V::i32(-1), V::i32(1)}, V::i32(1)},
      {"i32.lt_u", {V::i32(-1), V::i32(1)}, V::i32(0)},
      {"i64.mul", {V::i64(INT64_MAX), V::i64(2)}, V::i64(-2)},
      {"i64.shr_u", {V::i64(-1), V::i64(60)}, V::i64(15)},
      {"i64.ctz", {V::i64(0)}, V::i64(64)},
      {"i64.extend_i32_s", {V::i32(-2)}, V::i64(-2)},
      {"i64.extend_i32_u", {V::i32(-2)}, V::i64(0xFFFFFFFEll)},
      {"i32.wrap_i64", {V::i64(0x1234567800000009ll)}, V::i32(9)},
      {"i32.extend8_s", {V::i32(0x80)}, V::i32(-128)},
      {"i64.extend16_s", {V::i64(0x18000)}, V::i64(-32768)},
      {"f32.min", {V::f32(0.0f), V::f32(-0.0f)}, V::f32(-0.0f)},
      {"f64.max", {V::f64(-0.0), V::f64(0.0)}, V::f64(0.0)},
      {"f32.nearest", {V::f32(2.5f)}, V::f32(2.0f)},
      {"f32.nearest", {V::f32(-3.5f)}, V::f32(-4.0f)},
      {"f64.copysign", {V::f64(3.0), V::f64(-0.0)}, V::f64(-3.0)},
      {"f32.neg", {V::f32(0.0f)}, V::f32(-0.0f)},
      {"i32.trunc_f32_s", {V::f32(-3.9f)}, V::i32(-3)},
      {"i32.trunc_sat_f32_s", {V::f32(nan)}, V::i32(0)},
      {"i32.trunc_sat_f32_s", {V::f32(3e9f)}, V::i32(INT32_MAX)},
      {"i32.trunc_sat_f32_s", {V::f32(-3e9f)}, V::i32(INT32_MIN)},
      {"i32.trunc_sat_f64_u", {V::f64(-1.5)}, V::i32(0)},
      {"i32.trunc_sat_f64_u", {V::f64(5e9)}, V::i32(-1)},
      {"i64.trunc_sat_f64_s", {V::f64(1e300)}, V::i64(INT64_MAX)},
      {"f64.convert_i64_u", {V::i64(-1)}, V::f64(18446744073709551616.0)},
      {"f32.demote_f64", {V::f64(1.0 / 3.0)}, V::f32(1.0f / 3.0f)},
      {"i32.load8_s", {V::i32(16)}, V::i32('h')},
      {"i64.load16_u", {V::i32(16)}, V::i64('h' | ('e' << 8))},
      {"store_load", {V::i32(1000), V::i64(0x0102030405060708ll)}, V::i64(0x0102030405060708ll)},
      {"sub_swapped", {V::i32(3), V::i32(10)}, V::i32(7)},
      {"br_table", {V::i32(0)}, V::i32(101)},
      {"br_table", {V::i32(1)}, V::i32(102)},
      {"br_table", {V::i32(2)}, V::i32(103)},
      {"br_table", {V::i32(77)}, V::i32(103)},
      {"loop_sum", {V::i32(100)}, V::i64(5050)},
      {"select", {V::i32(1)}, V::i64(10)},
      {"select", {V::i32(0)}, V::i64(20)},
      {"if_else", {V::i32(5)}, V::i32(11)},
      {"if_else", {V::i32(0)}, V::i32(22)},
      {"early_branch_values", {V::i32(1)}, V::i32(8)},
      {"early_branch_values", {V::i32(0)}, V::i32(6)},
      {"bulk", {}, V::i32('h' + 'w' + 'A')},
      {"loop_params", {}, V::i32(10)},
      {"branch_out_of_function", {V::i32(1)}, V::i32(3)},
      {"branch_out_of_function", {V::i32(0)}, V::i32(1)},
      {"depth", {V::i32(2000)}, V::i32(2000)},
      {"tables", {}, V::i32(7 + 6)},  // table[3] is a copy of table[1]; size 4 + 2
  };
  for (const Case& c : cases) {
    auto r = run.call(c.function, c.args);
    ASSERT_TRUE(r) << c.function << ": " << r.error().message;
    // The size is asserted before the first element is read, since a function may return no value
    // or several.
    ASSERT_EQ(r->size(), 1u) << c.function;
    EXPECT_EQ((*r)[0], c.expected) << c.function << " got bits " << (*r)[0].bits;
  }
  // Two results come back in declaration order, the first at index 0, so (1, 2) swapped compares
  // equal to {2, 1}.
  auto swapped = run.call("swap", {V::i32(1), V::i32(2)});
  ASSERT_TRUE(swapped);
  EXPECT_EQ(*swapped, (std::vector<Value>{V::i32(2), V::i32(1)}));
  // A NaN compares unequal to itself and WebAssembly leaves some freedom in its bits, so this case
  // is tested with isnan and kept out of the table.
  auto nanMin = run.call("f32.min", {V::f32(nan), V::f32(1.0f)});
  EXPECT_TRUE(std::isnan((*nanMin)[0].asF32()));
  // A passive segment is gone after data.drop.
  auto dropped = run.call("dropped_init");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, ErrorKind::memoryBounds);
  // Globals keep their value between calls and are visible as exports.
  ASSERT_TRUE(run.call("bump"));
  EXPECT_EQ(run.instance->global("counter")->asI64(), 42);
  // memory.grow returns the previous size in pages, so the result 1 means the memory had one page
  // and now has three.
  EXPECT_EQ(run.call("memory.grow", {V::i32(2)})->at(0).asI32(), 1);
  // The fixture exports no memory under this name, even though it uses one. The lookup then gives
  // an empty result.
  EXPECT_FALSE(run.instance->memory("memory").has_value());
}

TEST(WasmCalls, ArgumentsAreChecked) {
  Guest run(fixture("numeric.wat"));
  auto f = run.instance->function("i32.clz");
  ASSERT_TRUE(f);
  // The function takes one i32. An i64 fails on type and an empty list fails on count, and both
  // come back as link errors, not as traps.
  EXPECT_EQ(f->call(std::vector<Value>{Value::i64(1)}).error().kind, ErrorKind::link);
  EXPECT_EQ(f->call(std::vector<Value>{}).error().kind, ErrorKind::link);
  EXPECT_FALSE(run.instance->function("counter"));  // a global, not a function
}

// Measures a run as the budget minus what is left. The Guest is new each time, so earlier runs
// cannot affect the figure. Whatever instantiation may consume is included, which is why the
// result can be reused as a budget for another Guest.
std::uint64_t fuelUsed(const std::vector<std::uint8_t>& bytes, std::int32_t n) {
  Guest run(bytes, {}, 1'000'000);
  auto r = run.call("loop_sum", {Value::i32(n)});
  EXPECT_TRUE(r);
  return 1'000'000 - *run.store.fuel();
}

TEST(WasmFuel, FuelIsDeterministicAndExact) {
  auto bytes = fixture("numeric.wat");
  std::uint64_t used = fuelUsed(bytes, 50);
  // A second run must cost exactly the same, and one more loop pass must cost more. Both have to
  // hold before the measured figure can serve as an exact budget below.
  EXPECT_EQ(used, fuelUsed(bytes, 50));
  EXPECT_GT(fuelUsed(bytes, 51), used);
  {
    // A budget equal to the measured cost must succeed and leave 0: reaching zero is not an error
    // in itself.
    Guest exact(bytes, {}, used);
    auto r = exact.call("loop_sum", {Value::i32(50)});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*exact.store.fuel(), 0u);
  }
  {
    // One unit less has to fail, which together with the exact case pins the boundary down to a
    // single unit.
    Guest shortOne(bytes, {}, used - 1);
    auto r = shortOne.call("loop_sum", {Value::i32(50)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::fuel);
  }
}

TEST(WasmFuel, EngineWithoutFuelRefusesABudget) {
  // Without fuel counting, setFuel refuses, fuel() has no value, and the guest still runs with no
  // budget: the sum of 1 to 1000 is 500500.
  Engine engine(EngineConfig{.consumeFuel = false});
  Store store(engine);
  EXPECT_FALSE(store.setFuel(10));
  EXPECT_EQ(store.fuel(), std::nullopt);
  Module m = compiled(engine, fixture("numeric.wat"));
  auto i = Linker().instantiate(store, m);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->function("loop_sum")->call(std::vector<Value>{Value::i32(1000)})->at(0).asI64(), 500500);
}

// A host function that advances the epoch on every call, so the deadline is
// reached while the guest runs.
struct EpochRun {
  Engine engine;
  Store store{engine};
  std::optional<Instance> instance;
  int callbacks = 0;
  // The callbacks registered here capture this, so an EpochRun must stay at the address where it
  // was built and must not be copied or moved. The linker is local and ends with the constructor,
  // while the functions defined on it are still called later through the instance.
  explicit EpochRun(std::function<EpochAnswer(int)> answer) {
    EXPECT_TRUE(store.setFuel(10'000'000));
    Linker linker;
    FuncType queryType{{ValType::i64, ValType::i32, ValType::i32}, {ValType::i64}};
    linker.define("tarnu", "query", queryType, [this](Caller&, std::span<const Value>, std::span<Value> out) -> std::expected<void, Error> {
      // The guest's own calls are the one source of ticks, one per call, so the callback counts in
      // the tests do not depend on time.
      engine.incrementEpoch();
      out[0] = Value::i64(0);
      return {};
    });
    // host.wat imports this function as well, and instantiation fails with a link error if an
    // import is not defined.
    linker.define("tarnu", "fail", FuncType{}, [](Caller&, std::span<const Value>, std::span<Value>) -> std::expected<void, Error> { return {}; });
    store.setEpochDeadline(1);
    // The counter is raised before it is passed on, so the answer function sees 1 on the first
    // callback.
    store.setEpochDeadlineCallback([this, answer](Store&) { return answer(++callbacks); });
    Module m = compiled(engine, fixture("host.wat"));
    auto i = linker.instantiate(store, m);
    EXPECT_TRUE(i);
    instance = *i;
  }
};

TEST(WasmEpoch, TheCallbackContinuesOrInterrupts) {
  {
    EpochRun run([](int) { return EpochAnswer::continueFor(1); });
    auto r = run.instance->function("spinWithCalls")->call(std::vector<Value>{Value::i32(10)});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)[0].asI32(), 99);
    EXPECT_EQ(run.callbacks, 9);  // at each loop head after a tick; the last pass leaves the loop
  }
  {
    // Callbacks 1 and 2 each allow one more tick and the third interrupts, so the count stops at 3
    // although the guest was asked for 10 passes.
    EpochRun run([](int n) { return n < 3 ? EpochAnswer::continueFor(1) : EpochAnswer::interrupt(); });
    auto r = run.instance->function("spinWithCalls")->call(std::vector<Value>{Value::i32(10)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::interrupt);
    EXPECT_EQ(run.callbacks, 3);
  }
  {
    // Continuing for several ticks skips that many ticks before the next call.
    EpochRun run([](int) { return EpochAnswer::continueFor(5); });
    auto r = run.instance->function("spinWithCalls")->call(std::vector<Value>{Value::i32(20)});
    ASSERT_TRUE(r);
    // The first deadline is tick 1, and each answer moves it five ticks on: 1, 6, 11, 16. The next
    // would be 21, past the 20 calls made, so there are four callbacks.
    EXPECT_EQ(run.callbacks, 4);
  }
}

TEST(WasmLimits, GrowthPastALimitEndsTheExecution) {
  auto limited = fixture("limits.wat");
  auto unbounded = fixture("unbounded.wat");
  // Two pages of 65536 bytes and four table elements. Fields not named keep their defaults.
  StoreLimits limits{.memoryBytes = 2 * 65536, .tableElements = 4};
  struct Case {
    const std::vector<std::uint8_t>* module;
    const char* function;
    std::int32_t delta;
    std::optional<std::int32_t> result;  // none: a limit error
  };
  // A successful growth returns the old size, hence 1 for the limited module whatever the delta.
  // That module declares at most 4 pages and 8 elements, both starting at 1, so deltas 3 and 7
  // just fit. The delta is unsigned, so -1 asks for 4294967295 pages. The unbounded module meets
  // the store's limits instead: 1 page plus 1 reaches two pages, and 0 elements plus 4 reaches
  // four.
  const Case cases[] = {
      {&limited, "grow", 0, 1},
      {&limited, "grow", 3, 1},           // the declared maximum is reached exactly
      {&limited, "grow", 4, std::nullopt},  // past the declared maximum
      {&limited, "grow", -1, std::nullopt},
      {&limited, "growTable", 7, 1},
      {&limited, "growTable", 8, std::nullopt},
      {&unbounded, "grow", 1, 1},
      {&unbounded, "grow", 2, std::nullopt},  // past the store's memory limit
      {&unbounded, "growTable", 4, 0},
      {&unbounded, "growTable", 5, std::nullopt},  // past the store's element limit
  };
  for (const Case& c : cases) {
    // Each case starts from the initial sizes, so growth does not add up between rows. The limited
    // module runs with default store limits, so that its declared maximum is what stops it.
    Guest run(*c.module, c.module == &unbounded ? limits : StoreLimits{});
    auto r = run.call(c.function, {Value::i32(c.delta)});
    if (c.result) {
      ASSERT_TRUE(r) << c.function << " " << c.delta << ": " << r.error().message;
      EXPECT_EQ((*r)[0].asI32(), *c.result);
    } else {
      ASSERT_FALSE(r) << c.function << " " << c.delta;
      // Standard memory.grow and table.grow return -1 on failure. Here the call ends with a limit
      // error instead, and the guest does not get to handle the refusal.
      EXPECT_EQ(r.error().kind, ErrorKind::limit);
      EXPECT_FALSE(r.error().isTrap());
    }
  }
  Guest grown(limited);
  ASSERT_TRUE(grown.call("grow", {Value::i32(2)}));
  // The host sees the size in bytes and the guest in pages: 1 page plus 2 is 196608 bytes or 3
  // pages.
  EXPECT_EQ(grown.instance->memory("memory")->size(), 3u * 65536);
  EXPECT_EQ(grown.call("size")->at(0).asI32(), 3);
}

TEST(WasmLimits, InstantiationChecksTheStoreLimits) {
  Engine engine;
  struct Case {
    const char* fixture;
    StoreLimits limits;
  };
  // Each row tightens one limit and leaves the others at their defaults, so a refusal points to
  // that limit. 65535 is one byte short of the single page that limits.wat starts with, and 0
  // elements is one short of its table.
  const Case cases[] = {
      {"two_tables.wat", {.tables = 1}},
      {"limits.wat", {.memories = 0}},
      {"limits.wat", {.memoryBytes = 65535}},
      {"limits.wat", {.tableElements = 0}},
  };
  for (const Case& c : cases) {
    Store store(engine, c.limits);
    auto r = Linker().instantiate(store, compiled(engine, fixture(c.fixture)));
    ASSERT_FALSE(r) << c.fixture;
    EXPECT_EQ(r.error().kind, ErrorKind::limit) << c.fixture;
  }
  // The instance count belongs to the store: the same module links once and is refused the second
  // time, even through a new linker.
  Store one(engine, {.instances = 1});
  Module m = compiled(engine, fixture("limits.wat"));
  ASSERT_TRUE(Linker().instantiate(one, m));
  auto second = Linker().instantiate(one, m);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::limit);
}

TEST(WasmHost, HostFunctionsReachTheCallerAndMayCallBack) {
  Engine engine;
  Store store(engine);
  ASSERT_TRUE(store.setFuel(1'000'000));
  // The store carries one value of any type for the host. The reader has to name the exact type,
  // std::string here, since any_cast throws on a mismatch.
  store.data() = std::string("store data");
  Linker linker;
  std::string seen;
  linker.define("tarnu", "query", FuncType{{ValType::i64, ValType::i32, ValType::i32}, {ValType::i64}},
                [&](Caller& caller, std::span<const Value> in, std::span<Value> out) -> std::expected<void, Error> {
                  auto memory = caller.instance().memory("memory");
                  if (!memory) return std::unexpected(Error{ErrorKind::host, "no memory"});
                  std::string text(static_cast<std::size_t>(in[2].asI32()), '\0');
                  // The guest passes an address and a length as i32. The address is converted to
                  // unsigned, so values above 2 GiB keep their meaning, and a range outside the
                  // memory makes read fail, which becomes a host error.
                  if (!memory->read(static_cast<std::uint32_t>(in[1].asI32()), std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
                    return std::unexpected(Error{ErrorKind::host, "bounds"});
                  }
                  seen = text + "/" + std::any_cast<std::string>(caller.store().data());
                  // Enters the guest again while its outer call is still waiting for this host
                  // function. An error from the inner call is handed on as it is, so its kind is
                  // not lost.
                  auto doubled = caller.instance().function("double")->call(std::vector<Value>{in[0]});
                  if (!doubled) return std::unexpected(doubled.error());
                  out[0] = (*doubled)[0];
                  return {};
                });
  linker.define("tarnu", "fail", FuncType{}, [](Caller&, std::span<const Value>, std::span<Value>) -> std::expected<void, Error> {
    return std::unexpected(Error{ErrorKind::host, "refused"});
  });
  auto inst = linker.instantiate(store, compiled(engine, fixture("host.wat")));
  ASSERT_TRUE(inst) << inst.error().message;
  auto r = inst->function("ask")->call(std::vector<Value>{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)[0].asI64(), 43);
  EXPECT_EQ(seen, "abc/store data");
  auto failing = inst->function("failing")->call(std::vector<Value>{});
  ASSERT_FALSE(failing);
  // The host's error passes through the guest's frames and reaches the outer caller with kind and
  // message unchanged.
  EXPECT_EQ(failing.error().kind, ErrorKind::host);
  EXPECT_EQ(failing.error().message, "refused");
}

TEST(WasmHost, MissingOrMistypedImportsFailToLink) {
  Engine engine;
  Module m = compiled(engine, fixture("host.wat"));
  {
    Store store(engine);
    auto r = Linker().instantiate(store, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::link);
  }
  {
    Store store(engine);
    Linker linker;
    auto nothing = [](Caller&, std::span<const Value>, std::span<Value>) -> std::expected<void, Error> { return {}; };
    // The module and function names match, but the parameters are one i32 instead of i64, i32,
    // i32. The other import is defined correctly, so the type mismatch is the one reason left for
    // the link error.
    linker.define("tarnu", "query", FuncType{{ValType::i32}, {ValType::i64}}, nothing);
    linker.define("tarnu", "fail", FuncType{}, nothing);
    auto r = linker.instantiate(store, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::link);
  }
}

TEST(WasmCompile, InvalidAndUnsupportedModulesAreRefused) {
  Engine engine;
  struct Case {
    const char* text;
    const char* flags;
  };
  // The --no-check flag stops wat2wasm from rejecting invalid text, so that Module::compile is
  // what refuses it. The --enable flags let the tool encode proposals that this engine must turn
  // down. Among the invalid rows, br 1 has no target because a function body alone offers label 0,
  // and align=8 exceeds the 4 bytes an i32 load reads.
  const Case cases[] = {
      {"(module (func (result i32) i64.const 1))", "--no-check"},
      {"(module (func (param i32) local.get 1 drop))", "--no-check"},
      {"(module (func i32.const 0 i32.load drop))", "--no-check"},                      // no memory
      {"(module (global i32 (i32.const 0)) (func i32.const 1 global.set 0))", "--no-check"},  // immutable
      {"(module (func br 1))", "--no-check"},
      {"(module (func (result i32) block (result i32) end))", "--no-check"},
      {"(module (func $f) (func ref.func $f drop))", "--no-check"},  // undeclared reference
      {"(module (memory 1) (func i32.const 0 i32.load align=8 drop))", "--no-check"},
      {"(module (func v128.const i32x4 0 0 0 0 drop))", ""},
      {"(module (memory 1 2 shared))", "--enable-threads"},
      {"(module (memory 1) (memory 1))", "--enable-multi-memory"},
      {"(module (memory i64 1))", "--enable-memory64"},
      {"(module (func return_call 0))", "--enable-tail-call"},
      {"(module (func (export \"a\")) (export \"a\" (func 0)))", "--no-check"},
      {"(module (start 0) (func (param i32)))", "--no-check"},
      {"(module (func (result i32) unreachable f32.const 0 br 0))", "--no-check"},
      // After br_if the label's types are on the stack, also in unreachable code.
      {"(module (func block (result i32) unreachable i32.const 0 br_if 0 f32.neg drop i32.const 0 end drop))", "--no-check"},
      {"(module (func (param i32) (result i32) local.get 0 block (param i32) (result i32) br_table 0 0 end))", "--no-check"},
  };
  for (const Case& c : cases) {
    auto bytes = fromText(c.text, c.flags);
    // Empty input is refused too, so without this check a failure of the tool would look like a
    // correct refusal.
    ASSERT_FALSE(bytes.empty()) << c.text;
    auto m = Module::compile(engine, bytes);
    EXPECT_FALSE(m) << c.text;
  }
  // Written as bytes because the text tool does not produce such malformed files. The empty and
  // cut-off rows require the reader to check the length before it reads a header.
  const std::vector<std::vector<std::uint8_t>> raw = {
      {},
      {0x00, 0x61, 0x73},
      {0x00, 0x61, 0x73, 0x6D, 0x02, 0x00, 0x00, 0x00},                    // version 2
      {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01},  // truncated section
      {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x01, 0x01, 0x00},  // sections out of order
      {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x60},  // huge count
      {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x00},  // unknown section id
  };
  for (const auto& bytes : raw) {
    EXPECT_FALSE(Module::compile(engine, bytes)) << bytes.size();
  }
  // The bare header is a valid empty module. This is the counterpart to the rows above: their
  // refusal comes from what follows or alters the header.
  auto empty = Module::compile(engine, std::vector<std::uint8_t>{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00});
  EXPECT_TRUE(empty);
  // Valid shapes of unreachable code.
  for (const char* text : {"(module (func (result i32) unreachable br 0))",
                           "(module (func block (result i32) unreachable i32.const 0 br_if 0 i32.eqz drop i32.const 0 end drop))",
                           "(module (func (result i64) unreachable select))",
                           "(module (func (param i32) (result i32) block (result i32) unreachable br_table 0 1 end))"}) {
    // After unreachable the operand stack supplies values of whatever type is needed, so select
    // works with no operands. The br_if text differs from the refused one above in a single
    // instruction: br_if leaves an i32, which i32.eqz accepts and f32.neg does not.
    auto m = Module::compile(engine, fromText(text, "--no-check"));
    EXPECT_TRUE(m) << text << ": " << (m ? "" : m.error().message);
  }
}

TEST(WasmCompile, DeclaredTypesAreVisible) {
  Engine engine;
  Module m = compiled(engine, fixture("limits.wat"));
  ASSERT_EQ(m.memoryCount(), 1u);
  // Minimum 1 and maximum 4 pages, and 1 to 8 elements for the table below. The growth tests rely
  // on these numbers, so a change to the fixture has to be matched there.
  EXPECT_EQ(m.memoryType(0).limits, (Limits{1, 4}));
  ASSERT_EQ(m.tableCount(), 1u);
  EXPECT_EQ(m.tableType(0).limits, (Limits{1, 8}));
  ASSERT_EQ(m.exports().size(), 4u);
  EXPECT_EQ(m.exports()[0].name, "memory");
  EXPECT_EQ(m.exports()[0].kind, ExternKind::memory);
  // An export's index counts within its own kind, and for functions the imported ones come first.
  // functionType expects that index, not the position in the export list.
  EXPECT_EQ(m.functionType(m.exports()[1].index), (FuncType{{ValType::i32}, {ValType::i32}}));
  Module h = compiled(engine, fixture("host.wat"));
  ASSERT_EQ(h.imports().size(), 2u);
  EXPECT_EQ(h.imports()[0].module, "tarnu");
  EXPECT_EQ(h.imports()[0].name, "query");
}

// Mutated modules must be refused or run within their limits, never crash.
TEST(WasmFuzz, MutatedModulesNeverCrash) {
  Engine engine;
  std::vector<std::vector<std::uint8_t>> seeds = {fixture("numeric.wat"), fixture("traps.wat"), fixture("limits.wat"), fixture("host.wat")};
  // A fixed seed makes the generator give the same sequence on each run, so a crash can be
  // repeated.
  std::mt19937 random(1234);
  int compiledCount = 0;
  for (int iteration = 0; iteration < 4000; ++iteration) {
    std::vector<std::uint8_t> bytes = seeds[random() % seeds.size()];
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // Edits start after the 8-byte header, since damage there would be refused at once and would
      // not reach the section parser. The module must stay longer than 8 bytes or the modulo
      // divides by zero. At most four edits are made, each removing at most one byte, so seeds of
      // more than 12 bytes are enough.
      std::size_t at = 8 + random() % (bytes.size() - 8);
      // The four edits replace a byte, flip one bit, delete a byte, or insert one. The last two
      // shift everything behind them, which puts section and body sizes out of step with their
      // contents.
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
        case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 2: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 3: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
      }
    }
    auto m = Module::compile(engine, bytes);
    if (!m) continue;
    ++compiledCount;
    // Small limits keep 4000 iterations cheap: 1 MiB is 16 pages, and the fuel stops endless loops
    // that a mutation may create.
    Store store(engine, {.memoryBytes = 1 << 20, .tableElements = 1000, .instances = 1});
    ASSERT_TRUE(store.setFuel(20000));
    Linker linker;
    for (const ImportInfo& imp : m->imports()) {
      // Imports of other kinds are left undefined. Instantiation may then fail, which the check
      // below accepts as an ordinary outcome.
      if (imp.kind != ExternKind::function) continue;
      // The type is taken from the mutated module itself, so the stub matches even if the edits
      // changed the signature. The lambda keeps its own copy, because it runs after this loop has
      // ended.
      FuncType t = m->functionType(imp.index);
      linker.define(imp.module, imp.name, t, [t](Caller&, std::span<const Value>, std::span<Value> out) -> std::expected<void, Error> {
        // Each result is a zero of its declared type, so the guest receives the types it was
        // validated with.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = Value{t.results[i], 0};
        return {};
      });
    }
    auto inst = linker.instantiate(store, *m);
    if (!inst) continue;
    // The exports run one after another on one instance and share its fuel, so later ones may find
    // little left. Results and errors are ignored, as the test is about surviving the call.
    for (const ExportInfo& e : m->exports()) {
      if (e.kind != ExternKind::function) continue;
      const FuncType& t = m->functionType(e.index);
      std::vector<Value> args;
      // The value 3 is a raw bit pattern given to each parameter type. It is no valid reference,
      // so functions that take references are skipped below.
      for (ValType p : t.params) args.push_back(Value{p, 3});
      for (ValType p : t.params) {
        // Clearing the list marks the function for skipping: it has at least one parameter, so the
        // sizes then differ. A function without parameters still compares 0 with 0 and is called.
        if (p == ValType::funcref || p == ValType::externref) args.clear();
      }
      if (args.size() != t.params.size()) continue;
      (void)inst->function(e.name)->call(args);
    }
  }
  // If all mutations were refused, the loop would pass without running any guest code. At least
  // one compiled module rules out that the compile step rejects everything.
  EXPECT_GT(compiledCount, 0);
}


TEST(WasmNumeric, RoundingASignallingNaNGivesAQuietNaN) {
  std::string wat = "(module";
  for (const char* t : {"f32", "f64"})
    for (const char* op : {"floor", "ceil", "trunc", "nearest", "sqrt"})
      wat += std::string(" (func (export \"") + t + "." + op + "\") (param " + t + ") (result " + t + ") local.get 0 " +
             t + "." + op + ")";
  Guest run(fromText(wat + ")"));
  for (const char* op : {"floor", "ceil", "trunc", "nearest", "sqrt"}) {
    // The arguments are built from raw bits because handling them as floats on the host could
    // already quiet the NaN. Both patterns have a full exponent, a clear quiet bit (0x00400000)
    // and a non-zero payload, once with each sign.
    for (std::uint32_t in : {0x7fa00000u, 0xffa00001u}) {
      auto r = run.call(std::string("f32.") + op, {Value{ValType::f32, in}});
      ASSERT_TRUE(r) << op;
      auto out = static_cast<std::uint32_t>(r->at(0).bits);
      // The mask covers the exponent and the quiet bit. For 0x7fa00000 a result of 0x7fe00000
      // passes, since masking leaves 0x7fc00000, while an unchanged input leaves 0x7f800000 and
      // fails. Sign and payload are left open.
      EXPECT_EQ(out & 0x7fc00000u, 0x7fc00000u) << "f32." << op << std::hex << " of " << in << " gave " << out;
    }
    // The same test for 64 bits, where the quiet bit is 0x0008000000000000. The second value has
    // the smallest possible payload, a single low bit.
    for (std::uint64_t in : {0x7ff4000000000000ull, 0xfff0000000000001ull}) {
      auto r = run.call(std::string("f64.") + op, {Value{ValType::f64, in}});
      ASSERT_TRUE(r) << op;
      std::uint64_t out = r->at(0).bits;
      EXPECT_EQ(out & 0x7ff8000000000000ull, 0x7ff8000000000000ull) << "f64." << op << std::hex << " of " << in << " gave " << out;
    }
  }
}

// Straight-line bulk operations: each pays for its length, and each meets
// the epoch deadline though no loop head or call follows it.
TEST(WasmBulk, OperationsPayForTheirLengthAndMeetTheDeadline) {
  // The sizes are chosen so that the lengths used below stay in bounds: copying 65536 bytes to
  // offset 65536 ends exactly at the second page, and copying 1024 elements to index 1024 ends at
  // 2048. Fuel or the deadline is then the reason left for a failure.
  const std::string wat = R"((module
    (import "tarnu" "query" (func $tick (param i64 i32 i32) (result i64)))
    (memory 2) (table 2048 funcref) (data $d "0123456789abcdef0123456789abcdef")
    (elem $e func $f $f $f $f $f $f $f $f)
    (func $f)
    (func (export "fill") (param i32) (memory.fill (i32.const 0) (i32.const 7) (local.get 0)))
    (func (export "copy") (param i32) (memory.copy (i32.const 65536) (i32.const 0) (local.get 0)))
    (func (export "init") (param i32) (memory.init $d (i32.const 0) (i32.const 0) (local.get 0)))
    (func (export "tfill") (param i32) (table.fill 0 (i32.const 0) (ref.null func) (local.get 0)))
    (func (export "tcopy") (param i32) (table.copy 0 0 (i32.const 1024) (i32.const 0) (local.get 0)))
    (func (export "tinit") (param i32) (table.init 0 $e (i32.const 0) (i32.const 0) (local.get 0)))
    (func (export "tgrow") (param i32) (drop (table.grow 0 (ref.null func) (local.get 0))))
    (func (export "tickThenFill")
      (drop (call $tick (i64.const 0) (i32.const 0) (i32.const 0)))
      (memory.fill (i32.const 0) (i32.const 7) (i32.const 8))))
  )";
  const auto bytes = fromText(wat);
  struct Case {
    const char* function;
    std::int32_t length;
    std::uint64_t fuel;
    bool runs;
  };
  // Operations come with a budget too small for the length and one that is enough, so a flat price
  // per instruction would fail the table. Bytes cost less than elements: 9000 units cover 65536
  // bytes, more than seven bytes a unit, while 1100 units are needed to be sure of 1024 elements.
  // A fill of length 0 runs on the small budget.
  const Case cases[] = {
      {"fill", 65536, 100, false},  {"fill", 65536, 9000, true},   {"fill", 0, 100, true},
      {"copy", 65536, 100, false},  {"copy", 65536, 9000, true},   {"init", 32, 4, false},
      {"init", 32, 20, true},       {"tfill", 1024, 100, false},   {"tfill", 1024, 1100, true},
      {"tcopy", 1024, 100, false},  {"tcopy", 1024, 1100, true},   {"tinit", 8, 8, false},
      {"tinit", 8, 20, true},       {"tgrow", 1000, 100, false},   {"tgrow", 1000, 1100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.length) + " with " + std::to_string(c.fuel));
    Engine engine;
    Store store(engine);
    ASSERT_TRUE(store.setFuel(c.fuel));
    Linker linker;
    // The cases in the table do not call this import, but the module declares it and would not
    // link without it.
    linker.define("tarnu", "query", FuncType{{ValType::i64, ValType::i32, ValType::i32}, {ValType::i64}},
                  [](Caller&, std::span<const Value>, std::span<Value> out) -> std::expected<void, Error> {
                    out[0] = Value::i64(0);
                    return {};
                  });
    auto instance = linker.instantiate(store, compiled(engine, bytes));
    ASSERT_TRUE(instance);
    auto r = instance->function(c.function)->call(std::vector<Value>{Value::i32(c.length)});
    EXPECT_EQ(bool(r), c.runs);
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorKind::fuel);
    }
  }

  Engine engine;
  Store store(engine);
  // The budget is ample, so the interrupt checked at the end cannot be confused with running out
  // of fuel.
  ASSERT_TRUE(store.setFuel(1'000'000));
  Linker linker;
  linker.define("tarnu", "query", FuncType{{ValType::i64, ValType::i32, ValType::i32}, {ValType::i64}},
                [&engine](Caller&, std::span<const Value>, std::span<Value> out) -> std::expected<void, Error> {
                  // One tick reaches the deadline of 1 while the guest is inside this call. What
                  // follows in the guest is a fill of 8 bytes, with no loop head or further call.
                  engine.incrementEpoch();
                  out[0] = Value::i64(0);
                  return {};
                });
  int callbacks = 0;
  store.setEpochDeadline(1);
  store.setEpochDeadlineCallback([&callbacks](Store&) {
    ++callbacks;
    return EpochAnswer::interrupt();
  });
  auto instance = linker.instantiate(store, compiled(engine, bytes));
  ASSERT_TRUE(instance);
  auto r = instance->function("tickThenFill")->call(std::vector<Value>{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::interrupt);
  // The callback is asked once and its answer ends the run. A count of 0 would mean the interrupt
  // was raised without consulting it.
  EXPECT_EQ(callbacks, 1);
}

}  // namespace
}  // namespace tarnu::wasm
