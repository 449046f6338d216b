/*
 * Checks the rule at three levels: fed directly with hand-stamped activations, fed by a coroutine
 * from a fake activation source, and fed by the same coroutine from workspace notifications. Time
 * comes from constants or a test clock, and tasks advance only when the test executor is run, so
 * nothing waits in real time. Tests that go through the coroutine must drain the executor after
 * each post before they look at the collected notices.
 */
#include "paste/guard/script_editor_lure_rule.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "paste/guard/workspace_activations.h"

namespace tarnu {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

// A fixed base instant, so results do not depend on when the test runs.
const Time t0 = Time(std::chrono::seconds(1'800'000'000));
constexpr const char* safari = "com.apple.Safari";
constexpr const char* editor = ScriptEditorLureRule::scriptEditor;

// The offset counts from t0, not from the step before, which lets a case move the clock backwards.
AppActivation at(std::string id, Duration after, bool launched = false) {
    return AppActivation{.bundleID = std::move(id),
                         .launched = launched,
                         .at = t0 + std::chrono::duration_cast<std::chrono::system_clock::duration>(after)};
}

TEST(ScriptEditorLureRule, DecidesOverTheSequenceOfActivations) {
    struct Step {
        AppActivation activation;
        bool expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the quiet period case the warning falls at 1 s, so 11 s is 10 s later and quiet, while 62
    // s is 61 s later and warns. Had the suppressed activation at 11 s restarted the period, 62 s
    // would be only 51 s later and stay quiet.
    const Case cases[] = {
        {"the first activation ever seen", {{at(editor, 0s), false}}},
        {"a browser, then Script Editor", {{at(safari, 0s), false}, {at(editor, 1s), true}}},
        {"inside the quiet period, and after it",
         {{at(safari, 0s), false},
          {at(editor, 1s), true},
          {at(safari, 5s), false},
          {at(editor, 11s), false},
          {at(safari, 40s), false},
          {at(editor, 62s), true}}},
        {"exactly the quiet period later warns again",
         {{at(safari, 0s), false}, {at(editor, 0s), true}, {at(safari, 1s), false}, {at(editor, 60s), true}}},
        {"a clock gone back is inside the quiet period",
         {{at(safari, 0s), false}, {at(editor, 100s), true}, {at(safari, 1s), false}, {at(editor, 2s), false}}},
        {"a terminal is never a source", {{at("com.apple.Terminal", 0s), false}, {at(editor, 1s), false}}},
        {"every terminal of the list",
         {{at("com.mitchellh.ghostty", 0s), false}, {at(editor, 1s), false},
          {at("net.kovidgoyal.kitty", 2s), false}, {at(editor, 3s), false},
          {at("com.github.wez.wezterm", 4s), false}, {at(editor, 5s), false}}},
        {"Script Editor twice", {{at(editor, 0s), false}, {at(editor, 1s), false}}},
        {"a launch after a mail application",
         {{at("com.apple.mail", 0s), false}, {at(editor, 1s, /*launched*/ true), true}}},
        {"a messenger", {{at("com.vng.zalo", 0s), false}, {at(editor, 1s), true}}},
        {"the last browser of the list", {{at("com.openai.atlas", 0s), false}, {at(editor, 1s), true}}},
        {"previous is the last activation, warned or not",
         {{at(safari, 0s), false},
          {at(editor, 1s), true},
          {at("com.apple.Terminal", 70s), false},
          {at(editor, 71s), false},
          {at("org.telegram.desktop", 72s), false},
          {at(editor, 73s), true}}},
        {"bundle identifiers are compared exactly", {{at("com.apple.safari", 0s), false}, {at(editor, 1s), false}}},
        {"an application outside the lists that opens web pages and HTML",
         {{at("org.example.browser", 0s), false}, {at(editor, 1s), true}}},
        {"an application outside the lists that is no browser",
         {{at("org.example.notes", 0s), false}, {at(editor, 1s), false}}},
    };
    for (const auto& c : cases) {
        // A fresh rule for each case, since the previous application and the last warning would
        // otherwise leak into the next one. The lookup knows a single identifier, which is all
        // that separates the last two cases.
        ScriptEditorLureRule rule([] { return ScriptEditorLureRule::BundleIDs{"org.example.browser"}; });
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(rule.observe(c.steps[i].activation), c.steps[i].expected) << c.name << ", step " << i;
    }
}

TEST(ScriptEditorLureRule, AsksTheLookupOnlyWhenTheListsDoNotDecide) {
    int asked = 0;
    ScriptEditorLureRule rule([&] {
        ++asked;
        return ScriptEditorLureRule::BundleIDs{};
    });
    // Each of these is settled before the lookup: by the browsers, the messengers, the terminals,
    // and the check for Script Editor itself.
    for (const char* p : {"com.apple.Safari", "com.apple.mail", "com.apple.Terminal", editor}) {
        rule.observe(at(p, 0s));
        rule.observe(at(editor, 0s));
    }
    EXPECT_EQ(asked, 0);
    rule.observe(at("org.example.other", 0s));
    EXPECT_EQ(asked, 0) << "only Script Editor's activation asks";
    // Still inside the quiet period of the Safari warning at 0 s, yet the lookup is asked, because
    // the source is classified before the time is compared.
    rule.observe(at(editor, 0s));
    EXPECT_EQ(asked, 1);
}

// Pins the list sizes, so adding or removing an identifier means changing the number here too. An
// identifier entered twice would be dropped by the set and show up as a count one short.
TEST(ScriptEditorLureRule, FixedLists) {
    EXPECT_EQ(ScriptEditorLureRule::browsers().size(), 28u);
    EXPECT_EQ(ScriptEditorLureRule::messengers().size(), 18u);
    EXPECT_EQ(ScriptEditorLureRule::terminals().size(), 9u);
    EXPECT_EQ(ScriptEditorLureRule::quietPeriod, 60.0);
    EXPECT_STREQ(ScriptEditorLureRule::scriptEditor, "com.apple.ScriptEditor2");
}

TEST(ScriptEditorLureRuleInstalledBrowsers, OpensBothWebURLsAndHTMLAndIsNoTerminal) {
    FakeWorkspace workspace;
    // One application per filter: Web passes, Only Web and Only HTML each miss one query, iTerm
    // opens both but is a terminal, and Broken has no bundle identifier.
    workspace.urlHandlers["https"] = {"/Applications/Web.app", "/Applications/Only Web.app",
                                      "/Applications/iTerm.app", "/Applications/Broken.app"};
    workspace.contentHandlers[Workspace::htmlContentType] = {"/Applications/Web.app", "/Applications/Only HTML.app",
                                                             "/Applications/iTerm.app", "/Applications/Broken.app"};
    workspace.bundles = {{"/Applications/Web.app", "org.example.web"},
                         {"/Applications/Only Web.app", "org.example.onlyweb"},
                         {"/Applications/Only HTML.app", "org.example.onlyhtml"},
                         {"/Applications/iTerm.app", "com.googlecode.iterm2"},
                         {"/Applications/Broken.app", std::nullopt}};
    EXPECT_EQ(ScriptEditorLureRule::installedBrowsers(workspace), ScriptEditorLureRule::BundleIDs{"org.example.web"});
    ASSERT_EQ(workspace.askedURLs.size(), 1u);
    // A result of 0 from rfind at position 0 means the URL starts with the secure scheme.
    EXPECT_EQ(workspace.askedURLs[0].rfind("https://", 0), 0u);
    EXPECT_TRUE(ScriptEditorLureRule::installedBrowsers().empty()) << "no workspace on Linux";
}

// Activations from a fake workspace, stamped by the test clock, consumed by
// a task that feeds the rule as the paste guard does.
struct LureWatchTest : ::testing::Test {
    // The paste guard's watch: feeds every activation to the rule and notes
    // the ones that raise the notice.
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
    FakeWorkspace workspace;
    // Declared after the clock and the workspace because it is built from one and its callback
    // reads the other; members are destroyed in reverse order, so both outlive it.
    WorkspaceActivations source{workspace, [this] {
                                    return Time(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        clock.now().time_since_epoch()));
                                }};
    std::vector<AppActivation> notices;
    TaskHandle watch;

    // Static, with everything passed in, so the test without the fixture can use it too. The
    // stream and the rule are moved into the coroutine, while notices stays a reference and must
    // outlive the task.
    static Task<void> run(AsyncStream<AppActivation> activations, ScriptEditorLureRule rule,
                          std::vector<AppActivation>& notices) {
        for (;;) {
            auto activation = co_await activations.next();
            // An empty result means the stream has ended, and the task finishes.
            if (!activation) break;
            if (rule.observe(*activation)) notices.push_back(*activation);
        }
    }

    LureWatchTest() {
        // The lookup reads the workspace each time it is asked, so a test may change the handlers
        // after the rule has been built.
        watch = detach(run(source.activations(),
                           ScriptEditorLureRule([this] { return ScriptEditorLureRule::installedBrowsers(workspace); }),
                           notices),
                       executor);
        // Lets the task start and reach its first wait before a test posts anything.
        executor->runUntilIdle();
    }
    ~LureWatchTest() override {
        // Cancelling alone is not enough: the executor has to run so that the task winds down
        // while the members it refers to still exist.
        watch.cancel();
        executor->runUntilIdle();
    }

    void post(const char* name, WorkspaceValue app) {
        workspace.post({.name = name, .userInfo = {{Workspace::applicationKey, std::move(app)}}});
        // Drains the executor so that a notice, if there is one, is already recorded when the
        // caller checks.
        executor->runUntilIdle();
    }
    void activate(const std::string& id) { post(Workspace::didActivateApplication, RunningApplication{id}); }
    void launch(const std::string& id) { post(Workspace::didLaunchApplication, RunningApplication{id}); }
    // Moves the clock without posting; later activations are stamped with the new time.
    void after(Duration d) {
        clock.advance(d);
        executor->runUntilIdle();
    }
};

// Clock readings in this test: the first warning at 1 s, a quiet attempt at 11 s, another at 60 s,
// the second warning at 61 s, and the remaining steps at 181 s.
TEST_F(LureWatchTest, TheRuleHoldsOverWorkspaceActivationsOnTheTestClock) {
    activate(safari);
    after(1s);
    activate(editor);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].bundleID, editor);
    EXPECT_FALSE(notices[0].launched);

    after(10s);
    activate(safari);
    activate(editor);
    EXPECT_EQ(notices.size(), 1u) << "quiet for 60 s from the warning";

    after(49s);
    activate("com.tinyspeck.slackmacgap");
    // A launch notification reaches the rule as an activation too, with the launched flag set.
    launch(editor);
    EXPECT_EQ(notices.size(), 1u) << "59 s after the warning";

    after(1s);
    activate("com.tinyspeck.slackmacgap");
    launch(editor);
    ASSERT_EQ(notices.size(), 2u) << "60 s after the first warning";
    EXPECT_TRUE(notices[1].launched);
    EXPECT_EQ(notices[1].at - notices[0].at, std::chrono::seconds(60));

    // Well past the quiet period, so only the terminal can be what keeps this one silent.
    after(120s);
    activate("com.googlecode.iterm2");
    activate(editor);
    EXPECT_EQ(notices.size(), 2u) << "a terminal";

    // Registered under both queries, as installedBrowsers keeps only applications found in both.
    workspace.urlHandlers["https"] = {"/Applications/Other.app"};
    workspace.contentHandlers[Workspace::htmlContentType] = {"/Applications/Other.app"};
    workspace.bundles["/Applications/Other.app"] = "org.example.other";
    activate("org.example.other");
    activate(editor);
    EXPECT_EQ(notices.size(), 3u) << "an installed browser outside the lists";
}

// Runs the same consumer without a workspace: activations are posted ready-made, so the test
// stamps them itself.
TEST(LureWatchOverAFakeSource, BrowsersMessengersTerminalsAndTheQuietPeriodOnTheTestClock) {
    auto executor = std::make_shared<TestExecutor>();
    TestClock clock;
    FakeActivationSource source;
    std::vector<AppActivation> notices;
    const TaskHandle watch = detach(LureWatchTest::run(source.activations(),
                                                       ScriptEditorLureRule([] { return ScriptEditorLureRule::BundleIDs{}; }),
                                                       notices),
                                    executor);
    executor->runUntilIdle();
    EXPECT_EQ(source.liveStreams(), 1u);
    const auto now = [&] {
        return Time(std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.now().time_since_epoch()));
    };
    // Here the time is relative to the step before, and notices is the running total after the
    // step.
    struct Step {
        Duration after;
        const char* app;
        std::size_t notices;
    };
    // The first warning comes at 2 s. Alacritty follows at 61 s and Script Editor at 62 s, when
    // the period is already over, so the terminal alone prevents a notice. Discord and Script
    // Editor at 63 s then give the second.
    const Step steps[] = {
        {0s, editor, 0},                        // the first ever seen
        {1s, "com.google.Chrome", 0}, {1s, editor, 1},
        {5s, "com.hnc.Discord", 1},  {5s, editor, 1},   // 10 s after the warning
        {49s, "org.alacritty", 1},   {1s, editor, 1},   // a terminal, 60 s after
        {1s, "com.hnc.Discord", 1},  {0s, editor, 2},   // 61 s after
        {100s, editor, 2},                      // Script Editor after itself
    };
    for (const auto& step : steps) {
        // Advance before posting, since now() is read while the activation is built.
        clock.advance(step.after);
        source.post(AppActivation{.bundleID = step.app, .launched = false, .at = now()});
        executor->runUntilIdle();
        EXPECT_EQ(notices.size(), step.notices) << step.app;
    }
    // The stream is released only once the executor has run the cancelled task to its end.
    watch.cancel();
    executor->runUntilIdle();
    EXPECT_EQ(source.liveStreams(), 0u);
}

