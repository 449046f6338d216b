/*
 * Checks the git configuration layer in two ways. Environment cleaning, path choice and the
 * include walk are tested on made-up values and a table of includes, while the two fixtures run
 * the machine's own git on files in a temporary directory and skip when there is none.
 * Configurations are built with an explicit process environment, so variables of the shell that
 * started the tests do not reach git. Thrown errors are caught and returned as values, which lets
 * a test compare their fields and not just their type.
 */
#include "repogate/installers/git_config_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "paste/integration/shell_config_files.h"
#include "repogate/installers/checkup_folder_scope.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Env = LocalGitConfig::Environment;

// Found once, before any test starts. The fixtures test it for absence in SetUp, so the bodies of
// their tests may rely on it.
const std::optional<std::string> systemGit = LocalGitConfig::findGit(Env{});

// Runs `f` and returns a copy of the GitConfigUnread it threw, or none when it finished normally.
// An exception of another type is not caught here and fails the test.
template <typename F>
std::optional<GitConfigUnread> unreadOf(F&& f) {
    try {
        f();
    } catch (const GitConfigUnread& u) {
        return u;
    }
    return std::nullopt;
}

// The same for writes: the ShellConfigError can then be compared with the one that names the
// expected path.
template <typename F>
std::optional<ShellConfigError> writeErrorOf(F&& f) {
    try {
        f();
    } catch (const ShellConfigError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(LocalGitConfigTest, CleansTheEnvironment) {
    const LocalGitConfig c({{"HOME", ""}, {"EXTRA", "x"}}, "/g",
                           {{"HOME", "/home/p"}, {"PATH", "/bin"}, {"GIT_EXEC_PATH", "/e"}, {"SECRET", "s"}});
    // A given value wins over the process's even when it is empty, so HOME stays "" and does not
    // become /home/p. PATH and GIT_EXEC_PATH come through from the process, while EXTRA and SECRET
    // are dropped although one of them was given explicitly. LC_ALL and GIT_TERMINAL_PROMPT are in
    // neither input and are added.
    EXPECT_EQ(c.environment(), (Env{{"LC_ALL", "C"},
                                    {"GIT_TERMINAL_PROMPT", "0"},
                                    {"HOME", ""},
                                    {"PATH", "/bin"},
                                    {"GIT_EXEC_PATH", "/e"}}));
    EXPECT_EQ(c.budget(), 5.0);
}

TEST(LocalGitConfigTest, RefusesRepositoryAndCommandLineScopes) {
    struct Case {
        Env given;
        Env process;
        bool unsupported;
    };
    // For GIT_DIR being set is enough, even to an empty string. GIT_CONFIG_COUNT is judged by its
    // value: "0" and "" add no configuration, while "1" and the unparsable "a" are refused. In the
    // last case the given "0" hides the process's "3", so the check must look at the merged value.
    const Case cases[] = {
        {{}, {}, false},
        {{}, {{"GIT_DIR", ""}}, true},
        {{{"GIT_WORK_TREE", "/w"}}, {}, true},
        {{}, {{"GIT_COMMON_DIR", "x"}}, true},
        {{}, {{"GIT_CONFIG_PARAMETERS", "'a.b'='c'"}}, true},
        {{}, {{"GIT_CONFIG_COUNT", "0"}}, false},
        {{}, {{"GIT_CONFIG_COUNT", ""}}, false},
        {{}, {{"GIT_CONFIG_COUNT", "1"}}, true},
        {{}, {{"GIT_CONFIG_COUNT", "a"}}, true},
        {{{"GIT_CONFIG_COUNT", "0"}}, {{"GIT_CONFIG_COUNT", "3"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(LocalGitConfig(c.given, "/g", c.process).unsupportedConfigScope(), c.unsupported);
}

TEST(LocalGitConfigTest, WithoutGitNothingRunsAndEverythingFails) {
    const LocalGitConfig none({{"GIT_CONFIG_GLOBAL", "rel/cfg"}}, std::nullopt, {});
    // With no git both fields of the error are absent, which callers read as "no usable answer at
    // all".
    EXPECT_EQ(unreadOf([&] { none.get("a.b"); }), GitConfigUnread());
    // The error names GIT_CONFIG_GLOBAL exactly as given, without making the relative path
    // absolute.
    EXPECT_EQ(writeErrorOf([&] { none.setGlobal("a.b", "c"); }), ShellConfigError::notWritable("rel/cfg"));
    EXPECT_EQ(writeErrorOf([&] { none.unsetGlobal("a.b"); }), ShellConfigError::notWritable("rel/cfg"));
    // Here a git may well exist, but the mere presence of GIT_DIR makes the scope unsupported, and
    // the read fails in the same way as without git.
    const LocalGitConfig scoped({}, systemGit, {{"GIT_DIR", ""}});
    EXPECT_EQ(unreadOf([&] { scoped.getAllGlobalOwn("a.b"); }), GitConfigUnread());
}

TEST(LocalGitConfigTest, GlobalWritePathFollowsGitsChoice) {
    TempDir dir;
    const std::string home = dir.path().string();
    // GIT_CONFIG_GLOBAL comes first and is returned unchanged. Without it and without HOME no path
    // can be told, and the answer is none.
    EXPECT_EQ(LocalGitConfig({{"GIT_CONFIG_GLOBAL", "rel/x"}}, "/g", {}).globalWritePath(), "rel/x");
    EXPECT_EQ(LocalGitConfig({}, "/g", {}).globalWritePath(), std::nullopt);
    // Neither global file exists yet, so the one in the home folder is the one a write would
    // create.
    EXPECT_EQ(LocalGitConfig({{"HOME", home}}, "/g", {}).globalWritePath(), home + "/.gitconfig");
    // The file under .config is chosen only when it exists and .gitconfig does not. An empty
    // XDG_CONFIG_HOME counts as unset, so the path is built from HOME.
    dir.write(".config/git/config", "");
    EXPECT_EQ(LocalGitConfig({{"HOME", home}, {"XDG_CONFIG_HOME", ""}}, "/g", {}).globalWritePath(),
              home + "/.config/git/config");
    // Once both files exist, .gitconfig wins again.
    dir.write(".gitconfig", "");
    EXPECT_EQ(LocalGitConfig({{"HOME", home}}, "/g", {}).globalWritePath(), home + "/.gitconfig");
}

TEST(LocalGitConfigTest, FindsOnlyUsableGits) {
    TempDir dir;
    const auto exe = dir.write("git", "#!/bin/sh\n", 0755);
    const auto plain = dir.write("plain", "", 0644);
    fs::create_directories(dir / "folder");
    // A file without the execute bit, a folder and a missing path are passed over in turn, and the
    // fourth place is taken. The vector type is spelled out to pick the overload that takes
    // places.
    EXPECT_EQ(LocalGitConfig::findGit(std::vector<std::string>{plain.string(), (dir / "folder").string(),
                                                               (dir / "none").string(), exe.string()}),
              exe.string());
    EXPECT_EQ(LocalGitConfig::findGit(std::vector<std::string>{plain.string()}), std::nullopt);
    const auto places = LocalGitConfig::gitPlaces();
    // The system's git is the last resort, so an install listed before it is preferred.
    EXPECT_EQ(places.back(), "/usr/bin/git");
    EXPECT_NE(std::find(places.begin(), places.end(), "/usr/local/bin/git"), places.end());
}

// Points git's global configuration at one file in the temporary directory and turns the system
// file off, so that what a test reads comes only from what it wrote.
class LocalGitConfigGitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the body never starts without
        // a git.
        if (!systemGit) GTEST_SKIP() << "no git";
    }
    TempDir dir;
    // Must stay below `dir`: members are initialised in the order they are declared, and this one
    // is built from it.
    std::string global = (dir / "gitconfig").string();
    LocalGitConfig config() const {
        return LocalGitConfig({{"HOME", dir.path().string()}, {"GIT_CONFIG_GLOBAL", global},
                               {"GIT_CONFIG_NOSYSTEM", "1"}},
                              systemGit, {});
    }
};

TEST_F(LocalGitConfigGitTest, ReadsAndWritesTheGlobalFile) {
    const auto c = config();
    // The file does not exist yet. A missing key in a missing file is an absence, not a
    // GitConfigUnread.
    EXPECT_EQ(c.get("a.b"), std::nullopt);
    EXPECT_TRUE(c.getAllGlobalOwn("a.b").empty());
    // Removing what is not there succeeds quietly in both forms, so a removal can be repeated.
    c.unsetGlobal("a.b");
    c.unsetGlobal("a.b", "x");
    c.setGlobal("a.b", "one two");
    EXPECT_EQ(c.get("a.b"), "one two");
    EXPECT_EQ(c.getGlobalOwn("a.b"), "one two");
    c.addGlobal("m.v", "3");
    c.addGlobal("m.v", "1");
    c.addGlobal("m.v", "2");
    // Values keep the order in which they were added. The numbers are out of order on purpose: a
    // sorted result would be 1, 2, 3.
    EXPECT_EQ(c.getAllGlobalOwn("m.v"), (std::vector<std::string>{"3", "1", "2"}));
    // Only the entry whose value matches goes; the other two keep their places.
    c.unsetGlobal("m.v", "1");
    EXPECT_EQ(c.getAllGlobalOwn("m.v"), (std::vector<std::string>{"3", "2"}));
    // A value made of nothing but line breaks reads as absent, not as an empty string.
    c.setGlobal("n.l", "\n\n");
    EXPECT_EQ(c.get("n.l"), std::nullopt);
    c.unsetGlobal("a.b");
    EXPECT_EQ(c.getGlobalOwn("a.b"), std::nullopt);
}

TEST_F(LocalGitConfigGitTest, IncludesAreFollowedOnlyByTheResolvingRead) {
    dir.write("inc", "[x]\n\ty = 1\n");
    const auto c = config();
    c.addGlobal("include.path", (dir / "inc").string());
    // The key is written only in the included file, so the resolving read finds it and the read of
    // the global file itself does not.
    EXPECT_EQ(c.get("x.y"), "1");
    EXPECT_EQ(c.getGlobalOwn("x.y"), std::nullopt);
}

TEST_F(LocalGitConfigGitTest, UntrustedAnswersFail) {
    dir.write("gitconfig", "[broken\n");
    // A file git cannot parse must not look like a missing key: the read throws, with nothing
    // partial to show.
    EXPECT_EQ(unreadOf([&] { config().get("a.b"); }), GitConfigUnread());
    // A user who bypasses file modes could read the 0000 file below, so that case cannot be set
    // up.
    if (testing::bypassesFilePermissions()) return;
    dir.write("gitconfig", "[a]\n\tb = c\n", 0000);
    // The key is in the file but cannot be seen. Reporting it as absent would be wrong, so the
    // read throws.
    const auto unread = unreadOf([&] { config().getGlobalOwn("a.b"); });
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->partial, std::nullopt);
}

TEST_F(LocalGitConfigGitTest, ARelativeGlobalFileIsCheckedFromTheRoot) {
    const LocalGitConfig c({{"GIT_CONFIG_GLOBAL", "nonexistent-tarnu-dir/cfg"}, {"GIT_CONFIG_NOSYSTEM", "1"}},
                           systemGit, {});
    // Git runs in "/", so the relative path is looked up from there and not from the directory of
    // the tests. The file is absent, and an absent file counts as readable.
    EXPECT_TRUE(c.configFilesReadable(true));
    EXPECT_EQ(c.globalWritePath(), "nonexistent-tarnu-dir/cfg");
    // The folder is missing, so git cannot write the file, and the error repeats the path as it
    // was given.
    EXPECT_EQ(writeErrorOf([&] { c.setGlobal("a.b", "c"); }),
              ShellConfigError::notWritable("nonexistent-tarnu-dir/cfg"));
}

// ---- consent ----------------------------------------------------------------

using Include = GitConfigConsent::Include;

TEST(GitConfigConsentTest, KnowsTheInstallsWhoseSystemFilesItCanPlace) {
    using S = GitConfigConsent::SystemConfig;
    // The version folder inside Cellar plays no part: the system file belongs to the Homebrew root
    // in front of it.
    EXPECT_EQ(GitConfigConsent::systemConfig("/opt/homebrew/Cellar/git/2.4/bin/git"),
              (S{"/opt/homebrew/etc/gitconfig", {}, {}}));
    EXPECT_EQ(GitConfigConsent::systemConfig("/usr/local/Cellar/git/2.4/bin/git"),
              (S{"/usr/local/etc/gitconfig", {}, {}}));
    EXPECT_EQ(GitConfigConsent::systemConfig("/opt/local/bin/git"), (S{"/opt/local/etc/gitconfig", {}, {}}));
    // Apple's tools read a second file inside the install besides /etc/gitconfig, and the
    // install's usr folder is the prefix that `%(prefix)` in an include stands for.
    EXPECT_EQ(GitConfigConsent::systemConfig("/Library/Developer/CommandLineTools/usr/bin/git"),
              (S{"/etc/gitconfig", {"/Library/Developer/CommandLineTools/usr/share/git-core/gitconfig"},
                 "/Library/Developer/CommandLineTools/usr"}));
    EXPECT_EQ(GitConfigConsent::systemConfig("/Applications/X.app/Contents/Developer/usr/bin/git")->prefix,
              "/Applications/X.app/Contents/Developer/usr");
    EXPECT_EQ(GitConfigConsent::systemConfig("/usr/bin/git"), (S{"/etc/gitconfig", {}, "/usr"}));
    // An install that is not known gives none rather than a guessed path, and `consent` can then
    // name that git.
    EXPECT_EQ(GitConfigConsent::systemConfig("/opt/custom/bin/git"), std::nullopt);
}

// A walk over files named in a table; every named file exists.
struct Walk {
    TempDir dir;
    // The folders the scope may enter. Left empty, a path into Documents is refused and its label
    // is reported.
    std::set<CheckupLocationLabel> approved;
    // Keyed by the full path the walk hands to the reader, so keys must come from `file`.
    std::map<std::string, std::vector<Include>> includes;
    // Paths in the order the walk asked for them. It grows over several runs, so a test that runs
    // twice clears it before looking.
    std::vector<std::string> read;

    std::string file(const std::string& name) {
        const auto p = dir / name;
        fs::create_directories(p.parent_path());
        dir.write(name, "");
        return p.string();
    }
    GitConfigConsent::Outcome run(const std::vector<std::string>& start, std::optional<std::string> prefix = {}) {
        // The consent holds a reference to the scope, which therefore has to live until the walk
        // returns.
        const CheckupFolderScope scope(dir.path().string(), approved);
        const GitConfigConsent consent{scope, dir.path().string(), std::move(prefix)};
        return consent.walk(start, [this](const std::string& p) -> std::optional<std::vector<Include>> {
            read.push_back(p);
            const auto it = includes.find(p);
            // A file outside the table is one without includes. Returning none would mean the
            // reader could not list it.
            if (it == includes.end()) return std::vector<Include>{};
            return it->second;
        });
    }
};

TEST(GitConfigConsentTest, WalksIncludesAndSkipsRepositoryConditions) {
    Walk w;
    const std::string a = w.file("a"), b = w.file("sub/b"), docs = w.file("Documents/x");
    // A relative path is resolved against the folder of the file that includes it, here giving
    // `b`. The other three entries point into Documents, which is not approved, so following any
    // of them would refuse the walk.
    w.includes[a] = {{"include.path", "sub/b"},
                     {"includeif.gitdir:~/w/.path", docs},
                     {"includeif.onbranch:main.path", docs},
                     {"core.editor", docs}};
    auto out = w.run({a});
    EXPECT_TRUE(out.allowed);
    EXPECT_EQ(w.read, (std::vector<std::string>{a, b}));

    // This condition looks at remote URLs in the configuration and not at a repository, so its
    // path is followed. `~` becomes the home folder, and the walk meets Documents.
    w.includes[b] = {{"includeif.hasconfig:remote.*.url:x.path", "~/Documents/x"}};
    out = w.run({a});
    EXPECT_FALSE(out.allowed);
    EXPECT_EQ(out.omitted, std::set{CheckupLocationLabel::documents});

    w.approved = {CheckupLocationLabel::documents};
    out = w.run({a});
    EXPECT_TRUE(out.allowed);
    // An approved folder that was entered is reported as seen and no longer as omitted.
    EXPECT_EQ(out.seenRoots, std::set{CheckupLocationLabel::documents});
}

TEST(GitConfigConsentTest, UnresolvablePathsRefuseButTheWalkGoesOn) {
    Walk w;
    const std::string a = w.file("a"), b = w.file("b");
    const std::string pre = w.file("prefix/etc/extra");
    // None of these can be turned into a path: one is empty, one names another user's home, and
    // one needs a prefix that this run does not pass.
    for (const std::string& bad : {std::string(""), std::string("~user/x"), std::string("%(prefix)/etc/extra")}) {
        w.includes[a] = {{"include.path", bad}, {"include.path", b}};
        w.read.clear();
        EXPECT_FALSE(w.run({a}).allowed) << bad;
        // `b` is listed after the bad entry, so its being read last shows that a refusal does not
        // end the walk.
        EXPECT_EQ(w.read.back(), b);
    }
    w.includes[a] = {{"include.path", "%(prefix)/etc/extra"}};
    w.read.clear();
    // With the prefix known, the same text resolves to prefix/etc/extra below the temporary
    // directory.
    EXPECT_TRUE(w.run({a}, (w.dir / "prefix").string()).allowed);
    EXPECT_EQ(w.read.back(), pre);
}

TEST(GitConfigConsentTest, LimitsDepthAndFiles) {
    Walk w;
    // Two files that include each other are each read once.
    const std::string x = w.file("x"), y = w.file("y");
    w.includes[x] = {{"include.path", y}};
    w.includes[y] = {{"include.path", x}};
    EXPECT_TRUE(w.run({x}).allowed);
    // `y` leads back to `x`, which is already known. Without that check the two would go round
    // until a limit refused them.
    EXPECT_EQ(w.read.size(), 2u);

    // Builds n + 1 files, each including the next, so the last one lies n includes below the
    // start. It uses a walk of its own, so no files carry over between calls.
    const auto chain = [&](int n) {
        Walk c;
        std::vector<std::string> files;
        for (int i = 0; i <= n; ++i) files.push_back(c.file("c" + std::to_string(i)));
        for (int i = 0; i < n; ++i) c.includes[files[i]] = {{"include.path", files[i + 1]}};
        return c.run({files[0]}).allowed;
    };
    // Ten levels of include are followed and the eleventh is refused.
    EXPECT_TRUE(chain(10));
    EXPECT_FALSE(chain(11));

    Walk wide;
    const std::string root = wide.file("root");
    // The root and 64 includes make 65 files, which is one too many. With one include taken away
    // there are 64, so the start file counts towards the limit.
    for (int i = 0; i < 64; ++i) wide.includes[root].push_back({"include.path", wide.file("f" + std::to_string(i))});
    EXPECT_FALSE(wide.run({root}).allowed);
    wide.includes[root].pop_back();
    EXPECT_TRUE(wide.run({root}).allowed);
}

class ConsentGitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!systemGit) GTEST_SKIP() << "no git";
    }
    TempDir dir;
    std::set<CheckupLocationLabel> approved;
    // Runs the whole check, including git's own listing of includes. The temporary directory is
    // the home of the scope, while HOME in `env` is a separate input that tests can make empty or
    // relative.
    GitConfigConsent::Outcome consent(Env env, std::optional<std::string> git = systemGit) {
        return LocalGitConfig(env, git, {}).consent(CheckupFolderScope(dir.path().string(), approved),
                                                     dir.path().string());
    }
};

