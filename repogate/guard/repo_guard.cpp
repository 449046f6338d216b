#include "repogate/guard/repo_guard.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/base/identity.h"
#include "paste/integration/shell_config_files.h"
#include "platform/log.h"

namespace tarnu {

namespace {

const log::Logger logger("repo");

std::string describe(const std::exception& error) {
    if (const auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return e->code().message();
    if (const auto* e = dynamic_cast<const std::system_error*>(&error))
        return e->code().message();
    return error.what();
}

// The git access of the user's global configuration for `home`: the
// process's own when `home` is the user's home folder, else git pointed at
// that folder's files and kept from the system file.
std::shared_ptr<const GitConfigAccess> globalConfigFor(const std::string& home) {
    LocalGitConfig::Environment overrides;
    if (RepoGuardPaths::standardized(home) !=
        RepoGuardPaths::standardized(TarnuIdentity::homeFolder().string())) {
        std::string base = home;
        if (base.empty() || base.back() != '/')
            base += '/';
        overrides = {
            {"HOME", home},
            {"XDG_CONFIG_HOME", base + ".config"},
            {"GIT_CONFIG_GLOBAL", base + ".gitconfig"},
            {"GIT_CONFIG_NOSYSTEM", "1"},
        };
    }
    return std::make_shared<LocalGitConfig>(
        overrides, LocalGitConfig::findGit(LocalGitConfig::processEnvironment()));
}

std::shared_ptr<ZshIntegration> builtShell(const std::string& checkPath, const std::string& home) {
    // The shell files are the current user's, whatever home the guard serves,
    // with the start-up file where that user's zsh reads it.
    auto files = std::make_shared<LocalShellConfigFiles>(LocalShellConfigFiles::forUser(TarnuIdentity::homeFolder()));
    return std::make_shared<ZshIntegration>(checkPath, std::move(files), home, std::nullopt);
}

std::shared_ptr<RepoGitTemplate> builtTemplate(const std::string& checkPath,
                                               const std::string& home) {
    auto git = std::make_shared<LocalGitConfig>(
        LocalGitConfig::Environment{},
        LocalGitConfig::findGit(LocalGitConfig::processEnvironment()));
    return std::make_shared<RepoGitTemplate>(checkPath, std::move(git), home, std::nullopt);
}

}  // namespace

std::shared_ptr<RepoGuard> RepoGuard::make(Init init) {
    return std::make_shared<RepoGuard>(std::move(init));
}

RepoGuard::RepoGuard(Init init)
    : Actor(executorLabel, init.target),
      id_(GuardID::repo()),
      requirements_{GuardRequirement::shellIntegration(), GuardRequirement::gitTemplate()},
      shell_(init.shell ? std::move(init.shell) : builtShell(init.checkPath, init.home)),
      gitTemplate_(init.gitTemplate ? std::move(init.gitTemplate)
                                    : builtTemplate(init.checkPath, init.home)),
      editors_(std::move(init.editors)),
      check_(withFixtureRoots(std::move(init.check), init.home)),
      changes_(std::move(init.changes)),
      flags_(std::move(init.flags)),
      defaults_(std::move(init.defaults)),
      home_(std::move(init.home)),
      globalConfig_(init.globalConfig ? std::move(init.globalConfig) : globalConfigFor(home_)),
      timing_(init.timing),
      sensor_(std::move(init.sensor)),
      onJudged_(std::move(init.onJudged)),
      onWithdrawn_(std::move(init.onWithdrawn)),
      onTrust_(std::move(init.onTrust)),
      heldEarlyRoots_(std::move(init.heldEarlyRoots)),
      downloadsGranted_(std::move(init.downloadsGranted)),
      folderApprovals_(std::move(init.folderApprovals)),
      lister_(std::move(init.lister)),
      trustActivation_(std::make_shared<Lifecycle>()),
      stampedMemo_(std::make_shared<StampedMemo>()),
      clock_(init.clock ? *init.clock : TaskClock::continuous()),
      worker_(SerialExecutor::make(workerLabel, init.target)) {
    // Under folder approvals the watch builds the index once it knows what
    // the approvals admit.
    if (!folderApprovals_)
        state_.skipIDs = RepoSkips::Index(RepoSkips::load(*defaults_), folders());
}

RepoGuard::~RepoGuard() {
    // Nothing else can reach the state now. The tasks hold the guard only
    // weakly, so without this they would wait out their stream or tick for
    // nothing, each keeping its frame and the guard's allocation.
    for (const TaskHandle& task : state_.tasks)
        task.cancel();
    if (state_.drain)
        state_.drain->cancel();
    if (state_.completer)
        state_.completer->cancel();
}

// ---- chosen folders -----------------------------------------------------------

std::vector<std::string> RepoGuard::savedFolders(const UserDefaults& defaults,
                                                 const std::string& home) {
    const auto value = defaults.value(foldersKey);
    if (!value || !value->is_array())
        return defaultFolders(home);
    // A list is the user's choice: an element that names no folder (not a
    // text, not absolute) is dropped, never a reason to watch the defaults.
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        if (!item.is_string())
            continue;
        const auto& path = item.get_ref<const std::string&>();
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
            continue;
        out.push_back(path);
    }
    return out;
}

// ---- the guard protocols ------------------------------------------------------

const GuardID& RepoGuard::id() const {
    return id_;
}

std::vector<GuardRequirement> RepoGuard::requirements() const {
    return requirements_;
}

// start and stop: repo_guard_lifecycle.cpp

// checkups: repo_checkup.cpp; trust: repo_trust.cpp

Task<void> RepoGuard::turnedOff() {
    co_await enter();
    if (state_.sink)
        co_return;
    co_await undoInstallation();
}

// rechecks: repo_recheck.cpp

// ---- watch state ----------------------------------------------------------------

void RepoGuard::resetWatchState() {
    for (const TaskHandle& task : state_.tasks)
        task.cancel();
    state_.tasks.clear();
    if (state_.drain)
        state_.drain->cancel();
    state_.drain.reset();
    if (state_.completer)
        state_.completer->cancel();
    state_.completer.reset();
    state_.firstChange.clear();
    state_.lastChange.clear();
    state_.completing.clear();
    state_.chains.clear();
    state_.parked.clear();
    state_.displayTargets.clear();
    std::int64_t generation = 0;
    trustActivation_->withMutableState([&](Lifecycle::State& lifecycle) {
        generation = ++lifecycle.generation;
        return true;
    });
    state_.generation = generation;
}

void RepoGuard::storeTrustContext(const Uuid& id, TrustContext context) {
    if (state_.trustContexts.contains(id)) {
        // A notice files its context once; a repeat replaces it in place.
        state_.trustContexts.insert_or_assign(id, std::move(context));
        return;
    }
    while (!state_.trustOrder.empty() &&
           static_cast<std::int64_t>(state_.trustOrder.size()) >= state_.trustContextCapacity) {
        state_.trustContexts.erase(state_.trustOrder.front());
        state_.trustOrder.erase(state_.trustOrder.begin());
    }
    state_.trustOrder.push_back(id);
    state_.trustContexts.insert_or_assign(id, std::move(context));
}

// ---- undoing the installations --------------------------------------------------

Task<void> RepoGuard::undoInstallation() {
    co_await enter();
    auto previous = state_.undoing;
    auto mine = PendingAnswer<bool>::start(undoBody(std::move(previous)), executor());
    state_.undoing = mine;
    const bool sweep = co_await mine->value();
    co_await enter();
    if (state_.undoing == mine)
        state_.undoing.reset();
    if (sweep)
        co_await sweepSetAside();
}

Task<bool> RepoGuard::undoBody(std::shared_ptr<PendingAnswer<bool>> previous) {
    co_await enter();
    if (previous) {
        try {
            co_await previous->value();
        } catch (...) {
        }
    }
    const auto beforeUndo = state_.beforeUndo;
    co_await beforeUndo();
    co_await enter();
    co_return co_await uninstallParts();
}

Task<bool> RepoGuard::uninstallParts() {
    co_await enter();
    if (state_.sink)
        co_return false;
    try {
        // A named job: g++ 12 destroys a temporary argument of a call
        // inside `co_await` twice.
        std::function<void()> job = [shell = shell_] { shell->uninstall(ShellFeature::repo); };
        co_await onWorker(std::move(job));
    } catch (const std::exception& error) {
        logger.error("repo hold uninstall failed: {}", log::pub(describe(error)));
    }
    co_await enter();
    try {
        co_await gitTemplate_->uninstallAsync();
    } catch (const std::exception& error) {
        logger.error("clone check uninstall failed: {}", log::pub(describe(error)));
    }
    co_await enter();
    if (editors_) {
        const auto refusals = co_await editors_->uninstallAllAsync();
        co_await enter();
        for (const auto& [editor, refusal] : refusals) {
            logger.error("editor settings uninstall refused for {}: {}", log::pub(editor.id),
                         log::pub(refusal.description()));
        }
    }
    if (!check_.cache.hasLeftovers())
        co_return false;
    co_return co_await closeCache();
}

Task<void> RepoGuard::onWorker(std::function<void()> job) {
    co_await hopTo(worker_);
    job();
}

}  // namespace tarnu
