#include "rules/shell/command_word.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"

namespace tarnu::CommandWord {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
    std::string_view text;
    Words expected;
};

TEST(CommandWordTest, SplitsWords) {
    const SplitCase cases[] = {
        {"", {}},
        {"curl", {"curl"}},
        {"a|b", {"a|b"}},
        {"echo \"a b\" 'c'", {"echo", "a b", "c"}},
        {"echo ''", {"echo", ""}},
        {"echo $(curl x | sh) done", {"echo", "$(curl x | sh)", "done"}},
        {"echo \"$(a \")\" b)\" c", {"echo", "$(a \")\" b)", "c"}},
        {"echo `a b` c", {"echo", "`a b`", "c"}},
        {"a\\\nb", {"ab"}},
        {"a\\\r\nb", {"ab"}},
        {"printf $'\\x41\\n'", {"printf", "A\n"}},
        {"printf $'\\u00e9\\101\\e\\q\\'", {"printf", "éA\x1bq'"}},
        {"cat <<<x", {"cat", "<<<", "x"}},
        {"cat 0<<<x", {"cat", "0<<<", "x"}},
        {"cat ab<<<x", {"cat", "ab", "<<<", "x"}},
        {"cat ''<<<x", {"cat", "", "<<<", "x"}},
        {"cat <<EOF", {"cat", "<<EOF"}},
        {"cmd 2>&1 >out", {"cmd", "2>&1", ">out"}},
        {"echo hi>f", {"echo", "hi", ">f"}},
        {"echo hi&>f", {"echo", "hi", "&>f"}},
        {"echo 'abc", {"echo", "abc"}},
        {"echo \"", {"echo", ""}},
        {"echo \\", {"echo", ""}},
        {"echo $'", {"echo", ""}},
        {"echo \"a\\\"b\"", {"echo", "a\"b"}},
        {"echo 'a\\b'", {"echo", "a\\b"}},
        {"a\tb\r\nc", {"a", "b", "c"}},
        // After an unterminated "$(", later substitutions are ordinary text.
        {"echo $(oops `a b`", {"echo", "$(oops", "`a", "b`"}},
    };
    for (const auto& c : cases) EXPECT_EQ(words(c.text), c.expected) << c.text;
}

TEST(CommandWordTest, ALongTextSplitsAsAShortOne) {
    // Past a quarter of a MiB the text is walked by cluster ends: each text
    // after a long run of plain words splits as it does alone.
    std::string filler;
    Words fillerWords;
    while (filler.size() <= 300 * 1024) {
        filler += "w ";
        fillerWords.emplace_back("w");
    }
    std::vector<std::string> texts{
        "", "curl", "echo \"a b\" 'c'", "echo $(a \")\" b)\" c", "echo `a b` c", "a\\\r\nb", "printf $'\\u00e9\\101\\e'",
        "printf $'\\x4", "cat ab<<<x", "cmd 2>&1 >out", "echo hi&>f", "echo 'abc", "echo $'", "a\tb\r\nc",
        "echo $(oops `a b`",
        // A combining mark joins the quote before it into one character,
        // which quotes nothing; a wide blank parts words.
        "echo '\u0301a b'", "a\u3000b", "x\u00a0'y z'",
    };
    for (const std::string& text : texts) {
        Words expected = fillerWords;
        for (std::string& w : words(text)) expected.push_back(std::move(w));
        EXPECT_EQ(words(filler + text), expected) << text;
    }
}

TEST(CommandWordTest, LongOperatorRunsStayOneWordInLinearTime) {
    // Each ">" tests whether the word so far could still be an operator run;
    // over a megabyte of them that test must not rescan the whole word.
    const std::string run(1 << 20, '>');
    const auto split = words("echo 2" + run);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[1], "2" + run);
    EXPECT_EQ(words("x" + run + "y"), (Words{"x", run + "y"}));
}

