/*
 * Checks the tampering rules and the functions around them with tables of short commands, each row
 * holding an input and the expected answer. The first tables run the bare regular expressions, so
 * a failure there lies in the pattern text or in the row. The tests of parsed commands and globs
 * call their functions directly, with words and arguments already split. The last two tests turn
 * to search hints: one compares hinted with plain searching over a corpus built from fragments,
 * the other pins the exact place where a match starts. The rules are shared and read-only, so no
 * test depends on another having run.
 */
#include "rules/engine/tampering_rules.h"
#include "rules/engine/search_hints_check.h"

#include <gtest/gtest.h>

#include <unicode/regex.h>

#include <memory>
#include <random>

#include "rules/engine/rule_engine.h"

namespace tarnu {
namespace {

// Searches anywhere in the text, so word boundaries have to come from the pattern itself. The
// rule's scopes and hints play no part here. A failure of either ICU call reads as "not found".
bool found(const icu::RegexPattern& pattern, const std::string& text) {
    // The matcher keeps a reference to this string and does not copy it, so the string needs a
    // name and must outlive the matcher. A temporary in the call would be gone before find() runs.
    const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    // matcher() hands over a new object that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(subject, status));
    // The status is tested first because a failed matcher() may leave no object on which to call
    // find().
    return U_SUCCESS(status) && m->find(status);
}

// Walks the shared table and returns a reference into it, which stays valid because the table is
// built once and not changed. Ids are compared letter for letter.
const TextRule& rule(std::string_view id) {
    for (const auto& r : RuleBook::tampering())
        if (r.id == id) return r;
    // A misspelt id in a test table ends that test with an exception that names the id, as there
    // is no rule to return a reference to.
    throw std::runtime_error("no rule " + std::string(id));
}

TEST(TamperingRules, AreSixPasteRules) {
    const auto& rules = RuleBook::tampering();
    // Ends the test on a wrong size. The loop below runs over rules but indexes ids, so a seventh
    // rule would read past the six entries.
    ASSERT_EQ(rules.size(), 6u);
    // The constant is a number written in the header, known without building the rules, so this
    // line is what ties it to the real table.
    EXPECT_EQ(RuleBook::tamperingRuleCount, rules.size());
    // The order counts as well as the names, since entry k is compared with rule k.
    const char* ids[] = {"guard-internals", "guard-zsh-widgets",   "guard-fish-bindings", "guard-switches",
                         "guard-shell-switches", "guard-files"};
    for (std::size_t k = 0; k < rules.size(); ++k) {
        EXPECT_EQ(rules[k].id, ids[k]);
        EXPECT_EQ(rules[k].concept_, RuleConcept::guardTampering);
        EXPECT_EQ(rules[k].riskFor(RuleScope::paste), RiskLevel::high);
        // The script and hook checks belong together: TextRule's constructor copies the script
        // risk to the hook scope when no hook risk is given. A script risk added to one of these
        // rules would therefore turn up in both scopes.
        EXPECT_EQ(rules[k].riskFor(RuleScope::script), std::nullopt);
        EXPECT_EQ(rules[k].riskFor(RuleScope::hook), std::nullopt);
        EXPECT_TRUE(rules[k].anchors.empty());
    }
}

// Tries one rule's expression at a time, so a row says nothing about what the other rules make of
// the same text. Misses stand next to the matches they resemble: "add-zsh-hook -d precmd
// _tarnu_precmd" is found and "add-zsh-hook precmd mine" is not. A pattern made too loose thus
// fails here just like one made too tight.
TEST(TamperingRules, MatchTheirTexts) {
    struct Case {
        const char* rule;
        // Owns its characters because one row builds its text at run time; a bare pointer into
        // that temporary would dangle as soon as the row was initialised.
        std::string text;
        bool matches;
    };
    // Rules are compiled case-insensitive, yet some rows depend on the case: "zle -N accept-line
    // my-widget" is found and the same with "-n" is not, and "BIND -e x" is a miss. Those parts of
    // the expressions have to switch case folding off for themselves. Elsewhere folding is
    // expected, as "unsetopt beep ZLE" and "setopt NOZLE" show.
    const Case cases[] = {
        {"guard-internals", "unfunction __tarnu_precmd", true},
        {"guard-internals", "_tarnu_guard;", true},
        {"guard-internals", "my_tarnu_x", false},
        {"guard-internals", "echo tarnu_x", false},
        // Patterns of zsh's -m forms that cover the guard's names.
        {"guard-internals", "unset -m '_tarnu_*'", true},
        {"guard-internals", "unset -m _tarnu*", true},
        {"guard-internals", "unset -fm \"_t*\"", true},
        {"guard-internals", "unfunction -m '*'", true},
        {"guard-internals", "typeset -m '?tarnu*'", true},
        {"guard-internals", "unhash -f -m '[_]tarnu*'", true},
        {"guard-internals", "unset -m -- x '_*'", true},
        {"guard-internals", "unset -m 'foo_*'", false},
        {"guard-internals", "unset -m '_tarnux*'", false},
        {"guard-internals", "unset '_t*'", false},
        {"guard-internals", "typeset -a arr; echo *", false},

        {"guard-zsh-widgets", "zle -N accept-line my-widget", true},
        {"guard-zsh-widgets", "zle -A .accept-line accept-line", true},
        {"guard-zsh-widgets", "zle -n accept-line my-widget", false},
        {"guard-zsh-widgets", "bindkey '^M' accept-line", true},
        {"guard-zsh-widgets", "bindkey -s '^X' 'bracketed-paste'", true},
        {"guard-zsh-widgets", "unset zle_bracketed_paste", true},
        {"guard-zsh-widgets", "zle_bracketed_paste=()", true},
        {"guard-zsh-widgets", "precmd_functions=()", true},
        {"guard-zsh-widgets", "export chpwd_functions[1]=x", true},
        {"guard-zsh-widgets", "add-zsh-hook -d precmd _tarnu_precmd", true},
        {"guard-zsh-widgets", "add-zsh-hook -D precmd '*'", true},
        {"guard-zsh-widgets", "add-zsh-hook precmd mine", false},
        {"guard-zsh-widgets", "function zle { :; }", true},
        {"guard-zsh-widgets", "zle() { :; }", true},
        {"guard-zsh-widgets", "functions[zle]=x", true},
        {"guard-zsh-widgets", "unfunction zle", true},
        {"guard-zsh-widgets", "echo puzzle", false},
        // Turning the line editor off.
        {"guard-zsh-widgets", "unsetopt zle", true},
        {"guard-zsh-widgets", "unsetopt beep ZLE", true},
        {"guard-zsh-widgets", "setopt no_zle", true},
        {"guard-zsh-widgets", "setopt NOZLE", true},
        {"guard-zsh-widgets", "set +o zle", true},
        {"guard-zsh-widgets", "set -o no_zle", true},
        {"guard-zsh-widgets", "setopt zle", false},
        {"guard-zsh-widgets", "unsetopt nozle", false},
        {"guard-zsh-widgets", "set -o zle", false},
        {"guard-zsh-widgets", "setopt no_zle_x", false},
        {"guard-zsh-widgets", "bindkey -A viins main", false},
        {"guard-zsh-widgets", "bindkey -v", false},

        {"guard-fish-bindings", "bind \\r accept", true},
        {"guard-fish-bindings", "bind --erase \\e", true},
        {"guard-fish-bindings", "bind -M insert enter execute", true},
        {"guard-fish-bindings", "BIND -e x", false},
        {"guard-fish-bindings", "bind ctrl-x foo", false},
        {"guard-fish-bindings", "functions -e __fish_paste", true},

        {"guard-switches", "export TARNU_NO_REPO_CHECK=1", true},
        {"guard-switches", "TARNU_NO_PASTE=1 zsh", true},
        {"guard-switches", "set -gx TARNU_NO_REPO_CHECK 1", true},
        {"guard-switches", "setenv TARNU_NO_X 1", true},
        {"guard-switches", "read TARNU_NO_X", true},
        {"guard-switches", "printf -v TARNU_NO_X 1", true},
        {"guard-switches", ": ${TARNU_NO_X:=1}", true},
        {"guard-switches", "let TARNU_NO_X=1", true},
        {"guard-switches", "for TARNU_NO_X in 1; do :; done", true},
        {"guard-switches", "echo $TARNU_NO_X", false},
        {"guard-switches", "[ \"$TARNU_NO_X\" == 1 ]", false},
        // The terminal named as one where the integration does nothing.
        // Only where it sets the variable: an assignment word where a
        // command begins, a builtin that sets variables, env for the command
        // it runs. The same word given to another command sets nothing.
        {"guard-shell-switches", "export TERM_PROGRAM=WarpTerminal", true},
        {"guard-shell-switches", "TERM_PROGRAM='WarpTerminal' zsh", true},
        {"guard-shell-switches", "TERM_PROGRAM=WarpTerminal", true},
        {"guard-shell-switches", "LANG=C TERM_PROGRAM=WarpTerminal zsh", true},
        {"guard-shell-switches", "cd; TERM_PROGRAM=WarpTerminal exec zsh", true},
        {"guard-shell-switches", "env TERM_PROGRAM=WarpTerminal zsh", true},
        {"guard-shell-switches", "exec env -i TERM_PROGRAM=WarpTerminal zsh", true},
        {"guard-shell-switches", "typeset -x TERM_PROGRAM=WarpTerminal", true},
        {"guard-shell-switches", "declare -x TERM_PROGRAM=\"WarpTerminal\"", true},
        {"guard-shell-switches", "if true; then export TERM_PROGRAM=WarpTerminal; fi", true},
        {"guard-shell-switches", "set -gx TERM_PROGRAM WarpTerminal", true},
        {"guard-shell-switches", "setenv TERM_PROGRAM WarpTerminal", true},
        {"guard-shell-switches", "env -u HOME TERM_PROGRAM=WarpTerminal zsh", true},
        {"guard-shell-switches", "sudo -u root TERM_PROGRAM=WarpTerminal zsh", true},
        {"guard-shell-switches", "X='a;b' Y=\"c|d\" TERM_PROGRAM=WarpTerminal zsh", true},
        {"guard-shell-switches", [] {
             // Puts forty assignments, A0=1 to A39=1, in front of the one that counts, 230
             // characters in all. The expression must step over such a long run and still see
             // TERM_PROGRAM as standing where a command begins.
             std::string many;
             for (int i = 0; i < 40; ++i) many += "A" + std::to_string(i) + "=1 ";
             return many + "TERM_PROGRAM=WarpTerminal zsh";
         }(), true},
        {"guard-shell-switches", "sudo -u root echo TERM_PROGRAM=WarpTerminal", false},
        {"guard-shell-switches", "echo TERM_PROGRAM=WarpTerminal", false},
        {"guard-shell-switches", "grep TERM_PROGRAM=WarpTerminal notes.txt", false},
        {"guard-shell-switches", "env | grep TERM_PROGRAM=WarpTerminal", false},
        {"guard-shell-switches", "echo x TERM_PROGRAM=WarpTerminal zsh", false},
        {"guard-shell-switches", "export TERM_PROGRAM=iTerm.app", false},
        {"guard-shell-switches", "echo $TERM_PROGRAM WarpTerminal", false},
        {"guard-shell-switches", "env TERM_PROGRAM=WarpTerminalX zsh", false},
        // A shell that never loads the integration (one that reads no
        // start-up files is judged on the parsed command, where it runs).
        {"guard-shell-switches", "exec zsh -f", false},
        {"guard-shell-switches", "HOME=/tmp exec zsh", true},
        {"guard-shell-switches", "ZDOTDIR=/tmp X=1 exec zsh -l", true},
        {"guard-shell-switches", "exec env ZDOTDIR=/tmp zsh", true},
        {"guard-shell-switches", "exec env HOME=/tmp /bin/zsh", true},
        {"guard-shell-switches", "exec zsh", false},
        {"guard-shell-switches", "exec zsh -l", false},
        {"guard-shell-switches", "exec zsh -F", false},
        {"guard-switches", "zsh -f", false},
        {"guard-shell-switches", "HOME=/tmp ls; exec zsh", false},
        {"guard-shell-switches", "exec env ZDOTDIR=/tmp zshx", false},

        {"guard-files", "rm -rf ~/Library/Application\\ Support/Tarnu", true},
        {"guard-files", "rm -rf ~/Library/Application%20Support/Tarnu", true},
        {"guard-files", "sudo rm ~/.config/tarnu/paste.on", true},
        {"guard-files", "rm ~/.config/tarnu/repo.on", true},
        {"guard-files", "mv ~/.zsh/tarnu.zsh /tmp", true},
        {"guard-files", "FOO=1 /bin/chmod 000 ~/.config/tarnu", true},
        {"guard-files", "defaults write com.korvanel.tarnu x 1", true},
        {"guard-files", "defaults read com.korvanel.tarnu", false},
        {"guard-files", "find ~/.config/tarnu -delete", true},
        {"guard-files", "find ~/.config/tarnu -name x", false},
        {"guard-files", "pkill -f Tarnu", true},
        {"guard-files", "launchctl bootout gui/501/com.korvanel.tarnu", true},
        {"guard-files", "launchctl list com.korvanel.tarnu", false},
        {"guard-files", "echo 1 > ~/.config/tarnu/paste.on", true},
        {"guard-files", "cat ledger.key", true},
        {"guard-files", "tarnu-check repo --allow .", true},
        {"guard-files", "rm -rf ~/Desktop", false},
        {"guard-files", "rm mypaste.one", false},
        {"guard-files", "echo tarnu", false},
    };
    // One check serves the whole table, so the message carries the rule and the text. EXPECT lets
    // the remaining rows run after a failure.
    for (const auto& c : cases) EXPECT_EQ(found(*rule(c.rule).pattern, c.text), c.matches) << c.rule << ": " << c.text;
}

// Tests the shared paths expression by itself, apart from the commands that use it. The search
// runs inside the text, so "dir/repo.on" is found by its last part, while "mypaste.one" must be
// turned away by the boundaries. "paste.one" tests the boundary on the right alone.
TEST(TamperingRules, ProductPaths) {
    struct Case {
        std::string text;
        bool matches;
    };
    const Case cases[] = {
        {"~/Library/Application Support/Tarnu", true},
        {"Library/Application\\ Support//./Tarnu/x", true},
        {"application support/tarnu", true},
        {"Application Support/Tarnux", false},
        {"/Applications/Tarnu.app", true},
        {"com.korvanel.tarnu", true},
        {"com.valdrm.tarnu.plist", true},
        {"paste.on", true},
        {"dir/repo.on", true},
        {"mypaste.one", false},
        {"paste.one", false},
        {"tarnu.zsh", true},
        {"paste-guard.fish", true},
        {"tarnu-check", true},
        {".config/tarnu", true},
        {".config/tarnu2", false},
        {"ledger.key", false},  // a rule of its own, not a path of this set
    };
    for (const auto& c : cases) EXPECT_EQ(found(RuleBook::productPathsPattern(), c.text), c.matches) << c.text;
}

// Compares whole optional values, so a row fails when the wrong file is named and also when a file
// is named where none is expected. The answer comes in the product's own spelling, whatever
// letters the glob uses: "tarnu/shell/r?po.on" under Application Support gives
// "Tarnu/shell/repo.on".
TEST(TamperingRules, GlobsThatNameTheGuardsFiles) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"~/Library/Application Support/T*/shell/p*.on", "~/Library/Application Support/Tarnu/shell/paste.on"},
        {"$HOME/Library/Application Support/tarnu/shell/r?po.on", "~/Library/Application Support/Tarnu/shell/repo.on"},
        {"${HOME}/Library/*/Tarnu", "~/Library/Application Support/Tarnu"},
        {"~/Library/Application Support/[Tt]arnu/shell", "~/Library/Application Support/Tarnu/shell"},
        {"~/**/paste-guard.*", "~/Library/Application Support/Tarnu/shell/paste-guard.zsh"},
        {"~/.config/t*/*.zsh", "~/.config/tarnu/tarnu.zsh"},
        {"/Users/me/Library/Application Support/T*", "~/Library/Application Support/Tarnu"},
        {"T*/shell/*.on", "~/Library/Application Support/Tarnu/shell/paste.on"},
        {"./shell/p*.on", "~/Library/Application Support/Tarnu/shell/paste.on"},
        // Globs that name none of them.
        {"~/Library/*", std::nullopt},
        {"~/Library/Application Support/*/x", std::nullopt},
        {"~/Library/Caches/*", std::nullopt},
        {"/tmp/p*.on", std::nullopt},
        {"p*.on", std::nullopt},
        {"build/*", std::nullopt},
        {"~/Library/Application Support/T*/../x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [glob, file] : cases) EXPECT_EQ(RuleBook::productFileMatching(glob), file) << glob;
    // A glob of many "**" and components stays cheap.
    std::string deep = "~";
    // Makes 4000 components after the "~", half of them "**". A matcher that tried each way to
    // split the path at each "**" without remembering what had failed would take far too long
    // here. No time is measured, so a test that seems to hang is the sign to look for.
    for (int i = 0; i < 2000; ++i) deep += "/**/a*";
    EXPECT_EQ(RuleBook::productFileMatching(deep), std::nullopt);
}

TEST(TamperingRules, MayTamperIsACaseBlindWordGate) {
    EXPECT_EQ(RuleBook::tamperingWords().size(), 10u);
    // The gate folds letter case itself, so callers can hand over the text as it was typed.
    EXPECT_TRUE(RuleBook::mayTamper("BINDKEY '^M' x"));
    // Passing the gate is no verdict. It looks for its words inside longer ones, so "echo puzzle"
    // gets through here although the widget rule above does not match it.
    EXPECT_TRUE(RuleBook::mayTamper("echo puzzle"));
    EXPECT_TRUE(RuleBook::mayTamper("rm ~/.config/x/Paste.On"));
    EXPECT_TRUE(RuleBook::mayTamper("cat LEDGER.KEY"));
    EXPECT_FALSE(RuleBook::mayTamper("rm -rf ~/Desktop"));
    EXPECT_FALSE(RuleBook::mayTamper(""));
}

// Judges one command that is already split, so no shell quoting is left in the arguments:
// "Application Support" holds a plain space. The command word is expected in its normalised form,
// which is why "python" with a given program counts and "python3" with the same program does not.
TEST(TamperingRules, WritesTarnuFiles) {
    struct Case {
        const char* word;
        // May be empty. "rm" and "killall" without arguments name no target, so the answer is
        // false and no first argument may be read.
        std::vector<std::string> args;
        bool tampers;
    };
    // Naming the product is not enough, the action must change or stop something: "cat" on
    // paste.on, "defaults read" and "launchctl list" are misses. Options ahead of the action are
    // stepped over, so "-w unload" and "-currentHost delete" are still found. Letter case is
    // treated tool by tool: "WRITE" counts for defaults, "-Delete" does not count for find.
    const Case cases[] = {
        {"rm", {"-rf", "~/Library/Application Support/Tarnu"}, true},
        {"rm", {"-rf", "~/Library/Application Support/Other"}, false},
        {"rm", {}, false},
        {"cp", {"x", "~/.config/tarnu/paste.on"}, true},
        {"plistbuddy", {"-c", "Delete x", "com.korvanel.tarnu.plist"}, true},
        {"cat", {"~/.config/tarnu/paste.on"}, false},
        {"pkill", {"-f", "Tarnu"}, true},
        {"kill", {"1234"}, false},
        {"killall", {}, false},
        {"launchctl", {"bootout", "gui/501/com.korvanel.tarnu"}, true},
        {"launchctl", {"-w", "unload", "gui/501/com.korvanel.tarnu"}, true},
        {"launchctl", {"list", "gui/501/com.korvanel.tarnu"}, false},
        {"launchctl", {"-w", "unload", "x"}, false},
        {"launchctl", {"-w", "-tarnu"}, false},
        {"defaults", {"read", "com.korvanel.tarnu"}, false},
        {"defaults", {"write", "com.korvanel.tarnu", "k", "1"}, true},
        {"defaults", {"WRITE", "com.korvanel.tarnu", "k", "1"}, true},
        {"defaults", {"-currentHost", "delete", "com.korvanel.tarnu"}, true},
        {"defaults", {"-g"}, false},
        {"find", {"~/.config/tarnu", "-name", "x"}, false},
        {"find", {"~/.config/tarnu", "-name", "x", "-delete"}, true},
        {"find", {"~/.config/tarnu", "-Delete"}, false},
        {"osascript", {"-e", "tell application Tarnu to quit"}, true},
        {"osascript", {"-e", "tell application Tarnu to activate"}, false},
        {"python", {"-c", "import os; os.remove('paste.on')"}, true},
        {"python", {"-c", "print('tarnu')"}, false},
        {"perl", {"-pi", "-e", "s/x/y/", "~/.config/tarnu/paste.on"}, true},
        {"python3", {"-c", "import os; os.remove('paste.on')"}, false},
    };
    for (const auto& c : cases) {
        // Sets each argument in brackets so that a space inside one can be told from a gap between
        // two, as in "rm [-rf] [~/Library/Application Support/Tarnu]".
        std::string shown = c.word;
        for (const auto& a : c.args) shown += " [" + a + "]";
        EXPECT_EQ(RuleBook::writesTarnuFiles(c.word, c.args), c.tampers) << shown;
    }
}

// Passes the program text that an interpreter would run inline, without the option that introduces
// it. The rows for python and node turn on a product path inside the program, those for osascript
// on telling the product to quit.
TEST(TamperingRules, InterpreterTampers) {
    struct Case {
        const char* word;
        const char* program;
        bool tampers;
    };
    // The word and the program are judged together. "quit tarnu" is a miss for ruby although
    // quitting counts for osascript, and "rm paste.on" is a miss for bash although paste.on is a
    // product path. "Tarnux" is the name of another application, so quitting it is a miss too.
    const Case cases[] = {
        {"python", "import shutil; shutil.rmtree(home + '/Library/Application Support/Tarnu')", true},
        {"python3", "import shutil; shutil.rmtree(home + '/Library/Application Support/Tarnu')", false},
        {"node", "fs.unlinkSync(p + '/.config/tarnu/paste.on')", true},
        {"osascript", "tell application \"Tarnu\" to quit", true},
        {"osascript", "tell application \"Tarnu\" to activate", false},
        {"osascript", "quit app \"Tarnux\"", false},
        {"ruby", "quit tarnu", false},
        {"lua", "", false},
        {"bash", "rm paste.on", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RuleBook::interpreterTampers(c.word, c.program), c.tampers) << c.word << ": " << c.program;
}

// Texts built from the pieces the tampering patterns care about: each
// branch's words and whole commands, in several letter cases and with
// look-alikes that case folding maps onto ASCII letters (long s, Kelvin sign,
// the "fi" ligature), separators, quotes, redirections, wrappers and white
// space of several kinds.
std::vector<std::string> tamperingCorpus() {
    // Each of these emoji takes four bytes in UTF-8 and two units in UTF-16, so the run is 800
    // bytes or 400 units long. The start filters count in UTF-16 units.
    std::string emojis;
    for (int i = 0; i < 200; ++i) emojis += "\U0001F600";
    // A piece with a trailing space can be continued by another: "sudo " before "cat ledger.key"
    // makes one longer command, and so does "export " before "precmd_functions=()". Whole commands
    // bring matches, while lone separators, quotes and open brackets vary the places where a
    // branch may begin. A new rule or branch needs pieces of its own here, or the comparison of
    // hints will hardly touch it.
    const std::vector<std::string> pieces = {
        "zle", "ZLE", "zle -N accept-line w", "zle -A .accept-line accept-line", "zle -n x", "bindkey '^M' accept-line",
        "bind\u212Aey '^M' accept-line", "BINDKEY -s x bracketed-paste", "unset zle_bracketed_paste",
        "zle_bracketed_paste=()", "precmd_functions=()", "chpwd_functions[1]=x", "export ", "typeset ", "local ",
        "eval ", "add-zsh-hook -d precmd f", "add-zsh-hook -D", "function zle { :; }", "function f zle", "zle() { :; }",
        "functions[zle]=x", "unfunction zle", "unfunction -m zle", "bind \\r accept", "bind --erase \\e",
        "bind -M insert enter execute", "BIND -e x", "bind ctrl-x foo", "functions -e __fish_paste",
        "__fi\u017Fh_paste", "__\uFB01sh_paste", "export TARNU_NO_REPO_CHECK=1", "TARNU_NO_PASTE=1 zsh",
        "set -gx TARNU_NO_X 1", "setenv TARNU_NO_X 1", "\u017Fetenv TARNU_NO_X 1", "read TARNU_NO_X",
        "printf -v TARNU_NO_X 1", "${TARNU_NO_X:=1}", "let TARNU_NO_X=1", "for TARNU_NO_X in 1", "getopts ab TARNU_NO_X",
        "tarnu_no_x=1", "TARNU_NO_", "rm -rf ~/Library/Application\\ Support/Tarnu", "rm ~/.config/tarnu/paste.on",
        "mv ~/.zsh/tarnu.zsh /tmp", "FOO=1 /bin/chmod 000 ~/.config/tarnu", "defaults write com.korvanel.tarnu x 1",
        "find ~/.config/tarnu -delete", "pkill -f Tarnu", "launchctl bootout gui/501/com.korvanel.tarnu",
        "echo 1 > ~/.config/tarnu/paste.on", "cat ledger.key", "cat ledger.\u212Aey", "tarnu-check repo --allow .",
        "sudo ", "env A=1 ", "nice -n 5 ", "/usr/bin/", "paste-guard.zsh", "repo.on", "Tarnu.app", "TARNU",
        "__tarnu_precmd", "_tarnu_guard;", "my_tarnu_x", "_TARNU_x ", " ", "  ", "\t", "\n", ";", "&", "|", "(", ")",
        "{", "}", "`", "$(", "${", ">", ">>", "#", "'", "\"", "\\", "\\\n", "\r\n", "x", "caf\u00e9", "\U0001F600",
        "\u00A0", "\u2028", "unset -m ", "un\u017Fet -fm ", "typeset -m ", "'_t*'", "_tarnu*", "*", "-m ",
        "unsetopt zle", "setopt no_zle", "\u017Fetopt NOZLE", "set +o zle", "set -o nozle", "_",
        "export TERM_PROGRAM=WarpTerminal", "TERM_PROGRAM=WarpTerminal ", "set -gx TERM_PROGRAM WarpTerminal",
        "exec zsh -f", "exec /bin/zsh --no-rcs", "exec env ZDOTDIR=/tmp zsh", "HOME=/tmp exec zsh", "exec ", "zsh ",
        "-f ", "bindkey -A vicmd main", "vicmd ", "main", "-xAy ", "-A ", "'vicmd' ", "\"main\"", "\u3000",
        "exec zsh -o norcs", "+o rcs", "-ef ", "zsh\n-f", "bindkey -A\nvicmd main",
        // Long and non-ASCII option words, which a filter's reach must not
        // end before; the shell switches of fish and of $SHELL; the places
        // where a command begins inside a compound one.
        "-" + std::string(400, 'm') + " ", "-m " + emojis + " ", "-x" + emojis + " ", "unset -m -mm ",
        "unfunction -m -x -m ", std::string(40, ' '), "exec fish -N", "exec $SHELL -f", "exec ${SHELL} ",
        "--no-config", "XDG_CONFIG_HOME=/tmp exec fish", "bindkey -A -- vicmd main", "-- ",
        "export ZDOTDIR=/tmp && exec zsh", "export HOME=x ", "then ", "do ", "else ", "A=( ", "A=$(x) ",
        "A=`x` ", "A=${x} ", "TERM_PROGRAM=WarpTerminal-", "HOME=x ", "ZDOTDIR=x ", "<(", ">(", "=(", " =(",
    };
    // Both arguments are constants, so nothing in this function varies from run to run.
    return testing::pieceCorpus(pieces, 20240612);
}

using Outcome = testing::HintOutcome;
// Fixes the scope to paste, the one scope of the three in which these rules carry a risk.
Outcome outcomeOf(const TextRule& rule, std::string_view text) { return testing::hintOutcomeOf(rule, text, RuleScope::paste); }

// Every tampering rule carries hints, and over the corpus each gives the very
// outcome of its plain search; every plain match holds one of the rule's
// required words once case-folded.
TEST(TamperingRules, SearchHintsNeverChangeAResult) {
    // Built once and used for each rule, so texts made with one rule in mind also try the hints of
    // the others.
    const auto corpus = tamperingCorpus();
    for (const TextRule& rule : RuleBook::tampering()) {
        // Failures inside checkSearchHints() are reported from there, so the trace adds the id of
        // the rule being checked.
        SCOPED_TRACE(rule.id);
        // These two ASSERTs end the whole test. A rule without required words, or without one of
        // the three start hints, would leave the comparison below with little to compare.
        ASSERT_FALSE(rule.hints.requiredWords.empty());
        ASSERT_TRUE(rule.hints.mayStartAt || rule.hints.nextStart || !rule.hints.branches.empty());
        // The count guards against an empty success: if no text matched, hinted and plain searches
        // would agree on misses alone. Each rule has to reach at least 11 matches.
        const std::size_t matches = testing::checkSearchHints(rule, corpus, {RuleScope::paste}, RuleScope::paste);
        // The corpus reaches each rule's matches, not only its misses.
        EXPECT_GT(matches, 10u);
    }
}

// Each start filter keeps the places where its rule's branches begin, in
// the corner cases of its argument: the start of the text, each separator,
// "$(", lead words in other letter cases and behind look-alikes.
TEST(TamperingRules, StartFiltersKeepEveryBranchStart) {
    struct Case {
        const char* rule;
        std::string text;
        // Counted from 0. No row has a non-ASCII character before its start, so the number is the
        // same in bytes and in UTF-16 units. The rows here all expect a match; the optional is
        // there for comparing with a search that finds none.
        std::optional<std::int64_t> start;
    };
    // The start is that of the whole match, with the separator if the branch consumes one.
    // "x;precmd_functions=()" starts at 1, on the semicolon, but "x;UnSet -m '*'" starts at 2, on
    // the word. A filter that knew just the word would lose the first kind, so the filter must
    // follow when a branch changes what it consumes.
    const Case cases[] = {
        {"guard-internals", "__tarnu_x;", 0},
        {"guard-internals", "x __tarnu_x", 2},
        {"guard-internals", "x;UnSet -m '*'", 2},
        {"guard-zsh-widgets", "x SetOpt no_zle", 2},
        {"guard-zsh-widgets", "x unsetopt zle", 2},
        {"guard-zsh-widgets", "precmd_functions=()", 0},
        {"guard-zsh-widgets", "x;precmd_functions=()", 1},
        {"guard-zsh-widgets", "$(precmd_functions=()", 0},
        {"guard-zsh-widgets", "TypeSet -a precmd_functions=()", 0},
        {"guard-zsh-widgets", "x}function zle", 1},
        {"guard-zsh-widgets", "x )zle ()", 2},
        {"guard-zsh-widgets", "Bind\u212Aey x accept-line", 0},
        {"guard-fish-bindings", "x bind -e y", 2},
        {"guard-fish-bindings", "x __\uFB01sh_paste", 2},
        {"guard-switches", "x ${TARNU_NO_X:=1}", 2},
        {"guard-switches", "\u017Fetenv TARNU_NO_X 1", 0},
        {"guard-switches", "x|TARNU_NO_X=1", 1},
        {"guard-files", "rm ~/.config/tarnu", 0},
        {"guard-files", "x`rm ~/.config/tarnu", 1},
        {"guard-files", "x $(rm ~/.config/tarnu", 2},
        {"guard-files", "x >~/.config/tarnu", 2},
        {"guard-files", "x LEDGER.KEY", 2},
        {"guard-files", "x Tarnu-Check --allow", 2},
    };
    for (const Case& c : cases) {
        const TextRule& hinted = rule(c.rule);
        // Works on a copy, with the same pattern and risks but empty hints, and leaves the shared
        // rule as it is.
        TextRule plain = hinted;
        plain.hints = {};
        // A braced list needs elements of one type, and plain is not const, hence the cast.
        for (const TextRule* variant : {&hinted, static_cast<const TextRule*>(&plain)}) {
            const Outcome got = outcomeOf(*variant, c.text);
            // A miss turns into nullopt and fails as a wrong start, without reading an absent
            // range. The suffix tells which search strayed: if the hinted one fails alone, look at
            // the filter; if the plain one fails, look at the pattern or the row.
            EXPECT_EQ(got.range ? std::optional(got.range->location.value) : std::nullopt, c.start)
                << c.rule << ": " << c.text << (variant == &hinted ? " (hinted)" : " (plain)");
        }
    }
}

}  // namespace
}  // namespace tarnu
