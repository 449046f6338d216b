#include "paste/integration/zsh_widget.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

const std::string kDir = "$HOME/Library/Application Support/Tarnu/shell";

std::string scriptFor(std::string_view check) {
    return ZshWidget::script(check, kDir, ZshWidget::gitHeldDirectory(), ZshWidget::gitAllowedDirectory());
}

// zsh -n on a file: whether the text parses.
bool parsesInZsh(const std::string& text) {
    if (std::system("command -v zsh >/dev/null 2>&1") != 0) return true;
    testing::TempDir dir;
    const auto file = dir.write("script.zsh", text);
    const std::string command = "zsh -n '" + file.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

TEST(ZshWidget, FoldersAndLoaderHaveTheirExactTexts) {
    EXPECT_EQ(ZshWidget::gitHeldDirectory(), "$HOME/Library/Caches/com.korvanel.tarnu/repo/git-held");
    EXPECT_EQ(ZshWidget::gitAllowedDirectory(), "$HOME/Library/Caches/com.korvanel.tarnu/repo/git-allowed");
    EXPECT_EQ(ZshWidget::loaderHeader.size(), 124u);
    EXPECT_EQ(ZshWidget::loader("a b/x.zsh"), std::string(ZshWidget::loaderHeader) +
                                                  "\n[[ -r \"$HOME/a b/x.zsh\" ]] && source \"$HOME/a b/x.zsh\"\n");
}

TEST(ZshWidget, ScriptIsStableAndStartsWithItsVersionLine) {
    const std::string a = scriptFor("/opt/tarnu/bin/tarnu-check");
    EXPECT_EQ(a, scriptFor("/opt/tarnu/bin/tarnu-check"));
    EXPECT_TRUE(a.starts_with("# Tarnu shell guard v9. Managed by Tarnu.app: rewritten on every launch, edits here "
                              "are replaced.\n"));
    EXPECT_NE(a.find("\nfunctions[_tarnu_gate_accept-and-infer-next-history]="), std::string::npos);
    EXPECT_NE(a.find("\n\nbuiltin emulate zsh -o no_aliases -o interactive_comments -c '() {\n"), std::string::npos);
    EXPECT_TRUE(a.ends_with("  return 0\n}\n'\n"));
    EXPECT_NE(a.find("_tarnu_check='\\''/opt/tarnu/bin/tarnu-check'\\''"), std::string::npos);
    EXPECT_TRUE(parsesInZsh(a));
}

TEST(ZshWidget, HostileValuesStayData) {
    // A quote in the checker's path, quotes and a backtick in the folders, and
    // placeholder-like text: each stays one word and nothing else is replaced.
    const std::string s = ZshWidget::script("/tmp/it's @DIR@/tarnu-check", "$HOME/we\"ird`x\\", "@CHECK@", "@HELD@");
    EXPECT_NE(s.find("_tarnu_dir=\"$HOME/we\\\"ird\\`x\\\\\""), std::string::npos);
    EXPECT_NE(s.find("_tarnu_git_held=\"@CHECK@\""), std::string::npos);
    EXPECT_NE(s.find("_tarnu_git_allowed=\"@HELD@\""), std::string::npos);
    EXPECT_TRUE(parsesInZsh(s));
}

TEST(ZshWidget, GitScopeEmbedsThePromptLists) {
    const std::string g = ZshWidget::gitScope("$HOME/x");
    EXPECT_NE(g.find("(git-lfs|git-crypt|git-annex|git-secret|nbstripout|jupytext)"), std::string::npos);
    EXPECT_NE(g.find("$w2 == (lfs|crypt|annex)"), std::string::npos);
    EXPECT_NE(g.find("(/usr/*|/opt/homebrew/*|/opt/local/*|/nix/*)"), std::string::npos);
    EXPECT_NE(g.find("*[$'\\n'\\$\\&\\(\\)\\;\\<\\>\\`\\|]*"), std::string::npos);
}

}  // namespace
}  // namespace tarnu
