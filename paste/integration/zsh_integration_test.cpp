/*
 * Runs the zsh integration against a temporary home folder on the real file system and checks what
 * lies on disk afterwards. A test that touches files builds a Home, whose store passes reads,
 * writes and removals to the local one and notes the path of what is written. It then sets the
 * files up by hand or through an install, calls the integration, and compares statuses, file bytes
 * and the list of writes. Since the integration keeps no state in memory, a test can change files
 * behind its back and expect the next answer to follow them. The last test scans start-up lines as
 * plain text and needs no home.
 */
#include "paste/integration/zsh_integration.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "paste/integration/zsh_widget.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using ShellIntegration::Status;
using testing::TempDir;
using testing::readFile;

// The local store, with every write it made recorded.
class RecordingFiles : public ShellConfigFiles {
public:
    explicit RecordingFiles(fs::path home) : local_(std::move(home)) {}
    fs::path zshrc() const override { return local_.zshrc(); }
    std::optional<std::string> read(const fs::path& f) const override { return local_.read(f); }
    // The path is noted before the local store runs, so a write that throws is still in the list.
    // A test that expects an empty list therefore proves that no write was even tried.
    void write(std::string_view bytes, const fs::path& f) const override {
        writes.push_back(f);
        local_.write(bytes, f);
    }
    // Removals are passed on but not noted, so the list does not show what a failed install or an
    // uninstall takes out again; tests check that through the file system.
    void remove(const fs::path& f) const override { local_.remove(f); }
    // Mutable because the interface declares write as const. The list grows over the life of the
    // Home, in call order, until a test clears it.
    mutable std::vector<fs::path> writes;

private:
    LocalShellConfigFiles local_;
};

// A fresh home folder in its own temporary folder. The order of the fields matters: home is
// computed from dir, so dir has to be declared first. The path helpers spell the layout out by
// hand instead of asking the integration, so a change of place in the product makes the tests
// fail.
struct Home {
    TempDir dir;
    fs::path home = dir / "home";
    std::shared_ptr<RecordingFiles> files;
    Home() {
        fs::create_directories(home);
        files = std::make_shared<RecordingFiles>(home);
    }
    // Each call makes a new object over the same store, so two of them meet only through the
    // files, and writes from both land in the one list.
    ZshIntegration zsh(std::optional<std::string> configHome = std::nullopt) const {
        return ZshIntegration("/opt/tarnu/tarnu-check", files, home, std::move(configHome));
    }
    fs::path shell() const { return home / "Library/Application Support/Tarnu/shell"; }
    fs::path script() const { return shell() / "paste-guard.zsh"; }
    fs::path loader() const { return home / ".config/tarnu/tarnu.zsh"; }
    fs::path rc() const { return home / ".zshrc"; }
};

// Returns the kind of the ShellConfigError that the call throws; another exception type passes
// through to the test framework. If nothing is thrown, the failure is recorded first and the
// returned kind only satisfies the signature, so a test that expects consentChanged still fails.
ShellConfigError::Kind kindOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ShellConfigError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no ShellConfigError";
    return ShellConfigError::Kind::consentChanged;
}

