/*
 * Decides whether a compiled detector may be run, and supplies the engine settings it is compiled
 * under. `load` compiles the bytes, then `admit` compares imports with the declared names and
 * exports with a fixed set; the first mismatch ends the check. Reason words are views of string
 * literals, so they stay valid after the module is gone.
 */
#include "helpers/tarnu-plugin-host/admission.h"

#include <set>

namespace tarnu::pluginhost {

wasm::EngineConfig engineConfig() {
  return wasm::EngineConfig{.consumeFuel = true, .epochInterruption = true, .maxWasmStack = 524'288};
}

std::optional<int> hostFunctionIndex(std::string_view name) {
  if (name == "query") return 0;
  if (name == "evidence_mint") return 1;
  if (name == "ai_classify") return 2;
  return std::nullopt;
}

std::optional<std::string_view> admit(const wasm::Module& module, const std::vector<std::string>& declared) {
  using wasm::ValType;
  std::set<std::string> declaredSet;
  // A pass of its own, so an unknown name is reported ahead of a duplicate one, whatever their
  // order.
  for (const auto& name : declared)
    if (!hostFunctionIndex(name)) return "unknown-import";
  for (const auto& name : declared)
    if (!declaredSet.insert(name).second) return "import-mismatch";

  const wasm::FuncType hostType{{ValType::i64, ValType::i32, ValType::i32}, {ValType::i64}};
  std::set<std::string> imported;
  for (const auto& import : module.imports()) {
    // Comes before the signature check, which uses `import.index` as a function index.
    if (import.kind != wasm::ExternKind::function) return "import-kind";
    if (import.module != "tarnu" || !declaredSet.contains(import.name)) return "import-mismatch";
    if (!imported.insert(import.name).second) return "import-mismatch";
    if (module.functionType(import.index) != hostType) return "import-signature";
  }
  // Each import is declared and none repeats, so equal counts mean equal sets. Declaring two
  // functions and importing one gives 2 against 1 and is refused.
  if (imported.size() != declaredSet.size()) return "import-mismatch";

  const wasm::FuncType initType{{}, {}};
  const wasm::FuncType allocType{{ValType::i32}, {ValType::i32}};
  const wasm::FuncType detectType{{ValType::i32, ValType::i32}, {ValType::i64}};
  bool alloc = false, detect = false, memory = false;
  for (const auto& e : module.exports()) {
    switch (e.kind) {
      case wasm::ExternKind::global: break;
      case wasm::ExternKind::function: {
        const auto& type = module.functionType(e.index);
        // Optional, so nothing is recorded; with another signature it falls through to the
        // refusal.
        if (e.name == "init" && type == initType) break;
        if (e.name == "alloc" && type == allocType) {
          alloc = true;
          break;
        }
        if (e.name == "detect" && type == detectType) {
          detect = true;
          break;
        }
        return "export";
      }
      case wasm::ExternKind::memory: {
        if (e.name != "memory") return "export";
        const auto& limits = module.memoryType(e.index).limits;
        // A memory without a maximum is refused too. 1024 pages of 64 KiB make 64 MiB.
        if (!limits.max || *limits.max > maxMemoryPages) return "memory";
        memory = true;
        break;
      }
      default: return "export";
    }
  }
  if (!alloc || !detect || !memory) return "export";
  return std::nullopt;
}

Loaded load(const wasm::Engine& engine, std::span<const std::uint8_t> bytes, const std::vector<std::string>& declared) {
  auto compiled = wasm::Module::compile(engine, bytes);
  if (!compiled) return {std::nullopt, "invalid"};
  if (auto refusal = admit(*compiled, declared)) return {std::nullopt, *refusal};
  return {std::move(*compiled), {}};
}

}  // namespace tarnu::pluginhost
