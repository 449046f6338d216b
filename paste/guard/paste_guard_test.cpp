/*
 * Exercises the guard against real zsh and fish integrations in a temporary home folder, with
 * fakes for paste events, file changes and activations. `Fixture` wires these together and stops
 * the guard at its end; tests drive it by blocking calls and read the results from the sink, the
 * defaults, the sensor and the files. Background work reports through counters guarded by a mutex,
 * and `waitUntil` waits on them. File changes are not observed: a test edits the start-up file and
 * then sends the tick itself.
 */
#include "paste/guard/paste_guard.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/guard/guard_start_error.h"
#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Status = ShellIntegration::Status;
using namespace std::chrono_literals;

const std::string kCheck = "/opt/tarnu/bin/tarnu-check";

// Waits for a state another thread reaches; the limit only ends a test that
// would otherwise hang.
template <typename F>
bool waitUntil(std::mutex& m, std::condition_variable& cv, F done) {
    // The condition runs with `m` held, so it must read the guarded state directly and not call
    // anything that locks `m` again. Whoever changes that state must do so under `m` and then
    // notify. The result is false only if the condition still fails at the limit.
    std::unique_lock lock(m);
    return cv.wait_for(lock, 20s, done);
}

class RecordingSink final : public GuardSink {
public:
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice& n) override {
        {
            // The lock ends before the notification, so a woken waiter can take the mutex at once.
            std::lock_guard guard(mutex);
            notices.push_back(n);
        }
        cv.notify_all();
        co_return;
    }
    // Hands out a copy, so a test can look through it while background tasks may still add
    // notices. Not for use inside `waitUntil`, which already holds the same mutex.
    std::vector<GuardNotice> taken() {
        std::lock_guard guard(mutex);
        return notices;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<GuardNotice> notices;
};

// Streams made on request; counts them and the cancellations of their input.
class FakeEvents final : public PasteEventSource {
public:
    // Finished at once, so a reader sees an empty stream that ends. A structured binding is not
    // moved implicitly on return, hence the explicit move.
    AsyncStream<RuleConcept> holds() override {
        auto [stream, producer] = AsyncStream<RuleConcept>::make(Buffering::unbounded());
        producer.finish();
        return std::move(stream);
    }
    PasteEventStreams events() override {
        auto ingress = std::make_shared<PasteEventIngress>();
        auto streams = ingress->takeStreams();
        std::lock_guard guard(mutex);
        ++made;
        // Kept after the streams are handed out, so `cancelled` can later ask each one whether its
        // input was closed.
        ingresses.push_back(ingress);
        return streams;
    }
    // How many of the streams made had their input cancelled.
    int cancelled() {
        std::lock_guard guard(mutex);
        int n = 0;
        for (const auto& i : ingresses) n += i->storage()->isClosed() ? 1 : 0;
        return n;
    }
    std::mutex mutex;
    int made = 0;
    std::vector<std::shared_ptr<PasteEventIngress>> ingresses;
};

// Records what the guard asks to watch and lets a test send the ticks. The members are mutable
// because `changes` is const in the interface.
class FakeChanges final : public FileChangeSource {
public:
    AsyncStream<FileChangeTick> changes(const std::vector<fs::path>& files) const override {
        auto [stream, producer] = AsyncStream<FileChangeTick>::make(Buffering::unbounded());
        std::lock_guard guard(mutex);
        // Producers of earlier runs stay in the list, so a tick goes to their streams too;
        // `watched` keeps only the files of the latest call.
        producers.push_back(producer);
        watched = files;
        return std::move(stream);
    }
    void tick() const {
        std::lock_guard guard(mutex);
        for (const auto& p : producers) p.yield(FileChangeTick{});
    }
    mutable std::mutex mutex;
    mutable std::vector<AsyncStream<FileChangeTick>::Producer> producers;
    mutable std::vector<fs::path> watched;
};

