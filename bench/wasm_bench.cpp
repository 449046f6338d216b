// The WebAssembly interpreter: a sealed check reading every byte of 8 MiB
// (the largest data a sealed check is given), a tight arithmetic loop for the
// rate of simple instructions, and the compilation of a 1 MiB module.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "helpers/wasm/wasm.h"

namespace {

using namespace tarnu::wasm;

// Turns module text into binary by way of two temporary files named after the process and the
// wat2wasm program. A failed run gives an empty vector, which `runGuest` then reports as a module
// that does not compile; that is why its message mentions wat2wasm.
std::vector<std::uint8_t> assemble(const std::string& wat) {
  std::string base = "/tmp/tarnu_wasm_bench_" + std::to_string(::getpid());
  {
    // The inner scope closes the stream, so the text is fully written before wat2wasm reads it.
    std::ofstream f(base + ".wat");
    f << wat;
  }
  std::string command = "wat2wasm '" + base + ".wat' -o '" + base + ".wasm'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(base + ".wasm", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove((base + ".wat").c_str());
  std::remove((base + ".wasm").c_str());
  return bytes;
}

// 129 pages of 64 KiB are 8 MiB and one page to spare, so the data fits at address 0 without
// growing the memory. The loop xors four bytes at a time: 8 MiB takes 2,097,152 rounds, and a
// length that is a multiple of four keeps the last load inside the data. The final mask limits the
// result to 0 to 15.
const char* kSealModule = R"((module
  (memory (export "memory") 129 512)
  (func (export "alloc") (param i32) (result i32) i32.const 0)
  (func (export "seal") (param $p i32) (param $n i32) (result i32) (local $end i32) (local $acc i32)
    local.get $p local.get $n i32.add local.set $end
    block $done
      loop $next
        local.get $p local.get $end i32.ge_u br_if $done
        local.get $acc local.get $p i32.load align=1 i32.xor local.set $acc
        local.get $p i32.const 4 i32.add local.set $p
        br $next
      end
    end
    local.get $acc i32.const 15 i32.and))
)";

// The test comes after the body, so `$n` must be at least 1: a zero would wrap around and run 2^32
// rounds. `local.tee` stores the lowered count and leaves it on the stack for `br_if`.
const char* kLoopModule = R"((module
  (func (export "spin") (param $n i32) (result i32) (local $acc i32)
    loop $next
      local.get $acc local.get $n i32.xor i32.const 3 i32.add local.set $acc
      local.get $n i32.const 1 i32.sub local.tee $n
      br_if $next
    end
    local.get $acc))
)";

