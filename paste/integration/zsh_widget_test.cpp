#include "paste/integration/zsh_widget.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "rules/project-files/repo_triggers.h"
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

// The words of the zsh associative array `name` as the script assigns it
// ("word 1 word 1 …"), each checked to map to 1.
RepoTriggers::WordSet scriptWords(const std::string& script, const std::string& name) {
    const std::string start = "  " + name + "=(";
    const std::size_t at = script.find(start);
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) return {};
    const std::size_t from = at + start.size();
    const std::size_t end = script.find(")\n", from);
    std::istringstream pieces(script.substr(from, end - from));
    RepoTriggers::WordSet words;
    std::string word, value;
    while (pieces >> word >> value) {
        EXPECT_EQ(value, "1") << word;
        EXPECT_TRUE(words.insert(word).second) << "twice: " << word;
    }
    return words;
}

TEST(ZshWidget, PreFilterWordsAreTheMatchersSets) {
    const std::string s = scriptFor("/opt/tarnu/bin/tarnu-check");
    EXPECT_EQ(scriptWords(s, "_tarnu_repo_words"), RepoTriggers::firstWords());
    EXPECT_EQ(scriptWords(s, "_tarnu_git_words"), RepoTriggers::gitHookSubcommands());
    // Ascending, so the script's text does not depend on a hash order.
    EXPECT_NE(s.find("_tarnu_git_words=(am 1 checkout 1 cherry-pick 1 commit 1 merge 1 pull 1 push 1 rebase 1 "
                     "revert 1 switch 1 worktree 1)\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnu
