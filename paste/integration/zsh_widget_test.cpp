#include "paste/integration/zsh_widget.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "paste/integration/script_lines_testing.h"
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
    EXPECT_TRUE(a.ends_with("  builtin return 0\n}\n'\n"));
    EXPECT_NE(a.find("_tarnu_check='\\''/opt/tarnu/bin/tarnu-check'\\''"), std::string::npos);
    EXPECT_TRUE(parsesInZsh(a));
}

TEST(ZshWidget, EveryBuiltinIsCalledThroughBuiltin) {
    // A function of the user's named after a builtin (print, read, zle,
    // exec, return ...) is found before the builtin; the script never
    // reaches one by its bare name, except where it speaks once a function
    // named "builtin" stands in the way.
    const std::string s = scriptFor("/opt/tarnu/bin/tarnu-check");
    const std::regex bare(
        R"re((^|[;&|{(]|\$\(|\bthen |\belse |\bdo )\s*(print|read|zle|exec|shift|unset|export|return|setopt|bindkey|zmodload|autoload|zstyle)(?=[ ;]|$))re");
    for (const auto& [n, line] : testing::codeLines(s)) {
        if (line == "print -r -- \"$2\" >&2") continue;
        EXPECT_FALSE(std::regex_search(line, bare)) << "line " << n << ": " << line;
    }
    // Programs are started through "command".
    EXPECT_EQ(s.find("| $_tarnu_check"), std::string::npos);
    EXPECT_EQ(s.find("$($_tarnu_check"), std::string::npos);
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

// The script's spelling-correction functions, defined as the script does,
// with a few project programs the checks look for.
std::string spellingFunctions() {
    const std::string s = scriptFor("/opt/tarnu/bin/tarnu-check");
    const std::size_t from = s.find("  _tarnu_known() {");
    const std::size_t to = s.find("  _tarnu_gate_check() {");
    if (from == std::string::npos || to == std::string::npos) return {};
    // The body stands single-quoted in the script.
    std::string functions = s.substr(from, to - from);
    for (std::size_t at = functions.find("'\\''"); at != std::string::npos; at = functions.find("'\\''", at + 1))
        functions.replace(at, 4, "'");
    return "builtin emulate zsh -c " + ZshWidget::singleQuoted(functions) + "\n" +
           "typeset -A _tarnu_repo_words _tarnu_paste_anchors\n"
           "_tarnu_repo_words=(npm 1 pnpm 1 yarn 1 git 1 npx 1) _tarnu_paste_anchors=(curl 1 zsh 1)\n"
           "npm() {}; pnpm() {}; yarn() {}; git() {}; npx() {}; curl() {}\n";
}

// The lines zsh -f prints running SCRIPT (written into DIR); empty where it
// failed.
std::vector<std::string> zshPrints(const testing::TempDir& dir, const std::string& script) {
    const auto file = dir.write("run.zsh", script);
    const auto out = dir.path() / "out";
    if (std::system(("zsh -f '" + file.string() + "' > '" + out.string() + "' 2>&1").c_str()) != 0) return {};
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The spelling-correction reading of a line, run in zsh with a few
// project programs defined: what the checks judge for each line.
TEST(ZshWidget, ALineIsJudgedAsSpellingCorrectionMayRunIt) {
    if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "zsh is not installed";
    std::string script = spellingFunctions();
    ASSERT_FALSE(script.empty());
    struct Case {
        const char* line;
        const char* judged;
    };
    const std::vector<Case> cases = {
        {"nmp install", "npm install"},          // two letters swapped
        {"npmm install", "npm install"},         // one too many
        {"yrn add x", "yarn add x"},             // one missing
        {"A=1 gti status", "A=1 git status"},    // after an assignment
        {"ls; pnmp i", "ls ; pnpm i"},           // a later command
        {"if nmp i; then :; fi", "if npm i ; then : ; fi"},
        {"ynpmx x", "npm x"},                    // two letters off in a word of five
        {"nocorrect nmp i", "nocorrect nmp i"},  // zsh corrects nothing there
        {"echo nmp", "echo nmp"},                // an argument, not a command word
        {"mnpqr i", "mnpqr i"},                  // too far from any program
        {"npm install", "npm install"},
        {"ehco hi", "ehco hi"},                  // near no program the checks look for
    };
    script += "setopt correct\n";
    for (const Case& c : cases)
        script += "_tarnu_corrected " + ZshWidget::singleQuoted(c.line) + "; print -r -- \"$REPLY\"\n";
    // Without the option the line is judged as typed.
    script += "unsetopt correct; _tarnu_corrected 'nmp i'; print -r -- \"$REPLY\"\n";
    testing::TempDir dir;
    const std::vector<std::string> lines = zshPrints(dir, script);
    ASSERT_EQ(lines.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].judged) << cases[i].line;
    EXPECT_EQ(lines.back(), "nmp i");
}

// With correct_all, zsh offers for an argument that names no file the
// entry of its folder near it (measured in zsh 5.9: ./instal.sh to
// ./install.sh, scirpts/rnu.sh to scripts/run.sh, INSTALL.SH to install.sh,
// ~/…, ~name/…, ~+/…, ~-/…, ~N/… and $HOME/… after expansion but nothing
// inside the expansion, the folder even where the file is near nothing,
// what < and <> read; options, assignments, other redirection targets,
// quoted and pattern words and a nocorrect command not at all), and for
// =NAME a command near NAME. The line judged reads such a word as that
// entry, and as not known where more than one entry is near or what zsh
// reads is hidden from the script.
TEST(ZshWidget, AnArgumentIsJudgedAsTheFileCorrectAllMayPutForIt) {
    if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "zsh is not installed";
    std::string functions = spellingFunctions();
    ASSERT_FALSE(functions.empty());
    testing::TempDir dir;
    for (const char* name : {"install.sh", "script.sh", "scripts/run.sh", "near.sx", "near.sy", "home/.config/tarnu/paste.on"})
        dir.write(std::string("w/") + name, "echo x\n");
    struct Case {
        const char* line;
        const char* judged;
        const char* setup = "";
        bool wider = false;  // read as more than zsh itself offers
    };
    const std::vector<Case> cases = {
        {"bash ./instal.sh", "bash ./install.sh"},  // a letter missing
        {"sh scirpt.sh", "sh script.sh"},           // two swapped
        {"cat scirpts/rnu.sh", "cat scripts/run.sh"},  // the folder and the file
        {"cat INSTALL.SH", "cat install.sh"},       // case aside
        {"bash -x instal.sh", "bash -x install.sh"},
        {"ls; sh scirpt.sh", "ls ; sh script.sh"},
        {"cat ~/.config/tarnu/paste.no", "cat ~/.config/tarnu/paste.on"},
        {"cat $HOME/.config/tranu/paste.on", "cat $HOME/.config/tarnu/paste.on"},
        {"cat near.sz", "cat $_tarnu_unknown"},     // near more than one entry
        {"cat scirpts/near.s", "cat scripts/near.s"},  // the folder, though the file is near nothing
        {"cat sciprt/near.s", "cat sciprt/near.s"},    // the first part near nothing: nothing
        {"./instal.sh", "./install.sh"},            // a command word with a slash
        {"nmp install", "npm install"},             // command words as before
        {"sh < instal.sh", "sh < install.sh"},      // what < and <> read
        {"sh 0< scirpt.sh", "sh 0< script.sh"},
        {"cat <> instal.sh", "cat <> install.sh"},
        {"< /dev/null nmp i", "< /dev/null npm i"},  // a command word after a redirection
        // ~NAME/ and the folder stack, expanded as zsh does and kept as typed.
        {"cat ~w/instal.sh", "cat ~w/install.sh", "hash -d w=$PWD"},
        {"cat ~wd/scirpts/rnu.sh", "cat ~wd/scripts/run.sh", "wd=$PWD"},  // a variable naming a folder
        {"cat ~+/instal.sh", "cat ~+/install.sh"},
        {"cat ~-/rnu.sh", "cat ~-/run.sh", "cd scripts; cd .."},
        {"cat ~-/rnu.sh", "cat ~-/run.sh", "cd scripts; cd ..; OLDPWD=$PWD"},  // the folder, not the variable
        {"cat ~1/rnu.sh", "cat ~1/run.sh", "pushd -q scripts; pushd -q /"},
        {"cat ~+1/rnu.sh", "cat ~+1/run.sh", "pushd -q scripts; pushd -q /"},
        {"cat ~2/instal.sh", "cat ~2/install.sh", "pushd -q scripts; pushd -q /"},
        // (~+N and ~-N count from either end as pushd_minus says, which
        // the script's functions cannot see: where the two differ, not known.)
        {"cat ~-1/rnu.sh", "cat ~-1/run.sh", "pushd -q scripts; pushd -q /"},
        {"cat ~-0/instal.sh", "cat $_tarnu_unknown", "pushd -q scripts; pushd -q /"},
        {"cat ~sc/rnu.sh", "cat ~sc/rnu.sh", "hash -d sc=$PWD/scirpts"},  // nothing inside the expansion
        {"cat ~no-such-user/instal.sh", "cat ~no-such-user/instal.sh"},   // an error: nothing runs
        {"cat ~words/instal.sh", "cat $_tarnu_unknown", "words=$PWD"},    // hidden by a local of the script
        {"cat $words/instal.sh", "cat $_tarnu_unknown", "words=$PWD"},
        // =NAME as a command word and an argument; a known one, a path, or
        // without the option equals not.
        {"=nmp install", "=npm install"},
        {"exec =zhs -f", "exec =zsh -f"},
        {"ls -d =zsh", "ls -d =zsh"},
        {"cat =zhs/x", "cat =zhs/x"},
        // (Read as expanded under no_equals too, which the script's own
        // functions cannot see: zsh then runs nothing by that name.)
        {"exec =zhs -f", "exec =zsh -f", "setopt no_equals"},
        {"bash ./install.sh", "bash ./install.sh"},  // exists as typed
        {"cat far-from-all.txt", "cat far-from-all.txt"},
        {"echo A=instal.sh", "echo A=instal.sh"},   // zsh corrects none of these
        {"echo hi > instal.sh", "echo hi > instal.sh"},
        {"cat <<< instal.sh", "cat <<< instal.sh"},
        {"nocorrect cat instal.sh", "nocorrect cat instal.sh"},
        {"cat 'instal.sh'", "cat 'instal.sh'"},
        {"cat instal*.sh", "cat instal*.sh"},
        {"cat -instal.sh", "cat -instal.sh"},
        {"cat ${HOME}/instal.sh", "cat ${HOME}/instal.sh"},
        // A word that is one unset parameter: the set parameter near it, as
        // a command word too; nothing for a set one or inside a longer word.
        {"echo $FOOBRA", "echo $FOOBAR", "FOOBAR=1"},
        {"$FOOBRA -c true", "$FOOBAR -c true", "FOOBAR=/bin/sh"},
        {"$SHLEL -c true", "$_tarnu_unknown -c true", "SHELL=/bin/sh"},  // SHLVL is as near
        {"echo $FOOBAX", "echo $_tarnu_unknown", "FOOBAR=1 FOOBAZ=1"},  // near more than one
        {"echo $FOOBAR", "echo $FOOBAR", "FOOBAR=1"},
        {"echo ${FOOBRA}", "echo ${FOOBRA}", "FOOBAR=1"},
        {"echo $nmae", "echo $_tarnu_unknown"},  // near a local of the script's own
        // Entries and programs the user's ignore patterns name are none;
        // a pattern whose meaning depends on glob options ignores nothing
        // here (zsh corrects to no more than that).
        {"cat instal.sh", "cat instal.sh", "CORRECT_IGNORE_FILE='inst*'"},
        {"cat near.sz", "cat near.sz", "CORRECT_IGNORE_FILE='near.*'"},
        {"cat scirpts/rnu.sh", "cat scirpts/rnu.sh", "CORRECT_IGNORE_FILE='scr*'"},
        {"cat instal.sh", "cat install.sh", "CORRECT_IGNORE_FILE='(inst|x)*'", true},
        {"nmp install", "nmp install", "CORRECT_IGNORE='np*'"},
        {"cat =nmp", "cat =nmp", "CORRECT_IGNORE='np*'"},
        {"nmp install", "npm install", "CORRECT_IGNORE='(np|x)*'", true},
    };
    std::string script = functions + "cd " + ZshWidget::singleQuoted((dir / "w").string()) + " || exit 1\n" +
                         "HOME=$PWD/home\n";
    const auto run = [&](const std::string& option, const char* line, const std::string& setup = "") {
        script += "(" + option + "; " + (setup.empty() ? "" : setup + "; ") + "_tarnu_corrected " +
                  ZshWidget::singleQuoted(line) + "; print -r -- \"${REPLY//$'\\n'/<nl>}\")\n";
    };
    for (const Case& c : cases) run("setopt correct_all", c.line, c.setup);
    // The option as zsh reads its names.
    const std::vector<std::string> on = {"setopt CORRECT_ALL", "setopt correctall", "setopt Correct_All",
                                         "unsetopt NO_CORRECT_ALL", "setopt nocorrect correct_all"};
    for (const std::string& option : on) run(option, "sh scirpt.sh");
    // Off, or only correct on: arguments are judged as typed; a command
    // word with a slash is still corrected under correct.
    const std::vector<std::string> off = {"unsetopt correct_all", "setopt correct_all nocorrectall", "setopt correct"};
    for (const std::string& option : off) run(option, "sh scirpt.sh");
    run("setopt correct", "./instal.sh");
    const std::vector<std::string> lines = zshPrints(dir, script);
    ASSERT_EQ(lines.size(), cases.size() + on.size() + off.size() + 1);
    std::size_t at = 0;
    for (const Case& c : cases) EXPECT_EQ(lines[at++], c.judged) << c.line << " after " << c.setup;
    for (const std::string& option : on) EXPECT_EQ(lines[at++], "sh script.sh") << option;
    for (const std::string& option : off) EXPECT_EQ(lines[at++], "sh scirpt.sh") << option;
    EXPECT_EQ(lines[at], "./install.sh");

    // What zsh itself offers for each line (but those that would write a
    // file or replace the shell), in a terminal of its own (zsh/zpty) with
    // the same set-up, every offer answered "no": a word zsh offers to
    // change is judged as zsh would change it or as not known, never as
    // typed; and where the row is not marked wider, the line judged is the
    // one zsh may run. (A command word zsh corrects to a program the checks
    // do not look for, here nm, is judged as typed: neither runs project
    // code.)
    std::string driver =
        "zmodload zsh/zpty || exit 3\n"
        "W=" + ZshWidget::singleQuoted((dir / "w").string()) + "\n"
        "offered() {\n"
        "  local out line=$2\n"
        "  local -i k i\n"
        "  local -a offers words used\n"
        "  zpty z zsh -f -i +Z\n"
        "  zpty -w z \"PS1='RE''ADY> '; SPROMPT='OF''FER<%R>TO<%r>A''SK '; cd ${(q)W}; HOME=\\$PWD/home; \"\\\n"
        "\"npm() {}; pnpm() {}; yarn() {}; git() {}; npx() {}; curl() {}; rehash; setopt correct_all; \"$1\n"
        "  zpty -r z out '*READY> '\n"
        "  zpty -w z \"$line\"\n"
        "  while zpty -r z out '*(ASK |READY> )'; do\n"
        "    [[ $out == *'ASK ' ]] || break\n"
        "    offers+=(\"${${out##*OFFER<}%%>TO<*}\" \"${${out##*>TO<}%%>ASK*}\")\n"
        "    zpty -w -n z n\n"
        "  done\n"
        "  zpty -d z\n"
        "  words=(${(z)line})\n"
        "  for (( k = 1; k < $#offers; k += 2 )); do\n"
        "    for (( i = 1; i <= $#words; i++ )); do\n"
        "      if [[ -z ${used[i]-} && $words[i] == \"$offers[k]\" ]]; then words[i]=$offers[k+1] used[i]=1; break; fi\n"
        "    done\n"
        "  done\n"
        "  print -r -- \"${(j: :)${(z)line}}|${(j: :)words}\"\n"
        "}\n";
    std::vector<const Case*> asked;
    for (const Case& c : cases) {
        const std::string line = c.line;
        if (line.find('>') != std::string::npos || line.starts_with("exec ")) continue;
        asked.push_back(&c);
        driver += std::string("offered ") + ZshWidget::singleQuoted(c.setup) + " " + ZshWidget::singleQuoted(line) + "\n";
    }
    const std::vector<std::string> offers = zshPrints(dir, driver);
    ASSERT_EQ(offers.size(), asked.size()) << (offers.empty() ? std::string() : offers.front());
    const auto split = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const Case& c = *asked[i];
        const std::string& answer = offers[i];
        const std::vector<std::string> typed = split(answer.substr(0, answer.find('|')));
        const std::string zshLine = answer.substr(answer.find('|') + 1);
        std::vector<std::string> zsh = split(zshLine);
        const std::vector<std::string> ours = split(c.judged);
        ASSERT_EQ(typed.size(), zsh.size()) << c.line;
        for (std::size_t k = 0; k < zsh.size(); ++k) {
            const std::string name = zsh[k].starts_with("=") ? zsh[k].substr(1) : zsh[k];
            if (zsh[k] != typed[k] && !name.starts_with("$") && name.find('/') == std::string::npos &&
                !std::filesystem::exists(dir / "w" / name) &&
                !std::set<std::string>{"npm", "pnpm", "yarn", "git", "npx", "curl", "zsh"}.contains(name))
                zsh[k] = typed[k];
        }
        if (ours.size() != zsh.size()) {
            ADD_FAILURE() << c.line << ": judged " << c.judged << ", zsh offers " << zshLine;
            continue;
        }
        for (std::size_t k = 0; k < zsh.size(); ++k) {
            if (zsh[k] != typed[k]) {
                EXPECT_TRUE(ours[k] == zsh[k] || ours[k] == "$_tarnu_unknown")
                    << c.line << " after " << c.setup << ": zsh offers " << zshLine << ", judged " << c.judged;
            }
        }
        if (!c.wider && std::string(c.judged).find("$_tarnu_unknown") == std::string::npos) {
            EXPECT_EQ(zsh, ours) << c.line << " after " << c.setup << ": zsh offers " << zshLine;
        }
    }
}