// A zsh integration whose install can be made to fail and whose ensure can
// be held at a gate.
class ScriptedZsh final : public ZshIntegration {
public:
    using ZshIntegration::ZshIntegration;
    std::optional<ShellConfigError> installError;
    std::optional<ShellConfigError> ensureError;
    // Called on the guard's worker, so blocking in it holds up the integration but leaves the
    // guard free for other calls.
    std::function<void()> onEnsure;
    void install(ShellFeature feature, const std::optional<ZshConsentFacts>& shown) override {
        // Thrown before the real install is reached, so no file is touched.
        if (installError) throw *installError;
        ZshIntegration::install(feature, shown);
    }
    bool ensure(ShellFeature feature) override {
        if (onEnsure) onEnsure();
        if (ensureError) throw *ensureError;
        return ZshIntegration::ensure(feature);
    }
};

// The guard is declared last, so its pointer is released first, before the mutex, the counters and
// the fakes that its callbacks use.
struct Fixture {
    TempDir dir;
    fs::path home = dir / "home";
    // Read through lambdas when the integration asks, not copied at construction, so a test can
    // change this, the version and the login shell midway.
    bool fishThere = false;
    std::optional<int> fishMajor;  // absent: unknown
    std::optional<std::string> loginShell;
    std::shared_ptr<LocalShellConfigFiles> files;
    std::shared_ptr<ScriptedZsh> zsh;
    std::shared_ptr<FishIntegration> fish;
    std::shared_ptr<FakeEvents> events = std::make_shared<FakeEvents>();
    std::shared_ptr<FakeChanges> changes = std::make_shared<FakeChanges>();
    std::shared_ptr<FakeActivationSource> apps = std::make_shared<FakeActivationSource>();
    std::shared_ptr<PushSensor> sensor = std::make_shared<PushSensor>(SensorID::pasteCommand);
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::mutex mutex;
    std::condition_variable cv;
    int lineLost = 0;
    int handled = 0;
    std::shared_ptr<PasteGuard> guard;

    // With a ~/.zshenv, the files are the user's as zsh finds them.
    explicit Fixture(std::optional<std::string> zshenv = std::nullopt) {
        fs::create_directories(home);
        if (zshenv) dir.write("home/.zshenv", *zshenv);
        files = std::make_shared<LocalShellConfigFiles>(zshenv ? LocalShellConfigFiles::forUser(home, std::nullopt)
                                                               : LocalShellConfigFiles(home));
        zsh = std::make_shared<ScriptedZsh>(kCheck, files, home);
        fish = std::make_shared<FishIntegration>(kCheck, files, home, std::nullopt, [this] { return fishThere; },
                                                 [this] { return fishMajor; });
        PasteGuard::Options options;
        // An empty set in place of the default lookup, so results do not depend on the browsers
        // installed on the machine.
        options.browsers = [] { return ScriptEditorLureRule::BundleIDs{}; };
        options.changeHandled = [this](bool) {
            {
                // Called from the guard's file-change task and not from the test's thread, hence
                // the lock.
                std::lock_guard g(mutex);
                ++handled;
            }
            cv.notify_all();
        };
        guard = PasteGuard::make(kCheck, files, zsh, fish, events, changes, apps, home,
                                 [this] { return loginShell; }, sensor, defaults, std::nullopt,
                                 [this]() -> Task<void> {
                                     {
                                         std::lock_guard g(mutex);
                                         ++lineLost;
                                     }
                                     cv.notify_all();
                                     co_return;
                                 },
                                 options);
    }
    ~Fixture() {
        blockingWait(guard->stop());
    }

