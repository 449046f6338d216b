// tarnu-regex: runs a pack's byte patterns over untrusted data, talking to
// its parent through frames on its standard input and output.
#include "helpers/runtime/helper_runtime.h"
#include "helpers/tarnu-regex/byte_regex.h"
#include "helpers/tarnu-regex/regex_helper.h"

// The leak check that AddressSanitizer runs at an ordinary exit traces the
// process, which the sandbox refuses; it would turn every exit status into 1.
// (Unused outside sanitizer builds.)
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main() {
    namespace rt = tarnu::HelperRuntime;
    rt::processStart();
    const tarnu::regex::MonotonicClock clock;
    const std::int64_t start = clock.now();
    // No core file, only the three standard descriptors, standard error on
    // /dev/null and the deny-all sandbox, then the ready frame; a failure
    // ends the process with 65 before any byte of input is read.
    rt::hardenAndSandbox();
    rt::exit(tarnu::regex::serveRegexRequests(0, 1, start, clock));
}
