/*
 * Runs the teardown on real files in a temporary home, with only the zsh integration replaced by
 * one that can be told to fail. The tests compare three things: the calls that were made, the
 * parts reported as staying, and the log entries, where the order of editors and the hiding of
 * paths matter.
 */
#include "repogate/installers/guard_teardown.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The zsh integration whose removal of one feature fails.
class FailingZsh final : public ZshIntegration {
public:
    using ZshIntegration::ZshIntegration;
    // While this is empty it equals no feature, so nothing fails.
    std::optional<ShellFeature> failing;
    std::vector<ShellFeature> calls;
    void uninstall(ShellFeature feature) override {
        // Recorded before the throw, so a failed removal shows up among the calls too.
        calls.push_back(feature);
        if (failing == feature) throw ShellConfigError::notWritable("/rc");
    }
};

class GuardTeardownTest : public ::testing::Test {
protected:
    // Declared first because `home`, and through it the files and the zsh integration, are built
    // from it.
    TempDir dir;
    fs::path home = dir.path();
    std::shared_ptr<LocalShellConfigFiles> files = std::make_shared<LocalShellConfigFiles>(home);
    std::shared_ptr<FailingZsh> zsh = std::make_shared<FailingZsh>("/bin/check", files, home);

    // Passing no git gives a configuration that can be neither read nor written. Fish is left
    // null, so its step is skipped.
    GuardTeardown teardown(std::optional<std::string> git = LocalGitConfig::findGit(LocalGitConfig::Environment{})) {
        auto config = std::make_shared<LocalGitConfig>(
            LocalGitConfig::Environment{{"HOME", home.string()},
                                        {"GIT_CONFIG_GLOBAL", (home / "gitconfig").string()},
                                        {"GIT_CONFIG_NOSYSTEM", "1"}},
            std::move(git), LocalGitConfig::Environment{});
        return GuardTeardown{zsh, nullptr, std::make_shared<RepoGitTemplate>("/bin/check", config, home),
                             std::make_shared<EditorHardening>(home)};
    }
    void put(const EditorProfile& p, const std::string& text) {
        fs::create_directories(p.settingsFile(home).parent_path());
        // The temporary directory takes names relative to itself, so the settings path is cut down
        // to the part below home.
        dir.write(fs::relative(p.settingsFile(home), home).string(), text, 0644);
    }
};

TEST_F(GuardTeardownTest, NothingInstalledLeavesNothingAndLogsNothing) {
    log::Capture capture;
    EXPECT_TRUE(blockingWait(teardown().run()).empty());
    // Both features are asked to uninstall even when nothing was installed.
    EXPECT_EQ(zsh->calls, (std::vector{ShellFeature::paste, ShellFeature::repo}));
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(GuardTeardownTest, EveryStepRunsWhateverFailsBefore) {
    zsh->failing = ShellFeature::paste;
    auto t = teardown(std::nullopt);
    // The template folder gives the removal something to undo, and without git that fails, so the
    // clone check stays.
    fs::create_directories(t.gitTemplate->gitFolder());
    // Two editors whose marked settings no longer read.
    put(EditorProfile::vscode(), "{\n  // tarnu:editor-guard v2 x\n  \"a\": \n}\n");
    put(EditorProfile::cursor(), "{\n  // tarnu:editor-guard v2 x\n  \"a\": \n}\n");
    // One that comes off cleanly.
    auto editors = std::make_shared<EditorHardening>(home);
    put(EditorProfile::antigravity(), "{\n  \"b\": 1\n}\n");
    editors->install(EditorProfile::antigravity(), {EditorHardeningLine::Setting::blockFolderOpenTasks});

    log::Capture capture;
    const auto parts = blockingWait(t.run());
    EXPECT_EQ(zsh->calls, (std::vector{ShellFeature::paste, ShellFeature::repo}));
    // Parts are sorted by display name, so Cursor comes before VS Code, while the log below keeps
    // the order of the refusals, with vscode first.
    EXPECT_EQ(parts, (std::vector{UninstallPart::shellBlock(), UninstallPart::cloneCheck(),
                                  UninstallPart::editor("Cursor"), UninstallPart::editor("VS Code")}));
    // The editor that could be undone gets back exactly the text it had before the install,
    // although two others refused.
    EXPECT_EQ(testing::readFile(EditorProfile::antigravity().settingsFile(home)), "{\n  \"b\": 1\n}\n");
    std::vector<std::string> errors;
    for (const auto& e : capture.entries())
        if (e.level == log::Level::error && e.category == "repo") errors.push_back(e.message);
    EXPECT_EQ(errors, (std::vector<std::string>{"editor settings uninstall refused for vscode: syntax",
                                                "editor settings uninstall refused for cursor: syntax"}));
}

TEST_F(GuardTeardownTest, APathInARefusalStaysPrivate) {
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "needs real file permissions";
    auto editors = std::make_shared<EditorHardening>(home);
    // Installed through a separate object. The teardown has its own, which finds the settings from
    // the files in the same home.
    editors->install(EditorProfile::cursor(), {EditorHardeningLine::Setting::workspaceTrust});
    // Without write permission on the folder the settings file cannot be replaced, which makes the
    // refusal one that carries a path.
    const fs::path folder = EditorProfile::cursor().settingsFile(home).parent_path();
    ::chmod(folder.c_str(), 0555);
    log::Capture capture;
    const auto parts = blockingWait(teardown().run());
    ::chmod(folder.c_str(), 0755);
    // The folder's mode is already restored here, so a failed check cannot leave behind a
    // directory that is hard to delete.
    EXPECT_EQ(parts, std::vector{UninstallPart::editor("Cursor")});
    // Has to stop the test when it fails, because `back()` on an empty list is undefined.
    ASSERT_FALSE(capture.entries().empty());
    // The editor and the kind of refusal are readable, while the path is masked.
    EXPECT_EQ(capture.entries().back().message,
              "editor settings uninstall refused for cursor: notWritable(\"<private>\")");
}

}  // namespace
}  // namespace tarnu
