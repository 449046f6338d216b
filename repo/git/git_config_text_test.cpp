/*
 * These tests feed short configuration texts straight to the parser, its strict counterpart and
 * the key classifiers, with no project on disk. Most are tables whose rows each pin one rule, and
 * the row's name, key or value is printed when it fails. The tolerant tables show what is still
 * read from odd input, while the strict table shows which of the same oddities are refused. A
 * change to either reader should therefore be checked against both.
 */
#include <gtest/gtest.h>

#include "repo/git/git_config.h"

namespace tarnu {
namespace {

using GitConfig::Entry;

// The file name "f" is only a placeholder that parse copies into each entry, so it is left out of
// the comparison.
std::vector<std::pair<std::string, std::string>> pairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : GitConfig::parse(text, "f")) out.emplace_back(e.key, e.value);
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(GitConfigTextTest, Settings) {
    struct Case {
        std::string name;
        std::string text;
        Pairs want;
    };
    // Several rows come in pairs that mark a border. A continuation swallows "y = 2" into the
    // value, but an empty line after the backslash ends it and y is a setting again. An open quote
    // hides the "#" yet ends with its line. A key may begin with a digit, while "_y" is no key and
    // the line is dropped.
    const std::vector<Case> cases = {
        {"quoted value and comment", "[core]\n\tfsmonitor = \"./run hook\" # watch", {{"core.fsmonitor", "./run hook"}}},
        {"continuation consumed", "[alias]\n\tx = !echo a\\\n b\n", {{"alias.x", "!echo a b"}}},
        {"continuation line not parsed again", "[alias]\n\tx = a\\\ny = 2\n", {{"alias.x", "ay = 2"}}},
        {"empty continuation ends", "[a]\nx = 1\\\n\ny = 2", {{"a.x", "1"}, {"a.y", "2"}}},
        {"no equals", "[core]\n\tbare", {{"core.bare", "true"}}},
        {"no equals, junk after", "[core]\n\tbare junk", {{"core.bare", "true"}}},
        {"before any header", "name = v\n[a]\nb=c", {{"a.b", "c"}}},
        {"subsection case kept", "[Remote \"Origin\"]\n\tURL = x", {{"remote.Origin.url", "x"}}},
        {"dotted header lower-cased", "[branch.Main]\nx=1", {{"branch.main.x", "1"}}},
        {"header then blank then words", "[core extra]\nx=1", {{"core.x", "1"}}},
        {"quoted trailing blank", "[core]\n\tpager = \"less -R\" ", {{"core.pager", "less -R"}}},
        {"inner blanks stay", "[core]\n\tpager = less  -R  ", {{"core.pager", "less  -R"}}},
        {"escapes", "[a]\nx = \\t\\q\\\"\\n\\b\\\\", {{"a.x", "\tq\"\n\b\\"}}},
        {"unterminated quote ends with line", "[a]\nx = \"open # not a comment\ny = 2",
         {{"a.x", "open # not a comment"}, {"a.y", "2"}}},
        {"header shares its line", "[core] editor = vi", {{"core.editor", "vi"}}},
        {"bracket without close", "[core]\n[oops\nx=1", {{"core.x", "1"}}},
        {"key may start with a digit", "[a]\n9-x = 1\n_y = 2", {{"a.9-x", "1"}}},
        {"comment lines", "[a]\n# x = 1\n; y = 2\n", {}},
        {"escaped quote in subsection", "[filter \"l\\\"fs\"]\nclean = c", {{"filter.l\"fs.clean", "c"}}},
        {"empty value", "[a]\nx =\n", {{"a.x", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pairs(c.text), c.want) << c.name;
}

TEST(GitConfigTextTest, LineEndsAndByteOrderMark) {
    const std::string lf = "[core]\n\tpager = less\n[alias]\n\tx = !a\\\n b\n";
    // The same settings as above with a byte order mark and CRLF ends. The continuation is the
    // delicate part: the carriage return has to go before the backslash can be the last byte of
    // its line.
    const std::string crlf = "\xEF\xBB\xBF[core]\r\n\tpager = less\r\n[alias]\r\n\tx = !a\\\r\n b\r\n";
    EXPECT_EQ(pairs(crlf), pairs(lf));
    // The feed at the end opens one more, empty line.
    EXPECT_EQ(GitConfig::lines("a\n"), (GitConfig::Lines{"a", ""}));
    // Of two carriage returns only the one next to the feed is removed.
    EXPECT_EQ(GitConfig::lines("a\r\r\nb"), (GitConfig::Lines{"a\r", "b"}));
}

TEST(GitConfigTextTest, ValueMovesPastContinuations) {
    const auto lines = GitConfig::lines("x = a\\\nb\\\nc\nnext");
    // Index 1 is the line after the one that holds "x =".
    std::size_t next = 1;
    // Cutting three bytes removes "x =" and leaves the blank, which the reader must drop itself.
    EXPECT_EQ(GitConfig::value(lines[0].substr(3), lines, next), "abc");
    EXPECT_EQ(next, 3u);
    const auto last = GitConfig::lines("x = a\\");
    // The index already equals the number of lines: the backslash asks for a line, gets none, and
    // the value ends as "a".
    std::size_t end = 1;
    EXPECT_EQ(GitConfig::value(last[0].substr(3), last, end), "a");
}

TEST(GitConfigTextTest, LongSectionsAreCutKeepingTheirShape) {
    const std::string sub(100000, 'a');
    const auto e = GitConfig::parse("[filter \"" + sub + "\"]\n\tclean = run\n", "f");
    ASSERT_EQ(e.size(), 1u);
    // The 6 bytes are ".clean", which is added after the section is cut.
    EXPECT_LE(e[0].key.size(), GitConfig::sectionKeptBytes + 6);
    // The subsection has lost most of its bytes, but the first part and the last part of the key
    // are whole, and those decide the command.
    EXPECT_EQ(GitConfig::commandKey(e[0].key), "filter.clean");
    const auto inc = GitConfig::parse("[includeIf \"gitdir:" + sub + "\"]\npath = x\n", "f");
    ASSERT_EQ(inc.size(), 1u);
    // A cut condition must still be seen as an include, or the file it names would not be
    // followed.
    EXPECT_TRUE(GitConfig::isInclude(inc[0].key));
    // A cut never splits a character.
    std::string many;
    // Each "é" takes two bytes, so this subsection is 1000 bytes long. After the three bytes of
    // "ab." the characters start at odd offsets, so a cut at an even offset would split one.
    for (int i = 0; i < 500; ++i) many += "\xC3\xA9";
    const auto cut = GitConfig::parse("[ab \"" + many + "\"]\nb=1", "f");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].key.size(), 255u + 2u);  // "ab." and 126 whole "é"s, then ".b"
}

// Where git runs the hooks of a core.hooksPath value; the fast path's probe
// and the scan both place it so.
TEST(GitConfigTextTest, TheHooksFolderASettingNames) {
    // The calls below use "/w/app" as the top of the work tree and "/home/u" as the home.
    // "../shared" therefore leaves the work tree for /w/shared, "/a/../../b" stops at the root and
    // gives /b, and "/proc/self/cwd/../x" starts from the top and gives /w/x. The rows without a
    // folder are the empty value and another user's home.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"hk", "/w/app/hk"},
        {"./hk/../h2/", "/w/app/h2"},
        {"../shared", "/w/shared"},
        {"/etc/hooks", "/etc/hooks"},
        {"/a/../../b", "/b"},
        {"/proc/self/cwd/hk", "/w/app/hk"},
        {"/proc/self/cwd/../x", "/w/x"},
        {"~", "/home/u"},
        {"~/hooks", "/home/u/hooks"},
        {"~other/hooks", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, folder] : cases) EXPECT_EQ(GitConfig::hooksFolder(value, "/w/app", "/home/u"), folder) << value;
    // The include is only flagged, and its path does not end up in the result.
    EXPECT_EQ(GitConfig::hooksSetting("[core]\nhooksPath = a\n[include]\npath = x\n"),
              (GitConfig::HooksSetting{.hooksPath = "a", .hasInclude = true}));
}

TEST(GitConfigTextTest, Includes) {
    EXPECT_TRUE(GitConfig::isInclude("include.path"));
    EXPECT_TRUE(GitConfig::isInclude("includeif.gitdir:/x/.path"));
    // The shortest match: the dot ends "includeif." and starts ".path" at once.
    EXPECT_TRUE(GitConfig::isInclude("includeif.path"));
    // A plain include takes no subsection, so a key with a part in the middle is not one.
    EXPECT_FALSE(GitConfig::isInclude("include.x.path"));
    EXPECT_FALSE(GitConfig::isInclude("include.paths"));
}

TEST(GitConfigTextTest, CommandKeys) {
    struct Case {
        std::string key;
        std::optional<std::string> want;
    };
    // The result drops the subsection, which is all between the first and the last dot:
    // "filter.a.b.smudge" gives "filter.smudge", and the dots of a credential address do no harm.
    // Some keys need a subsection, so "filter.clean" gives nothing; "core.x.fsmonitor" fails for
    // having one; gpg.program works either way. For "pager" and "alias" the last part is a free
    // name and is left out.
    const std::vector<Case> cases = {
        {"core.fsmonitor", "core.fsmonitor"},
        {"core.x.fsmonitor", std::nullopt},
        {"core.sshcommand", "core.sshCommand"},
        {"core.askpass", "core.askPass"},
        {"gpg.program", "gpg.program"},
        {"gpg.x509.program", "gpg.program"},
        {"filter.lfs.clean", "filter.clean"},
        {"filter.clean", std::nullopt},
        {"filter.a.b.smudge", "filter.smudge"},
        {"diff.external", "diff.external"},
        {"diff.x.textconv", "diff.textconv"},
        {"merge.x.driver", "merge.driver"},
        {"pager.log", "pager"},
        {"interactive.difffilter", "interactive.diffFilter"},
        {"credential.https://h.example.helper", "credential.helper"},
        {"alias.st", "alias"},
        {"remote.origin.url", std::nullopt},
        {"core", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GitConfig::commandKey(c.key), c.want) << c.key;
}

TEST(GitConfigTextTest, Commands) {
    struct Case {
        std::string key;
        std::string value;
        // The command text git would run, or none when the value starts no program of its own.
        std::optional<std::string> command;
        bool runs;
    };
    // For core.fsmonitor, boolean words and "0" are switches in any case, while "2" is not one and
    // counts as a command. A credential helper given as a bare name yields no command here, but a
    // path or a "!" value does. An alias is a command only with "!", and the "!" is removed from
    // the result.
    const std::vector<Case> cases = {
        {"core.fsmonitor", "true", std::nullopt, false},
        {"core.fsmonitor", "On", std::nullopt, false},
        {"core.fsmonitor", "0", std::nullopt, false},
        {"core.fsmonitor", "", std::nullopt, false},
        {"core.fsmonitor", ".git/fsmon.sh", ".git/fsmon.sh", true},
        {"core.fsmonitor", "2", "2", true},
        {"credential.helper", "osxkeychain", std::nullopt, false},
        {"credential.helper", "/usr/local/bin/cred", "/usr/local/bin/cred", true},
        {"credential.helper", "!f() { echo x; }; f", "f() { echo x; }; f", true},
        {"alias.st", "status", std::nullopt, false},
        {"alias.x", "!sh run.sh", "sh run.sh", true},
        {"core.pager", "", std::nullopt, false},
        {"core.pager", "less", "less", true},
    };
    for (const auto& c : cases) {
        const auto canonical = GitConfig::commandKey(c.key);
        // The next line dereferences the result, so a key without a canonical form must stop the
        // test here.
        ASSERT_TRUE(canonical) << c.key;
        // The value goes first and the canonical key second. Both are strings, so swapping them
        // would still compile.
        EXPECT_EQ(GitConfig::command(c.value, *canonical), c.command) << c.key << "=" << c.value;
        EXPECT_EQ(GitConfig::runsCommand(c.key, c.value), c.runs) << c.key << "=" << c.value;
    }
    struct Further {
        std::string key;
        std::string value;
        bool runs;
    };
    // These keys are asked only through runsCommand. The value decides for some: a submodule
    // update runs something with "!make" but not with "checkout", and an smtpserver does as a path
    // but not as a host name. For others the key's shape decides: "remote.uploadpack" has no
    // remote name and does not count.
    const std::vector<Further> further = {
        {"submodule.a.update", "!make", true},
        {"submodule.a.update", "checkout", false},
        {"sendemail.smtpserver", "/usr/sbin/sendmail", true},
        {"sendemail.smtpserver", "mail.h.example", false},
        {"sendemail.x.sendmailcmd", "msmtp", true},
        {"core.gitproxy", "proxy-cmd", true},
        {"core.gitproxy", "", false},
        {"remote.origin.uploadpack", "x", true},
        {"remote.uploadpack", "x", false},
        {"lfs.x.path", "x", true},
        {"remote.origin.url", "x", false},
    };
    for (const auto& c : further) EXPECT_EQ(GitConfig::runsCommand(c.key, c.value), c.runs) << c.key << "=" << c.value;
}

TEST(GitConfigTextTest, StrictText) {
    struct Case {
        std::string name;
        std::string text;
        bool strict;
    };
    // Many of these texts are read without complaint by the tolerant parser, such as a bare key
    // with a comment, an unknown escape, an open quote or a setting before any header. In the NUL
    // row the length 15 is needed, since a string made from the plain literal would stop at the
    // NUL and the text would then pass.
    const std::vector<Case> cases = {
        {"plain", "[core]\n\tbare = false\n\tfilemode = true\n[remote \"origin\"]\n\turl = x\n", true},
        {"key without value", "[core]\n\tbare", true},
        {"trailing comment after bare key", "[core]\n\tbare # yes", false},
        {"include without value", "[include]\n\tpath", false},
        {"includeIf without value", "[includeIf \"gitdir:x\"]\n\tpath", false},
        {"comment after value", "[core]\n\tbare = true # yes\n", true},
        {"setting before header", "x = 1\n[core]", false},
        {"key starts with digit", "[core]\n\t9x = 1", false},
        {"NUL", std::string("[core]\n\tx = a\0b", 15), false},
        {"form feed", "[core]\n\tx = a\fb", false},
        {"vertical tab", "[core]\n\tx = a\vb", false},
        {"replacement character", "[core]\n\tx = a\xEF\xBF\xBD", false},
        {"stray CR", "[core]\n\tx = a\rb\n", false},
        {"CRLF ends", "[core]\r\n\tx = a\r\n", true},
        {"bad escape", "[core]\n\tx = a\\q", false},
        {"good escapes", "[core]\n\tx = a\\t\\n\\b\\\\\\\"", true},
        {"open quote", "[core]\n\tx = \"a", false},
        {"continuation", "[core]\n\tx = a\\\nb", true},
        {"continuation with CR", "[core]\n\tx = a\\\nb\rc", false},
        {"continuation at end", "[core]\n\tx = a\\", true},
        {"header no close", "[core\n", false},
        {"header junk after quote", "[remote \"o\" ]\n", false},
        {"header escaped bracket", "[remote \"o\\]\"]\n", false},
        {"header bracket inside quotes", "[remote \"o]\"]\n", false},
        {"header with dot", "[branch.main]\nx=1", true},
        {"header and setting on one line", "[core] x = 1", true},
        {"header with bad char", "[co_re]\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(GitConfig::isStrict(c.text), c.strict) << c.name;
}

TEST(GitConfigTextTest, PointerValues) {
    // All line ends at the tail go, whatever their mix or number.
    EXPECT_EQ(GitConfig::pointerValue("sub/.git\r\n\n"), "sub/.git");
    // Nothing is left after the line end is removed, and an empty pointer counts as none.
    EXPECT_EQ(GitConfig::pointerValue("\n"), std::nullopt);
    EXPECT_EQ(GitConfig::pointerValue("a\nb"), std::nullopt);
    // The length keeps the NUL and the "b" in the string; without it the text would be just "a"
    // and be accepted.
    EXPECT_EQ(GitConfig::pointerValue(std::string("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace tarnu
