/*
 * Exercises the file layer under the zsh integration against real temporary folders, then the
 * rules that find the folder zsh takes its start-up file from. The first group checks what a write
 * does to links, modes and backups, and which inputs are refused or ignored. The second feeds
 * environment values and .zshenv text to zshDotDir, and ends with forUser, which joins that answer
 * to the file layer. Every test builds its own folder or works on plain strings, so their order
 * does not matter.
 */
#include "paste/integration/shell_config_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;

using ::tarnu::testing::modeOf;

TEST(LocalShellConfigFiles, WritesThroughALinkAndBacksUpTheLinkedFile) {
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home);
    // Mode 0600 differs from the 0644 that a new file gets, so the mode check below shows that a
    // write keeps the permissions of the file it replaces.
    const fs::path real = dir.write("dotfiles/zshrc", "old\n", 0600);
    fs::create_symlink(real, home / ".zshrc");
    LocalShellConfigFiles files(home);

    files.write("new\n", files.zshrc());
    EXPECT_TRUE(fs::is_symlink(home / ".zshrc"));
    EXPECT_EQ(readFile(real), "new\n");
    EXPECT_EQ(modeOf(real), 0600u);
    // The backup lies beside the resolved file and takes its name from there: zshrc.tarnu-backup
    // without a leading dot, in dotfiles rather than in the home folder.
    EXPECT_EQ(ShellConfigFiles::backup(files.zshrc()), dir / "dotfiles/zshrc.tarnu-backup");
    EXPECT_EQ(readFile(dir / "dotfiles/zshrc.tarnu-backup"), "old\n");
    EXPECT_FALSE(fs::exists(home / ".zshrc.tarnu-backup"));
}

TEST(LocalShellConfigFiles, WritesTheTargetOfADanglingLinkAndKeepsTheLink) {
    struct Case {
        const char* what;
        // Resolved from home/conf.d, so "../../dots/tarnu.fish" climbs twice to the temporary
        // folder and lands on dots/tarnu.fish. An empty value stands for an absolute target, which
        // can only be put together once the temporary folder exists.
        std::string linkTarget;  // from conf.d/tarnu.fish
        std::string written;     // relative to the temporary folder
        // In the chain row, tarnu.fish leads to chain and chain to dots2/final.fish. In the folder
        // row, folderlink leads to the missing folder made, so x.fish has to appear as
        // made/x.fish.
        std::string second = {};  // a second link on the way: its path and target
        std::string secondTarget = {};
    };
    const Case cases[] = {
        {"relative, into a missing folder", "../../dots/tarnu.fish", "dots/tarnu.fish"},
        {"relative, in the same folder", "real.fish", "home/conf.d/real.fish"},
        {"absolute", "", "abs/tarnu.fish"},
        {"a chain of two links", "../../chain", "dots2/final.fish", "chain", "dots2/final.fish"},
        {"through a dangling folder link", "../../folderlink/x.fish", "made/x.fish", "folderlink", "made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "home/conf.d");
        const fs::path link = dir / "home/conf.d/tarnu.fish";
        fs::create_symlink(c.linkTarget.empty() ? (dir / c.written).string() : c.linkTarget, link);
        if (!c.second.empty()) fs::create_symlink(c.secondTarget, dir / c.second);
        LocalShellConfigFiles files(dir / "home");

        // None of the targets exists yet, and in four of the five rows their folder is missing
        // too, so the write must create it.
        files.write("fish\n", link);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(readFile(dir / c.written), "fish\n");
        EXPECT_EQ(modeOf(dir / c.written), 0644u);
        EXPECT_EQ(files.read(link), "fish\n");
        if (!c.second.empty()) {
            EXPECT_TRUE(fs::is_symlink(dir / c.second));
        }
    }

    // A loop names nothing to write: the links stay as they are.
    TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    LocalShellConfigFiles files(dir.path());
    // Resolving a leads to b and back to a, so the write has to give up with an error instead of
    // replacing either link by a file.
    EXPECT_THROW(files.write("x", dir / "a"), std::system_error);
    EXPECT_TRUE(fs::is_symlink(dir / "a"));
    EXPECT_TRUE(fs::is_symlink(dir / "b"));
}

TEST(LocalShellConfigFiles, BacksUpTheStartUpFileOnceUntilTheBackupGoes) {
    TempDir dir;
    dir.write(".zshrc", "one\n", 0644);
    LocalShellConfigFiles files(dir.path());
    const fs::path backup = dir / ".zshrc.tarnu-backup";
    // This write saves "one"; the next finds a backup and leaves it alone. Once the backup is
    // gone, the write of "four" saves what the file held just before, which is "three".
    files.write("two\n", files.zshrc());
    files.write("three\n", files.zshrc());
    EXPECT_EQ(readFile(backup), "one\n");
    fs::remove(backup);
    files.write("four\n", files.zshrc());
    EXPECT_EQ(readFile(backup), "three\n");
}

TEST(LocalShellConfigFiles, NewFilesGet0644AndOtherFilesNoBackup) {
    TempDir dir;
    LocalShellConfigFiles files(dir.path());
    // With no earlier file there is nothing to save, so the first write leaves no backup.
    files.write("x", files.zshrc());
    EXPECT_EQ(modeOf(dir / ".zshrc"), 0644u);
    EXPECT_FALSE(fs::exists(dir / ".zshrc.tarnu-backup"));

    const fs::path loader = dir / ".config/tarnu/tarnu.zsh";
    files.write("a", loader);
    // This write does replace contents, "a", and still makes no backup, since the loader is not
    // the start-up file.
    files.write("b", loader);
    EXPECT_EQ(readFile(loader), "b");
    EXPECT_FALSE(fs::exists(dir / ".config/tarnu/tarnu.zsh.tarnu-backup"));
}

TEST(LocalShellConfigFiles, RefusesAFolderOrAnUnwritableTarget) {
    TempDir dir;
    fs::create_directories(dir / ".zshrc");
    LocalShellConfigFiles files(dir.path());
    // Caught by hand because the whole error is compared, path included, where EXPECT_THROW would
    // look only at its type.
    try {
        files.write("x", files.zshrc());
        FAIL() << "a folder was written";
    } catch (const ShellConfigError& e) {
        EXPECT_EQ(e, ShellConfigError::notWritable((dir / ".zshrc").string()));
    }
    EXPECT_TRUE(fs::is_directory(dir / ".zshrc"));

    // Skipping returns from the test, so the part that relies on mode 0444 comes last and the
    // folder checks above have already run.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "file permissions are bypassed";
    const fs::path locked = dir.write("locked", "keep", 0444);
    EXPECT_THROW(files.write("x", locked), ShellConfigError);
    EXPECT_EQ(readFile(locked), "keep");
}

TEST(LocalShellConfigFiles, ZdotdirMovesTheStartUpFile) {
    TempDir dir;
    fs::create_directories(dir / "z");
    LocalShellConfigFiles files(dir.path(), dir / "z");
    EXPECT_EQ(files.zshrc(), dir / "z/.zshrc");
    dir.write("z/.zshrc", "old");
    dir.write(".zshrc", "home");
    files.write("new", dir / "z/.zshrc");
    EXPECT_EQ(readFile(dir / "z/.zshrc.tarnu-backup"), "old");
    // With a separate folder given to the constructor, .zshrc in the home folder is an ordinary
    // file: its contents are replaced without a backup.
    files.write("new", dir / ".zshrc");
    EXPECT_FALSE(fs::exists(dir / ".zshrc.tarnu-backup"));
}

TEST(LocalShellConfigFiles, ReadAndRemoveFailQuietly) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    LocalShellConfigFiles files(dir.path());
    EXPECT_EQ(files.read(dir / "absent"), std::nullopt);
    EXPECT_EQ(files.read(dir / "folder"), std::nullopt);
    // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a read
    // that waited would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(files.read(dir / "fifo"), std::nullopt);
    files.remove(dir / "absent");

    const fs::path target = dir.write("target", "t");
    fs::create_symlink(target, dir / "link");
    EXPECT_EQ(files.read(dir / "link"), "t");
    // Removal takes the link itself and leaves its target. A caller that wants the real file gone
    // passes the resolved path, as ZshIntegration::uninstall does.
    files.remove(dir / "link");
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readFile(target), "t");
}

