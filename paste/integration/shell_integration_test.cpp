/*
 * Checks the start-up file text operations on plain strings, from the exact form of the two
 * product texts through installing, removing and classifying to reading the loader path back. The
 * two constants below are shared by the tests and never changed. Since many expected texts are
 * built from them, the first test spells both out in full to pin their wording.
 */
#include "paste/integration/shell_integration.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using ShellIntegration::Status;

// Computed before main runs. The functions called use only their argument and constexpr texts, so
// no initialisation order between files is involved.
const std::string kLine = ShellIntegration::line(".config/tarnu/tarnu.zsh");
const std::string kLegacy = ShellIntegration::legacyBlock("Library/Application Support/Tarnu/shell/paste-guard.zsh");

TEST(ShellIntegrationText, LineAndLegacyBlockHaveTheirExactForms) {
    EXPECT_EQ(kLine,
              "[[ -r \"$HOME/.config/tarnu/tarnu.zsh\" ]] && source \"$HOME/.config/tarnu/tarnu.zsh\"  "
              "# Tarnu: remove in Settings");
    EXPECT_EQ(kLegacy,
              "# >>> tarnu paste guard >>>\n"
              "# Managed by Tarnu (Settings > Paste Guard). Turn it off there, or delete these lines.\n"
              "[[ -r \"$HOME/Library/Application Support/Tarnu/shell/paste-guard.zsh\" ]] && source "
              "\"$HOME/Library/Application Support/Tarnu/shell/paste-guard.zsh\"\n"
              "# <<< tarnu paste guard <<<");
}