    fs::path rc() const { return home / ".zshrc"; }
    fs::path fishLoader() const { return home / ".config/fish/conf.d/tarnu.fish"; }
    bool flag(std::string_view key) const { return defaults->boolValue(key); }
    PasteGuard::Running running() { return blockingWait(guard->running()); }
    Coverage coverage() { return blockingWait(sensor->coverage(SensorScope{})); }
    Status status() { return blockingWait(guard->status()); }
    void start() { blockingWait(guard->start(sink)); }
    void install() { blockingWait(guard->install(std::nullopt, std::nullopt)); }
    // Drops the product's line from the start-up file.
    void handEdit() {
        // Needs an existing start-up file, so an install must come first.
        auto text = *files->read(rc());
        std::string kept;
        std::size_t at = 0;
        while (at < text.size()) {
            auto end = text.find('\n', at);
            // Each piece keeps its newline, and a last line without one runs to the end of the
            // text: "a\nb" gives "a\n" with `end` 2, then "b" with `end` 3. The lines that are
            // kept thus stay unchanged to the byte.
            end = end == std::string::npos ? text.size() : end + 1;
            const auto line = text.substr(at, end - at);
            if (line.find(ShellIntegration::marker) == std::string::npos) kept += line;
            at = end;
        }
        files->write(kept, rc());
    }
    // One change signal, waited for with its line-lost call when it made one.
    void change(bool expectLost) {
        // Both counts are taken before the tick; taken after it, they could already include its
        // effect and the wait would run to its limit.
        int before = 0, lostBefore = 0;
        {
            std::lock_guard g(mutex);
            before = handled;
            lostBefore = lineLost;
        }
        changes->tick();
        // The line-lost call runs in its own detached task and can come after `handled`, so an
        // expected loss is waited for separately. A failed assertion here leaves only this
        // function; the test itself goes on.
        ASSERT_TRUE(waitUntil(mutex, cv, [&] { return handled > before && (!expectLost || lineLost > lostBefore); }));
    }
};

// False when the call does not throw or names another requirement. An exception of another type
// passes through and fails the test.
bool needsShellIntegration(const std::function<void()>& call) {
    try {
        call();
    } catch (const GuardStartError& e) {
        return e.requirement() == GuardRequirement::shellIntegration();
    }
    return false;
}

TEST(PasteGuard, FixedFacts) {
    Fixture f;
    EXPECT_EQ(f.guard->id(), GuardID::paste());
    EXPECT_EQ(f.guard->requirements(), std::vector<GuardRequirement>{GuardRequirement::shellIntegration()});
    EXPECT_TRUE(f.guard->hasCheckup());
    EXPECT_EQ(PasteGuard::scriptPath(), ZshIntegration::scriptPath());
    EXPECT_EQ(f.guard->line(), f.zsh->line());
    for (const auto action : {GuardAction::dismiss, GuardAction::moveToTrash}) {
        // Whatever the action, the guard answers that it does not apply, since it has nothing to
        // do for it.
        const GuardNotice notice(GuardNotice::Init{.subject = NoticeSubject::shell()});
        EXPECT_EQ(blockingWait(f.guard->handleAcknowledged(action, notice)), GuardActionOutcome::notApplicable());
    }
    EXPECT_FALSE(fs::exists(f.rc())) << "construction touches no file";
}

TEST(PasteGuard, StartsOnlyWithTheIntegrationAndStopLeavesItInPlace) {
    Fixture f;
    // Nothing is installed yet, so the refresh throws before any stream is asked for; hence no
    // task and no stream made.
    EXPECT_TRUE(needsShellIntegration([&] { f.start(); }));
    EXPECT_EQ(f.running().tasks, 0u);
    EXPECT_EQ(f.events->made, 0);
    EXPECT_TRUE(f.sink->taken().empty()) << "nothing was removed by someone else";

    f.install();
    f.start();
    // One task each for the paste processor, the activations and the file changes.
    EXPECT_EQ(f.running().tasks, 3u);
    EXPECT_TRUE(f.running().eventStreams);
    EXPECT_EQ(f.coverage(), Coverage::full());
    EXPECT_EQ(f.changes->watched, f.zsh->watchedFiles());

    f.start();  // a second run replaces the first
    EXPECT_EQ(f.running().tasks, 3u);
    // Two starts asked for two sets of streams, and the second start cancelled the input of the
    // first, so one of the two is closed. The stop below closes the other.
    EXPECT_EQ(f.events->made, 2);
    EXPECT_EQ(f.events->cancelled(), 1);

    blockingWait(f.guard->stop());
    EXPECT_EQ(f.running().tasks, 0u);
    EXPECT_FALSE(f.running().eventStreams);
    EXPECT_EQ(f.events->cancelled(), 2);
    EXPECT_EQ(f.coverage(), Coverage::unavailable(CoverageGap::Reason::notRunning));
    // Stopping ends the run only; taking the integration out is left to `turnedOff` and the
    // removal calls.
    EXPECT_EQ(f.status(), Status::installed);
}