TEST(ZshDotDir, FollowsTheEnvironmentThenAPlainZshenvLine) {
    const fs::path home = "/h";
    // A known answer without a folder means the home folder itself. In rows marked unknown the
    // same empty value is mere filler and is not compared.
    const std::optional<fs::path> homeFolder = std::nullopt;
    struct Case {
        const char* what;
        std::optional<std::string> environment;
        std::optional<std::string> zshenv;
        std::optional<fs::path> folder;  // when known
        bool known = true;
    };
    // The environment value comes first and loses its trailing slash, so "/z/dots/" gives /z/dots
    // although .zshenv names another folder. Assignments in .zshenv are compared after expansion:
    // "$HOME/z" and "/h/z/" both come to /h/z and agree, while /a and /b conflict and make the
    // answer unknown. Conditions, command substitutions and other uses of the variable also give
    // unknown rather than a guess.
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, homeFolder},
        {"a .zshenv without it", std::nullopt, "export PATH=$HOME/bin:$PATH\n", homeFolder},
        {"the environment", "/z/dots/", "export ZDOTDIR=$HOME/.zsh\n", fs::path("/z/dots")},
        {"a relative environment value", "dots", std::nullopt, std::nullopt, false},
        {"an empty environment value", "", std::nullopt, std::nullopt, false},
        {"export with $HOME", std::nullopt, "# zsh files\nexport ZDOTDIR=$HOME/.zsh\n", fs::path("/h/.zsh")},
        {"quoted ${HOME}, a comment after", std::nullopt, "export ZDOTDIR=\"${HOME}/.config/zsh\"  # mine\r\n",
         fs::path("/h/.config/zsh")},
        {"a bare assignment with ~", std::nullopt, "ZDOTDIR=~/zsh\n", fs::path("/h/zsh")},
        {"single quotes are literal", std::nullopt, "export ZDOTDIR='/etc/zsh-$USER'\n", fs::path("/etc/zsh-$USER")},
        {"the same value twice", std::nullopt, "ZDOTDIR=$HOME/z\nexport ZDOTDIR=/h/z/\n", fs::path("/h/z")},
        {"a comment naming it", std::nullopt, "# export ZDOTDIR=/elsewhere\n", homeFolder},
        {"two different values", std::nullopt, "ZDOTDIR=/a\nZDOTDIR=/b\n", std::nullopt, false},
        {"behind a condition", std::nullopt, "[[ -d ~/.zsh ]] && export ZDOTDIR=~/.zsh\n", std::nullopt, false},
        {"indented in a block", std::nullopt, "if true; then\n  export ZDOTDIR=/a\nfi\n", std::nullopt, false},
        {"another variable", std::nullopt, "export ZDOTDIR=$XDG_CONFIG_HOME/zsh\n", std::nullopt, false},
        {"the config home or its default", std::nullopt, "export ZDOTDIR=${XDG_CONFIG_HOME:-$HOME/.config}/zsh\n",
         fs::path("/h/.config/zsh")},
        {"that default in quotes", std::nullopt, "export ZDOTDIR=\"${XDG_CONFIG_HOME:-~/.config}/zsh\"\n",
         std::nullopt, false},
        {"a default that is not plain", std::nullopt, "export ZDOTDIR=${XDG_CONFIG_HOME:-$(pwd)}/zsh\n",
         std::nullopt, false},
        {"the config home set in the same file", std::nullopt,
         "export XDG_CONFIG_HOME=/x\nexport ZDOTDIR=${XDG_CONFIG_HOME:-$HOME/.config}/zsh\n", std::nullopt, false},
        {"a command substitution", std::nullopt, "export ZDOTDIR=$(pwd)\n", std::nullopt, false},
        {"a relative value", std::nullopt, "export ZDOTDIR=.zsh\n", std::nullopt, false},
        {"a quoted tilde", std::nullopt, "export ZDOTDIR=\"~/.zsh\"\n", std::nullopt, false},
        {"a second command on the line", std::nullopt, "export ZDOTDIR=/a; cd /\n", std::nullopt, false},
        {"an unclosed quote", std::nullopt, "export ZDOTDIR=\"/a\n", std::nullopt, false},
        {"a use of it", std::nullopt, "ZDOTDIR=/a\nsource $ZDOTDIR/env\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ZshDotDir found = zshDotDir(home, c.environment, c.zshenv);
        EXPECT_EQ(found.known, c.known);
        if (c.known) {
            EXPECT_EQ(found.folder, c.folder);
        }
    }
}