TEST_F(ConsentGitTest, NothingToReadIsAllowed) {
    // With the system file off and the global one at /dev/null there is nothing to refuse, and no
    // folder is seen or omitted. The switch accepts "TRUE" in capitals.
    EXPECT_EQ(consent({{"HOME", dir.path().string()}, {"GIT_CONFIG_NOSYSTEM", "TRUE"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}}),
              (GitConfigConsent::Outcome{true, {}, {}, {}}));
    // HOME has to be an absolute path for the global files to be placed. An empty or relative one
    // is refused, even with a valid home passed beside it.
    EXPECT_FALSE(consent({{"HOME", ""}, {"GIT_CONFIG_NOSYSTEM", "1"}}).allowed);
    EXPECT_FALSE(consent({{"HOME", "rel"}, {"GIT_CONFIG_NOSYSTEM", "1"}}).allowed);
    EXPECT_FALSE(consent({{"GIT_CONFIG_NOSYSTEM", "1"}}, std::nullopt).allowed);
}

TEST_F(ConsentGitTest, AnUnknownGitIsNamedWhenTheSystemFileIsNeeded) {
    const auto fake = dir.write("bin/git", "#!/bin/sh\nexit 1\n", 0755).string();
    // These spellings leave the system file on, the empty one included. Its place cannot be told
    // for this install, so the answer is a refusal that carries the path of the git.
    for (const char* off : {"false", "0", ""}) {
        const auto out = consent({{"HOME", dir.path().string()}, {"GIT_CONFIG_NOSYSTEM", off}}, fake);
        EXPECT_FALSE(out.allowed);
        EXPECT_EQ(out.unrecognisedGit, fake);
    }
    // Case does not matter, and a number other than zero counts as on. With the system file off,
    // it no longer matters that the install is unknown.
    for (const char* on : {"On", "2", "yes"}) {
        const auto out = consent({{"HOME", dir.path().string()}, {"GIT_CONFIG_NOSYSTEM", on}}, fake);
        EXPECT_EQ(out.unrecognisedGit, std::nullopt) << on;
        EXPECT_TRUE(out.allowed) << on;  // no global files exist
    }
}

