#pragma once
// Detector modules for the tests, written as text and compiled with wat2wasm
// into a temporary name of this test process's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarnu::pluginhost::testing_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline Bytes wat(const std::string& text, const std::string& flags = "") {
  static int counter = 0;
  std::string base = testing::TempDir() + "/plugin_host_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  {
    std::ofstream f(base + ".wat");
    f << text;
  }
  std::string command = "wat2wasm " + flags + " '" + base + ".wat' -o '" + base + ".wasm'";
  EXPECT_EQ(std::system(command.c_str()), 0) << text;
  std::ifstream in(base + ".wasm", std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove((base + ".wat").c_str());
  std::remove((base + ".wasm").c_str());
  return bytes;
}

// A data segment holding `text` at `offset`.
inline std::string data(std::uint32_t offset, const std::string& text) {
  std::string out = "(data (i32.const " + std::to_string(offset) + ") \"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

inline std::string region(std::uint32_t offset, std::size_t length) {
  return "(i64.const " + std::to_string((std::uint64_t(offset) << 32) | length) + ")";
}

inline const std::string kQuery = R"({"query":"q1"})";      // at 0
inline const std::string kMint = R"({"field":"f","kind":"table"})";  // at 64
inline const std::string kFound = R"({"findings":[{"rule":"r","risk":"low"}]})";  // at 256
inline const std::string kToken(32, 'a');
inline const std::string kCited = R"({"findings":[{"rule":"r","risk":"low","evidence":[")" + kToken + "\"]}]}";  // at 512

// Calls of host functions from `detect`: the run number is the first 8
// bytes of the input.
inline std::string callQuery(std::uint32_t at = 0, std::size_t len = kQuery.size()) {
  return "(drop (call $query (i64.load (local.get $p)) (i32.const " + std::to_string(at) + ") (i32.const " +
         std::to_string(len) + ")))";
}
inline std::string callMint() {
  return "(drop (call $mint (i64.load (local.get $p)) (i32.const 64) (i32.const " + std::to_string(kMint.size()) + ")))";
}

// A detector: imports of the three host functions as asked, a bump
// allocator from 65536 that grows the memory, and `detect` running `body`
// before returning `result`.
inline std::string detector(const std::string& body, const std::string& result = region(256, kFound.size()),
                            const std::string& imports = "", const std::string& memory = "2 1024",
                            const std::string& extra = "") {
  return "(module " + imports + " (memory (export \"memory\") " + memory + ")" +
         " (global $next (mut i32) (i32.const 65536))" + data(0, kQuery) + data(64, kMint) + data(256, kFound) +
         data(512, kCited) +
         " (func (export \"alloc\") (param $n i32) (result i32) (local $at i32)"
         "  (local.set $at (global.get $next))"
         "  (global.set $next (i32.add (global.get $next) (local.get $n)))"
         "  (if (i32.gt_u (global.get $next) (i32.mul (memory.size) (i32.const 65536)))"
         "    (then (drop (memory.grow (i32.add (i32.const 1) (i32.shr_u (i32.sub (global.get $next)"
         "       (i32.mul (memory.size) (i32.const 65536))) (i32.const 16)))))))"
         "  (local.get $at))"
         " (func (export \"detect\") (param $p i32) (param $n i32) (result i64) " +
         body + " " + result + ")" + extra + ")";
}

inline const std::string kImportQuery = R"((import "tarnu" "query" (func $query (param i64 i32 i32) (result i64))))";
inline const std::string kImportMint = R"((import "tarnu" "evidence_mint" (func $mint (param i64 i32 i32) (result i64))))";

inline Bytes runInput(std::uint64_t run) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(run >> (8 * i));
  return out;
}

}  // namespace tarnu::pluginhost::testing_fixtures
