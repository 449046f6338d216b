/*
 * Drives RepoGitTemplate against the git found on the machine, in a temporary home with its own
 * global config file and the system config switched off. The fixture builds a new gate or config
 * reader per call over the same paths, so state passes between them through the files on disk. The
 * tests take the installation through its states: install, status, ensure, uninstall, and what
 * happens when the user's settings, template or hook files change in between. The two suites at
 * the end check the template fingerprint and the JSON record, and run without git.
 */
#include "repogate/installers/repo_git_template.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "paste/integration/shell_config_files.h"
#include "repogate/installers/checkup_folder_scope.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Status = RepoGitTemplate::Status;
using Unavailable = RepoGitTemplate::Unavailable;

// Looked up once, before the tests run. It also serves as the default argument of config() and
// gate(), so passing std::nullopt there plays a machine without git.
const std::optional<std::string> systemGit = LocalGitConfig::findGit(LocalGitConfig::Environment{});

// home, global and check are read when config() or gate() is called. A test that needs another
// value assigns it before building its gate.
class RepoGitTemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so the tests
        // below can rely on a working git.
        if (!systemGit) GTEST_SKIP() << "no git";
        fs::create_directories(home);
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in declaration order.
    TempDir dir;
    fs::path home = dir / "home";
    std::string global = (dir / "gitconfig").string();
    std::string check = (dir / "check").string();

    // GIT_CONFIG_GLOBAL makes git use the temporary file in place of the one in the home folder,
    // and GIT_CONFIG_NOSYSTEM keeps the machine's own settings from changing a result.
    std::shared_ptr<LocalGitConfig> config(std::optional<std::string> git = systemGit) const {
        return std::make_shared<LocalGitConfig>(
            LocalGitConfig::Environment{
                {"HOME", home.string()}, {"GIT_CONFIG_GLOBAL", global}, {"GIT_CONFIG_NOSYSTEM", "1"}},
            std::move(git), LocalGitConfig::Environment{});
    }
    std::shared_ptr<RepoGitTemplate> gate(std::optional<FolderApprovals> approvals = std::nullopt,
                                          std::optional<std::string> git = systemGit) const {
        return std::make_shared<RepoGitTemplate>(check, config(std::move(git)), home, std::move(approvals));
    }
    std::vector<std::string> includeLines() const { return config()->getAllGlobalOwn("include.path"); }
    // A template folder of the user's with an executable post-checkout hook.
    std::string userTemplate() {
        // The mode matters: the installed hook tests its chained hook with -x and passes over one
        // that is not executable.
        dir.write("mytemplate/hooks/post-checkout", "#!/bin/sh\necho mine\n", 0755);
        dir.write("mytemplate/info/exclude", "*.tmp\n");
        return (dir / "mytemplate").string();
    }
    // Turns the expected exceptions into short strings to compare, for example "hooksPath:/hooks",
    // or "noGit:" when the text is empty. No value means nothing was thrown; an exception of
    // another type escapes and fails the test.
    template <typename F>
    static std::optional<std::string> failure(F&& f) {
        try {
            f();
        } catch (const ShellConfigError& e) {
            return std::string("notWritable:") + e.path();
        } catch (const Unavailable& u) {
            return std::string(u.what()) + ":" + u.text;
        } catch (const GitConfigUnread&) {
            return std::string("unread");
        }
        return std::nullopt;
    }
};

