#pragma once
// One sealed check: a WebAssembly module with exactly the interface
// memory/alloc/seal, run interpreted under fuel and store limits over the
// data, answering a verdict from 0 to 15.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "helpers/wasm/wasm.h"

namespace tarnu::SealedWorker {

// The request: {"op":"seal"} or ["seal"], strictly.
bool decodeSeal(std::string_view text);

// True when the type has exactly these parameters and one i32 result.
bool signatureIs(const wasm::FuncType& type, std::span<const wasm::ValType> params);

// The module's declared interface, checked before any of its code runs.
bool admitModule(const wasm::Module& module);

// The verdict; every failure of the module gives 1.
std::uint8_t runSealed(wasm::Engine* engine, const std::optional<wasm::Module>& module,
                       std::span<const std::uint8_t> data);

}  // namespace tarnu::SealedWorker
