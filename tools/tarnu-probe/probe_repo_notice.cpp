// Probe operations of the repository guard's notices.
//
//   tarnu-probe repo-notice keys [--scope openTime|openTimeSkipped] < verdict.json
//   tarnu-probe repo-notice build [--open-time] < verdict.json
//   tarnu-probe repo-notice columns < verdict.json
//   tarnu-probe repo-notice evaluate --home H [--fresh-scope] DIR
//
// The verdict is the JSON that `tarnu-probe repo scan` prints. keys prints
// the notice's content key and presentation version (the read is the
// verdict's presentation read); build prints the "Risky project" notice the
// guard makes of it, with the trust contexts filed; columns prints the nine
// repository sensor columns by name; evaluate evaluates DIR against the
// verdict cache under H (its gate token minted first, as the guard's start
// does) and prints the evaluation with the "repo" log lines.
#include <chrono>
#include <filesystem>
#include <string>

#include "core/async/task.h"
#include "core/base/identity.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "probe.h"
#include "probe_repo_support.h"
#include "repogate/cache/repo_cache_gate.h"
#include "repogate/cache/repo_cache_key.h"
#include "repogate/check/repo_scanning.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_sensor_columns.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu::probe {
namespace {

namespace fs = std::filesystem;

// No text means no scope, which is a valid choice of its own; a word other than the two known ones
// is a usage error rather than being taken as no scope.
std::optional<CheckScope> scopeNamed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (*text == "openTime") return CheckScope::openTime;
    if (*text == "openTimeSkipped") return CheckScope::openTimeSkipped;
    throw UsageError("unknown scope: " + *text);
}

// The evaluate command's gate and the cache that checkUnder opens both get their folder from here.
// They have to agree, or the token would be minted beside a different cache than the one being
// read.
fs::path cacheFolder(const fs::path& home) { return home / std::string(TarnuIdentity::cachesPath) / "repo"; }

// The gate check over the verdict cache under `home`, sealed with the
// device key's cache key.
RepoCheck checkUnder(const fs::path& home) {
    // The lambda keeps its own copy of the key object and calls key.key() when the cache asks for
    // it, so it does not depend on this function's locals after the return.
    const RepoCacheKey key = RepoCacheKey::forCLI(home);
    RepoVerdictCache cache(cacheFolder(home), [key] { return key.key(); },
                           std::make_shared<RepoVerdictCache::Lifecycle>());
    return RepoCheck(std::move(cache), RepoScanning::live(), *FileURL::fromPath(home.string(), true),
                     [](std::string_view line) { return RepoTriggers::matchAll(line); });
}

// The verdict on standard input; absent (with the error printed) when it
// does not read.
std::optional<RepoVerdict> readVerdict() {
    // Reading standard input is inside the try as well, so a failed read and a text that does not
    // parse end the same way: the message is printed and the calling command returns 1. It reads
    // standard input itself, so a command calls it once.
    try {
        return RepoVerdict::fromJsonText(readInput());
    } catch (const std::exception& error) {
        printError(error.what());
        return std::nullopt;
    }
}

// Both branches are spelled as JSON values because the conditional needs one common type. An
// absent text becomes null, so its key stays in the output.
nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

const Command keysCommand{"repo-notice", "keys", "[--scope openTime|openTimeSkipped] < verdict.json", [](Args& args) {
                              const auto scope = scopeNamed(args.option("--scope"));
                              // The arguments are finished with before standard input is read, so
                              // a wrong scope word is reported without waiting for a verdict.
                              args.done();
                              const auto verdict = readVerdict();
                              if (!verdict) return 1;
                              // The same scope goes into both values, and the presentation read
                              // comes from the verdict itself, so the whole output follows from
                              // the input and --scope; no guard is made.
                              printJson({{"contentKey", RepoGuard::contentKey(*verdict, scope)},
                                         {"presentationVersion", RepoGuard::presentationVersion(
                                                                     *verdict, verdict->presentationRead(), scope)}});
                              return 0;
                          }};

// Moves to the guard's executor before calling makeNotice, so that the call runs where the guard's
// own work does. The guard and the verdict are taken by value because the coroutine's frame must
// still own them after the hop.
Task<std::optional<GuardNotice>> made(std::shared_ptr<RepoGuard> guard, RepoVerdict verdict, bool openTime) {
    co_await hopTo(guard->executor());
    co_return guard->makeNotice(verdict, std::nullopt, std::nullopt, guard->check(), openTime, std::nullopt, false, {},
                                false);
}