void runGuest(benchmark::State& state, const char* wat, const char* function, std::vector<Value> args,
              std::size_t dataBytes) {
  Engine engine;
  auto bytes = assemble(wat);
  auto module = Module::compile(engine, bytes);
  if (!module) {
    state.SkipWithError("module does not compile (is wat2wasm installed?)");
    return;
  }
  std::vector<std::uint8_t> data(dataBytes, 0x5A);
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    // A new store in each iteration gives the guest fresh memory and full fuel, so instantiation
    // and the copying of the data are timed too. The memory limit of 32 MiB equals the 512 pages
    // the seal module declares as its maximum.
    Store store(engine, StoreLimits{.memoryBytes = 32u << 20, .tableElements = 4096, .instances = 1, .tables = 1, .memories = 1});
    (void)store.setFuel(1'000'000'000);
    store.setEpochDeadline(1ull << 40);
    auto instance = Linker().instantiate(store, *module);
    if (!instance) {
      state.SkipWithError("instantiation failed");
      return;
    }
    // The loop module exports no memory, so the lookup has to be skipped when there is no data.
    if (dataBytes) instance->memory("memory")->write(0, data);
    auto r = instance->function(function)->call(args);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
    // Fuel used is the starting amount less what is left, so this number must stay equal to the
    // one given to `setFuel`.
    instructions += 1'000'000'000 - *store.fuel();
  }
  state.counters["instructions"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void BM_SealReadsAll8MiB(benchmark::State& state) {
  runGuest(state, kSealModule, "seal", {Value::i32(0), Value::i32(8 << 20)}, 8 << 20);
}
BENCHMARK(BM_SealReadsAll8MiB)->Unit(benchmark::kMillisecond);

void BM_SimpleInstructionLoop(benchmark::State& state) {
  runGuest(state, kLoopModule, "spin", {Value::i32(10'000'000)}, 0);
}
BENCHMARK(BM_SimpleInstructionLoop)->Unit(benchmark::kMillisecond);

// Writes an unsigned LEB128 number: seven bits a byte, lowest first, with the high bit set while
// more follow. 1000 becomes E8 07, and zero still gives one byte because the test comes last.
void leb(std::vector<std::uint8_t>& out, std::uint32_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
}

// About 1 MiB of binary module: a thousand functions of a thousand bytes of
// arithmetic each.
std::vector<std::uint8_t> largeModule() {
  constexpr std::uint32_t functions = 1000;
  std::vector<std::uint8_t> body = {0x00, 0x41, 0x01};  // no locals; i32.const 1
  // Each six-byte group takes one i32 and leaves one, so the stack ends with the single result the
  // type asks for. From 3 bytes, 173 groups reach 1041, and the closing `end` makes 1042.
  while (body.size() < 1040) {
    body.insert(body.end(), {0x41, 0x05, 0x6A, 0x41, 0x03, 0x71});  // i32.const 5 i32.add i32.const 3 i32.and
  }
  body.push_back(0x0B);
  std::vector<std::uint8_t> m = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  m.insert(m.end(), {0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7F});  // one type: [] -> [i32]
  std::vector<std::uint8_t> section;
  leb(section, functions);
  for (std::uint32_t i = 0; i < functions; ++i) section.push_back(0x00);
  m.push_back(0x03);
  // A section's length stands before its content, so the content is first gathered in a buffer of
  // its own.
  leb(m, static_cast<std::uint32_t>(section.size()));
  m.insert(m.end(), section.begin(), section.end());
  // The buffer is used again for the code section and must not carry over the function section's
  // bytes.
  section.clear();
  leb(section, functions);
  for (std::uint32_t i = 0; i < functions; ++i) {
    leb(section, static_cast<std::uint32_t>(body.size()));
    section.insert(section.end(), body.begin(), body.end());
  }
  m.push_back(0x0A);
  leb(m, static_cast<std::uint32_t>(section.size()));
  m.insert(m.end(), section.begin(), section.end());
  return m;
}

void BM_Compile1MiBModule(benchmark::State& state) {
  Engine engine;
  auto bytes = largeModule();
  for (auto _ : state) {
    auto m = Module::compile(engine, bytes);
    if (!m) {
      state.SkipWithError(m.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Compile1MiBModule)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> section(std::uint8_t id, const std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> out = {id};
  leb(out, static_cast<std::uint32_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Hostile shapes of about 1 MiB: many equal types; blocks nested 100,000
// deep under a branch table of 300,000 entries; 250,000 branches in
// unreachable code to a label of 1,000 results.
std::vector<std::uint8_t> hostileModule(int shape) {
  std::vector<std::uint8_t> m = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  std::vector<std::uint8_t> types;
  std::vector<std::uint8_t> body = {0x00};
  if (shape == 0) {
    // 340,000 types of three bytes each make about 1 MiB; the function body stays empty but for
    // its `end`.
    leb(types, 340000);
    for (int i = 0; i < 340000; ++i) types.insert(types.end(), {0x60, 0x00, 0x00});
  } else if (shape == 1) {
    types = {0x01, 0x60, 0x00, 0x00};
    for (int i = 0; i < 100000; ++i) body.insert(body.end(), {0x02, 0x40});
    body.insert(body.end(), {0x41, 0x00, 0x0E});
    leb(body, 300000);
    // The bound is inclusive because a branch table has a default label after its 300,000 entries.
    // The multiplier spreads the labels over all depths below 100,000 (entry 1 goes to 7919, entry
    // 13 to 2947), and the largest product, 2,375,700,000, still fits 32 bits.
    for (std::uint32_t i = 0; i <= 300000; ++i) leb(body, (i * 7919) % 100000);
    for (int i = 0; i < 100000; ++i) body.push_back(0x0B);
  } else {
    // Two types: type 0 takes and returns nothing and is the function's own; type 1 returns 1,000
    // i32 values and serves the block.
    types = {0x02, 0x60, 0x00, 0x00, 0x60, 0x00};
    leb(types, 1000);
    for (int i = 0; i < 1000; ++i) types.push_back(0x7F);
    body.insert(body.end(), {0x02, 0x01, 0x00});  // block of type 1, unreachable
    for (int i = 0; i < 250000; ++i) body.insert(body.end(), {0x0C, 0x00});
    // One drop here and 999 in the loop below clear the block's 1,000 results, as the function
    // must end with an empty stack.
    body.insert(body.end(), {0x0B, 0x1A});  // the block's results are dropped below
    for (int i = 1; i < 1000; ++i) body.push_back(0x1A);
  }
  body.push_back(0x0B);
  // Copies the eight-byte header, then adds the type, function and code sections in the ascending
  // order of ids the format requires. The function section declares one function of type 0.
  m = [&] {
    auto out = m;
    auto t = section(0x01, types);
    out.insert(out.end(), t.begin(), t.end());
    auto f = section(0x03, {0x01, 0x00});
    out.insert(out.end(), f.begin(), f.end());
    std::vector<std::uint8_t> code = {0x01};
    leb(code, static_cast<std::uint32_t>(body.size()));
    code.insert(code.end(), body.begin(), body.end());
    auto c = section(0x0A, code);
    out.insert(out.end(), c.begin(), c.end());
    return out;
  }();
  return m;
}

void BM_CompileHostileModule(benchmark::State& state) {
  Engine engine;
  auto bytes = hostileModule(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto m = Module::compile(engine, bytes);
    // A module that is refused ends the run with an error, so each of the shapes has to be valid
    // as well as large.
    if (!m) {
      state.SkipWithError(m.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CompileHostileModule)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
