#pragma once
// The engine's own representation of a module and of a store, shared by the
// compiler and the interpreter.
#include <deque>
#include <memory>
#include <vector>

#include "helpers/wasm/wasm.h"

namespace tarnu::wasm::detail {

// Instruction codes of the pre-decoded form. Numeric, memory, variable and
// reference instructions keep their binary opcode; the bulk and saturating
// group (0xFC n) becomes kMisc + n; control flow uses codes of its own with
// resolved targets.
enum Op : std::uint16_t {
  kMisc = 0xE0,  // 0xE0 .. 0xF1
  kBr = 0x100,   // a: target
  kBrMove,       // a: target, b: height << 32 | arity
  kBrIf,
  kBrIfMove,
  kBrUnless,     // a: target
  kBrTable,      // a: entry count (without the default); entries follow
  kBrEntry,      // a: target, b: height << 32 | arity
  kReturn,       // a: arity
  kCall,         // a: function index
  kCallIndirect, // a: type index, b: table index
  kEpoch,        // checks the epoch deadline
  kSelect,
};

struct Instr {
  std::uint16_t op;
  std::uint16_t pad = 0;
  std::uint32_t a = 0;
  std::uint64_t b = 0;
};

struct ConstExpr {
  enum Kind : std::uint8_t { value, global, function, null };
  Kind kind = value;
  std::uint32_t index = 0;
  std::uint64_t bits = 0;
};

struct FuncBody {
  std::uint32_t typeIndex = 0;
  std::uint64_t localCount = 0;  // declared locals, parameters not included
  std::uint64_t maxHeight = 0;   // largest operand stack height
  std::vector<Instr> code;
};

struct ElemSegment {
  enum Mode : std::uint8_t { passive, active, declarative };
  Mode mode = passive;
  std::uint32_t table = 0;
  ConstExpr offset;
  ValType type = ValType::funcref;
  std::vector<ConstExpr> items;
};

struct DataSegment {
  bool active = false;
  ConstExpr offset;
  std::vector<std::uint8_t> bytes;
};

struct ModuleData {
  std::vector<FuncType> types;
  std::vector<std::uint32_t> canonicalType;  // first index of an equal type
  std::vector<ImportInfo> imports;
  std::vector<ExportInfo> exports;
  std::vector<std::uint32_t> functionTypes;  // every function, imported first
  std::uint32_t importedFunctions = 0;
  std::vector<TableType> tables;
  std::uint32_t importedTables = 0;
  std::vector<MemoryType> memories;
  std::uint32_t importedMemories = 0;
  std::vector<GlobalType> globals;
  std::uint32_t importedGlobals = 0;
  std::vector<ConstExpr> globalInits;  // defined globals only
  std::optional<std::uint32_t> start;
  std::vector<ElemSegment> elements;
  std::vector<DataSegment> data;
  std::vector<FuncBody> bodies;
};

struct InstanceData;

struct FuncInst {
  const FuncType* type = nullptr;
  std::uint32_t canonical = 0;  // canonical type index within `module`
  const ModuleData* module = nullptr;
  InstanceData* instance = nullptr;
  const FuncBody* body = nullptr;  // null for a host function
  const HostFunction* host = nullptr;
  std::uint32_t paramCount = 0;
  std::uint32_t resultCount = 0;
};

struct TableInst {
  ValType type = ValType::funcref;
  std::vector<std::uint64_t> elements;
  std::optional<std::uint32_t> max;
};

struct MemInst {
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint32_t> maxPages;
};

struct GlobalInst {
  ValType type = ValType::i32;
  bool mutable_ = false;
  std::uint64_t value = 0;
};

struct InstanceData {
  std::shared_ptr<const ModuleData> module;
  std::vector<FuncInst*> functions;
  std::vector<TableInst*> tables;
  std::vector<MemInst*> memories;
  std::vector<GlobalInst*> globals;
  std::vector<std::vector<std::uint64_t>> elements;  // segment values; emptied by elem.drop
  std::vector<bool> dataDropped;
  std::vector<HostFunction> hosts;  // the host functions bound to its imports
};

struct Frame {
  const Instr* pc;
  std::uint64_t* fp;
  FuncInst* function;
};

struct StoreData {
  Engine* engine = nullptr;
  StoreLimits limits;
  std::any data;
  std::int64_t fuel = INT64_MAX;
  bool fuelSet = false;
  std::uint64_t deadline = UINT64_MAX;
  EpochCallback epochCallback;

  std::deque<FuncInst> functions;
  std::deque<TableInst> tables;
  std::deque<MemInst> memories;
  std::deque<GlobalInst> globals;
  std::deque<InstanceData> instances;

  std::vector<std::uint64_t> stack;  // the WebAssembly value stack
  std::uint64_t* stackTop = nullptr; // first free slot between executions
  std::vector<Frame> frames;
  int nesting = 0;                   // executions in progress (host re-entry)

  Store* owner = nullptr;
};

// Runs `function` with its arguments in args[0..params); on return its
// results are in args[0..results). `args` must point at the store's stack top.
std::expected<void, Error> execute(StoreData& store, FuncInst* function, std::uint64_t* args);

}  // namespace tarnu::wasm::detail