const Command buildCommand{"repo-notice", "build", "[--open-time] < verdict.json", [](Args& args) {
                               const bool openTime = args.flag("--open-time");
                               args.done();
                               const auto verdict = readVerdict();
                               if (!verdict) return 1;
                               // A guard over an empty home: no cache entry, no nested verdicts.
                               const fs::path home = fs::temp_directory_path() /
                                                     ("tarnu-repo-notice-" + std::to_string(::getpid()));
                               // The process id in the name keeps runs at the same time apart:
                               // process 4242 works in tarnu-repo-notice-4242.
                               fs::create_directories(home);
                               // The key function answers with no key, and there is no lifecycle
                               // object, as this cache is there only because the check needs one.
                               RepoVerdictCache cache(cacheFolder(home), [] { return std::optional<SymmetricKey>(); },
                                                      nullptr);
                               // This guard is never started. The quiet sources, the refused
                               // downloads and the lister that returns 0 just fill the fields of
                               // Init, and only makeNotice is asked of it.
                               auto guard = RepoGuard::make(RepoGuard::Init{
                                   .checkPath = "/bin/tarnu-check",
                                   .check = RepoCheck(std::move(cache), RepoScanning::live(),
                                                      *FileURL::fromPath(home.string(), true),
                                                      [](std::string_view) { return std::vector<RepoTrigger>{}; }),
                                   .changes = std::make_shared<QuietChanges>(),
                                   .flags = std::make_shared<QuietFlags>(),
                                   .defaults = std::make_shared<MemoryUserDefaults>(),
                                   .home = home.string(),
                                   .downloadsGranted = [] { return false; },
                                   .lister = [](const std::string&) { return 0; },
                               });
                               // Blocks until the notice is made, so the home folder is removed
                               // only after the guard has finished with it.
                               const auto notice = blockingWait(made(guard, *verdict, openTime));
                               // With an error code remove_all reports a failure there instead of
                               // throwing, so a folder that cannot be removed does not cost the
                               // command its output.
                               std::error_code ignored;
                               fs::remove_all(home, ignored);
                               // No notice is a valid answer, not a failure: it prints null and
                               // returns 0, and the other two keys are left out.
                               if (!notice) {
                                   printJson({{"notice", nullptr}});
                                   return 0;
                               }
                               // Goes through text to turn the notice's ordered JSON into the
                               // plain type printed below. The replace handler puts U+FFFD in
                               // place of bytes that are not valid UTF-8, where the default
                               // handler would throw; paths and file contents can hold such bytes.
                               nlohmann::json out = nlohmann::json::parse(
                                   notice->toJson(DateCoding::standard())
                                       .dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
                               printJson({{"notice", out},
                                          {"presentationVersion", optionalText(notice->repoPresentationVersion)},
                                          {"trustLimit", notice->repoTrustLimit != nullptr}});
                               return 0;
                           }};

// The JSON type follows the alternative held: a Bool prints as true or false and an Int as a
// number, not as text. The lambda names its return type because the branches yield different C++
// types, which std::visit needs brought to one.
nlohmann::json valueJson(const SensorValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, SensorValue::Bool>) return v.value;
            else if constexpr (std::is_same_v<V, SensorValue::Int>) return v.value;
            else return v.value;
        },
        value.value);
}

const Command columnsCommand{"repo-notice", "columns", "< verdict.json", [](Args& args) {
                                 args.done();
                                 const auto verdict = readVerdict();
                                 if (!verdict) return 1;
                                 // A plain JSON object sorts its keys, so the columns print in
                                 // order of name whatever order they are made in. Were an id to
                                 // come twice, the later value would stand.
                                 nlohmann::json out = nlohmann::json::object();
                                 for (const auto& [id, value] : RepoColumns::columns(*verdict))
                                     out[id.rawValue()] = valueJson(value);
                                 printJson(out);
                                 return 0;
                             }};

const Command evaluateCommand{
    "repo-notice", "evaluate", "--home H [--fresh-scope] DIR", [](Args& args) {
        const fs::path home = args.requiredOption("--home");
        const bool fresh = args.flag("--fresh-scope");
        const FileURL root = folderURL(args.requiredPositional("DIR"));
        args.done();
        // The guard's start turns the cache gate on: its lock taken, a token minted.
        const RepoCacheGate gate = RepoCacheGate::forFolder(cacheFolder(home));
        // Waits up to two seconds for the lock. The result lives until the end of the if
        // statement, so it is held across the mint and let go before the evaluation below. If the
        // lock is not had in time, no token is minted and the evaluation goes on with the gate as
        // it stands.
        if (auto held = blockingWait(gate.exclusive(std::chrono::seconds(2)))) gate.mintToken();

        // Set up after the mint and before the check is built, so the log holds what the check and
        // the evaluation write, not what the gate step wrote.
        log::Capture capture;
        const RepoCheck check = checkUnder(home).admitted();
        const auto result = RepoGuard::evaluateProject(check, root.path(),
                                                       RepoGuard::EvaluationOptions{
                                                           .freshFolderScope = fresh,
                                                           .reuseHeldHistory = true,
                                                           .standardPass = true,
                                                       });
        const auto& e = result.evaluation;
        nlohmann::json lines = nlohmann::json::array();
        // Entries of each category are kept, unlike in the guard's watch output, so the category
        // goes in front: a message "x" of category "repo" becomes "repo: x".
        for (const auto& entry : capture.entries()) lines.push_back(entry.category + ": " + entry.message);
        // Values that may be absent, the seen risk and the scan reason, print as null, so the set
        // of keys is the same for each result.
        printJson({
            {"notice", e.notice.has_value()},
            {"seen", e.seen ? nlohmann::json(toString(e.seen->risk)) : nlohmann::json(nullptr)},
            {"seenFlagged", e.seenFlagged},
            {"incomplete", e.incomplete},
            {"cancelled", e.cancelled},
            {"stable", e.stable},
            {"scanReason", e.scanReason ? nlohmann::json(toString(*e.scanReason)) : nlohmann::json(nullptr)},
            {"causes", e.causes},
            {"largeFiles", e.largeFiles},
            {"needsBackground", result.needsBackground},
            {"log", lines},
        });
        // An incomplete or cancelled evaluation also returns 0; a caller has to read those fields,
        // as the exit code does not tell.
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