TEST_F(LureWatchTest, NotificationsWithoutARunningApplicationYieldNothing) {
    activate(safari);
    // Three malformed notifications: no application entry, a value of the wrong type, and an
    // application without a bundle identifier. If any of them became an activation, it would
    // replace Safari as the previous application and the warning would be lost.
    workspace.post({.name = Workspace::didActivateApplication, .userInfo = {}});
    post(Workspace::didActivateApplication, std::string("not an application"));
    post(Workspace::didActivateApplication, RunningApplication{std::nullopt});
    activate(editor);
    EXPECT_EQ(notices.size(), 1u) << "the rule still saw the browser last";
}

TEST_F(LureWatchTest, StoppingTheConsumerRemovesBothObservers) {
    // Two observers belong to the stream that the fixture opened in its constructor.
    EXPECT_EQ(workspace.observerCount(), 2u);
    auto second = source.activations();
    EXPECT_EQ(workspace.observerCount(), 4u) << "each stream observes on its own";
    // Ending a stream directly removes its observers at once, without running the executor, and
    // leaves those of the other stream in place.
    second.terminate();
    EXPECT_EQ(workspace.observerCount(), 2u);
    // The fixture's destructor cancels this task again after it has finished, so a repeated cancel
    // has to be harmless.
    watch.cancel();
    executor->runUntilIdle();
    EXPECT_EQ(workspace.observerCount(), 0u);
    EXPECT_TRUE(watch.isFinished());
}

}  // namespace
}  // namespace tarnu
