#pragma once
// One run of an admitted detector: a fresh store and instance with the
// run's limits, fuel and epoch deadline; the host functions with their
// per-run budgets and round trips to the parent; the stopwatch of the
// guest's own running time; and the reply word of every outcome.
#include "helpers/runtime/helper_runtime.h"
#include "helpers/tarnu-plugin-host/messages.h"
#include "helpers/wasm/wasm.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace tarnu::pluginhost {

inline constexpr std::array<std::uint32_t, 3> callLimits{8, 4, 2};
inline constexpr std::array<std::string_view, 3> callOps{"query", "mint", "classify"};
inline constexpr std::uint32_t maxRequestBytes = 16'384;
inline constexpr std::uint64_t maxMovedBytes = 1'048'576;
inline constexpr std::int64_t guestTimeLimit = 2'000'000'000;  // nanoseconds
inline constexpr std::uint32_t maxOutputBytes = 65'536;
inline constexpr std::uint64_t runFuel = 20'000'000;
inline constexpr std::size_t maxInputBytes = 65'536;
inline constexpr std::size_t maxReplyBytes = 1'048'576;
inline constexpr std::size_t maxRequestFrame = 4'096;
inline constexpr std::size_t maxModuleFrame = 2'097'152;

using Clock = std::function<HelperRuntime::Instant()>;
// One round trip: the call message out, the parent's answer back (absent
// for a null reply). The real parent ends the process on any frame error.
using Parent = std::function<std::optional<Json>(const std::string& callMessage)>;

struct RunState {
  std::uint64_t run = 0;
  std::uint64_t total = 0;  // nanoseconds of guest time charged
  HelperRuntime::Instant last = 0;
  Clock clock;
  Parent parent;
  std::uint64_t moved = 0;
  std::set<std::string> minted;
  std::array<std::uint32_t, 3> calls{};
  bool unanswered = false;

  // Charges the time since `last`; true once the limit is reached.
  bool lap();
};

using RunOutcome = std::variant<Output, std::string, wasm::Error>;

wasm::StoreLimits runLimits();

// The body of the three host functions.
std::expected<std::int64_t, wasm::Error> hostCall(int index, wasm::Caller& caller, RunState& state, std::int64_t run,
                                                  std::uint32_t ptr, std::uint32_t len);

RunOutcome invokeGuest(const wasm::Linker& linker, wasm::Store& store, const wasm::Module& module,
                       std::span<const std::uint8_t> input);

// The reply word of a trap or an error.
std::string_view errorWord(const wasm::Error& error);

// A whole run: builds the store and its state, binds the module's imports,
// invokes the guest and gives the reply payload (a done or trap message).
std::string serveRun(wasm::Engine& engine, const wasm::Module& module, std::uint64_t run,
                     std::span<const std::uint8_t> input, const Parent& parent, const Clock& clock);

// Starts the detached thread that adds one to the engine's epoch every 10 ms.
void startEpochTicker(wasm::Engine& engine);

}  // namespace tarnu::pluginhost
