#pragma once
// Our WebAssembly engine: a decoder, a full validator and an interpreter over
// a form decoded once per module. Untrusted modules run under fuel (one unit
// per executed instruction), an epoch deadline with a callback, per-store
// limits on memories, tables and instances, and a fixed budget for the
// WebAssembly call stack that never touches the host stack.
//
// Accepted: the core instruction set with mutable globals, sign extension,
// saturating conversions, multi-value, bulk memory and reference types.
// Anything else (vector instructions, threads and shared memory, a second
// memory, 64-bit memories, ...) fails compilation.
#include <any>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::wasm {

enum class ValType : std::uint8_t {
  i32 = 0x7F,
  i64 = 0x7E,
  f32 = 0x7D,
  f64 = 0x7C,
  funcref = 0x70,
  externref = 0x6F,
};

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};

// A typed value. Numbers are kept as their bit patterns (i32 and f32 in the
// low 32 bits); a reference is an opaque non-zero word, zero being null.
struct Value {
  ValType type = ValType::i32;
  std::uint64_t bits = 0;

  static Value i32(std::int32_t v);
  static Value i64(std::int64_t v);
  static Value f32(float v);
  static Value f64(double v);
  static Value null(ValType referenceType);
  std::int32_t asI32() const;
  std::int64_t asI64() const;
  float asF32() const;
  double asF64() const;
  bool isNull() const { return bits == 0; }
  bool operator==(const Value&) const = default;
};

// How an execution ended when it did not return. The kinds up to and
// including `interrupt` are traps; the rest are errors that carry no trap.
enum class ErrorKind : std::uint8_t {
  unreachable,
  divisionByZero,
  integerOverflow,
  badConversion,
  memoryBounds,
  tableBounds,
  nullCall,
  signatureMismatch,
  stack,
  fuel,
  interrupt,
  limit,  // a memory, table or instance limit refused a growth or an instantiation
  host,   // a host function ended the execution
  link,   // an import could not be resolved, or a value did not fit a signature
};
std::string_view toString(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::host;
  std::string message;
  bool isTrap() const { return kind <= ErrorKind::interrupt; }
};

struct CompileError {
  std::string message;
  std::size_t offset = 0;  // byte offset in the module where decoding stopped
};

struct EngineConfig {
  bool consumeFuel = true;
  bool epochInterruption = true;
  std::size_t maxWasmStack = 524288;  // bytes of WebAssembly call stack
};

// One engine per process. Its epoch counter may be advanced from any thread.
class Engine {
 public:
  explicit Engine(EngineConfig config = {}) : config_(config) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const EngineConfig& config() const { return config_; }
  void incrementEpoch() { epoch_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t epoch() const { return epoch_.load(std::memory_order_relaxed); }
  const std::atomic<std::uint64_t>& epochCounter() const { return epoch_; }

 private:
  EngineConfig config_;
  std::atomic<std::uint64_t> epoch_{0};
};

enum class ExternKind : std::uint8_t { function = 0, table = 1, memory = 2, global = 3 };

struct Limits {
  std::uint32_t min = 0;
  std::optional<std::uint32_t> max;
  bool operator==(const Limits&) const = default;
};
struct TableType {
  ValType element = ValType::funcref;
  Limits limits;
};
// Memories are always 32-bit indexed and never shared: the compiler refuses
// every other kind.
struct MemoryType {
  Limits limits;  // in pages of 64 KiB
};
struct GlobalType {
  ValType type = ValType::i32;
  bool mutable_ = false;
};

struct ImportInfo {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::function;
  std::uint32_t index = 0;  // index in the module's space of that kind
};
struct ExportInfo {
  std::string name;
  ExternKind kind = ExternKind::function;
  std::uint32_t index = 0;
};

namespace detail {
struct ModuleData;
struct StoreData;
}  // namespace detail

// A validated, pre-decoded module; a cheap handle that may be shared.
class Module {
 public:
  static std::expected<Module, CompileError> compile(const Engine& engine,
                                                     std::span<const std::uint8_t> bytes);

  const std::vector<ImportInfo>& imports() const;
  const std::vector<ExportInfo>& exports() const;
  const FuncType& functionType(std::uint32_t functionIndex) const;
  std::uint32_t functionCount() const;
  const TableType& tableType(std::uint32_t tableIndex) const;
  std::uint32_t tableCount() const;
  const MemoryType& memoryType(std::uint32_t memoryIndex) const;
  std::uint32_t memoryCount() const;
  const GlobalType& globalType(std::uint32_t globalIndex) const;
  std::uint32_t globalCount() const;