TEST(PasteGuard, AFailedStartEndsTheEarlierRun) {
    Fixture f;
    f.install();
    f.start();
    ASSERT_EQ(f.running().tasks, 3u);
    // No tick is sent for this edit, so the loss is found by the second start alone. Its failure
    // must also end the run that was still going.
    f.handEdit();
    EXPECT_TRUE(needsShellIntegration([&] { f.start(); }));
    EXPECT_EQ(f.running().tasks, 0u);
    EXPECT_FALSE(f.running().eventStreams);
    EXPECT_EQ(f.events->cancelled(), 1);
    EXPECT_EQ(f.coverage(), Coverage::unavailable(CoverageGap::Reason::notRunning));
}

TEST(PasteGuard, ALineRemovedByHandIsNoticedOnceAndEachChangeLosesIt) {
    Fixture f;
    f.install();
    f.start();
    f.change(false);  // intact: the refresh only
    EXPECT_TRUE(f.sink->taken().empty());
    EXPECT_EQ(f.lineLost, 0);

    f.handEdit();
    // Both ticks find the line gone and call the application, which makes two losses. The first
    // also sets the noticed flag, so the second sends no further notice.
    f.change(true);
    f.change(true);
    const auto notices = f.sink->taken();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, PasteGuard::removedTitle);
    EXPECT_EQ(notices[0].kind, FindingKind::shellIntegrationRemoved);
    EXPECT_EQ(notices[0].risk, RiskLevel::medium);
    EXPECT_EQ(notices[0].actions, std::vector<GuardAction>{GuardAction::dismiss});
    EXPECT_EQ(f.lineLost, 2);
    EXPECT_TRUE(f.flag(PasteGuard::removedNoticedKey));

    // The checkup reports it every time, and touches no flag.
    const auto result = blockingWait(f.guard->checkup());
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].title, PasteGuard::removedTitle);

    // Installed again, the notice can come once more.
    f.install();
    // The successful install removed the flag, so the next edit gives a second notice.
    EXPECT_FALSE(f.flag(PasteGuard::removedNoticedKey));
    f.handEdit();
    f.change(true);
    EXPECT_EQ(f.sink->taken().size(), 2u);
}

TEST(PasteGuard, AFailedRepairReachesTheStartAsItIsAndIsLoggedWithoutItsPath) {
    Fixture f;
    f.install();
    f.start();
    // Captured only from here on, so that what the install and the start logged does not count.
    log::Capture logs;
    // The real `ensure` is not reached; the refresh sees an error that is not a `GuardStartError`.
    // It is therefore logged, not taken as a lost line, and the watch goes on.
    f.zsh->ensureError = ShellConfigError::notOurs((f.home / ".zshrc").string());
    f.change(false);
    EXPECT_EQ(f.lineLost, 0);
    std::vector<std::string> messages;
    for (const auto& e : logs.entries())
        if (e.category == "paste") messages.push_back(e.message);
    // The error carries a path, but the message shows only its kind. Exactly one entry is expected
    // for the one tick.
    EXPECT_EQ(messages, std::vector<std::string>{"paste refresh failed: notOurs"});
    try {
        f.start();
        ADD_FAILURE() << "started";
    } catch (const ShellConfigError& e) {
        // Equality includes the path, so the start must pass the error on unchanged and not turn
        // it into one about a missing requirement.
        EXPECT_EQ(e, ShellConfigError::notOurs((f.home / ".zshrc").string()));
    }
}