TEST_F(ConsentGitTest, DebiansGitReadsTheSystemFile) {
    if (*systemGit != "/usr/bin/git") GTEST_SKIP() << "git is not Debian's";
    const auto out = consent({{"HOME", dir.path().string()}});
    // `allowed` is left unchecked, because it depends on the system file of the machine that runs
    // the test.
    EXPECT_EQ(out.unrecognisedGit, std::nullopt);
    // A system file the scope withholds (a protected place that is no root).
    const auto withheld = dir.write("Library/Mail/gitconfig", "[a]\n\tb = c\n").string();
    // GIT_CONFIG_SYSTEM takes the place of the usual system file and is held to the same scope.
    EXPECT_FALSE(consent({{"HOME", dir.path().string()}, {"GIT_CONFIG_SYSTEM", withheld}}).allowed);
    EXPECT_TRUE(consent({{"HOME", dir.path().string()}, {"GIT_CONFIG_SYSTEM", "/dev/null"}}).allowed);
}

TEST_F(ConsentGitTest, FollowsTheIncludesGitListsForRealFiles) {
    const std::string home = dir.path().string();
    dir.write(".gitconfig", "[include]\n\tpath = ~/Documents/git/extra.gitconfig\n");
    dir.write("Documents/git/extra.gitconfig", "[include]\n\tpath = ~/Downloads/deep\n");
    dir.write("Downloads/deep", "[a]\n\tb = c\n");
    auto out = consent({{"HOME", home}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"XDG_CONFIG_HOME", ""}});
    EXPECT_FALSE(out.allowed);
    // Downloads is not reported: the file that leads there lies in Documents and was never read,
    // so the walk could not know of it.
    EXPECT_EQ(out.omitted, std::set{CheckupLocationLabel::documents});

    approved = {CheckupLocationLabel::documents, CheckupLocationLabel::downloads};
    out = consent({{"HOME", home}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    EXPECT_TRUE(out.allowed);
    // With both folders approved the walk goes through Documents to the file in Downloads, and
    // both are reported.
    EXPECT_EQ(out.seenRoots, (std::set{CheckupLocationLabel::downloads, CheckupLocationLabel::documents}));
    // Inside an approved root the scope walks no "..": git's relative include
    // that climbs out of Documents is withheld, not read.
    dir.write("Documents/git/extra.gitconfig", "[include]\n\tpath = ../../Downloads/deep\n");
    out = consent({{"HOME", home}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    EXPECT_FALSE(out.allowed);
    EXPECT_EQ(out.omitted, std::set{CheckupLocationLabel::documents});
    // Puts the working include back, so that the outcomes below depend only on the link.
    dir.write("Documents/git/extra.gitconfig", "[include]\n\tpath = ~/Downloads/deep\n");

    // A global file that is a link is listed at the real path the scope
    // admits; one that leads into a withheld place is not listed at all.
    fs::rename(dir / ".gitconfig", dir / "real.gitconfig");
    fs::create_symlink(dir / "real.gitconfig", dir / ".gitconfig");
    EXPECT_TRUE(consent({{"HOME", home}, {"GIT_CONFIG_NOSYSTEM", "1"}}).allowed);
    fs::create_directories(dir / "Library/Mail");
    fs::rename(dir / "real.gitconfig", dir / "Library/Mail/real.gitconfig");
    fs::remove(dir / ".gitconfig");
    fs::create_symlink(dir / "Library/Mail/real.gitconfig", dir / ".gitconfig");
    out = consent({{"HOME", home}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    EXPECT_FALSE(out.allowed);
    // The refusal comes without a label, because the place behind the link is not one of the
    // folders a user can approve.
    EXPECT_TRUE(out.omitted.empty());
}

TEST_F(ConsentGitTest, IncludesOfOneFileAsGitListsThem) {
    const auto cfg = dir.write("cfg", "[include]\n\tpath = a\n[includeIf \"gitdir:/x/\"]\n\tpath = b\n[core]\n\tx = 1\n");
    const LocalGitConfig c({}, systemGit, {});
    // Git prints section and variable names in lower case and keeps the condition between them.
    // Paths stay as written, since resolving them is the walk's work, and `core.x` is left out.
    EXPECT_EQ(c.includes(cfg.string()),
              (std::vector<Include>{{"include.path", "a"}, {"includeif.gitdir:/x/.path", "b"}}));
    // A file without includes gives an empty list. None is kept for a file that is missing or
    // cannot be parsed, which must not pass as harmless.
    EXPECT_EQ(c.includes(dir.write("empty", "[core]\n\tx = 1\n").string()), std::vector<Include>{});
    EXPECT_EQ(c.includes((dir / "missing").string()), std::nullopt);
    EXPECT_EQ(c.includes(dir.write("bad", "[broken\n").string()), std::nullopt);
    // Git lists the file the admitted open found: a link anywhere on the
    // path (one swapped in after the scope's check) is refused.
    fs::create_symlink(dir.path(), dir / "linked");
    EXPECT_EQ(c.includes((dir / "linked/cfg").string()), std::nullopt);
    // By its direct path the same file still lists both entries, so it was the link that caused
    // the refusal above.
    EXPECT_EQ(c.includes(cfg.string()).value_or(std::vector<Include>{}).size(), 2u);
}

}  // namespace
}  // namespace tarnu