TEST_F(RepoGitTemplateTest, InstallsOnceAndRemovesEverything) {
    auto t = gate();
    EXPECT_EQ(t->status(), Status::notInstalled());
    t->install();
    EXPECT_EQ(t->status(), Status::installed());
    EXPECT_EQ(includeLines(), std::vector<std::string>{t->includeFile().string()});
    EXPECT_EQ(testing::readFile(t->hookFile()), RepoGitTemplate::postCheckoutText());
    EXPECT_EQ(testing::modeOf(t->hookFile()), 0755u);
    EXPECT_EQ(testing::modeOf(t->cloneCheckFile()), 0755u);
    EXPECT_EQ(testing::modeOf(t->includeFile()), 0644u);
    EXPECT_EQ(testing::modeOf(t->sourceFile()), 0644u);
    const auto source = RepoGitTemplate::Source::parse(testing::readFile(t->sourceFile()));
    ASSERT_TRUE(source);
    // With no init.templateDir set, the record names git's default template as the folder copied,
    // and own stays absent because there is no user setting to remember.
    EXPECT_EQ(source->path, t->defaultTemplateDir());
    EXPECT_EQ(source->own, std::nullopt);
    // get() sees the effective value, which arrives through the included file; getGlobalOwn()
    // below sees what stands in the user's own file.
    EXPECT_EQ(config()->get("init.templateDir"), t->templateFolder().string());

    // A second install must recognise its own include line, since adding another would leave one
    // behind for uninstall to find.
    t->install();
    EXPECT_EQ(includeLines().size(), 1u);

    t->uninstall();
    EXPECT_EQ(t->status(), Status::notInstalled());
    EXPECT_TRUE(includeLines().empty());
    EXPECT_FALSE(fs::exists(t->gitFolder()));
}

TEST_F(RepoGitTemplateTest, TheTextsAreExact) {
    // A single quote cannot stand inside a single-quoted shell word, so the text closes the quote,
    // adds an escaped one and opens it again: it's becomes 'it'\''s'.
    check = "/opt/it's/check";
    auto t = gate();
    EXPECT_EQ(t->cloneCheckText(),
              "#!/bin/sh\nc='/opt/it'\\''s/check'\n[ -x \"$c\" ] && \"$c\" repo --hook -- \"$1\" </dev/null\nexit 0\n");
    // Git passes the previous HEAD as $1, which is all zeros after a clone. The first case arm
    // takes an empty value or one with a character other than 0, so a1b2 does nothing while 0000
    // reaches the check, provided $3 is 1, a branch checkout. The user's hook is chained in both
    // cases.
    EXPECT_EQ(RepoGitTemplate::postCheckoutText(),
              "#!/bin/sh\n"
              "# Tarnu Repo Gate: checks a freshly cloned project once. Chains the post-checkout hook from your "
              "earlier\n"
              "# git template. Set TARNU_NO_REPO_CHECK=1 to skip.\n"
              "case \"$1\" in\n"
              "*[!0]* | \"\") ;;\n"
              "*) c=\"$HOME/Library/Application Support/Tarnu/git/clone-check\"\n"
              "   [ \"$3\" = 1 ] && [ -z \"$TARNU_NO_REPO_CHECK\" ] && [ -x \"$c\" ] && \"$c\" \"$PWD\" ;;\n"
              "esac\n"
              "u=\"$(dirname \"$0\")/post-checkout.user\"\n"
              "[ -x \"$u\" ] && exec \"$u\" \"$@\"\n"
              "exit 0\n");
    t->install();
    EXPECT_EQ(t->status(), Status::installed());
}

TEST_F(RepoGitTemplateTest, QuotesAndBackslashesInTheTemplatePathReachGitIntact) {
    home = dir / "odd \"home\" \\ here";
    fs::create_directories(home);
    auto t = gate();
    // Git reads backslash escapes inside a quoted value, so each quote and backslash of the path
    // needs one in front. The C++ literal doubles them once more.
    EXPECT_NE(t->includeText().find("templateDir = \"" + (dir.path()).string() + "/odd \\\"home\\\" \\\\ here/"),
              std::string::npos);
    t->install();
    // Reading the value back through git shows that the escaping is undone to the same path.
    EXPECT_EQ(config()->get("init.templateDir"), t->templateFolder().string());
    EXPECT_EQ(t->status(), Status::installed());
}