TEST(ZshDotDir, TheConfigHomeOfTheEnvironmentFillsItsParameter) {
    const fs::path home = "/h";
    const std::string line = "export ZDOTDIR=${XDG_CONFIG_HOME:-$HOME/.config}/zsh\n";
    // The given value replaces the whole ${...:-...} expression, so /cfg gives /cfg/zsh and the
    // $HOME default goes unused.
    EXPECT_EQ(zshDotDir(home, std::nullopt, line, "/cfg").folder, fs::path("/cfg/zsh"));
    // Set but empty, the default applies, as zsh's ":-" has it.
    EXPECT_EQ(zshDotDir(home, std::nullopt, line, "").folder, fs::path("/h/.config/zsh"));
    // Without the fourth argument this plain form is unknown, as a row of the table above shows;
    // given a value, it resolves with or without braces and quotes.
    EXPECT_EQ(zshDotDir(home, std::nullopt, "ZDOTDIR=$XDG_CONFIG_HOME/zsh\n", "/cfg").folder, fs::path("/cfg/zsh"));
    EXPECT_EQ(zshDotDir(home, std::nullopt, "ZDOTDIR=\"${XDG_CONFIG_HOME}/zsh\"\n", "/cfg").folder,
              fs::path("/cfg/zsh"));
}

TEST(ZshDotDir, ForUserPlacesTheStartUpFileWhereZshReadsIt) {
    TempDir dir;
    dir.write(".zshenv", "export ZDOTDIR=$HOME/.zsh\n");
    const auto files = LocalShellConfigFiles::forUser(dir.path(), std::nullopt);
    EXPECT_TRUE(files.zshrcKnown());
    EXPECT_EQ(files.zshrc(), dir / ".zsh/.zshrc");
    // An environment value wins over the .zshenv written above, and the folder it names need not
    // exist.
    EXPECT_EQ(LocalShellConfigFiles::forUser(dir.path(), (dir / "e").string()).zshrc(), dir / "e/.zshrc");
    // Whether this assignment runs depends on the kind of shell, so the location must be reported
    // as unknown.
    dir.write(".zshenv", "[[ -o login ]] && ZDOTDIR=$HOME/.zsh\n");
    EXPECT_FALSE(LocalShellConfigFiles::forUser(dir.path(), std::nullopt).zshrcKnown());
}

}  // namespace
}  // namespace tarnu