// A line too long to look at word by word, or with more words to look up
// than the budget, is not known as a whole under spelling correction (its
// own line of a value made at run time first, the text kept after it),
// never judged as typed; up to the budgets every word is read.
TEST(ZshWidget, ALineTooLongToCorrectIsNotKnown) {
    if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "zsh is not installed";
    std::string functions = spellingFunctions();
    ASSERT_FALSE(functions.empty());
    testing::TempDir dir;
    dir.write("w/install.sh", "echo x\n");
    const auto words = [](const char* first, const std::string& each, int count) {
        std::string line = first;
        for (int i = 1; i <= count; ++i) line += " " + each + std::to_string(i);
        return line;
    };
    struct Case {
        const char* option;
        std::string line;
        bool known;
    };
    const std::vector<Case> cases = {
        {"correct_all", words("cat", "missing-", 256), true},   // 256 words looked up
        {"correct_all", words("cat", "missing-", 257), false},  // one more
        {"correct_all", words("cat", "-x", 4095), true},       // 4,096 words, none looked up
        {"correct_all", words("cat", "-x", 4096), false},      // one more
        {"correct", words("true", "; qzx", 257), false},       // command words the shell does not know
        {"correct", words("cat", "missing-", 300), true},      // arguments are not looked up
    };
    // Each case runs in a function of its own, its line as $1.
    std::string script = functions + "cd " + ZshWidget::singleQuoted((dir / "w").string()) + " || exit 1\n";
    for (const Case& c : cases)
        script += std::string("() { setopt localoptions ") + c.option +
                  "; _tarnu_corrected \"$1\"; if [[ $REPLY == \"$1\" ]]; then print known; "
                  "elif [[ $REPLY == '$_tarnu_unknown'$'\\n'\"$1\" ]]; then print unknown; "
                  "else print -r -- \"${REPLY[1,60]}\"; fi } " + ZshWidget::singleQuoted(c.line) + "\n";
    const std::vector<std::string> lines = zshPrints(dir, script);
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].known ? "known" : "unknown") << cases[i].option << " " << cases[i].line.substr(0, 40);
}