TEST_F(RepoGitTemplateTest, KeepsTheUsersTemplateAndTheirHook) {
    const std::string mine = userTemplate();
    config()->setGlobal("init.templateDir", mine);
    auto t = gate();
    t->install();
    EXPECT_EQ(t->status(), Status::installed());
    // The user's hook is kept under the name that the installed post-checkout looks for beside
    // itself.
    EXPECT_EQ(testing::readFile(t->templateFolder() / "hooks/post-checkout.user"), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(testing::readFile(t->templateFolder() / "info/exclude"), "*.tmp\n");
    EXPECT_EQ(testing::readFile(t->hookFile()), RepoGitTemplate::postCheckoutText());
    const auto source = RepoGitTemplate::Source::parse(testing::readFile(t->sourceFile()));
    EXPECT_EQ(source, (RepoGitTemplate::Source{mine, RepoGitTemplate::fingerprint(mine), mine}));
    // The user's own setting is left alone.
    EXPECT_EQ(config()->getGlobalOwn("init.templateDir"), mine);

    // Their template changes: stale, and ensure copies it again.
    dir.write("mytemplate/info/exclude", "*.bak\n");
    // Both versions of the file are 6 bytes long, so the size in the fingerprint stays the same
    // and the modification time gives the change away.
    EXPECT_EQ(t->status(), Status::stale(mine));
    EXPECT_TRUE(t->ensure());
    EXPECT_EQ(t->status(), Status::installed());
    EXPECT_EQ(testing::readFile(t->templateFolder() / "info/exclude"), "*.bak\n");
    EXPECT_EQ(includeLines().size(), 1u);

    // A product file is edited: needs repair.
    dir.write("home/Library/Application Support/Tarnu/git/clone-check", "#!/bin/sh\nexit 0\n", 0755);
    // The replacement is still executable with mode 0755, so the differing text alone has to be
    // noticed.
    EXPECT_EQ(t->status(), Status::needsRepair());
    EXPECT_TRUE(t->ensure());
    EXPECT_EQ(t->status(), Status::installed());

    // The template folder is gone: rebuilt from the record.
    fs::remove_all(t->templateFolder());
    EXPECT_EQ(t->status(), Status::needsRepair());
    EXPECT_TRUE(t->ensure());
    EXPECT_TRUE(fs::exists(t->templateFolder() / "hooks/post-checkout.user"));
    EXPECT_EQ(t->status(), Status::installed());

    // Without the record the installation still counts.
    fs::remove(t->sourceFile());
    EXPECT_EQ(t->status(), Status::installed());
}

TEST_F(RepoGitTemplateTest, ReplacedWhenTheUserMovesOn) {
    const std::string mine = userTemplate();
    auto t = gate();
    t->install();
    config()->setGlobal("init.templateDir", mine);
    // This setting was written after the include line, so git now prefers the user's folder.
    EXPECT_EQ(t->status(), Status::replaced(mine));
    // ensure() respects the user's later choice and reports that it did nothing. An explicit
    // install() further down takes over again.
    EXPECT_FALSE(t->ensure());

    // The include line removed by hand.
    config()->unsetGlobal("include.path", t->includeFile().string());
    EXPECT_EQ(t->status(), Status::replaced(mine));
    EXPECT_FALSE(t->ensure());
    t->install();
    EXPECT_EQ(t->status(), Status::installed());
    EXPECT_TRUE(fs::exists(t->templateFolder() / "hooks/post-checkout.user"));
}

TEST_F(RepoGitTemplateTest, AHomeRelativeIncludeLineIsOurs) {
    auto t = gate();
    t->install();
    config()->unsetGlobal("include.path", t->includeFile().string());
    // The same file in another spelling: matching it takes expanding the tilde and dropping the
    // "/./" step. ourIncludePaths() still returns the line as written.
    const std::string tilde = "~/" + RepoGitTemplate::directory() + "/./config";
    config()->addGlobal("include.path", tilde);
    config()->addGlobal("include.path", "/elsewhere/config");
    EXPECT_EQ(t->ourIncludePaths(), std::vector<std::string>{tilde});
    EXPECT_EQ(t->status(), Status::installed());
    t->uninstall();
    // Uninstall takes out the product's line and must leave a foreign include alone.
    EXPECT_EQ(includeLines(), std::vector<std::string>{"/elsewhere/config"});
}

TEST_F(RepoGitTemplateTest, AnEarlierDirectInstallIsGivenBack) {
    auto t = gate();
    const std::string mine = userTemplate();
    // Here the user's own setting points straight at the product's template folder, with none of
    // its files present, hence the repair state.
    config()->setGlobal("init.templateDir", t->templateFolder().string());
    EXPECT_EQ(t->status(), Status::needsRepair());
    // This file holds the value to give back. Install restores it as the user's setting, copies
    // that template and deletes the file.
    dir.write("home/Library/Application Support/Tarnu/git/previous-template-dir", mine);
    t->install();
    EXPECT_EQ(config()->getGlobalOwn("init.templateDir"), mine);
    EXPECT_FALSE(fs::exists(t->previousFile()));
    EXPECT_EQ(RepoGitTemplate::Source::parse(testing::readFile(t->sourceFile()))->own, mine);
    EXPECT_EQ(t->status(), Status::installed());

    // Without the file the setting goes and git's own template is copied.
    t->uninstall();
    // The home-relative spelling has to be recognised as the product's folder too.
    config()->setGlobal("init.templateDir", "~/" + RepoGitTemplate::directory() + "/template");
    t->install();
    EXPECT_EQ(config()->getGlobalOwn("init.templateDir"), std::nullopt);
    EXPECT_EQ(RepoGitTemplate::Source::parse(testing::readFile(t->sourceFile()))->path, t->defaultTemplateDir());
}

TEST_F(RepoGitTemplateTest, BlockersRefuseAndWriteNothing) {
    // With core.hooksPath set, git ignores the hooks inside a repository, so a hook copied from a
    // template would not run.
    config()->setGlobal("core.hooksPath", "/hooks");
    auto t = gate();
    EXPECT_EQ(t->status(), Status::unavailable(Unavailable::hooksPath("/hooks")));
    EXPECT_EQ(failure([&] { t->install(); }), "hooksPath:/hooks");
    EXPECT_FALSE(fs::exists(t->gitFolder()));
    config()->setGlobal("core.hooksPath", "");
    EXPECT_EQ(t->status(), Status::notInstalled());

    auto none = gate(std::nullopt, std::nullopt);
    EXPECT_EQ(none->status(), Status::unavailable(Unavailable::noGit()));
    // Without git and without a product folder there is nothing to undo, so uninstall returns
    // quietly. Once the folder exists it throws and leaves the folder in place.
    EXPECT_EQ(failure([&] { none->uninstall(); }), std::nullopt);
    fs::create_directories(none->gitFolder());
    EXPECT_EQ(failure([&] { none->uninstall(); }), "noGit:");
    EXPECT_TRUE(fs::exists(none->gitFolder()));
}

TEST_F(RepoGitTemplateTest, AFailedFreshInstallLeavesNoGitFolder) {
    // A plain file where a folder is needed makes creating anything below it fail. The include
    // line must not be left behind, as it would point git at a file that was not written.
    dir.write("home/Library", "not a folder");
    auto t = gate();
    const auto f = failure([&] { t->install(); });
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->starts_with("notWritable:"));
    EXPECT_TRUE(includeLines().empty());
    EXPECT_FALSE(fs::exists(t->gitFolder()));
}

