// tarnu-sealed-worker: runs one sealed check over the data its parent sends
// and answers one verdict byte.
#include <memory>
#include <optional>
#include <string_view>

#include "helpers/tarnu-sealed-worker/helper_runtime.h"
#include "helpers/tarnu-sealed-worker/sealed_worker.h"

int main() {
  using namespace tarnu;
  const timespec start = HelperRuntime::monotonicNow();
  HelperRuntime::processStart();
  HelperRuntime::hardenAndSandbox();
  timespec deadline = start;
  deadline.tv_nsec += 600'000'000;
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_nsec -= 1'000'000'000;
    deadline.tv_sec += 1;
  }
  HelperRuntime::startWatchdog(deadline);

  auto request = HelperRuntime::readFrame(4096);
  if (!request) HelperRuntime::exit(0);
  std::string_view text(reinterpret_cast<const char*>(request->data()), request->size());
  if (!SealedWorker::decodeSeal(text)) HelperRuntime::exitProtocol();

  auto moduleBytes = HelperRuntime::readFrame(1'048'576);
  if (!moduleBytes) HelperRuntime::exitProtocol();

  auto engine = std::make_unique<wasm::Engine>(wasm::EngineConfig{.consumeFuel = true, .epochInterruption = true, .maxWasmStack = 524'288});
  std::optional<wasm::Module> module;
  if (auto compiled = wasm::Module::compile(*engine, *moduleBytes); compiled && SealedWorker::admitModule(*compiled)) {
    module = std::move(*compiled);
  }
  moduleBytes.reset();

  auto data = HelperRuntime::readFrame(8'388'608);
  if (!data) HelperRuntime::exitProtocol();

  HelperRuntime::finish(SealedWorker::runSealed(engine.get(), module, *data));
}