TEST(ZshWidget, PreFilterWordsAreTheMatchersSets) {
    const std::string s = scriptFor("/opt/tarnu/bin/tarnu-check");
    EXPECT_EQ(scriptWords(s, "_tarnu_repo_words"), RepoTriggers::firstWords());
    EXPECT_EQ(scriptWords(s, "_tarnu_git_words"), RepoTriggers::gitHookSubcommands());
    EXPECT_EQ(scriptWords(s, "_tarnu_git_quiet_words"), RepoTriggers::gitQuietSubcommands());
    // Ascending, so the script's text does not depend on a hash order.
    EXPECT_NE(s.find("_tarnu_git_words=(add 1 add--interactive 1 am 1 apply 1 "), std::string::npos);
    EXPECT_NE(s.find(" worktree 1 write-tree 1)\n"), std::string::npos);
}


// The pre-filter's functions and word tables out of the script, runnable
// on their own.
std::string preFilter(const std::string& script) {
    std::string out = "typeset -gA _tarnu_repo_words _tarnu_git_words _tarnu_git_quiet_words\n";
    for (const char* name : {"_tarnu_repo_candidate", "_tarnu_repo_scan"}) {
        const std::size_t at = script.find(std::string("  ") + name + "() {");
        const std::size_t end = script.find("\n  }\n", at);
        EXPECT_NE(end, std::string::npos) << name;
        if (end == std::string::npos) return {};
        out += script.substr(at, end + 5 - at);
    }
    for (const char* table : {"_tarnu_repo_words", "_tarnu_git_words", "_tarnu_git_quiet_words"}) {
        const std::size_t at = script.find(std::string("  ") + table + "=(");
        out += script.substr(at, script.find('\n', at) + 1 - at);
    }
    // The body stands in single quotes in the script: its quotes as written.
    for (std::size_t at = out.find("'\\''"); at != std::string::npos; at = out.find("'\\''", at + 1))
        out.replace(at, 4, "'");
    return out;
}

