// One run of a small detector in the plug-in host: a fresh store and
// instance, two host calls answered in process, and the done message.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "helpers/tarnu-plugin-host/admission.h"
#include "helpers/tarnu-plugin-host/run.h"

namespace {

using namespace tarnu;

// Turns a small text-format module into bytes with the external wat2wasm tool, compiles it once,
// then times serveRun on it. The module calls back into the host through query, which a local
// lambda answers, and its result comes back as a reply string. Each reply is compared with the
// expected text, so a run that fails early cannot pass for a fast one.
std::vector<std::uint8_t> assemble(const std::string& wat) {
  std::string base = "/tmp/tarnu_plugin_host_bench_" + std::to_string(::getpid());
  {
    // The inner scope closes the stream, so the text is flushed to disk before the tool reads it.
    std::ofstream f(base + ".wat");
    f << wat;
  }
  std::string command = "wat2wasm '" + base + ".wat' -o '" + base + ".wasm'";
  // An empty result is not a valid module, so a missing or failing tool ends in the compile check
  // of the benchmark.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(base + ".wasm", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove((base + ".wat").c_str());
  std::remove((base + ".wasm").c_str());
  return bytes;
}

// detect returns an address and a length packed into one i64: 1099511627816 = 256 * 2^32 + 40, the
// 40 bytes of findings stored at 256. The 14 passed to query is likewise the length of the text at
// 0. Editing either text means updating its number. alloc hands out memory from 65536 upwards, the
// start of the second page, so it never overwrites these texts.
const char* kDetector = R"((module
  (import "tarnu" "query" (func $query (param i64 i32 i32) (result i64)))
  (memory (export "memory") 2 16)
  (global $next (mut i32) (i32.const 65536))
  (data (i32.const 0) "{\"query\":\"q1\"}")
  (data (i32.const 256) "{\"findings\":[{\"rule\":\"r\",\"risk\":\"low\"}]}")
  (func (export "alloc") (param $n i32) (result i32) (local $at i32)
    (local.set $at (global.get $next))
    (global.set $next (i32.add (global.get $next) (local.get $n)))
    (local.get $at))
  (func (export "detect") (param $p i32) (param $n i32) (result i64)
    (drop (call $query (i64.const 1) (i32.const 0) (i32.const 14)))
    (drop (call $query (i64.const 1) (i32.const 0) (i32.const 14)))
    (i64.const 1099511627816)))
)";

void BM_PluginHostRun(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles on an
  // iteration count; the engine is then set up only once.
  static wasm::Engine engine(pluginhost::engineConfig());
  auto module = wasm::Module::compile(engine, assemble(kDetector));
  if (!module) {
    state.SkipWithError("the detector does not compile");
    return;
  }
  const std::vector<std::uint8_t> input(64, 'x');
  // Answers every query with an array to which nothing is added, so no time goes into real
  // lookups.
  const pluginhost::Parent parent = [](const std::string&) -> std::optional<pluginhost::Json> {
    pluginhost::Json answer;
    answer.kind = pluginhost::Json::Kind::array;
    return answer;
  };
  const pluginhost::Clock clock = [] { return HelperRuntime::now(); };
  for (auto _ : state) {
    std::string reply = pluginhost::serveRun(engine, *module, 1, input, parent, clock);
    // The comparison is byte for byte, so key order and spacing in the reply matter too.
    if (reply != R"({"done":{"findings":[{"rule":"r","risk":"low"}]}})") {
      state.SkipWithError("unexpected reply");
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PluginHostRun)->Unit(benchmark::kMicrosecond);

}  // namespace