  const detail::ModuleData& data() const { return *data_; }
  std::shared_ptr<const detail::ModuleData> shared() const { return data_; }

 private:
  explicit Module(std::shared_ptr<const detail::ModuleData> data) : data_(std::move(data)) {}
  std::shared_ptr<const detail::ModuleData> data_;
};

struct StoreLimits {
  std::uint64_t memoryBytes = UINT64_MAX;     // size of any one linear memory
  std::uint64_t tableElements = UINT64_MAX;   // elements of any one table
  std::size_t instances = SIZE_MAX;
  std::size_t tables = SIZE_MAX;
  std::size_t memories = SIZE_MAX;
};

// The answer of an epoch-deadline callback.
struct EpochAnswer {
  std::optional<std::uint64_t> continueTicks;  // none: interrupt
  static EpochAnswer continueFor(std::uint64_t ticks) { return {ticks}; }
  static EpochAnswer interrupt() { return {}; }
};

class Store;
class Caller;
class Function;
class Memory;
class Instance;

using HostFunction =
    std::function<std::expected<void, Error>(Caller&, std::span<const Value> args, std::span<Value> results)>;
using EpochCallback = std::function<EpochAnswer(Store&)>;

// Everything one execution context owns: instances, memories, tables,
// globals, fuel, the epoch deadline and the WebAssembly call stack.
class Store {
 public:
  explicit Store(Engine& engine, StoreLimits limits = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Engine& engine() const;
  // The host's own data, reachable from host functions through the caller.
  std::any& data();

  // Fails when the engine does not meter fuel.
  std::expected<void, std::string> setFuel(std::uint64_t units);
  std::optional<std::uint64_t> fuel() const;

  // The deadline is `ticks` epoch ticks after the engine's current epoch.
  void setEpochDeadline(std::uint64_t ticks);
  // Without a callback, reaching the deadline interrupts.
  void setEpochDeadlineCallback(EpochCallback callback);

  detail::StoreData& impl() { return *impl_; }

 private:
  std::unique_ptr<detail::StoreData> impl_;
};

class Function {
 public:
  Function(Store& store, void* function) : store_(&store), function_(function) {}
  const FuncType& type() const;
  // Calls the function with arguments of its parameter types.
  std::expected<std::vector<Value>, Error> call(std::span<const Value> args) const;
  // The function as a funcref value.
  Value reference() const;

 private:
  Store* store_;
  void* function_;
};

class Memory {
 public:
  Memory(Store& store, void* memory) : store_(&store), memory_(memory) {}
  std::uint64_t size() const;  // current size in bytes
  // Whole-range copies: false, and nothing copied, when the range is not
  // inside the memory.
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  bool write(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
  std::span<std::uint8_t> bytes() const;  // valid until the memory grows

 private:
  [[maybe_unused]] Store* store_;  // kept beside the memory as in the other handles
  void* memory_;
};

class Instance {
 public:
  Instance(Store& store, void* instance) : store_(&store), instance_(instance) {}
  std::optional<Function> function(std::string_view exportName) const;
  std::optional<Memory> memory(std::string_view exportName) const;
  // The current value of an exported global.
  std::optional<Value> global(std::string_view exportName) const;

 private:
  Store* store_;
  void* instance_;
};

// What a running host function may reach: its store (and the store's data)
// and the exports of the instance that called it.
class Caller {
 public:
  Caller(Store& store, void* instance) : store_(store), instance_(instance) {}
  Store& store() { return store_; }
  Instance instance() { return Instance(store_, instance_); }

 private:
  Store& store_;
  void* instance_;
};

// Host functions bound by (module, name). Only function imports can be
// provided; a module importing anything else fails to instantiate.
class Linker {
 public:
  void define(std::string module, std::string name, FuncType type, HostFunction function);
  // Instantiates the module in the store: checks the store's limits,
  // initialises globals, tables and memories, and runs the start function.
  std::expected<Instance, Error> instantiate(Store& store, const Module& module) const;

 private:
  struct Definition {
    std::string module;
    std::string name;
    FuncType type;
    HostFunction function;
  };
  std::vector<Definition> definitions_;
};

}  // namespace tarnu::wasm