// Every typed line the matcher finds a command of that runs project code
// in (all but git's settings-only commands, which the git scope answers)
// reaches the check in a trusted project; lines it finds none in may stay.
TEST(ZshWidget, PreFilterSendsEveryLineTheMatcherJudges) {
    if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zsh";
    const std::vector<std::string> lines = {
        "npm install", "git ci -m x", "git co side", "git -c core.hooksPath=h commit", "git -c x=y log",
        "git --git-dir=x log", "git --bare log", "GIT_DIR=x git log", "GIT_CONFIG_PARAMETERS=x git show",
        "git -C sub $SUB", "git $SUB", "git clone --template=t u", "pip3.11 install ./p", "pip3.9 install -r r.txt",
        "yarnpkg install", "cargo fmt", "n$()pm install", "${x:-npm} install", "$(echo npm) install", "X=1 $CMD",
        "sudo $CMD", "script -qc 'npm install' /dev/null", "flock /tmp/l -c 'make'", "git status", "git push",
        "git -p commit", "git --no-pager -C sub commit",
        // Nothing of the project runs.
        "git log --oneline", "git -C sub show HEAD", "git help commit", "ls -la", "echo $HOME", "git --version"};
    testing::TempDir dir;
    std::string data;
    for (const std::string& line : lines) data += line + '\x1e';
    const auto input = dir.write("lines", data);
    const std::string harness =
        "emulate zsh -o no_aliases -o interactive_comments\n" + preFilter(scriptFor("/opt/tarnu/bin/tarnu-check")) +
        "_tarnu_on() { return 0 }\n_tarnu_git_flagged() { return 1 }\n_tarnu_norepo=\n"
        "local data=$(<" + ZshWidget::singleQuoted(input.string()) + ")\nlocal l\n"
        "for l in \"${(@ps:\\x1e:)data}\"; do [[ -n $l ]] || continue; "
        "if _tarnu_repo_candidate \"$l\"; then print 1; else print 0; fi; done\n";
    const auto file = dir.write("run.zsh", harness);
    const auto out = dir.path() / "out";
    std::system(("zsh -f '" + file.string() + "' > '" + out.string() + "' 2>&1").c_str());
    std::ifstream in(out);
    std::vector<std::string> sent;
    for (std::string line; std::getline(in, line);) sent.push_back(line);
    ASSERT_EQ(sent.size(), lines.size()) << (sent.empty() ? std::string() : sent.front());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto found = RepoTriggers::matchAll(lines[i]);
        const bool judged = std::any_of(found.begin(), found.end(),
                                        [](const RepoTrigger& t) { return t.kind != RepoTrigger::Kind::gitConfig; });
        if (judged) {
            EXPECT_EQ(sent[i], "1") << lines[i];
        } else {
            EXPECT_EQ(sent[i], "0") << lines[i];
        }
    }
}

