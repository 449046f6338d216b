// tarnu-check: answers one paste (or one follow-up of a held paste) or one
// question about the project folder with one line and an exit status.
#include <csignal>
#include <cstring>
#include <optional>

#include "check/arguments.h"
#include "check/check_environment.h"
#include "check/checker.h"
#include "check/repo_gate_setup.h"
#include "core/base/clock.h"
#include "repogate/cache/dataless_files.h"

namespace {

// The debug build of the checker (a test program) honours the test stall
// variable; the shipped one does not.
#ifdef TARNU_CHECK_DEBUG
constexpr bool debugBuild = true;
#else
constexpr bool debugBuild = false;
#endif

}  // namespace

int main(int argc, char** argv) {
    // Every deadline counts from this instant.
    const tarnu::Instant start = tarnu::ContinuousClock::now();
    // No read of this process downloads a cloud placeholder file.
    (void)tarnu::DatalessFiles::leaveInTheCloud();
    // A reader that went away must not turn the exit status into a signal.
    std::signal(SIGPIPE, SIG_IGN);
    tarnu::CheckEnvironment env = tarnu::liveEnvironment(start);
    env.debug = debugBuild;
    // The repository gate is set up only for repository mode, and touches
    // nothing until a step needs it.
    std::optional<tarnu::RepoServices> repo;
    if (argc > 1 && std::strcmp(argv[1], "repo") == 0) {
        // The crypto library is never started: the sealed cache, the ledger
        // key and every digest hash with its SHA-256 block function directly
        // (core/base/sha256.h) and random bytes come from the kernel,
        // so nothing here reaches its algorithm interface, which would read
        // the system's configuration file and build its provider's tables
        // on first use. The program links none of it (the end-to-end test
        // of repository mode checks its symbols).
        const auto home = env.home();
        const auto environment = env.environment();
        repo = tarnu::repoServices({.scanning = [] { return tarnu::RepoScanning::installed(); },
                                    .home = home,
                                    .cache = tarnu::standardRepoCache(home),
                                    .stallMilliseconds = tarnu::repoTestStall(environment, env.debug),
                                    .lefthookConfig = tarnu::inheritedLefthookConfig(environment)});
        env.repo = &*repo;
    }
    tarnu::runChecker(tarnu::CheckArguments::fromMain(argc, argv), env);
    // Every mode ends the process itself; never return into exit().
    env.park();
}