TEST_F(RepoGitTemplateTest, ApprovalsRefuseLinksInTheRecordedTemplate) {
    const std::string mine = userTemplate();
    fs::create_symlink("/etc", dir / "mytemplate/link");
    config()->setGlobal("init.templateDir", mine);
    gate()->install();
    // The callback approves no location at all, so the link to /etc leads somewhere the gate may
    // not read.
    auto guarded = gate(FolderApprovals{.approved = [] { return std::set<CheckupLocationLabel>{}; }});
    EXPECT_EQ(guarded->status(), Status::unavailable(Unavailable::unread()));
    EXPECT_EQ(gate()->status(), Status::installed());
    // Without the link the folder is read, and it changed since the copy.
    fs::remove(dir / "mytemplate/link");
    // The fingerprint taken at install had an entry for the link, so removing it makes the copy
    // stale.
    EXPECT_EQ(guarded->status(), Status::stale(mine));
    // The copy reads the admitted folder below its descriptor.
    EXPECT_TRUE(guarded->ensure());
    EXPECT_EQ(guarded->status(), Status::installed());
    EXPECT_EQ(testing::readFile(guarded->templateFolder() / "info/exclude"), "*.tmp\n");
    // An unapproved place holding the product's files.
    fs::create_directories(home / "Pictures");
    fs::rename(home / "Library", home / "Pictures/Library");
    // The product's path still works through the link but now ends in Pictures, so status reports
    // the files as unread instead of judging them.
    fs::create_symlink(home / "Pictures/Library", home / "Library");
    EXPECT_EQ(guarded->status(), Status::unavailable(Unavailable::unread()));
}