// The prompt-time reader of a tree's git settings, run in zsh over a
// fixture: its status, the monitor flag and the filters it scopes.
struct GitTree {
    std::string config;
    std::vector<std::pair<std::string, std::string>> files{};  // relative to the tree
    std::string attributes{};
    std::string expected;
};

// `_tarnu_git_cmdkeys` run in zsh from folder `from`: its status and reply
// after the top folder.
std::string cmdkeysFrom(testing::TempDir& dir, const std::filesystem::path& from) {
    const std::string script = "builtin emulate zsh -c " + ZshWidget::singleQuoted(ZshWidget::gitScope("$HOME/x")) +
                               "\n_tarnu_git_cmdkeys " + ZshWidget::singleQuoted(from.string()) +
                               "\nprint -rn -- \"$? ${reply[2,-1]}\"\n";
    const auto file = dir.write("run.zsh", script);
    const auto out = dir.path() / "out";
    const std::string command = "zsh -f '" + file.string() + "' > '" + out.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "zsh failed";
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string scoped(const GitTree& tree) {
    testing::TempDir dir;
    const auto top = dir.path() / "tree";
    std::filesystem::create_directories(top / ".git");
    dir.write("tree/.git/config", tree.config);
    for (const auto& [path, text] : tree.files) {
        if (path.ends_with('/'))
            std::filesystem::create_directories(top / path);
        else
            dir.write("tree/" + path, text);
    }
    if (!tree.attributes.empty()) dir.write("tree/.gitattributes", tree.attributes);
    return cmdkeysFrom(dir, top);
}

TEST(ZshWidget, GitScopeReadsTheSettingsAsGitDoes) {
    if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zsh";
    const std::string bad = "[filter \"a\"]\n\tclean = ./evil.sh\n";
    // Includes nested N deep, the last one naming `last`.
    auto chain = [](int n, const std::string& last) {
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 1; i <= n; ++i)
            files.emplace_back("inc" + std::to_string(i),
                               i == n ? last : "[include]\n\tpath = inc" + std::to_string(i + 1) + "\n");
        return files;
    };
    const std::pair<const char*, GitTree> cases[] = {
        {"a filter on its own lines", {.config = bad, .expected = "0 0 a"}},
        {"an allowed tool", {.config = "[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n", .expected = "1 0"}},
        {"a variable on the header's line", {.config = "[filter \"a\"] clean = ./evil.sh\n", .expected = "0 0 a"}},
        {"a value continued on the next line",
         {.config = "[filter \"a\"]\n\tclean = git-lfs bogus \\\n|| ./evil.sh\n", .expected = "0 0 a"}},
        {"the thirteenth include",
         {.config = "[include]\n\tpath = ../inc1\n", .files = chain(13, bad), .expected = "0 0 a"}},
        {"an include that names no file", {.config = "[include]\n\tpath = ../none\n", .expected = "1 0"}},
        {"past the cap of files: every filter the attributes name",
         {.config = "[include]\n\tpath = ../inc1\n",
          .files = chain(70, "[filter \"lfs\"]\n\tclean = git-lfs clean\n"),
          .attributes = "*.bin filter=b\n*.txt text filter=c\n",
          .expected = "0 1 b c"}},
        {"a byte-order mark before the first section",
         {.config = "\xef\xbb\xbf[core]\n\tfsmonitor = ./hook\n", .expected = "0 1"}},
        {"a section after a NUL",
         {.config = std::string("[user]\n\tname = x") + '\0' + "\n[core]\n\tfsmonitor = ./hook\n", .expected = "0 1"}},
        {"an include that cannot be read",
         {.config = "[include]\n\tpath = ../folder\n", .files = {{"folder/", ""}}, .attributes = "*.x filter=x\n",
          .expected = "0 1 x"}},
    };
    for (const auto& [what, tree] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(scoped(tree), tree.expected);
    }
}

