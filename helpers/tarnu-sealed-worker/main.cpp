// tarnu-sealed-worker: runs one sealed check over the data its parent sends
// and answers one verdict byte.
#include <memory>
#include <optional>
#include <span>

#include "helpers/runtime/helper_runtime.h"
#include "helpers/tarnu-sealed-worker/sealed_worker.h"

int main() {
  using namespace tarnu;
  // The start instant comes first, so hardening and the sandbox count
  // against the deadline.
  const HelperRuntime::Instant start = HelperRuntime::now();
  HelperRuntime::processStart();
  HelperRuntime::Output& output = HelperRuntime::hardenAndSandbox();
  HelperRuntime::startWatchdog(start + 600'000'000);

  HelperRuntime::Input input;
  auto request = HelperRuntime::readFrame(input, 4096);
  // Input that ends before a request is a normal close with exitOK; from here on a missing frame
  // is a protocol error.
  if (!request) HelperRuntime::exit(HelperRuntime::exitOK);
  if (!SealedWorker::decodeSeal(*request)) HelperRuntime::exitProtocol();

  auto moduleBytes = HelperRuntime::readFrame(input, 1'048'576);
  if (!moduleBytes) HelperRuntime::exitProtocol();

  auto engine = std::make_unique<wasm::Engine>(wasm::EngineConfig{.consumeFuel = true, .epochInterruption = true, .maxWasmStack = 524'288});
  // Stays empty when compilation or admitModule refuses the module. The process goes on
  // regardless, so the data frame is still read and runSealed turns the empty optional into
  // verdict 1.
  std::optional<wasm::Module> module;
  const std::span<const std::uint8_t> moduleView(reinterpret_cast<const std::uint8_t*>(moduleBytes->data()), moduleBytes->size());
  if (auto compiled = wasm::Module::compile(*engine, moduleView); compiled && SealedWorker::admitModule(*compiled)) {
    module = std::move(*compiled);
  }
  // Frees up to 1 MiB before as much as 8 MiB of data is read. moduleView points into this buffer,
  // so nothing may use it after this line.
  moduleBytes.reset();

  auto data = HelperRuntime::readFrame(input, 8'388'608);
  if (!data) HelperRuntime::exitProtocol();
  const std::span<const std::uint8_t> dataView(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());

  // dataView borrows from data, which must stay alive until the verdict is known.
  HelperRuntime::finish(output, SealedWorker::runSealed(engine.get(), module, dataView));
}