TEST_F(RepoGitTemplateTest, PreviewNamesTheThreeChanges) {
    auto t = gate();
    const auto files = t->previewFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].file, global);
    // The first change is a command to run; the other two entries carry the text of a file.
    EXPECT_TRUE(files[0].command);
    EXPECT_EQ(files[0].text, "git config --global --add include.path \"" + t->includeFile().string() + "\"");
    EXPECT_EQ(files[1].file, t->includeFile().string());
    EXPECT_FALSE(files[1].command);
    EXPECT_EQ(files[2].file, t->hookFile().string());
    EXPECT_EQ(files[2].text, RepoGitTemplate::postCheckoutText());
    EXPECT_EQ(t->preview(), files[0].text + "\n\n" + t->includeText() + "\n" + RepoGitTemplate::postCheckoutText());
}

TEST(RepoGitTemplateFingerprintTest, OneLinePerEntrySorted) {
    TempDir dir;
    // A missing folder gives "-" and an empty one gives an empty text, so the two can be told
    // apart.
    EXPECT_EQ(RepoGitTemplate::fingerprint(std::nullopt), "-");
    EXPECT_EQ(RepoGitTemplate::fingerprint((dir / "missing").string()), "-");
    EXPECT_EQ(RepoGitTemplate::fingerprint(dir.path().string()), "");
    dir.write("b", "123");
    dir.write("a/x", "");
    struct stat st {};
    ::lstat((dir / "b").c_str(), &st);
    const std::string fp = RepoGitTemplate::fingerprint(dir.path().string());
    // Lines sort as whole texts: "a/x|" comes before "a|" because the slash has a lower character
    // code than the bar.
    EXPECT_TRUE(fp.starts_with("a/x|0|"));
    EXPECT_NE(fp.find("\na|"), std::string::npos);
    // The file holds "123", hence size 3, followed by the modification time down to the
    // nanosecond.
    EXPECT_TRUE(fp.ends_with("\nb|3|" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec)));
}

TEST(RepoGitTemplateSourceTest, CompactJsonWithoutAbsentFields) {
    EXPECT_EQ((RepoGitTemplate::Source{std::nullopt, "-", std::nullopt}.json()), "{\"fingerprint\":\"-\"}");
    const RepoGitTemplate::Source full{"/t", "x", "~/t"};
    EXPECT_EQ(RepoGitTemplate::Source::parse(full.json()), full);
    // The fingerprint is required, and a field of the wrong type, as in the next line, rejects the
    // whole record instead of being dropped.
    EXPECT_EQ(RepoGitTemplate::Source::parse("{\"path\":\"/t\"}"), std::nullopt);
    EXPECT_EQ(RepoGitTemplate::Source::parse("{\"fingerprint\":\"x\",\"own\":1}"), std::nullopt);
    EXPECT_EQ(RepoGitTemplate::Source::parse("nope"), std::nullopt);
}

}  // namespace
}  // namespace tarnu
