// tarnu-check: answers one paste (or one follow-up of a held paste) with one
// line and an exit status.
#include <csignal>

#include "check/arguments.h"
#include "check/check_environment.h"
#include "check/checker.h"
#include "core/foundation/clock.h"

int main(int argc, char** argv) {
    // Every deadline counts from this instant.
    const tarnu::Instant start = tarnu::ContinuousClock::now();
    // A reader that went away must not turn the exit status into a signal.
    std::signal(SIGPIPE, SIG_IGN);
    tarnu::CheckEnvironment env = tarnu::liveEnvironment(start);
    tarnu::runChecker(tarnu::CheckArguments::fromMain(argc, argv), env);
    // Every mode ends the process itself; never return into exit().
    env.park();
}
