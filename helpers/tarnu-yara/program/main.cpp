// tarnu-yara: runs a pack's YARA rules over untrusted data, talking to its
// parent through frames on its standard input and output.
#include "helpers/runtime/helper_runtime.h"
#include "helpers/tarnu-yara/yara_helper.h"
#include "helpers/tarnu-yara/yara_memory.h"

// The leak check that AddressSanitizer runs at an ordinary exit traces the
// process, which the sandbox refuses; it would turn every exit status into 1.
// (Unused outside sanitizer builds.)
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    namespace rt = tarnu::HelperRuntime;
    rt::processStart();
    const rt::Instant start = rt::now();
    const auto mode = tarnu::yara::modeOf(argc, argv);
    // The engine starts before confinement; it opens nothing later on.
    if (!tarnu::yara::startEngine()) rt::exit(rt::exitUnsandboxed);
    if (!tarnu::yara::boundMemory(mode)) rt::exit(rt::exitUnsandboxed);
    rt::Output& output = rt::hardenAndSandbox();
    tarnu::yara::runMode(mode, output, start);
}
