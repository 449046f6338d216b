#pragma once
// The desktop engine's side of paste protection. While it is on, the guard
// keeps the zsh (and, as far as it can, fish) integration that makes the
// shell check every paste in place, turns the checker's paste posts into
// notices through the paste event processor, raises the Script Editor lure
// notice from application activations, and checks the integration again
// whenever one of the shell files changes. Its checkup reports a start-up
// file the integration was taken out of, and the shells it does not check:
// a login shell that is bash, a zsh whose start-up folder cannot be known,
// a fish older than 4.
// Around the consent sheet it previews what an install adds, installs only
// what the user was shown, and takes the integration out again, either
// because the guard was switched off or because the user asked to.
//
// An actor. The integrations are synchronous objects whose operations must
// not overlap: every call into them runs on one serial worker that the
// guard awaits, so other calls may run on the guard meanwhile; a start
// revision and a chain of pending removals keep overlapping calls in order.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/actor.h"
#include "core/async/task.h"
#include "core/guard-notices/guard_protocols.h"
#include "core/sensors/push_sensor.h"
#include "paste/events/paste_event_streams.h"
#include "paste/guard/app_activation.h"
#include "paste/guard/file_change_source.h"
#include "paste/guard/script_editor_lure_rule.h"
#include "paste/integration/fish_integration.h"
#include "paste/integration/zsh_integration.h"
#include "paste/seals/held_spool.h"
#include "platform/defaults.h"

namespace tarnu {

struct PasteGuardOptions {
    std::shared_ptr<Executor> target{};  // what the guard and its worker run on; absent: the shared pool
    ScriptEditorLureRule::Lookup browsers{};  // absent: the installed browsers
    // Called by the file-change task once a change signal is handled,
    // with whether the line was found lost (tests and probes wait on it).
    std::function<void(bool lineLost)> changeHandled{};
};

class PasteGuard final : public Actor, public TarnuGuard, public std::enable_shared_from_this<PasteGuard> {
public:
    // The user's login shell, or absent; callable from any thread.
    using LoginShell = std::function<std::optional<std::string>()>;
    // The application's reaction to a shell line that went away.
    using OnLineLost = std::function<Task<void>()>;

    static constexpr std::string_view removedNoticedKey = "tarnu.paste.removedNoticed.v1";
    static constexpr std::string_view removedByUserKey = "tarnu.paste.removedByUser.v1";
    static constexpr std::string_view lureTitle = "A link opened Script Editor";
    static constexpr std::string_view removedTitle = "Paste Guard removed from .zshrc";
    static constexpr std::string_view bashTitle = "Paste Guard does not check bash";
    // The user's zsh reads its start-up files from a folder that cannot be
    // known (ZDOTDIR set other than plainly), so nothing was installed there.
    static constexpr std::string_view zshTitle = "Paste Guard does not check zsh";
    // The fish there is older than the first version the fish script runs in.
    static constexpr std::string_view oldFishTitle = "Paste Guard does not check fish before version 4";
    // Below the fish configuration folder.
    static constexpr std::string_view fishConfigName = "conf.d/tarnu.fish";
    static constexpr const char* executorLabel = "tarnu.paste.guard";
    static constexpr const char* workerLabel = "tarnu.paste.integration";

    using Options = PasteGuardOptions;

    // Without a zsh or fish integration, makes the standard one over the
    // check path, the files and the home folder. Touches no file.
    static std::shared_ptr<PasteGuard> make(std::string checkPath, std::shared_ptr<const ShellConfigFiles> files,
                                            std::shared_ptr<ZshIntegration> shell,
                                            std::shared_ptr<FishIntegration> fish,
                                            std::shared_ptr<PasteEventSource> events,
                                            std::shared_ptr<const FileChangeSource> changes,
                                            std::shared_ptr<const AppActivationSource> apps,
                                            std::filesystem::path home, LoginShell loginShell,
                                            std::shared_ptr<PushSensor> sensor, std::shared_ptr<UserDefaults> defaults,
                                            std::optional<PasteHeldSpool> heldSpool, OnLineLost onLineLost,
                                            Options options = {});

    // The zsh script relative to the home folder.
    static const std::string& scriptPath();
    // The shell of the real user's password-database entry.
    static std::optional<std::string> userLoginShell();

    const GuardID& id() const override;
    std::vector<GuardRequirement> requirements() const override;
    Task<void> start(std::shared_ptr<GuardSink> sink) override;
    Task<void> stop() override;
    Task<CheckupResult> checkup() override;
    bool hasCheckup() const override { return true; }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction action, const GuardNotice& notice) override;
    // Removes the integration unless the guard runs.
    Task<void> turnedOff() override;
    // The clean-up at launch: the removal, unless this process has started
    // or installed the guard already or it runs.
    Task<void> reconcileOff();

    // The consent sheet and what it hands back.
    std::string line() const;
    Task<std::string> preview();
    Task<std::optional<std::string>> fishPreview();
    Task<std::optional<bool>> fishAdded();
    Task<ShellIntegration::Status> status();
    Task<ZshConsentFacts> consentFacts();
    Task<void> install(std::optional<ZshConsentFacts> shown, std::optional<std::string> fishShown);
    Task<void> installFish();
    Task<void> uninstall();
    Task<void> remove();

    // What a run holds now, for tests and probes.
    struct Running {
        std::size_t tasks = 0;
        bool eventStreams = false;
        bool removalPending = false;
        bool acted = false;
        std::uint64_t startRevision = 0;
    };
    Task<Running> running();

    // Use `make`.
    PasteGuard(std::shared_ptr<ZshIntegration> shell, std::shared_ptr<FishIntegration> fish,
               std::shared_ptr<PasteEventSource> events, std::shared_ptr<const FileChangeSource> changes,
               std::shared_ptr<const AppActivationSource> apps, std::filesystem::path home, LoginShell loginShell,
               std::shared_ptr<UserDefaults> defaults, std::shared_ptr<PushSensor> sensor,
               std::optional<PasteHeldSpool> heldSpool, OnLineLost onLineLost, Options options);

private:
    struct Removal;

    Task<void> refresh(std::shared_ptr<GuardSink> sink);
    void stopWatching();
    Task<void> scheduledRemoval();
    Task<void> removalBody(std::shared_ptr<Removal> previous, std::shared_ptr<Removal> mine);
    Task<void> removeParts();
    static Task<void> waitFor(std::shared_ptr<Removal> removal);
    static Task<void> watchChanges(AsyncStream<FileChangeTick> stream, std::shared_ptr<GuardSink> sink,
                                   std::weak_ptr<PasteGuard> guard, OnLineLost onLineLost,
                                   std::function<void(bool)> handled);

    const std::shared_ptr<ZshIntegration> shell_;
    const std::shared_ptr<FishIntegration> fish_;
    const std::shared_ptr<PasteEventSource> events_;
    const std::shared_ptr<const FileChangeSource> changes_;
    const std::shared_ptr<const AppActivationSource> apps_;
    const std::filesystem::path home_;
    const LoginShell loginShell_;
    const std::shared_ptr<UserDefaults> defaults_;
    const std::shared_ptr<PushSensor> sensor_;
    const std::optional<PasteHeldSpool> heldSpool_;
    const OnLineLost onLineLost_;
    const Options options_;
    const std::shared_ptr<SerialExecutor> worker_;

    std::vector<TaskHandle> tasks_;
    std::optional<std::function<void()>> eventStreams_;  // the run's `cancelInput`
    std::uint64_t startRevision_ = 0;
    std::shared_ptr<Removal> undoing_;
    bool acted_ = false;
};

}  // namespace tarnu