TEST(ZshIntegration, ConfiguredLoaderFollowsTheConfigHomeOnlyWhenSafe) {
    Home h;
    const std::string home = h.home.string();
    struct Case {
        std::optional<std::string> configHome;
        fs::path expected;
    };
    // Every refused value falls back to ~/.config. The path with ".." begins with the home
    // folder's text but leads out of it, so comparing prefixes is not enough. A space is accepted
    // and a trailing slash dropped, while "$" and a backquote are refused because zsh expands them
    // even inside double quotes.
    const std::vector<Case> cases{
        {std::nullopt, h.home / ".config/tarnu/tarnu.zsh"},
        {"relative/cfg", h.home / ".config/tarnu/tarnu.zsh"},
        {"/tmp/cfg", h.home / ".config/tarnu/tarnu.zsh"},
        {home + "/../other/.config", h.home / ".config/tarnu/tarnu.zsh"},
        {home, h.home / ".config/tarnu/tarnu.zsh"},
        {home + "/my cfg/", h.home / "my cfg/tarnu/tarnu.zsh"},
        {home + "/a$b", h.home / ".config/tarnu/tarnu.zsh"},
        {home + "/a`b", h.home / ".config/tarnu/tarnu.zsh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.zsh(c.configHome).loaderURL(), c.expected) << c.configHome.value_or("(none)");
}

TEST(ZshIntegration, InstallOnAnEmptyHomeCreatesEverythingInOrder) {
    Home h;
    auto zsh = h.zsh();
    EXPECT_EQ(zsh.status(), Status::absent);
    zsh.install(ShellFeature::paste);
    // The order matters to a shell that starts halfway through: the start-up file is edited only
    // after the script and loader it leads to exist. The marker comes last, so a feature does not
    // read as on before the rest is in place.
    const std::vector<fs::path> expected{h.script(), h.loader(), h.shell() / "zsh-loader-path", h.rc(),
                                         h.shell() / "zsh-made-folders", h.shell() / "paste.on"};
    EXPECT_EQ(h.files->writes, expected);
    EXPECT_EQ(zsh.status(), Status::installed);
    EXPECT_EQ(readFile(h.shell() / "zsh-loader-path"), ".config/tarnu/tarnu.zsh\n");
    EXPECT_EQ(readFile(h.rc()), zsh.line() + "\n");
    EXPECT_EQ(readFile(h.loader()), ZshIntegration::expectedLoader());
    EXPECT_TRUE(zsh.isOn(ShellFeature::paste));
    EXPECT_FALSE(zsh.isOn(ShellFeature::repo));
    EXPECT_TRUE(zsh.blockIsLast());

    // Installing again over intact files must write nothing, and a second feature adds just its
    // marker, because script, loader, record and start-up line are shared by both features.
    h.files->writes.clear();
    zsh.install(ShellFeature::paste);
    EXPECT_TRUE(h.files->writes.empty());
    zsh.install(ShellFeature::repo);
    EXPECT_EQ(h.files->writes, std::vector<fs::path>{h.shell() / "repo.on"});
}

TEST(ZshIntegration, StatusReadsTheFilesOnDisk) {
    struct Case {
        const char* name;
        std::function<void(const Home&)> change;
        Status status;
        std::optional<ZshIntegration::PlaceProblem::Kind> problem;
    };
    // The loader's header decides between the two bad outcomes: with the header and extra text it
    // is still the product's and merely modified, without it the file is foreign. A link counts as
    // foreign even when the file behind it holds the right bytes. Without the line in the start-up
    // file the status is absent, although script and loader are still there.
    const std::vector<Case> cases{
        {"installed", [](const Home&) {}, Status::installed, std::nullopt},
        {"script deleted", [](const Home& h) { fs::remove(h.script()); }, Status::scriptMissing, std::nullopt},
        {"script changed", [](const Home& h) { std::ofstream(h.script(), std::ios::app) << "#"; },
         Status::scriptModified, std::nullopt},
        {"loader with header and more", [](const Home& h) { std::ofstream(h.loader(), std::ios::app) << "echo\n"; },
         Status::scriptModified, std::nullopt},
        {"loader without header", [](const Home& h) { std::ofstream(h.loader()) << "source /evil\n"; },
         Status::loaderForeign, ZshIntegration::PlaceProblem::Kind::notOurs},
        {"loader is a link to a good loader",
         [](const Home& h) {
             fs::rename(h.loader(), h.home / "copy.zsh");
             fs::create_symlink(h.home / "copy.zsh", h.loader());
         },
         Status::loaderForeign, ZshIntegration::PlaceProblem::Kind::notOurs},
        {"loader deleted", [](const Home& h) { fs::remove(h.loader()); }, Status::scriptMissing, std::nullopt},
        {"block removed", [](const Home& h) { std::ofstream(h.rc()) << "x\n"; }, Status::absent, std::nullopt},
    };
    for (const auto& c : cases) {
        Home h;
        auto zsh = h.zsh();
        zsh.install(ShellFeature::paste);
        c.change(h);
        EXPECT_EQ(zsh.status(), c.status) << c.name;
        const auto problem = zsh.placeProblem();
        EXPECT_EQ(problem ? std::optional(problem->kind) : std::nullopt, c.problem) << c.name;
    }
}

TEST(ZshIntegration, LinkedConfigFolderOutsideHomeIsFolderLinked) {
    Home h;
    fs::create_directories(h.dir / "outside");
    // The loader itself does not exist yet, so the problem shows only when its parent folders are
    // resolved: .config leads to a folder beside the home, not under it. The reported path is the
    // loader's, not the link's.
    fs::create_symlink(h.dir / "outside", h.home / ".config");
    auto zsh = h.zsh();
    ASSERT_TRUE(zsh.placeProblem());
    EXPECT_EQ(*zsh.placeProblem(),
              (ZshIntegration::PlaceProblem{ZshIntegration::PlaceProblem::Kind::folderLinked, h.loader().string()}));
    // The place problem is folderLinked, yet the error kind is notOurs, the same as for a foreign
    // loader. The check runs before the first write, so a refused install leaves nothing to undo.
    EXPECT_EQ(kindOf([&] { zsh.install(ShellFeature::paste); }), ShellConfigError::Kind::notOurs);
    EXPECT_TRUE(h.files->writes.empty());
    // The line is put in by hand because the install refuses. Without it the status would be
    // absent and the linked folder would not show there.
    std::ofstream(h.rc()) << zsh.line() << "\n";
    EXPECT_EQ(zsh.status(), Status::loaderForeign);
}

TEST(ZshIntegration, LegacyBlockWithCurrentScriptCountsAsInstalledAndIsUpgraded) {
    Home h;
    auto zsh = h.zsh();
    const std::string legacy = ShellIntegration::legacyBlock(ZshIntegration::scriptPath());
    std::ofstream(h.rc()) << "a\n" << legacy << "\nb\n";
    h.files->write("", h.shell() / "paste.on");
    EXPECT_EQ(zsh.status(), Status::legacyBlock);
    // The status passed in is the same in both calls; the answer changes only because the script
    // is on disk the second time. So the method reads the files as well as its argument.
    EXPECT_FALSE(zsh.countsAsInstalled(Status::legacyBlock));
    h.files->write(zsh.expectedScript(), h.script());
    EXPECT_TRUE(zsh.countsAsInstalled(Status::legacyBlock));
    // Asking for the current status also changes files here. The old block is replaced where it
    // stood, between the lines a and b, and since the test never made a loader, the installed
    // result means that one was written too.
    EXPECT_EQ(zsh.currentStatus(), Status::installed);
    EXPECT_EQ(readFile(h.rc()), "a\n" + zsh.line() + "\nb\n");
}

TEST(ZshIntegration, RepairHappensOnlyWhileAFeatureIsOn) {
    Home h;
    auto zsh = h.zsh();
    zsh.install(ShellFeature::paste);
    // With the only marker gone no feature is on, so the missing script is reported but not put
    // back. Adding repo.on is enough to make the same call repair it, whichever feature was
    // installed first.
    fs::remove(h.shell() / "paste.on");
    fs::remove(h.script());
    EXPECT_EQ(zsh.currentStatus(), Status::scriptMissing);
    EXPECT_FALSE(fs::exists(h.script()));
    h.files->write("", h.shell() / "repo.on");
    EXPECT_EQ(zsh.currentStatus(), Status::installed);
    EXPECT_EQ(readFile(h.script()), zsh.expectedScript());

    std::ofstream(h.script(), std::ios::app) << "x";
    // The paste marker was deleted above and only repo is on, so ensure both restores the changed
    // script and turns paste on. In a home with no install it returns false and leaves the feature
    // off, since it must not edit a start-up file without an install.
    EXPECT_TRUE(zsh.ensure(ShellFeature::paste));
    EXPECT_EQ(readFile(h.script()), zsh.expectedScript());
    EXPECT_TRUE(zsh.isOn(ShellFeature::paste));

    Home empty;
    auto other = empty.zsh();
    EXPECT_FALSE(other.ensure(ShellFeature::paste));
    EXPECT_FALSE(other.isOn(ShellFeature::paste));
}

TEST(ZshIntegration, InstallFailures) {
    {
        Home h;
        fs::create_directories(h.loader().parent_path());
        // The link's target does not exist, and an existence test that follows links would call
        // the place free. The link itself has to be noticed, or the loader would be written
        // through it to a place the user chose for something else.
        fs::create_symlink(h.home / "elsewhere", h.loader());
        EXPECT_EQ(kindOf([&] { h.zsh().install(ShellFeature::paste); }), ShellConfigError::Kind::notOurs);
        EXPECT_TRUE(h.files->writes.empty());
    }
    {
        // A start-up file that cannot be edited: the script, loader and
        // record written before it are taken out again, with the folders
        // made for them, so nothing reads as removed by someone else.
        struct Case {
            const char* what;
            std::function<void(const Home&)> make;
        };
        const Case cases[] = {
            {"read-only", [](const Home& h) {
                 std::ofstream(h.rc()) << "alias x=y\n";
                 fs::permissions(h.rc(), fs::perms::owner_read);
             }},
            {"a dangling link", [](const Home& h) { fs::create_symlink(h.home / "dots/missing/zshrc", h.rc()); }},
            {"not UTF-8", [](const Home& h) { std::ofstream(h.rc()) << "a\xff\n"; }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            Home h;
            // This file makes the Tarnu folder older than the install. Undoing must then remove
            // the shell folder inside it and the new .config, but stop at Tarnu.
            const fs::path kept = h.home / "Library/Application Support/Tarnu/keep";
            fs::create_directories(kept.parent_path());
            std::ofstream(kept) << "x";
            c.make(h);
            // Permission bits do not hold back a privileged user: the install would succeed and
            // the checks below would fail for the wrong reason, so just this case is skipped.
            if (std::string(c.what) == "read-only" && ::access(h.rc().c_str(), W_OK) == 0) continue;  // privileged
            const auto before = h.files->read(h.rc());
            auto zsh = h.zsh();
            EXPECT_EQ(kindOf([&] { zsh.install(ShellFeature::paste); }), ShellConfigError::Kind::notWritable);
            EXPECT_GE(h.files->writes.size(), 3u);  // script, loader, record were written
            EXPECT_EQ(h.files->read(h.rc()), before);
            EXPECT_FALSE(fs::exists(h.shell()));
            EXPECT_FALSE(fs::exists(h.home / ".config"));
            EXPECT_TRUE(fs::exists(kept));
            EXPECT_FALSE(zsh.removedBySomeoneElse());
            EXPECT_EQ(zsh.status(), Status::absent);
        }
    }
    {
        Home h;
        auto zsh = h.zsh();
        auto shown = zsh.consentFacts();
        EXPECT_TRUE(shown.writable);
        // Copied before the line is altered below, so it differs from the present facts in
        // writability alone. That does not change the edit the user agreed to, and the install
        // goes through; one added space in the line does change it and is refused before any
        // write.
        auto onlyWritable = shown;
        onlyWritable.writable = false;
        EXPECT_TRUE(onlyWritable.sameEdit(shown));
        EXPECT_FALSE(onlyWritable == shown);
        shown.line += " ";
        EXPECT_EQ(kindOf([&] { zsh.install(ShellFeature::paste, shown); }), ShellConfigError::Kind::consentChanged);
        EXPECT_TRUE(h.files->writes.empty());
        zsh.install(ShellFeature::paste, onlyWritable);
        EXPECT_EQ(zsh.status(), Status::installed);
    }
}

TEST(ZshIntegration, UninstallKeepsEverythingWhileTheOtherFeatureIsOn) {
    Home h;
    auto zsh = h.zsh();
    zsh.install(ShellFeature::paste);
    zsh.install(ShellFeature::repo);
    zsh.uninstall(ShellFeature::paste);
    EXPECT_FALSE(zsh.isOn(ShellFeature::paste));
    EXPECT_EQ(zsh.status(), Status::installed);
}

TEST(ZshIntegration, UninstallOfTheLastFeatureRemovesEverything) {
    Home h;
    std::ofstream(h.rc()) << "alias x=y\n";
    auto zsh = h.zsh();
    zsh.install(ShellFeature::paste);
    EXPECT_EQ(readFile(h.rc().string() + ".tarnu-backup"), "alias x=y\n");
    // The user's file sits beside the loader in a folder the install made, so the uninstall may
    // remove the loader but not the folder.
    std::ofstream(h.home / ".config/tarnu/notes") << "mine";
    zsh.uninstall(ShellFeature::paste);
    EXPECT_EQ(readFile(h.rc()), "alias x=y\n");
    EXPECT_FALSE(fs::exists(h.rc().string() + ".tarnu-backup"));
    EXPECT_FALSE(fs::exists(h.script()));
    EXPECT_FALSE(fs::exists(h.loader()));
    EXPECT_TRUE(fs::exists(h.home / ".config/tarnu/notes"));
    EXPECT_FALSE(fs::exists(h.shell() / "zsh-loader-path"));
    EXPECT_EQ(zsh.status(), Status::absent);
}

// The folders an install made go with the last feature once they are empty;
// folders the home had before, and made ones that now hold a file of the
// user's, stay.
TEST(ZshIntegration, UninstallTakesOutTheFoldersTheInstallMade) {
    struct Case {
        const char* what;
        std::vector<std::string> before;  // folders the home has first
        std::string userFile;             // a file put in after the install
        std::vector<std::string> left;    // what the home holds at the end
    };
    const Case cases[] = {
        {"an empty home", {}, "", {}},
        {"a home with its own config folder", {".config"}, "", {".config"}},
        {"a file of the user's in a made folder", {}, "Library/Application Support/mine",
         {"Library", "Library/Application Support", "Library/Application Support/mine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Home h;
        for (const auto& folder : c.before) fs::create_directories(h.home / folder);
        auto zsh = h.zsh();
        zsh.install(ShellFeature::paste);
        // By now the folders exist, so this install makes none of its own. The list kept from the
        // first install has to survive it, or the last uninstall would leave those folders behind.
        zsh.install(ShellFeature::repo);
        if (!c.userFile.empty()) std::ofstream(h.home / c.userFile) << "mine";
        zsh.uninstall(ShellFeature::paste);
        EXPECT_TRUE(fs::exists(h.shell())) << "the other feature is still on";
        zsh.uninstall(ShellFeature::repo);
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(h.home))
            left.push_back(fs::relative(entry.path(), h.home).string());
        // Directory iteration has no set order, so the paths are sorted before they are compared;
        // the expected lists are written in sorted order.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
    }
}

TEST(ZshIntegration, UninstallLeavesTheStartUpFileAsItWas) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // absent: no start-up file
        bool installTwice = false;          // the product's line edited, then installed again
    };
    const Case cases[] = {
        {"no file", std::nullopt},
        {"no file, the line edited and installed again", std::nullopt, true},
        {"an empty file", ""},
        {"no final line feed", "alias x=y"},
        {"no final line feed, CRLF", "a\r\nb"},
        {"a final line feed", "alias x=y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Home h;
        if (c.before) std::ofstream(h.rc()) << *c.before;
        auto zsh = h.zsh();
        zsh.install(ShellFeature::paste);
        if (c.installTwice) {
            // The added space means the line no longer matches exactly. Installing again must
            // replace it and not add a second one, and must make no backup, as the file held
            // nothing of the user's.
            std::ofstream(h.rc()) << zsh.line() << " \n";
            zsh.install(ShellFeature::paste);
            EXPECT_EQ(readFile(h.rc()), zsh.line() + "\n");
        }
        if (!c.before) {
            EXPECT_FALSE(fs::exists(h.rc().string() + ".tarnu-backup")) << "a backup of the product's file";
        }
        zsh.uninstall(ShellFeature::paste);
        // An empty file and no file both hold no text once the line is taken out, yet the first
        // must stay and the second must be gone again.
        EXPECT_EQ(fs::exists(h.rc()), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(readFile(h.rc()), *c.before);
        }
        EXPECT_FALSE(fs::exists(h.rc().string() + ".tarnu-backup"));
    }

    // A backup holding only the product's line, left by an earlier version,
    // goes with the file it was made of.
    Home h;
    auto zsh = h.zsh();
    zsh.install(ShellFeature::paste);
    std::ofstream(h.rc().string() + ".tarnu-backup") << zsh.line() << "\n";
    zsh.uninstall(ShellFeature::paste);
    EXPECT_FALSE(fs::exists(h.rc()));
    EXPECT_FALSE(fs::exists(h.rc().string() + ".tarnu-backup"));
}

TEST(ZshIntegration, UninstallKeepsADifferingBackupAndAForeignLoader) {
    Home h;
    std::ofstream(h.rc()) << "one\n";
    auto zsh = h.zsh();
    zsh.install(ShellFeature::paste);
    // Without the product's line the file now reads one, two, while the backup holds only one. The
    // two differ, so the backup is kept. The loader's new text lacks the header, which makes it
    // the user's file.
    std::ofstream(h.rc(), std::ios::app) << "two\n";
    std::ofstream(h.loader()) << "mine\n";
    zsh.uninstall(ShellFeature::paste);
    EXPECT_TRUE(fs::exists(h.rc().string() + ".tarnu-backup"));
    EXPECT_EQ(readFile(h.loader()), "mine\n");
    EXPECT_FALSE(fs::exists(h.script()));
}

TEST(ZshIntegration, UninstallReportsAnEditFailureOnlyWhileABlockRemains) {
    Home h;
    auto zsh = h.zsh();
    zsh.install(ShellFeature::paste);
    // The invalid byte makes the file impossible to edit while the line is still in it, so the
    // failure is reported. The script and loader are removed all the same. In the second home no
    // line can be found in the start-up path, so the same kind of failure is not raised.
    std::ofstream(h.rc()) << "\xff\n" << zsh.line() << "\n";
    EXPECT_EQ(kindOf([&] { zsh.uninstall(ShellFeature::paste); }), ShellConfigError::Kind::notWritable);
    EXPECT_FALSE(fs::exists(h.script()));
    EXPECT_FALSE(fs::exists(h.loader()));

    Home other;
    auto second = other.zsh();
    second.install(ShellFeature::paste);
    fs::remove(other.rc());
    fs::create_directories(other.rc());  // exists, cannot be read as a file
    EXPECT_NO_THROW(second.uninstall(ShellFeature::paste));
    EXPECT_FALSE(fs::exists(other.script()));
}

TEST(ZshIntegration, RecordedLoaderStaysInUseWhileTheBlockNamesIt) {
    Home h;
    auto old = h.zsh(h.home.string() + "/old");
    old.install(ShellFeature::paste);
    const fs::path oldLoader = h.home / "old/tarnu/tarnu.zsh";
    ASSERT_TRUE(fs::exists(oldLoader));

    auto moved = h.zsh();
    // The new object is configured for .config, but the record names the old place and the
    // start-up line still uses it. Switching at this point would make a working install look
    // broken.
    EXPECT_EQ(moved.loaderInUse(), oldLoader);
    EXPECT_EQ(moved.status(), Status::installed);

    // Once the block no longer names it, the configured place takes over and
    // the old loader goes.
    std::ofstream(h.rc()) << "\n";
    EXPECT_EQ(moved.loaderInUse(), moved.loaderURL());
    moved.install(ShellFeature::paste);
    EXPECT_FALSE(fs::exists(oldLoader));
    EXPECT_EQ(readFile(h.shell() / "zsh-loader-path"), ".config/tarnu/tarnu.zsh\n");

    // A ".." piece would lead out of the home folder, so this record is refused although it ends
    // in the right name. The next one shows that a blank line before a valid path does no harm.
    std::ofstream(h.shell() / "zsh-loader-path") << "\n\n../x/tarnu/tarnu.zsh\n";
    EXPECT_EQ(moved.recordedLoader(), std::nullopt);
    std::ofstream(h.shell() / "zsh-loader-path") << "\n.config/tarnu/tarnu.zsh\n";
    EXPECT_EQ(moved.recordedLoader(), moved.loaderURL());
}

TEST(ZshConsentFacts, LinkTargetAndWritability) {
    Home h;
    const fs::path real = h.dir.write("dots/zshrc", "x\n", 0644);
    fs::create_symlink(real, h.rc());
    auto facts = h.zsh().consentFacts();
    EXPECT_EQ(facts.file, h.rc().string());
    EXPECT_EQ(facts.linkTarget, real.string());
    EXPECT_TRUE(facts.writable);

    // The start-up file may be a link, unlike the loader, but only while its target exists. The
    // facts then agree with the install, which fails with notWritable on a dangling link.
    fs::remove(real);  // dangling link
    EXPECT_FALSE(h.zsh().consentFacts().writable);

    Home bad;
    std::ofstream(bad.rc()) << "\xfe\n";
    EXPECT_FALSE(bad.zsh().consentFacts().writable);
}

TEST(ZshConsentFacts, HintScan) {
    struct Case {
        const char* line;
        ZshHints hints;
    };
    // A name counts only where it is part of a command that loads something, not in an echo, an
    // assignment or a comment. In zsh "#" opens a comment only at the start of a word, so "x #
    // zsh-defer" hides the name and "x#zsh-defer" does not. The ice word wait counts even with a
    // quoted value attached.
    const std::vector<Case> cases{
        {"source $ZSH/oh-my-zsh.sh", {true, false}},
        {"# source $ZSH/oh-my-zsh.sh", {false, false}},
        {"echo oh-my-zsh.sh", {false, false}},
        {"ZSH_THEME=oh-my-zsh.sh", {false, false}},
        {"zinit ice wait lucid", {false, true}},
        {"zi ice wait'1'", {false, true}},
        {"zinit light foo/bar", {false, false}},
        {"zsh-defer source x", {false, true}},
        {"source x # zsh-defer", {false, false}},
        {"source x#zsh-defer", {false, true}},
        {"zstyle ':antidote:bundle' kind:defer", {false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(scanZshHints(c.line), c.hints) << c.line;
}

}  // namespace
}  // namespace tarnu
