// Stores, instantiation and the public handles.
#include <algorithm>
#include <bit>
#include <cstring>

#include "helpers/wasm/internal.h"

namespace tarnu::wasm {

using namespace detail;

// Turns compiled modules into live instances and gives the host typed handles to them. The linker
// matches imports to host functions, appends the module's functions, tables, memories and globals
// to the store, fills them from segments and then runs the start function. A handle is a store
// pointer plus an untyped pointer to an object the store holds, so it must not outlive that store.
// Calls share the store's one value stack: arguments are written at its top and results are read
// back from the same slots.
Value Value::i32(std::int32_t v) { return {ValType::i32, static_cast<std::uint32_t>(v)}; }
// i64(-1) sets all 64 bits, while i32(-1) gives 0xFFFFFFFF with a zero upper half, because the i32
// path goes through an unsigned 32-bit type first.
Value Value::i64(std::int64_t v) { return {ValType::i64, static_cast<std::uint64_t>(v)}; }
// Copies the bit pattern, so NaN payloads and the sign of zero survive. Equality on Value compares
// bits, so 0.0 and -0.0 differ.
Value Value::f32(float v) { return {ValType::f32, std::bit_cast<std::uint32_t>(v)}; }
Value Value::f64(double v) { return {ValType::f64, std::bit_cast<std::uint64_t>(v)}; }
Value Value::null(ValType t) { return {t, 0}; }
// Reads the low 32 bits without checking the type tag: an i64 of 4294967297 reads as 1.
std::int32_t Value::asI32() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)); }
std::int64_t Value::asI64() const { return static_cast<std::int64_t>(bits); }
float Value::asF32() const { return std::bit_cast<float>(static_cast<std::uint32_t>(bits)); }
double Value::asF64() const { return std::bit_cast<double>(bits); }

std::string_view toString(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::unreachable: return "unreachable";
    case ErrorKind::divisionByZero: return "divisionByZero";
    case ErrorKind::integerOverflow: return "integerOverflow";
    case ErrorKind::badConversion: return "badConversion";
    case ErrorKind::memoryBounds: return "memoryBounds";
    case ErrorKind::tableBounds: return "tableBounds";
    case ErrorKind::nullCall: return "nullCall";
    case ErrorKind::signatureMismatch: return "signatureMismatch";
    case ErrorKind::stack: return "stack";
    case ErrorKind::fuel: return "fuel";
    case ErrorKind::interrupt: return "interrupt";
    case ErrorKind::limit: return "limit";
    case ErrorKind::host: return "host";
    case ErrorKind::link: return "link";
  }
  // Reached only when kind holds a number outside the enumerators above.
  return "unknown";
}

namespace {

// Clears the upper half of 32-bit values, so stray high bits neither enter the stack nor reach a
// result.
std::uint64_t maskFor(ValType t, std::uint64_t bits) {
  return (t == ValType::i32 || t == ValType::f32) ? (bits & 0xFFFFFFFFu) : bits;
}

Error linkError(std::string message) { return Error{ErrorKind::link, std::move(message)}; }

}  // namespace

// --- Store ---

Store::Store(Engine& engine, StoreLimits limits) : impl_(std::make_unique<StoreData>()) {
  impl_->engine = &engine;
  impl_->limits = limits;
  // This back pointer stays valid because a Store can be neither copied nor moved.
  impl_->owner = this;
  // A metered store starts with no fuel until setFuel supplies some; an unmetered one starts at
  // the largest balance.
  impl_->fuel = engine.config().consumeFuel ? 0 : INT64_MAX;
}
// Defined here because the header only forward-declares StoreData, and unique_ptr needs the
// complete type to destroy it.
Store::~Store() = default;
Engine& Store::engine() const { return *impl_->engine; }
std::any& Store::data() { return impl_->data; }