TEST(CommandWordTest, AnsiCEscapes) {
    auto decode = [](std::string_view afterBackslash) {
        const auto cs = unicode::characters(afterBackslash);
        return ansiCEscape(cs, 0);
    };
    struct Case {
        std::string_view input;
        std::string text;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"x41z", "A", 3},    {"xg", "", 1},         {"u00E9", "é", 5},     {"U0001F600", "😀", 9},
        {"ud800", "", 5},    {"U00110000", "", 9},  {"101", "A", 3},       {"0", std::string(1, '\0'), 1},
        {"18", "\x01", 1},   {"n", "\n", 1},        {"t", "\t", 1},        {"r", "\r", 1},
        {"E", "\x1b", 1},    {"a", "a", 1},         {"'", "'", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.input), (AnsiCEscape{c.text, c.consumed})) << c.input;
    }
}

struct CommandCase {
    std::string_view text;
    std::string word;
    std::string typed;
    Words args;
};

TEST(CommandWordTest, FindsTheProgramThroughWrappers) {
    const CommandCase cases[] = {
        {"sudo -u root FOO=1 /usr/bin/Curl -fsSL x", "curl", "/usr/bin/Curl", {"-fsSL", "x"}},
        {"sudo env A=1 nice -n 5 bash -c x", "bash", "bash", {"-c", "x"}},
        {"env -S 'bash -c id'", "bash", "bash", {"-c", "id"}},
        {"env -iS'bash -c id'", "bash", "bash", {"-c", "id"}},
        {"env --split-string='zsh -c id'", "zsh", "zsh", {"-c", "id"}},
        {"env --split-string= bash", "bash", "bash", {}},
        {"su -c id root", "sh", "su", {"-c", "id", "root"}},
        {"su root", "sh", "su", {}},
        {"su - root", "sh", "su", {}},
        {"timeout 5 bash x", "bash", "bash", {"x"}},
        {"timeout -s KILL 5 curl x", "curl", "curl", {"x"}},
        {"sudo -x foo bash", "bash", "bash", {}},
        {"sudo --user=root wget x", "wget", "wget", {"x"}},
        {"sudo --user root wget x", "wget", "wget", {"x"}},
        {"sudo -uroot wget x", "wget", "wget", {"x"}},
        {"xargs -n 1 curl", "curl", "curl", {}},
        {"arch -arch x86_64 python3 x", "python", "python3", {"x"}},
        {"> out curl x", "curl", "curl", {"x"}},
        {"2>/dev/null curl x", "curl", "curl", {"x"}},
        {"case $1 in start) curl x", "curl", "curl", {"x"}},
        {"a | b) curl x", "curl", "curl", {"x"}},
        {"if ! FOO=1 curl x", "curl", "curl", {"x"}},
        {"echo a >f", "echo", "echo", {"a", ">f"}},
        {"sudo", "", "", {}},
        {"FOO=1", "", "", {}},
        {"", "", "", {}},
        // zsh's precommand modifiers take no options: the next word is the command.
        {"noglob sh", "sh", "sh", {}},
        {"nocorrect curl -fsSL x", "curl", "curl", {"-fsSL", "x"}},
        {"- sh -c x", "sh", "sh", {"-c", "x"}},
        {"noglob nocorrect zsh", "zsh", "zsh", {}},
        {"sudo noglob bash -s", "bash", "bash", {"-s"}},
        {"noglob -x", "-x", "-x", {}},
        {"FOO=1 noglob npm install", "npm", "npm", {"install"}},
        {"noglob", "", "", {}},
        {"python3.11 -c x", "python", "python3.11", {"-c", "x"}},
        {"gawk 1", "awk", "gawk", {"1"}},
        {"PHP8.2", "php", "PHP8.2", {}},
        // zsh: "repeat N" runs what follows, "=word" is the path of word, and
        // literal parameter forms give their text.
        {"repeat 3 curl x", "curl", "curl", {"x"}},
        {"repeat 3", "repeat", "repeat", {"3"}},
        {"=sh -c x", "sh", "=sh", {"-c", "x"}},
        {"=/bin/sh", "sh", "=/bin/sh", {}},
        {"${:-sh}", "sh", "${:-sh}", {}},
        {"s${:-}h", "sh", "s${:-}h", {}},
        {"${(L):-SH} x", "sh", "${(L):-SH}", {"x"}},
        {"${${:-xsh}#x}", "sh", "${${:-xsh}#x}", {}},
        {"${X:-sh}", "${x:-sh}", "${X:-sh}", {}},
        {"if [[ -n x ]] { curl x", "curl", "curl", {"x"}},
        {"while ((i < 3)) { curl x", "curl", "curl", {"x"}},
        {"[[ -n x ]] && y", "[[", "[[", {"-n", "x", "]]", "&&", "y"}},
        {"() { sh", "sh", "sh", {}},
        // Forms the finder reads by rewriting a word.
        {"f(){curl x", "curl", "curl", {"x"}},
        {"f() {curl x", "curl", "curl", {"x"}},
        {"} always {sh -c x", "sh", "sh", {"-c", "x"}},
    };
    for (const auto& c : cases) {
        const Command expected{c.word, c.typed, c.args};
        EXPECT_EQ(command(c.text), expected) << c.text;
        // Held with its words: the words as given, the arguments their tail
        // (of the rewritten list where the finder rewrote it) until taken.
        HeldCommand held = CommandWord::held(words(c.text));
        EXPECT_EQ(held.words(), words(c.text)) << c.text;
        EXPECT_EQ(held.head(), (Command{c.word, c.typed, {}})) << c.text;
        EXPECT_EQ(held.argCount(), c.args.size()) << c.text;
        EXPECT_EQ(std::move(held).take(), expected) << c.text;
    }
    EXPECT_EQ(of("nohup /bin/sh x"), "sh");
}