TEST(PasteGuard, CheckupNamesOnlyABashLoginShell) {
    // The last component must be exactly "bash", wherever it lies: "bash5" does not count and a
    // bare "bash" does. An unknown login shell gives no notice.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {"/usr/local/bin/bash", true}, {"/opt/homebrew/bin/bash", true}, {"/bin/zsh", false},
        {"/usr/local/bin/bash5", false}, {std::nullopt, false}, {"bash", true},
    };
    for (const auto& [shell, bash] : cases) {
        Fixture f;
        f.loginShell = shell;
        const auto result = blockingWait(f.guard->checkup());
        EXPECT_EQ(result.checked, 1);
        EXPECT_EQ(result.skipped, 0);
        ASSERT_EQ(result.notices.size(), bash ? 1u : 0u) << shell.value_or("(none)");
        if (bash) {
            EXPECT_EQ(result.notices[0].title, PasteGuard::bashTitle);
            EXPECT_EQ(result.notices[0].kind, FindingKind::shellNotCovered);
            EXPECT_EQ(result.notices[0].risk, RiskLevel::low);
        }
    }
}

TEST(PasteGuard, CheckupNamesTheShellsItDoesNotCheck) {
    struct Case {
        const char* what;
        std::optional<std::string> zshenv;
        bool fishThere;
        std::optional<int> fishMajor;
        std::vector<std::string> titles;
    };
    // Only a version known to be too old is named: fish 3 gives a notice, while 4 and an unknown
    // version give none. In the last case the 3 has no effect because fish is not there at all.
    const Case cases[] = {
        {"zsh where it reads", "export ZDOTDIR=$HOME/.zsh\n", false, std::nullopt, {}},
        {"zsh's folder unknown", "[[ -o login ]] && ZDOTDIR=~/.zsh\n", false, std::nullopt,
         {std::string(PasteGuard::zshTitle)}},
        {"fish 3", std::nullopt, true, 3, {std::string(PasteGuard::oldFishTitle)}},
        {"fish 4", std::nullopt, true, 4, {}},
        {"fish of no known version", std::nullopt, true, std::nullopt, {}},
        {"no fish", std::nullopt, false, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only cases with a text for ~/.zshenv use the files as zsh finds them; the fish cases use
        // the plain home folder.
        Fixture f(c.zshenv);
        f.fishThere = c.fishThere;
        f.fishMajor = c.fishMajor;
        std::vector<std::string> titles;
        for (const auto& n : blockingWait(f.guard->checkup()).notices) {
            titles.push_back(n.title);
            EXPECT_EQ(n.kind, FindingKind::shellNotCovered);
        }
        EXPECT_EQ(titles, c.titles);
        // True for the "no fish" case as well. In both, fish has nothing to preview, an install
        // goes through without writing the loader, and `fishAdded` has no answer.
        if (c.fishMajor == 3) {
            EXPECT_EQ(blockingWait(f.guard->fishPreview()), std::nullopt);
            f.install();
            EXPECT_FALSE(fs::exists(f.fishLoader()));
            EXPECT_EQ(blockingWait(f.guard->fishAdded()), std::nullopt);
        }
    }
}

TEST(PasteGuard, AZshFolderThatCannotBeKnownGetsNoInstall) {
    // The folder is set under a condition, so it cannot be told from the text where zsh reads its
    // start-up files.
    Fixture f("if [[ -d ~/.zsh ]]; then export ZDOTDIR=~/.zsh; fi\n");
    EXPECT_FALSE(blockingWait(f.guard->consentFacts()).writable);
    try {
        f.install();
        ADD_FAILURE() << "installed";
    } catch (const ShellConfigError& e) {
        // The error names the file that makes the folder unknown, not the start-up file that would
        // have been written.
        EXPECT_EQ(e, ShellConfigError::notWritable((f.home / ".zshenv").string()));
    }
    EXPECT_FALSE(fs::exists(f.rc()));
    EXPECT_FALSE(fs::exists(f.home / ZshIntegration::scriptPath()));
    EXPECT_EQ(f.status(), Status::absent);
    EXPECT_TRUE(needsShellIntegration([&] { f.start(); }));
}

TEST(PasteGuard, ALureNoticeComesFromTheActivations) {
    Fixture f;
    f.install();
    f.start();
    const auto at = std::chrono::system_clock::now();
    // The start has already returned, so the activation stream exists by the time these are
    // posted. The script editor comes one second after a browser, which the rule takes as a lure.
    f.apps->post({.bundleID = "com.apple.Safari", .at = at});
    f.apps->post({.bundleID = ScriptEditorLureRule::scriptEditor, .at = at + 1s});
    // Reads `notices` directly because `waitUntil` holds the sink's mutex; `taken` would lock it a
    // second time.
    ASSERT_TRUE(waitUntil(f.sink->mutex, f.sink->cv, [&] { return !f.sink->notices.empty(); }));
    const auto notices = f.sink->taken();
    EXPECT_EQ(notices[0].title, PasteGuard::lureTitle);
    EXPECT_EQ(notices[0].kind, FindingKind::scriptEditorLure);
    EXPECT_EQ(notices[0].risk, RiskLevel::medium);
}

TEST(PasteGuard, AStopDuringTheStartsRefreshLeavesNothingRunning) {
    Fixture f;
    f.install();
    std::promise<void> entered, release;
    // Shared, so that the gate can hold its own copy, which a `std::function` needs.
    auto released = release.get_future().share();
    f.zsh->onEnsure = [&entered, released] {
        // A promise takes a value only once, so the gate allows for a single `ensure` in this
        // test.
        entered.set_value();
        released.wait();
    };
    std::thread starter([&] { f.start(); });
    entered.get_future().wait();
    // The worker stands at the gate, but the stop needs only the guard and so completes. It raises
    // the revision from 1 to 2.
    blockingWait(f.guard->stop());
    // The start now comes back with revision 1, sees 2 and returns without throwing, before it
    // asks for event streams; so none are made. An exception leaving the thread would end the
    // whole test program.
    release.set_value();
    starter.join();
    EXPECT_EQ(f.running().tasks, 0u);
    EXPECT_FALSE(f.running().eventStreams);
    EXPECT_EQ(f.events->made, 0);
    EXPECT_EQ(f.coverage(), Coverage::unavailable(CoverageGap::Reason::notRunning));
}

TEST(PasteGuard, PreviewShowsTheLineAndTheFishLoader) {
    Fixture f;
    // Written out in full and not taken from the integration, so any change to the line that users
    // are shown fails here.
    const std::string line = "[[ -r \"$HOME/.config/tarnu/tarnu.zsh\" ]] && source \"$HOME/.config/tarnu/tarnu.zsh\"  "
                             "# Tarnu: remove in Settings";
    EXPECT_EQ(blockingWait(f.guard->preview()), line);
    EXPECT_EQ(blockingWait(f.guard->fishPreview()), std::nullopt);

    f.fishThere = true;
    // The loader lies below the temporary home folder, whose path is shortened to "~" in the
    // heading.
    const std::string fish = "# ~/.config/fish/conf.d/tarnu.fish\n" + f.fish->loader();
    EXPECT_EQ(blockingWait(f.guard->fishPreview()), fish);
    EXPECT_EQ(blockingWait(f.guard->preview()), line + "\n\n" + fish);
}

TEST(PasteGuard, FishAddedOnlyWhileTheZshPasteFeatureIsOn) {
    Fixture f;
    f.fishThere = true;
    // Goes around the guard, so the fish part is there while the zsh part is not.
    f.fish->install();
    EXPECT_EQ(blockingWait(f.guard->fishAdded()), std::nullopt) << "zsh part not installed";
    // Facts without a fish text install only the zsh part; the true answer below comes from the
    // fish loader written before.
    blockingWait(f.guard->install(blockingWait(f.guard->consentFacts()), std::nullopt));
    EXPECT_EQ(blockingWait(f.guard->fishAdded()), std::optional<bool>(true));
    f.fish->uninstall();
    EXPECT_EQ(blockingWait(f.guard->fishAdded()), std::optional<bool>(false));
    // Without fish there is nothing to offer, so the answer is absent and not false.
    f.fishThere = false;
    EXPECT_EQ(blockingWait(f.guard->fishAdded()), std::nullopt);
}

TEST(PasteGuard, InstallChecksWhatWasShown) {
    {  // facts and the fish text as shown: both parts, both flags removed
        Fixture f;
        f.fishThere = true;
        f.defaults->set(PasteGuard::removedByUserKey, true);
        f.defaults->set(PasteGuard::removedNoticedKey, true);
        blockingWait(f.guard->install(blockingWait(f.guard->consentFacts()), blockingWait(f.guard->fishPreview())));
        EXPECT_EQ(f.status(), Status::installed);
        EXPECT_TRUE(fs::exists(f.fishLoader()));
        EXPECT_FALSE(f.flag(PasteGuard::removedByUserKey));
        EXPECT_FALSE(f.flag(PasteGuard::removedNoticedKey));
    }
    {  // a fish text that no longer matches: nothing written, no flag changed
        // Two ways to differ from what was shown: the text has one letter more while fish is still
        // there, or the text is right but fish is gone and there is no preview left to compare.
        for (const bool fishGone : {false, true}) {
            Fixture f;
            f.fishThere = true;
            f.defaults->set(PasteGuard::removedByUserKey, true);
            const auto facts = blockingWait(f.guard->consentFacts());
            const auto shown = *blockingWait(f.guard->fishPreview()) + (fishGone ? "" : "x");
            f.fishThere = !fishGone;
            try {
                blockingWait(f.guard->install(facts, shown));
                ADD_FAILURE() << "installed";
            } catch (const ShellConfigError& e) {
                EXPECT_EQ(e.kind(), ShellConfigError::Kind::consentChanged);
            }
            EXPECT_FALSE(fs::exists(f.rc()));
            EXPECT_FALSE(fs::exists(f.fishLoader()));
            // The comparison fails before the zsh install is tried, so the flag handling for a
            // failed install does not run.
            EXPECT_TRUE(f.flag(PasteGuard::removedByUserKey));
            EXPECT_FALSE(f.flag(PasteGuard::removedNoticedKey));
        }
    }
    {  // facts without a fish text leave fish alone; no facts install it
        Fixture f;
        f.fishThere = true;
        blockingWait(f.guard->install(blockingWait(f.guard->consentFacts()), std::nullopt));
        EXPECT_FALSE(fs::exists(f.fishLoader()));
        // Without facts nothing is compared, so even a text that could not match does no harm and
        // fish is installed.
        blockingWait(f.guard->install(std::nullopt, "ignored"));
        EXPECT_TRUE(fs::exists(f.fishLoader()));
    }
    {  // changed facts: thrown at once
        Fixture f;
        auto facts = blockingWait(f.guard->consentFacts());
        // One added space is enough for the facts to differ from those found now.
        facts.line += " ";
        EXPECT_THROW(blockingWait(f.guard->install(facts, std::nullopt)), ShellConfigError);
        EXPECT_FALSE(fs::exists(f.rc()));
        EXPECT_FALSE(f.flag(PasteGuard::removedNoticedKey));
    }
}

TEST(PasteGuard, FlagsFollowHowTheIntegrationWasInstalledOrTakenOut) {
    struct Case {
        const char* name;
        std::optional<ShellConfigError> installError;
        std::function<void(Fixture&)> act;
        bool byUser;
        bool noticed;
    };
    // Swallows only the failure that the table asks for; the flags are looked at afterwards.
    const auto installing = [](Fixture& f) {
        try {
            f.install();
        } catch (const ShellConfigError&) {
        }
    };
    // Both flags start out set, so each row shows which ones a call clears. `uninstall` and
    // `remove` look alike here because the user flag is set already; that `remove` sets it itself
    // is seen in the next test.
    const std::vector<Case> cases{
        {"install fails: not writable", ShellConfigError::notWritable("/x"), installing, false, true},
        {"install fails: consent changed", ShellConfigError::consentChanged(), installing, true, true},
        {"fish only", std::nullopt, [](Fixture& f) { blockingWait(f.guard->installFish()); }, true, true},
        {"uninstall", std::nullopt, [](Fixture& f) { blockingWait(f.guard->uninstall()); }, true, false},
        {"remove", std::nullopt, [](Fixture& f) { blockingWait(f.guard->remove()); }, true, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.defaults->set(PasteGuard::removedByUserKey, true);
        f.defaults->set(PasteGuard::removedNoticedKey, true);
        f.zsh->installError = c.installError;
        c.act(f);
        EXPECT_EQ(f.flag(PasteGuard::removedByUserKey), c.byUser) << c.name;
        EXPECT_EQ(f.flag(PasteGuard::removedNoticedKey), c.noticed) << c.name;
    }
}

TEST(PasteGuard, AUserRemovalIsRespectedByLaterStarts) {
    Fixture f;
    f.install();
    blockingWait(f.guard->remove());
    EXPECT_TRUE(f.flag(PasteGuard::removedByUserKey));
    // The status is absent, so the refresh forgets the flag; `ensure` then finds no integration to
    // keep up, and the start still fails.
    EXPECT_TRUE(needsShellIntegration([&] { f.start(); }));
    EXPECT_EQ(f.status(), Status::absent) << "nothing reinstalled";
    EXPECT_FALSE(f.flag(PasteGuard::removedByUserKey)) << "forgotten once the integration is absent";
    EXPECT_EQ(f.running().tasks, 0u);

    // While some zsh integration is present the flag holds and nothing starts.
    Fixture g;
    g.install();
    g.defaults->set(PasteGuard::removedByUserKey, true);
    // The integration is installed, so the refresh throws before it reaches the line that would
    // remove the flag.
    EXPECT_TRUE(needsShellIntegration([&] { g.start(); }));
    EXPECT_TRUE(g.flag(PasteGuard::removedByUserKey));
    EXPECT_EQ(g.running().tasks, 0u);
}

TEST(PasteGuard, TurningOffRemovesThePasteFeatureOnlyWhenNotRunning) {
    Fixture f;
    f.fishThere = true;
    f.install();
    ASSERT_TRUE(fs::exists(f.fishLoader()));
    f.start();
    // The run's tasks are still held, so no removal is scheduled at all.
    blockingWait(f.guard->turnedOff());
    EXPECT_EQ(f.status(), Status::installed) << "running: nothing removed";
    blockingWait(f.guard->reconcileOff());
    EXPECT_EQ(f.status(), Status::installed);

    blockingWait(f.guard->stop());
    f.defaults->set(PasteGuard::removedNoticedKey, true);
    f.defaults->set(PasteGuard::removedByUserKey, true);
    // Two in a row, the second started while the first may still run.
    std::thread other([&] { blockingWait(f.guard->turnedOff()); });
    blockingWait(f.guard->turnedOff());
    other.join();
    EXPECT_FALSE(f.running().removalPending);
    EXPECT_EQ(f.status(), Status::absent);
    EXPECT_FALSE(fs::exists(f.fishLoader()));
    EXPECT_FALSE(f.flag(PasteGuard::removedNoticedKey));
    EXPECT_TRUE(f.flag(PasteGuard::removedByUserKey)) << "the removal never touches it";

    // The launch clean-up does nothing once this process has acted.
    f.install();
    blockingWait(f.guard->reconcileOff());
    EXPECT_EQ(f.status(), Status::installed);
}

TEST(PasteGuard, TheLaunchCleanUpRemovesWhatAnEarlierProcessLeft) {
    Fixture f;
    // Called on the integration itself and not through the guard, so `acted_` stays false, as in a
    // process that has just begun.
    f.zsh->ZshIntegration::install(ShellFeature::paste);
    blockingWait(f.guard->reconcileOff());
    EXPECT_EQ(f.status(), Status::absent);
    // The clean-up does not count as acting.
    EXPECT_FALSE(f.running().acted);
}

TEST(PasteGuard, TheLoginShellOfThePasswordDatabase) {
    const auto shell = PasteGuard::userLoginShell();
    // The entry depends on the account that runs the test and may have no shell, so only a shell
    // that is given can be checked.
    if (shell) {
        EXPECT_FALSE(shell->empty());
    }
}

}  // namespace
}  // namespace tarnu