std::expected<void, std::string> Store::setFuel(std::uint64_t units) {
  if (!impl_->engine->config().consumeFuel) return std::unexpected(std::string("fuel is not enabled in this engine"));
  // The counter is signed, so larger requests are clamped instead of turning negative.
  impl_->fuel = units > std::uint64_t(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(units);
  return {};
}
std::optional<std::uint64_t> Store::fuel() const {
  if (!impl_->engine->config().consumeFuel) return std::nullopt;
  // A balance below zero is reported as zero, since a plain cast would show it as a huge number.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(impl_->fuel, 0));
}
void Store::setEpochDeadline(std::uint64_t ticks) {
  std::uint64_t now = impl_->engine->epoch();
  // Saturates instead of wrapping: at epoch 5, a request of UINT64_MAX ticks gives UINT64_MAX, not
  // a deadline already in the past.
  impl_->deadline = ticks > UINT64_MAX - now ? UINT64_MAX : now + ticks;
}
void Store::setEpochDeadlineCallback(EpochCallback callback) { impl_->epochCallback = std::move(callback); }

// --- handles ---

const FuncType& Function::type() const { return *static_cast<FuncInst*>(function_)->type; }

// The reference is the address of the function's entry in the store, the same encoding
// instantiation uses for function constants, so it means nothing outside that store.
Value Function::reference() const { return {ValType::funcref, reinterpret_cast<std::uintptr_t>(function_)}; }

// Arguments are checked before the stack is touched, and a mismatch is reported as a link error,
// which is not a trap.
std::expected<std::vector<Value>, Error> Function::call(std::span<const Value> args) const {
  auto* f = static_cast<FuncInst*>(function_);
  StoreData& s = store_->impl();
  const FuncType& t = *f->type;
  if (args.size() != t.params.size()) return std::unexpected(linkError("wrong number of arguments"));
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].type != t.params[i]) return std::unexpected(linkError("argument type mismatch"));
  }
  // The stack is allocated on the first call. The default 524288 bytes give 65536 slots and room
  // for 16385 frames; a tiny setting still gets 16 slots.
  if (s.stack.empty()) {
    s.stack.resize(std::max<std::size_t>(s.engine->config().maxWasmStack / 8, 16));
    s.stackTop = s.stack.data();
    s.frames.reserve(s.stack.size() / 4 + 1);
  }
  std::uint64_t* base = s.stackTop;
  // Results overwrite the arguments from the same base, so the larger count must fit: one
  // parameter and three results need three slots.
  std::size_t need = std::max(t.params.size(), t.results.size());
  if (base + need > s.stack.data() + s.stack.size()) return std::unexpected(Error{ErrorKind::stack, "call stack exhausted"});
  for (std::size_t i = 0; i < args.size(); ++i) base[i] = maskFor(args[i].type, args[i].bits);
  auto r = execute(s, f, base);
  // Restored on success and failure alike, so a failed call leaves no slots taken.
  s.stackTop = base;
  if (!r) return std::unexpected(std::move(r.error()));
  std::vector<Value> results(t.results.size());
  for (std::size_t i = 0; i < results.size(); ++i) results[i] = Value{t.results[i], maskFor(t.results[i], base[i])};
  return results;
}

std::uint64_t Memory::size() const { return static_cast<MemInst*>(memory_)->bytes.size(); }
bool Memory::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  auto& b = static_cast<MemInst*>(memory_)->bytes;
  // Testing the offset first keeps the subtraction from wrapping. In a 65536-byte memory at offset
  // 65530, 6 bytes pass and 7 are refused.
  if (offset > b.size() || out.size() > b.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), b.data() + offset, out.size());
  return true;
}
bool Memory::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  auto& b = static_cast<MemInst*>(memory_)->bytes;
  if (offset > b.size() || bytes.size() > b.size() - offset) return false;
  if (!bytes.empty()) std::memcpy(b.data() + offset, bytes.data(), bytes.size());
  return true;
}
std::span<std::uint8_t> Memory::bytes() const { return static_cast<MemInst*>(memory_)->bytes; }

namespace {
const ExportInfo* findExport(const InstanceData& inst, std::string_view name, ExternKind kind) {
  for (const ExportInfo& e : inst.module->exports) {
    // Export names are unique within a module, so a name found with another kind ends the search.
    if (e.name == name) return e.kind == kind ? &e : nullptr;
  }
  return nullptr;
}
}  // namespace

