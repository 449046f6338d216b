#pragma once
// Admission of a detector module: its imports must be exactly the declared
// host functions, each typed (i64, i32, i32) -> (i64); its exports must be
// `alloc`, `detect`, a bounded `memory` and optionally `init` (globals are
// ignored). A refusal is one reason word.
#include "helpers/wasm/wasm.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::pluginhost {

inline constexpr std::uint32_t maxMemoryPages = 1024;

// The engine every plug-in host process uses.
wasm::EngineConfig engineConfig();

// The index of a host-function name (0 query, 1 evidence_mint, 2
// ai_classify), or absent for any other name.
std::optional<int> hostFunctionIndex(std::string_view name);

// Absent when the module is admitted, else the reason word.
std::optional<std::string_view> admit(const wasm::Module& module, const std::vector<std::string>& declared);

// Compiles and admits; the module when admitted, else the reason word.
struct Loaded {
  std::optional<wasm::Module> module;
  std::string_view refusal;
};
Loaded load(const wasm::Engine& engine, std::span<const std::uint8_t> bytes, const std::vector<std::string>& declared);

}  // namespace tarnu::pluginhost