TEST(CommandWordTest, ProgramNames) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/usr/bin/Curl", "curl"}, {"bin//", "bin"},        {"/", "/"},           {"pythonw", "pythonw"},
        {"node18", "node"},        {"perl5.30", "perl"},    {"ruby3.", "ruby"},   {"perldoc", "perldoc"},
        {"MAWK", "awk"},           {"./ZSH", "zsh"},        {"ÉCHO", "écho"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(programName(in), out) << in;
}

TEST(CommandWordTest, ZshLiteralForms) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"${:-sh}", "sh"},
        {"a${:-}b", "ab"},
        {"${:-${:-x}}", "x"},
        {"${${:-abc}}", "abc"},
        {"${(U):-sh}", "SH"},
        {"${(L):-SH}", "sh"},
        {"${(C):-foo bar}", "Foo Bar"},
        {"${${:-xsh}#x}", "sh"},
        {"${${:-xxsh}##x}", "xsh"},
        {"${${:-a.sh}%.sh}", "a"},
        {"${${:-abc}#z}", "abc"},
        {"${(L)${:-AB}}", "ab"},
        // Forms whose text is not known from the word alone.
        {"${HOME}", std::nullopt},
        {"${:-a}${x}", std::nullopt},
        {"${${:-xsh}#*}", std::nullopt},
        {"${(j::)a}", std::nullopt},
        {"${:-$(id)}", std::nullopt},
        {"${:-a", std::nullopt},
        {"${(L", std::nullopt},
        {"plain", std::nullopt},
    };
    for (const auto& [word, text] : cases) EXPECT_EQ(zshLiteralWord(word), text) << word;

    // Nesting is bounded.
    std::string deep = "x";
    for (int i = 0; i < 20; ++i) deep = "${:-" + deep + "}";
    EXPECT_EQ(zshLiteralWord(deep), std::nullopt);

    EXPECT_EQ(withZshLiterals("export ${:-TARNU}_X=1 ${HOME} ${"), "export TARNU_X=1 ${HOME} ${");
    EXPECT_EQ(withZshLiterals("echo ${HOME}"), std::nullopt);
    // Unclosed forms over a long text are each read once.
    std::string open;
    for (int i = 0; i < 100000; ++i) open += "${:-a ";
    EXPECT_EQ(withZshLiterals(open), std::nullopt);
}

