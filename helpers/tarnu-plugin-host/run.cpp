/*
 * Runs one guest module from start to finish and turns whatever happens into a reply string.
 * `serveRun` sets up a `RunState` and a store that points to it, binds the imports to `hostCall`,
 * and hands over to `invokeGuest`, which places the input in guest memory and decodes what
 * `detect` returns. Host calls and the epoch callback reach the same `RunState` through the store,
 * so budgets, minted tokens and guest time build up in one place. Time is charged at host calls,
 * epoch ticks and the end of `detect`, while waits for the parent are left out.
 */
#include "helpers/tarnu-plugin-host/run.h"

#include "helpers/tarnu-plugin-host/admission.h"

#include <ctime>
#include <thread>

namespace tarnu::pluginhost {
namespace {

using wasm::ErrorKind;
using wasm::ValType;

wasm::Error interrupted() { return wasm::Error{ErrorKind::interrupt, "guest time used up"}; }

// The store must already hold a `RunState*`: `any_cast` throws on any other content.
RunState& stateOf(wasm::Store& store) { return *std::any_cast<RunState*>(store.data()); }

}  // namespace

// A reading that is not later than `last` adds nothing, which keeps the unsigned sum from
// wrapping. Reaching the limit exactly counts as used up.
bool RunState::lap() {
  HelperRuntime::Instant now = clock();
  if (now > last) total += static_cast<std::uint64_t>(now - last);
  last = now;
  return total >= static_cast<std::uint64_t>(guestTimeLimit);
}

wasm::StoreLimits runLimits() {
  return wasm::StoreLimits{.memoryBytes = 67'108'864, .tableElements = 8'192, .instances = 1, .tables = 1, .memories = 1};
}

// Two kinds of failure: an error ends the whole run, while a refusal returns 0 and lets the guest
// go on. Only a refused query (index 0) marks the run as unanswered.
std::expected<std::int64_t, wasm::Error> hostCall(int index, wasm::Caller& caller, RunState& state, std::int64_t run,
                                                  std::uint32_t ptr, std::uint32_t len) {
  auto idx = static_cast<std::size_t>(index);
  auto refuse = [&]() -> std::int64_t {
    if (index == 0) state.unanswered = true;
    return 0;
  };
  if (state.lap()) return std::unexpected(interrupted());
  if (static_cast<std::uint64_t>(run) != state.run) return refuse();
  if (state.calls[idx] >= callLimits[idx] || len > maxRequestBytes) return refuse();
  auto instance = caller.instance();
  auto memory = instance.memory("memory");
  if (!memory) return refuse();
  // Summed in 64 bits, since a `ptr` near the top of the 32-bit range plus `len` would otherwise
  // wrap and pass.
  if (std::uint64_t(ptr) + len > memory->size()) return refuse();
  std::string request(len, '\0');
  memory->read(ptr, std::span(reinterpret_cast<std::uint8_t*>(request.data()), request.size()));
  // Counted before decoding, so a malformed body also spends one of the calls.
  state.calls[idx] += 1;
  state.moved += len;
  // `moved` never goes down, so once it is past the cap every later call is refused too.
  if (state.moved > maxMovedBytes) return refuse();
  auto body = decodeBody(request, index);
  if (!body) return refuse();
  std::optional<Json> answer = state.parent(writeCall(state.run, *body));
  // Restarts the stopwatch without charging, so the parent's round trip is not guest time.
  state.last = state.clock();
  if (!answer) return refuse();
  if (index == 1) {
    auto token = mintedToken(*answer);
    if (!token) return refuse();
    // Kept for the end of the run, when `decodeOutput` gets the set along with the guest's output.
    state.minted.insert(*token);
  }
  std::string text = writeAnswer(*answer);
  state.moved += text.size();
  if (state.moved > maxMovedBytes) return refuse();
  auto alloc = instance.function("alloc");
  if (!alloc || alloc->type() != wasm::FuncType{{ValType::i32}, {ValType::i32}}) return refuse();
  const wasm::Value size = wasm::Value::i32(static_cast<std::int32_t>(text.size()));
  // Re-enters the guest in the middle of its own call; a trap in there becomes the error of the
  // run.
  auto placed = alloc->call(std::span(&size, 1));
  if (!placed) return std::unexpected(placed.error());
  auto at = static_cast<std::uint32_t>((*placed)[0].asI32());
  // Read again: `alloc` may have grown the memory.
  if (std::uint64_t(at) + text.size() > memory->size()) return refuse();
  memory->write(at, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Address in the high half, length in the low half: 2 bytes at 1024 give (1024 << 32) | 2.
  return static_cast<std::int64_t>((std::uint64_t(at) << 32) | text.size());
}

RunOutcome invokeGuest(const wasm::Linker& linker, wasm::Store& store, const wasm::Module& module,
                       std::span<const std::uint8_t> input) {
  auto instance = linker.instantiate(store, module);
  if (!instance) return instance.error();
  auto missing = [](std::string_view what) { return wasm::Error{ErrorKind::link, std::string(what)}; };
  // `init` is optional, but when exported it must take and return nothing, and it runs before the
  // first `alloc`.
  if (auto init = instance->function("init")) {
    if (init->type() != wasm::FuncType{}) return missing("init has the wrong type");
    if (auto r = init->call({}); !r) return r.error();
  }
  auto memory = instance->memory("memory");
  if (!memory) return missing("no memory");
  auto alloc = instance->function("alloc");
  if (!alloc || alloc->type() != wasm::FuncType{{ValType::i32}, {ValType::i32}}) return missing("no alloc");
  const wasm::Value size = wasm::Value::i32(static_cast<std::int32_t>(input.size()));
  auto placed = alloc->call(std::span(&size, 1));
  if (!placed) return placed.error();
  auto at = static_cast<std::uint32_t>((*placed)[0].asI32());
  // A plain string outcome is used by `serveRun` as the trap word itself.
  if (std::uint64_t(at) + input.size() > memory->size()) return std::string("input");
  memory->write(at, input);
  auto detect = instance->function("detect");
  if (!detect || detect->type() != wasm::FuncType{{ValType::i32, ValType::i32}, {ValType::i64}}) return missing("no detect");
  const wasm::Value args[] = {wasm::Value::i32(static_cast<std::int32_t>(at)), size};
  auto result = detect->call(args);
  if (!result) return result.error();
  RunState& state = stateOf(store);
  // Charges the stretch since the last reading, so a guest that finished can still run out of time
  // here.
  if (state.lap()) return interrupted();
  auto r = static_cast<std::uint64_t>((*result)[0].asI64());
  std::uint64_t length = r & 0xFFFFFFFFu;
  std::uint64_t offset = r >> 32;
  // Both halves are below 2^32, so the 64-bit sum cannot wrap. The length is capped before the
  // string is allocated.
  if (length > maxOutputBytes || offset + length > memory->size()) return std::string("output");
  std::string text(length, '\0');
  memory->read(offset, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  auto output = decodeOutput(text, state.minted);
  if (!output) return std::string("output");
  return std::move(*output);
}

std::string_view errorWord(const wasm::Error& error) {
  switch (error.kind) {
    case ErrorKind::stack: return "stack";
    case ErrorKind::memoryBounds:
    case ErrorKind::tableBounds: return "bounds";
    case ErrorKind::interrupt: return "stopwatch";
    case ErrorKind::fuel: return "fuel";
    default: return error.isTrap() ? "trap" : "instance";
  }
}

std::string serveRun(wasm::Engine& engine, const wasm::Module& module, std::uint64_t run,
                     std::span<const std::uint8_t> input, const Parent& parent, const Clock& clock) {
  RunState state;
  state.run = run;
  state.clock = clock;
  state.parent = parent;
  // The stopwatch starts here, so store setup, linking and instantiation count towards the limit.
  state.last = clock();
  wasm::Store store(engine, runLimits());
  // The store keeps a bare pointer; `state` is declared first and therefore outlives it.
  store.data() = &state;
  if (!store.setFuel(runFuel)) return writeTrap("engine");
  store.setEpochDeadline(1);
  // Each tick charges the elapsed time and grants one more tick until the limit is reached. This
  // depends on something advancing the engine's epoch, as `startEpochTicker` does.
  store.setEpochDeadlineCallback([](wasm::Store& s) {
    return stateOf(s).lap() ? wasm::EpochAnswer::interrupt() : wasm::EpochAnswer::continueFor(1);
  });
  wasm::Linker linker;
  const wasm::FuncType hostType{{ValType::i64, ValType::i32, ValType::i32}, {ValType::i64}};
  for (const auto& import : module.imports()) {
    auto index = hostFunctionIndex(import.name);
    if (import.module != "tarnu" || import.kind != wasm::ExternKind::function || !index) return writeTrap("import");
    linker.define("tarnu", import.name, hostType,
                  [i = *index](wasm::Caller& caller, std::span<const wasm::Value> args,
                               std::span<wasm::Value> results) -> std::expected<void, wasm::Error> {
                    auto r = hostCall(i, caller, stateOf(caller.store()), args[0].asI64(),
                                      static_cast<std::uint32_t>(args[1].asI32()),
                                      static_cast<std::uint32_t>(args[2].asI32()));
                    if (!r) return std::unexpected(r.error());
                    results[0] = wasm::Value::i64(*r);
                    return {};
                  });
  }
  RunOutcome outcome = invokeGuest(linker, store, module, input);
  if (auto* output = std::get_if<Output>(&outcome)) return writeDone(output->findings, state.unanswered);
  if (auto* word = std::get_if<std::string>(&outcome)) return writeTrap(*word);
  return writeTrap(errorWord(std::get<wasm::Error>(outcome)));
}

// The thread never stops and holds a reference, so `engine` must live as long as the process.
void startEpochTicker(wasm::Engine& engine) {
  std::thread([&engine] {
    for (;;) {
      timespec left{0, 10'000'000};
      // A signal can cut the sleep short; `nanosleep` then stores the remainder in `left`, and the
      // loop sleeps only that.
      while (nanosleep(&left, &left) != 0) {
      }
      engine.incrementEpoch();
    }
  }).detach();
}

}  // namespace tarnu::pluginhost