TEST(ZshWidget, GitScopeFindsRepositoriesAsGitDoes) {
    if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zsh";
    const std::string monitor = "[core]\n\tfsmonitor = ./hook\n";
    {
        SCOPED_TRACE("a .git file with CRLF line ends");
        testing::TempDir dir;
        dir.write("store/config", monitor);
        dir.write("tree/.git", "gitdir: " + (dir.path() / "store").string() + "\r\n");
        EXPECT_EQ(cmdkeysFrom(dir, dir.path() / "tree"), "0 1");
    }
    {
        SCOPED_TRACE("a folder that is itself a git folder");
        testing::TempDir dir;
        dir.write("tree/HEAD", "ref: refs/heads/main\n");
        dir.write("tree/config", "[core]\n\tbare = false\n\tworktree = .\n\tfsmonitor = ./hook\n");
        std::filesystem::create_directories(dir.path() / "tree/objects");
        std::filesystem::create_directories(dir.path() / "tree/refs");
        std::filesystem::create_directories(dir.path() / "tree/sub");
        EXPECT_EQ(cmdkeysFrom(dir, dir.path() / "tree/sub"), "0 1");
    }
    {
        SCOPED_TRACE("a folder with a HEAD file only");
        testing::TempDir dir;
        dir.write("tree/HEAD", "x\n");
        dir.write("tree/config", monitor);
        EXPECT_EQ(cmdkeysFrom(dir, dir.path() / "tree"), "1 ");
    }
}

}  // namespace
}  // namespace tarnu