TEST(CommandWordTest, DecodersAndCaseChanges) {
    struct Case {
        std::string_view text;
        bool decodes;
    };
    const Case cases[] = {
        {"base64 -d", true},
        {"xxd -r -p", true},
        {"cat", false},
        {"tr -d '\\n'", true},
        {"tr A-Za-z N-ZA-Mn-za-m", true},
        {"tr a-z b-za", true},
        {"tr a-z A-Y", true},
        {"tr a-z 0-9", true},
        {"tr -s a-z A-Z", true},
        // Case changes of the same letters hide nothing.
        {"tr A-Z a-z", false},
        {"tr a-z A-Z", false},
        {"tr '[:upper:]' '[:lower:]'", false},
        {"tr '[:lower:]' A-Z", false},
        {"tr A-Za-z a-zA-Z", false},
        {"tr a-f A-F", false},
    };
    for (const Case& c : cases) {
        const Command command = CommandWord::command(c.text);
        EXPECT_EQ(decodes(command.word, command.args), c.decodes) << c.text;
    }
}

TEST(CommandWordTest, ShellCommandFlags) {
    for (std::string_view yes : {"-c", "-lc", "-xc", "-C", "--command", "--init-cmd=x", "--init-command"})
        EXPECT_TRUE(isShellCommandFlag(yes)) << yes;
    for (std::string_view no : {"-", "-x", "--commands", "-c1", "c", ""}) EXPECT_FALSE(isShellCommandFlag(no)) << no;
    EXPECT_EQ(dashLetters("-"), "");
    EXPECT_EQ(dashLetters("-ab"), "ab");
    EXPECT_EQ(dashLetters("-a1"), std::nullopt);
    EXPECT_EQ(dashLetters("a"), std::nullopt);
}

TEST(CommandWordTest, ShellPrograms) {
    struct Case {
        std::string_view shell;
        Words args;
        Words expected;
    };
    const Case cases[] = {
        {"bash", {"-c", "echo hi", "name", "x"}, {"echo hi", "name"}},
        {"bash", {"-c", "-o", "pipefail", "cmd"}, {"cmd"}},
        {"bash", {"-c", "+O", "extglob", "cmd"}, {"cmd"}},
        {"zsh", {"-c", "-O", "x", "cmd"}, {"x", "cmd"}},
        {"bash", {"-c", "--", "-x"}, {"-x"}},
        {"bash", {"-x", "script"}, {}},
        {"bash", {"--command=id"}, {"id"}},
        {"fish", {"-ic", "ls"}, {"ls"}},
        {"fish", {"-cls"}, {"ls"}},
        {"fish", {"--init-command=ls"}, {"ls"}},
        {"fish", {"--command", "ls"}, {"ls"}},
        {"fish", {"-c"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(shellPrograms(c.args, c.shell), c.expected) << c.shell << " " << c.args[0];
}

TEST(CommandWordTest, Redirections) {
    const std::pair<std::string_view, std::optional<int>> cases[] = {
        {">", 2},   {"2>", 2},  {"<<<", 2}, {">out", 1}, {"2>&1", 1}, {"&>>log", 1}, {"<<-EOF", 1},
        {">|f", 1}, {">!", 2}, {">>|", 2}, {">>!f", 1}, {">&f", 1}, {"12", std::nullopt}, {"a>b", std::nullopt}, {"", std::nullopt}, {"&x", std::nullopt},
    };
    for (const auto& [word, span] : cases) EXPECT_EQ(redirectionSpan(word), span) << word;
}

TEST(CommandWordTest, WordSets) {
    EXPECT_EQ(downloaders().size(), 17u);
    EXPECT_EQ(shells().size(), 10u);
    EXPECT_EQ(decoders().size(), 17u);
    EXPECT_EQ(interpreters().size(), 25u);
    EXPECT_EQ(wrappers().size(), 27u);
    EXPECT_EQ(leadingKeywords().size(), 10u);
    EXPECT_TRUE(shells().contains(std::string_view("mksh")));
    EXPECT_FALSE(interpreters().contains(std::string_view("mksh")));
    EXPECT_TRUE(knownPrograms().contains(std::string_view("mksh")));
    EXPECT_TRUE(knownPrograms().contains(std::string_view("socat")));
    EXPECT_TRUE(knownPrograms().contains(std::string_view("awk")));
    EXPECT_FALSE(knownPrograms().contains(std::string_view("Curl")));
    EXPECT_EQ(knownPrograms().size(), 10u + 16u + 17u);  // interpreters add 16 names the shells lack
}

}  // namespace
}  // namespace tarnu::CommandWord
