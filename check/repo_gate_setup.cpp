/*
 * Builds the set of closures through which repository mode reaches the real gate check, the
 * verdict cache, the guard and the known-bad tables. The closures that need the setup share one
 * heap copy of it, and the cache handle and scanning closures are made when a service is called,
 * not when the services are built. The test stall, when there is one, is wrapped around the scan
 * as each check is made.
 */
#include "check/repo_gate_setup.h"

#include <charconv>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "core/base/identity.h"
#include "repogate/cache/repo_cache_key.h"
#include "repo/knownbad/known_bad_packages.h"
#include "repogate/guard/repo_guard.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu {

namespace {

// Forwards each call to the RepoCheck it owns, so that callers depend on the RepoGateCheck
// interface alone and a test can put another check in its place.
class LiveGateCheck final : public RepoGateCheck {
public:
    explicit LiveGateCheck(RepoCheck check) : check_(std::move(check)) {}

    RepoCheck::Outcome check(const FileURL& cwd, const std::optional<std::string>& commandLine, bool unread,
                             const WillCheck& willCheck, const Extending& extending) override {
        return check_.check(cwd, commandLine, unread, willCheck, extending);
    }
    bool allow(const FileURL& cwd, const std::optional<std::string>& commandLine,
               const std::optional<std::string>& shown) override {
        return check_.allow(cwd, commandLine, shown);
    }
    bool trusted(const FileURL& top) override { return check_.trusted(top); }

private:
    RepoCheck check_;
};

}  // namespace

std::optional<std::string> inheritedLefthookConfig(const std::map<std::string, std::string>& environment) {
    const auto found = environment.find("LEFTHOOK_CONFIG");
    if (found == environment.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> repoTestStall(const std::map<std::string, std::string>& environment, bool debug) {
    // The notification switch and the stall read the variable alike: a
    // value that switches notifications off is exactly one that stalls.
    if (!debug || RepoCheckNotify::allowed(environment, true)) return std::nullopt;
    // `at` throws on a missing key, so this line relies on the guard above having returned when
    // the variable is not set.
    std::string_view text = environment.at(std::string(RepoCheckNotify::testSeam));
    // from_chars takes a minus but no plus, so a leading plus is dropped here: "+7" gives 7.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, which refuses "1s" after its 1 was read; a
    // number too large for 64 bits sets the error instead.
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

RepoServices repoServices(RepoGateSetup setup) {
    // The closures outlive this call, so they hold the setup by shared pointer; a reference to the
    // parameter would dangle once the services are returned.
    auto shared = std::make_shared<RepoGateSetup>(std::move(setup));
    RepoServices services;
    services.trustWithheld = [shared](const FileURL& folder) {
        const auto entry = shared->cache().peek(folder);
        return entry && entry->verdict.needsMembershipReread();
    };
    services.makeCheck = [shared]() -> std::unique_ptr<RepoGateCheck> {
        const auto home = FileURL::fromPath(shared->home.string(), true);
        RepoScanning scanning = shared->scanning();
        if (shared->stallMilliseconds) {
            // The capture copies the old scan before the assignment replaces it, so the wrapper
            // calls the real scan and not itself. With a stall of 40, the thread sleeps 40 ms and
            // then scans with unchanged arguments.
            scanning.scan = [scan = scanning.scan, stall = std::chrono::milliseconds(*shared->stallMilliseconds)](
                                const FileURL& root, Duration duration, RepoScanner::Budget budget) {
                std::this_thread::sleep_for(stall);
                return scan(root, duration, budget);
            };
        }
        return std::make_unique<LiveGateCheck>(RepoCheck(shared->cache().forCLI(), std::move(scanning),
                                                         home ? *home : *FileURL::fromPath("/", true),
                                                         [inherited = RepoTriggers::Inherited{shared->lefthookConfig}](
                                                             std::string_view line) { return RepoTriggers::matchAll(line, inherited); }));
    };
    services.timedOut = [](const FileURL& root, const std::optional<RepoTrigger>& trigger) {
        return RepoCheck::timedOut(root, trigger);
    };
    // The review pointer asks the repository guard's own rules: whether the
    // guard would raise the verdict and where the application shows its root.
    services.reviewGuard = RepoGuard::reviewGuard();
    services.knownBadUnavailable = [] { return KnownBadPackages::bundled().unavailable(); };
    return services;
}

// The key and the folder are worked out once here and copied into the closure, while each call
// builds a new cache object with its own Lifecycle over that same folder.
std::function<RepoVerdictCache()> standardRepoCache(const std::filesystem::path& home) {
    const RepoCacheKey key = RepoCacheKey::forCLI(home);
    const std::filesystem::path directory = home / std::string(TarnuIdentity::cachesPath) / "repo";
    return [key, directory] {
        return RepoVerdictCache(directory, [key] { return key.key(); }, std::make_shared<RepoVerdictCache::Lifecycle>());
    };
}

}  // namespace tarnu
