// tarnu-regex: runs a pack's byte patterns over untrusted data, talking to
// its parent through frames on its standard input and output.
#include <csignal>

#include "helpers/tarnu-regex/byte_regex.h"
#include "helpers/tarnu-regex/regex_helper.h"

namespace {

// The start-up confinement of the native helpers (no core file, only the
// three standard descriptors, standard error on /dev/null, the deny-all
// sandbox) belongs to the shared helper start-up; until it is wired in,
// only broken pipes are turned into write faults here. A failure of that
// start-up ends the process with `exitStartup` before the ready frame.
bool confine() {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

}  // namespace

int main() {
    const tarnu::regex::MonotonicClock clock;
    const std::int64_t start = clock.now();
    if (!confine()) return tarnu::regex::exitStartup;
    return tarnu::regex::runRegexHelper(0, 1, start, clock);
}
