// tarnu-plugin-host: admits one pack's WebAssembly detector and serves its
// runs, answering the detector's host calls through the parent.
#include "helpers/runtime/helper_runtime.h"
#include "helpers/tarnu-plugin-host/admission.h"
#include "helpers/tarnu-plugin-host/messages.h"
#include "helpers/tarnu-plugin-host/run.h"

#include <memory>

// Frames must arrive in a fixed order: load request, module bytes, then a run request and its
// input for each run. A missing frame where a new request could start ends the process with 0; one
// missing midway, or a message of the wrong type, is a protocol exit. The code after those exits
// relies on their not returning.
int main() {
  using namespace tarnu;
  using namespace tarnu::pluginhost;
  HelperRuntime::processStart();
  // Done before the first frame is read.
  HelperRuntime::Output& output = HelperRuntime::hardenAndSandbox();
  // Static, so the `parent` lambda below can use it without capturing it.
  static HelperRuntime::Input input;

  auto requestFrame = HelperRuntime::readFrame(input, maxRequestFrame);
  if (!requestFrame) HelperRuntime::exit(0);
  auto request = parseRequest(*requestFrame);
  if (!request || !std::holds_alternative<LoadRequest>(*request)) HelperRuntime::exitProtocol();
  auto moduleFrame = HelperRuntime::readFrame(input, maxModuleFrame);
  if (!moduleFrame) HelperRuntime::exitProtocol();

  // The engine lives for the whole process: the ticker thread shares it.
  auto* engine = new wasm::Engine(engineConfig());
  Loaded loaded = load(*engine,
                       std::span(reinterpret_cast<const std::uint8_t*>(moduleFrame->data()), moduleFrame->size()),
                       std::get<LoadRequest>(*request).imports);
  // The raw bytes are released before any run is served.
  moduleFrame.reset();
  if (!loaded.module) {
    // A refused module is an ordinary answer, so the exit status is still 0.
    HelperRuntime::writeFrame(output, writeLoadResult(loaded.refusal));
    HelperRuntime::exit(0);
  }
  HelperRuntime::writeFrame(output, writeLoadResult(std::nullopt));
  startEpochTicker(*engine);

  // One call out, one reply in: the next frame is taken as the answer, so the parent must send
  // nothing else during a run.
  const Parent parent = [&output](const std::string& callMessage) -> std::optional<Json> {
    HelperRuntime::writeFrame(output, callMessage);
    auto frame = HelperRuntime::readFrame(input, maxReplyBytes);
    if (!frame) HelperRuntime::exitProtocol();
    auto reply = decodeReply(*frame);
    if (!reply) HelperRuntime::exitProtocol();
    return std::move(reply->answer);
  };
  const Clock clock = [] { return HelperRuntime::now(); };
  for (;;) {
    auto runFrame = HelperRuntime::readFrame(input, maxRequestFrame);
    if (!runFrame) HelperRuntime::exit(0);
    auto run = parseRequest(*runFrame);
    if (!run || !std::holds_alternative<RunRequest>(*run)) HelperRuntime::exitProtocol();
    auto data = HelperRuntime::readFrame(input, maxInputBytes);
    if (!data) HelperRuntime::exitProtocol();
    std::string reply = serveRun(*engine, *loaded.module, std::get<RunRequest>(*run).run,
                                 std::span(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()), parent, clock);
    HelperRuntime::writeFrame(output, reply);
  }
}