TEST(ShellIntegrationText, InstallPlacesOneLineAfterOneBlankLine) {
    struct Case {
        const char* name;
        std::string rc;
        std::string expected;
    };
    // In the row with two copies, the second goes together with the blank line before it, while
    // the first is replaced where it stands. The legacy rows show that a block replaced in place
    // gets no extra blank line.
    const std::vector<Case> cases{
        {"empty", "", kLine + "\n"},
        {"no final line feed", "a", "a\n\n" + kLine + "\n"},
        {"final line feed", "a\n", "a\n\n" + kLine + "\n"},
        {"CRLF", "a\r\nb\r\n", "a\r\nb\r\n\r\n" + kLine + "\r\n"},
        {"legacy in the middle", "x\n" + kLegacy + "\ny\n", "x\n" + kLine + "\ny\n"},
        {"legacy with CRLF", "x\r\n# >>> tarnu paste guard >>>\r\nfoo\r\n# <<< tarnu paste guard <<<\r\ny\r\n",
         "x\r\n" + kLine + "\r\ny\r\n"},
        {"two copies", "a\n\n" + kLine + "\nb\n\n" + kLine + "\n", "a\n\n" + kLine + "\nb\n"},
        {"older line replaced", "a\n[[ -r x ]]  # Tarnu: remove in Settings\n", "a\n" + kLine + "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellIntegration::install(kLine, c.rc), c.expected) << c.name;
}

TEST(ShellIntegrationText, InstallThenRemoveGivesTheTextBack) {
    struct Case {
        std::string rc;
        std::string expected;
    };
    // Text without a final line feed comes back with one: install has to end the last line, and
    // remove cannot tell that line feed from the user's own. ZshIntegration::uninstall settles it
    // with the backup.
    for (const auto& c : std::vector<Case>{{"a\n", "a\n"}, {"a", "a\n"}, {"", ""}, {"a\r\n", "a\r\n"}})
        EXPECT_EQ(ShellIntegration::remove(ShellIntegration::install(kLine, c.rc)), c.expected) << c.rc;
    EXPECT_EQ(ShellIntegration::remove("no ranges\n\n"), "no ranges\n\n");
    // The blank line before the block goes with its four lines, which leaves x and y on adjacent
    // lines.
    EXPECT_EQ(ShellIntegration::remove("x\n\n" + kLegacy + "\ny"), "x\ny");
}

TEST(ShellIntegrationText, StatusClassifiesTheFile) {
    struct Case {
        const char* name;
        std::string rc;
        Status expected;
    };
    // A line counts as the product's when it ends with the marker, so " extra" after it makes the
    // file read as absent. Leading spaces are trimmed for the search but not for the comparison,
    // hence blockModified. The begin text quoted in a comment raises the count of begins to 1
    // beside a single marked line, which also gives blockModified.
    const std::vector<Case> cases{
        {"nothing", "export A=1\n", Status::absent},
        {"installed", "a\n\n" + kLine + "\n", Status::installed},
        {"installed with CRLF", "a\r\n\r\n" + kLine + "\r\n", Status::installed},
        {"legacy", "x\n" + kLegacy + "\ny", Status::legacyBlock},
        {"text after the marker", kLine + " extra\n", Status::absent},
        {"spaces around the line", "  " + kLine + "\n", Status::blockModified},
        {"other loader", ShellIntegration::line("x/tarnu/tarnu.zsh") + "\n", Status::blockModified},
        {"begin quoted in a comment", "# see # >>> tarnu paste guard >>> here\n" + kLine + "\n",
         Status::blockModified},
        {"begin without end", "# >>> tarnu paste guard >>>\nfoo\n", Status::blockModified},
        {"two lines", kLine + "\n" + kLine + "\n", Status::blockModified},
        {"edited legacy block", "# >>> tarnu paste guard >>>\nfoo\n# <<< tarnu paste guard <<<\n",
         Status::blockModified},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellIntegration::status(c.rc, kLine, kLegacy), c.expected) << c.name;
}

TEST(ShellIntegrationText, IsLastIgnoresTrailingBlankLines) {
    EXPECT_TRUE(ShellIntegration::isLast("a\n" + kLine + "\n\n  \n"));
    EXPECT_TRUE(ShellIntegration::isLast(kLegacy + "\n"));
    EXPECT_FALSE(ShellIntegration::isLast(kLine + "\nalias x=y\n"));
    EXPECT_FALSE(ShellIntegration::isLast("\n \n"));
}

TEST(ShellIntegrationText, LoaderPathIsReadBackOnlyWhenSafe) {
    struct Case {
        std::string rc;
        std::optional<std::string> expected;
    };
    // Leaves out the source command, because loaderPath looks at just the marker and the first
    // quoted home path on the line.
    const auto marked = [](std::string path) {
        return "[[ -r \"$HOME/" + path + "\" ]]  # Tarnu: remove in Settings\n";
    };
    // "$HOME//abs" yields the path "/abs", whose first piece is empty and is refused. In the row
    // with two marked lines the first has no quoted path, so the second one answers.
    const std::vector<Case> cases{
        {kLine, ".config/tarnu/tarnu.zsh"},
        {marked("../x"), std::nullopt},
        {"[[ -r \"$HOME//abs\" ]]  # Tarnu: remove in Settings", std::nullopt},
        {marked("a/./b"), std::nullopt},
        {marked("a//b"), std::nullopt},
        {"source /x  # Tarnu: remove in Settings\n" + marked("cfg/tarnu/tarnu.zsh"), "cfg/tarnu/tarnu.zsh"},
        {"no marker \"$HOME/a/b\"\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellIntegration::loaderPath(c.rc), c.expected) << c.rc;
}

TEST(ShellIntegrationText, IsLiteral) {
    EXPECT_TRUE(ShellIntegration::isLiteral(""));
    EXPECT_TRUE(ShellIntegration::isLiteral("my config/tarnu/tarnu.zsh"));
    // The four characters that stay special inside double quotes in zsh, then a tab, a line feed
    // and DEL.
    for (const char* bad : {"a$b", "a\tb", "a`b", "a\"b", "a\\b", "a\x7f", "a\nb"})
        EXPECT_FALSE(ShellIntegration::isLiteral(bad)) << bad;
}

}  // namespace
}  // namespace tarnu