std::optional<Function> Instance::function(std::string_view name) const {
  auto* inst = static_cast<InstanceData*>(instance_);
  const ExportInfo* e = findExport(*inst, name, ExternKind::function);
  if (!e) return std::nullopt;
  // The export index counts imported functions first, as inst->functions does, so a re-exported
  // import resolves too.
  return Function(*store_, inst->functions[e->index]);
}
std::optional<Memory> Instance::memory(std::string_view name) const {
  auto* inst = static_cast<InstanceData*>(instance_);
  const ExportInfo* e = findExport(*inst, name, ExternKind::memory);
  if (!e) return std::nullopt;
  return Memory(*store_, inst->memories[e->index]);
}
std::optional<Value> Instance::global(std::string_view name) const {
  auto* inst = static_cast<InstanceData*>(instance_);
  const ExportInfo* e = findExport(*inst, name, ExternKind::global);
  if (!e) return std::nullopt;
  const GlobalInst* g = inst->globals[e->index];
  // This is a snapshot; later writes to the global do not show in it.
  return Value{g->type, g->value};
}

// --- instantiation ---

void Linker::define(std::string module, std::string name, FuncType type, HostFunction function) {
  definitions_.push_back({std::move(module), std::move(name), std::move(type), std::move(function)});
}

// Limits and imports are checked before the store changes. After that, a failure returns without
// removing what was added, so those entries still count towards the store's limits.
std::expected<Instance, Error> Linker::instantiate(Store& store, const Module& module) const {
  StoreData& s = store.impl();
  const ModuleData& m = module.data();
  const StoreLimits& lim = s.limits;
  if (s.instances.size() + 1 > lim.instances) return std::unexpected(Error{ErrorKind::limit, "instance limit reached"});
  if (s.tables.size() + m.tables.size() > lim.tables) return std::unexpected(Error{ErrorKind::limit, "table limit reached"});
  if (s.memories.size() + m.memories.size() > lim.memories) return std::unexpected(Error{ErrorKind::limit, "memory limit reached"});
  for (const TableType& t : m.tables) {
    if (t.limits.min > lim.tableElements) return std::unexpected(Error{ErrorKind::limit, "table elements limit exceeded"});
  }
  for (const MemoryType& t : m.memories) {
    // Widened before multiplying: 65536 pages are 4294967296 bytes, which would wrap to 0 in 32
    // bits.
    if (std::uint64_t(t.limits.min) * 65536 > lim.memoryBytes) return std::unexpected(Error{ErrorKind::limit, "memory size limit exceeded"});
  }

  std::vector<const Definition*> resolved;
  for (const ImportInfo& imp : m.imports) {
    if (imp.kind != ExternKind::function) return std::unexpected(linkError("unknown import: " + imp.module + "." + imp.name));
    const Definition* found = nullptr;
    for (const Definition& d : definitions_) {
      // No early exit, so a later definition of the same pair overrides an earlier one.
      if (d.module == imp.module && d.name == imp.name) found = &d;
    }
    if (!found) return std::unexpected(linkError("unknown import: " + imp.module + "." + imp.name));
    if (found->type != m.types[m.functionTypes[imp.index]]) {
      return std::unexpected(linkError("incompatible import type: " + imp.module + "." + imp.name));
    }
    resolved.push_back(found);
  }

  std::shared_ptr<const ModuleData> shared(module.shared());
  InstanceData& inst = s.instances.emplace_back();
  // The instance shares ownership of the module because the function entries below point into its
  // types and bodies.
  inst.module = shared;
  inst.hosts.reserve(resolved.size());
  // Function entries keep the addresses of these copies, so nothing may be added to hosts once
  // they are taken.
  for (const Definition* d : resolved) inst.hosts.push_back(d->function);

  // Imports take the lowest indices: with two imports, function 5 uses body 3. The addresses of f
  // and inst are kept, so the store's containers must not move elements as they grow.
  for (std::uint32_t i = 0; i < m.functionTypes.size(); ++i) {
    FuncInst& f = s.functions.emplace_back();
    const FuncType& t = m.types[m.functionTypes[i]];
    f.type = &t;
    f.canonical = m.canonicalType[m.functionTypes[i]];
    f.module = &m;
    f.instance = &inst;
    f.paramCount = static_cast<std::uint32_t>(t.params.size());
    f.resultCount = static_cast<std::uint32_t>(t.results.size());
    if (i < m.importedFunctions) {
      f.host = &inst.hosts[i];
      // Host functions carry a callable and a null module; the others carry a body.
      f.module = nullptr;
    } else {
      f.body = &m.bodies[i - m.importedFunctions];
    }
    inst.functions.push_back(&f);
  }
  try {
    for (const TableType& t : m.tables) {
      TableInst& ti = s.tables.emplace_back();
      ti.type = t.element;
      ti.max = t.limits.max;
      // Zero is the null reference, so every slot starts out null.
      ti.elements.assign(t.limits.min, 0);
      inst.tables.push_back(&ti);
    }
    for (const MemoryType& t : m.memories) {
      MemInst& mi = s.memories.emplace_back();
      mi.maxPages = t.limits.max;
      mi.bytes.assign(std::size_t(t.limits.min) * 65536, 0);
      inst.memories.push_back(&mi);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{ErrorKind::limit, "out of memory"});
  }
  // Reads the instance's functions and globals, so functions must already be in place and a global
  // can refer only to those before it.
  auto evaluate = [&](const ConstExpr& e) -> std::uint64_t {
    switch (e.kind) {
      case ConstExpr::value: return e.bits;
      case ConstExpr::global: return inst.globals[e.index]->value;
      case ConstExpr::function: return reinterpret_cast<std::uintptr_t>(inst.functions[e.index]);
      case ConstExpr::null: return 0;
    }
    return 0;
  };
  for (std::size_t i = 0; i < m.globals.size(); ++i) {
    GlobalInst& g = s.globals.emplace_back();
    g.type = m.globals[i].type;
    g.mutable_ = m.globals[i].mutable_;
    g.value = evaluate(m.globalInits[i - m.importedGlobals]);
    inst.globals.push_back(&g);
  }
  inst.elements.resize(m.elements.size());
  for (std::size_t i = 0; i < m.elements.size(); ++i) {
    const ElemSegment& seg = m.elements[i];
    std::vector<std::uint64_t> values;
    values.reserve(seg.items.size());
    for (const ConstExpr& e : seg.items) values.push_back(evaluate(e));
    if (seg.mode == ElemSegment::active) {
      // The offset is an unsigned i32: -1 becomes 4294967295. The 64-bit sum below then cannot
      // wrap.
      std::uint64_t offset = static_cast<std::uint32_t>(evaluate(seg.offset));
      TableInst& t = *inst.tables[seg.table];
      // Three items at offset 8 of a 10-element table fail, as 11 exceeds 10. Active segments
      // copied earlier stay written.
      if (offset + values.size() > t.elements.size()) {
        return std::unexpected(Error{ErrorKind::tableBounds, "out of bounds table access"});
      }
      std::copy(values.begin(), values.end(), t.elements.begin() + static_cast<std::ptrdiff_t>(offset));
    } else if (seg.mode == ElemSegment::passive) {
      inst.elements[i] = std::move(values);
    }
  }
  inst.dataDropped.assign(m.data.size(), false);
  for (std::size_t i = 0; i < m.data.size(); ++i) {
    const DataSegment& seg = m.data[i];
    if (!seg.active) continue;
    std::uint64_t offset = static_cast<std::uint32_t>(evaluate(seg.offset));
    MemInst& mem = *inst.memories[0];
    // Empty segments are checked too: an offset equal to the memory size passes, one byte beyond
    // fails.
    if (offset + seg.bytes.size() > mem.bytes.size()) {
      return std::unexpected(Error{ErrorKind::memoryBounds, "out of bounds memory access"});
    }
    if (!seg.bytes.empty()) std::memcpy(mem.bytes.data() + offset, seg.bytes.data(), seg.bytes.size());
    // An active segment counts as dropped once copied, while passive ones remain available.
    inst.dataDropped[i] = true;
  }
  Instance handle(store, &inst);
  // Runs last, so the start function sees filled tables and memories. Its error becomes the result
  // of instantiate, and no handle is returned.
  if (m.start) {
    Function start(store, inst.functions[*m.start]);
    auto r = start.call({});
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return handle;
}

}  // namespace tarnu::wasm
