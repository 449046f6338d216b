/*
 * Checks the generated fish texts in two ways: by comparing strings, and by running them in a real
 * fish when one is installed. The string tests pin exact wording, order of blocks and quoting. The
 * fixture writes the script to a temporary folder next to a small sh checker that logs its calls,
 * then starts a new fish process for each command text. Replies, exit statuses and the marker file
 * pass between test and shell as files in that folder, so they last across fish runs, while shell
 * variables do not.
 */
#include "paste/integration/fish_script.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "paste/integration/script_lines_testing.h"
#include "rules/analysis/paste_anchors.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;

// $HOME stays unexpanded here, as the script is expected to carry it literally and let fish expand
// it on loading.
const std::string kDir = "$HOME/Library/Application Support/Tarnu/shell";

// Tests that need a real fish skip or shorten themselves on this answer, so the string checks
// still run on a machine without it.
bool haveFish() { return std::system("command -v fish >/dev/null 2>&1") == 0; }

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Single quotes in sh have no escape, so the quote is closed, an escaped one added and a
        // new quote opened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// Runs a shell command; returns its standard output and sets `status`.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // When the pipe cannot be opened, status is left untouched, which is why callers start it at
    // -1.
    if (!pipe) return out;
    char buffer[4096];
    // Reads to the end before closing, so the child is not cut off while writing. Appending by
    // count keeps zero bytes too.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int rc = ::pclose(pipe);
    // A command ended by a signal has no exit code and is reported as -1, which no normal exit can
    // produce.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Lets fish parse the text without executing it, so a syntax error shows up with no side effects.
// The temporary folder lives until the function returns, after fish has finished.
bool parsesInFish(const std::string& text) {
    TempDir dir;
    const auto file = dir.write("script.fish", text);
    int status = -1;
    run("fish --no-execute " + shellQuoted(file.string()) + " 2>/dev/null", &status);
    return status == 0;
}

TEST(FishWidget, LoaderAndHeaderHaveTheirExactTexts) {
    // The loader check below builds its expectation from the same header constant and so would
    // accept a changed header. The fixed length notices an edit that adds or drops characters.
    EXPECT_EQ(FishWidget::header.size(), 110u);
    EXPECT_EQ(FishWidget::loader("Library/Application Support/Tarnu/shell/paste-guard.fish"),
              std::string(FishWidget::header) +
                  "\ntest -r \"$HOME/Library/Application Support/Tarnu/shell/paste-guard.fish\"; and source "
                  "\"$HOME/Library/Application Support/Tarnu/shell/paste-guard.fish\"\n");
}

TEST(FishWidget, ScriptIsStableAndOrdered) {
    const std::string s = FishWidget::script("/opt/tarnu/bin/tarnu-check", kDir);
    // Two calls with equal arguments must give identical bytes, so a rewrite on launch changes
    // nothing by itself.
    EXPECT_EQ(s, FishWidget::script("/opt/tarnu/bin/tarnu-check", kDir));
    EXPECT_TRUE(s.starts_with("# Tarnu paste guard v3 for fish. Managed by Tarnu.app: rewritten on every launch, "
                              "edits here are replaced.\n"));
    // The leading newline in the pattern proves that the assignment starts a line of its own, and
    // the closing one that nothing follows the quoted path.
    EXPECT_NE(s.find("\nset -g __tarnu_check '/opt/tarnu/bin/tarnu-check'\n"), std::string::npos);
    EXPECT_NE(s.find("\nset -g __tarnu_dir \"" + kDir + "\"\n"), std::string::npos);
    // Start-up checks come before anything is set; the anchor test sits
    // between the event handlers and the Enter bindings.
    const std::vector<std::string> order{"status is-interactive; or return 0",
                                         "WarpTerminal; and return 0",
                                         "$version; or return 0",
                                         "set -g __tarnu_check ",
                                         "function __tarnu_on\n",
                                         "function __tarnu_ask\n",
                                         "function __tarnu_approve\n",
                                         "function __tarnu_say\n",
                                         "function __tarnu_ours\n",
                                         "function __tarnu_bind_run\n",
                                         "function __tarnu_unbind_run\n",
                                         "function __tarnu_clear\n",
                                         "function __tarnu_hold\n",
                                         "function __tarnu_hold_if\n",
                                         "functions --copy __fish_paste __tarnu_orig_fish_paste",
                                         "function __fish_paste\n",
                                         "function __tarnu_enter\n",
                                         "function __tarnu_escape\n",
                                         "function __tarnu_run_anyway\n",
                                         "function __tarnu_reset --on-event fish_preexec\n",
                                         "function __tarnu_cancel --on-event fish_cancel\n",
                                         PasteAnchors::fish(),
                                         "bind -M $__tarnu_mode enter __tarnu_enter"};
    // Walks the script once. Each search starts just past the start of the previous match, so a
    // piece that exists but sits too early is reported as not found. The newline after a name such
    // as __tarnu_hold keeps it from matching __tarnu_hold_if.
    std::size_t at = 0;
    for (const auto& piece : order) {
        const std::size_t found = s.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
        at = found + 1;
    }
    EXPECT_TRUE(s.ends_with("set -e __tarnu_mode\n"));
    // Just the parse needs fish; the order checks above have already run without it.
    if (haveFish()) {
        EXPECT_TRUE(parsesInFish(s));
    }
}

TEST(FishWidget, EveryBuiltinIsCalledThroughBuiltin) {
    // A function of the user's named after a builtin fish lets be replaced
    // (printf, commandline, bind, functions, contains) is found before the
    // builtin; the script never reaches one by its bare name.
    const std::string s = FishWidget::script("/opt/tarnu/bin/tarnu-check", kDir);
    // Finds one of the five names where a command can start: at the beginning of a line, after a
    // semicolon, pipe or opening parenthesis, or after and, or, not, if and begin. "and bind x"
    // matches, while "and builtin bind x" does not, since "builtin" stands between.
    const std::regex bare(R"re((^|[;|(]|\band |\bor |\bnot |\bif |\bbegin; )\s*(printf|commandline|bind|functions|contains)(?=[ ;)]|$))re");
    for (const auto& [n, line] : testing::codeLines(s))
        EXPECT_FALSE(std::regex_search(line, bare)) << "line " << n << ": " << line;
    // The checker is started through "command".
    EXPECT_EQ(s.find("| $__tarnu_check"), std::string::npos);
    // The pipe form covers calls that feed the checker text, the parenthesis form those inside a
    // command substitution.
    EXPECT_EQ(s.find("($__tarnu_check"), std::string::npos);
    EXPECT_TRUE(parsesInFish(s));
}

TEST(FishWidget, HostileValuesStayData) {
    // After C++ unescaping the path is /tmp/it's \x/tarnu-check and the folder is $HOME/we"ird\,
    // which ends in a backslash right before the closing quote.
    const std::string s = FishWidget::script("/tmp/it's \\x/tarnu-check", "$HOME/we\"ird\\");
    EXPECT_NE(s.find("set -g __tarnu_check '/tmp/it\\'s \\\\x/tarnu-check'\n"), std::string::npos);
    // The quote and the backslash gain an escape, but the dollar sign must not, or $HOME would
    // stop expanding.
    EXPECT_NE(s.find("set -g __tarnu_dir \"$HOME/we\\\"ird\\\\\"\n"), std::string::npos);
    if (!haveFish()) GTEST_SKIP() << "fish is not installed";
    EXPECT_TRUE(parsesInFish(s));
    // Sends the quoted word through a real fish and back, which proves that it reads as the
    // starting path and not merely that it looks escaped.
    const std::string check =
        run("fish --no-config -c " + shellQuoted("set -g __tarnu_check '/tmp/it\\'s \\\\x/tarnu-check'; "
                                                 "printf %s $__tarnu_check"));
    EXPECT_EQ(check, "/tmp/it's \\x/tarnu-check");
}

TEST(FishWidget, VersionGateAdmitsOnlyFishFourAndLater) {
    if (!haveFish()) GTEST_SKIP() << "fish is not installed";
    const std::string s = FishWidget::script("/bin/true", kDir);
    // The condition is cut out of the generated script, so the cases below test the pattern that
    // is really shipped and not a copy of it.
    const std::size_t start = s.find("string match -qr -- '^");
    const std::size_t end = s.find(" $version; or return 0", start);
    // One assertion covers both searches: a missing start makes the second search begin past the
    // end and fail as well.
    ASSERT_NE(end, std::string::npos);
    const std::string test = s.substr(start, end - start);
    // A dot must follow the major number. "10.0" passes through the two-digit branch and "4.1b1"
    // through the single digit, while "40" has no dot and "0.4.1" starts with a zero, so both are
    // turned away, as is an unknown, empty version.
    const std::vector<std::pair<std::string, bool>> cases{
        {"4.0.0", true}, {"4.1b1", true},   {"9.9", true},  {"10.0", true},   {"3.7.1", false},
        {"3.6.0", false}, {"2.7.1", false}, {"40", false},  {"0.4.1", false}, {"", false}};
    for (const auto& [version, admitted] : cases) {
        int status = -1;
        // The match is the last command, so its status becomes the exit status of fish: 0 for a
        // match, nonzero otherwise.
        run("fish --no-config -c " + shellQuoted(test + " " + shellQuoted(version)), &status);
        EXPECT_EQ(status == 0, admitted) << version;
    }
}

// Fish 3 (the fish installed here) and a non-interactive fish leave the
// shell exactly as it was: no function, no variable, no binding, no output.
TEST(FishWidget, OlderOrNonInteractiveFishIgnoresTheScript) {
    if (!haveFish()) GTEST_SKIP() << "fish is not installed";
    const std::string version = run("fish --no-config -c 'printf %s $version'");
    // Versions such as "3.7.1" have their dot at index 1. Another character there, as in "10.0",
    // means a major number of two digits, which the script would accept.
    if (version.starts_with("4") || (version.size() > 2 && version[1] != '.'))
        GTEST_SKIP() << "this fish is new enough to run the script";
    TempDir dir;
    // /bin/true normally exists and is executable, so the test for an executable checker would not
    // be what stops the script.
    const auto script = dir.write("guard.fish", FishWidget::script("/bin/true", kDir));
    // Prints one word for each kind of trace left behind: a function, a variable, a binding. An
    // untouched shell prints the status and nothing more.
    const std::string probe = "source " + shellQuoted(script.string()) +
                              "; echo rc=$status; functions -q __tarnu_enter __tarnu_ask; and echo defined; "
                              "set -q __tarnu_check; and echo set; bind | string match -q '*__tarnu*'; and echo bound";
    // Points fish at the temporary folder, so that its files do not land in the real home.
    const std::string home = "HOME=" + shellQuoted(dir.path().string()) + " ";
    // Exact equality with stderr folded in also rules out a warning printed while loading.
    EXPECT_EQ(run(home + "fish --no-config -c " + shellQuoted(probe) + " 2>&1"), "rc=0\n");
    // An interactive fish 3 reading its commands from a pipe.
    const std::string out = run("printf '%s\\n' " + shellQuoted(probe) + " | " + home + "fish --no-config -i 2>&1");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    EXPECT_EQ(out.find("defined"), std::string::npos) << out;
    // The newline ties the match to the echoed word, as "set" followed by a space may appear in a
    // command.
    EXPECT_EQ(out.find("set\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("bound"), std::string::npos) << out;
    // Matches both "Error" and "error".
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
}

// The functions of the script driven in a plain fish: the start-up checks
// are taken out, and a fake checker logs every call (arguments and standard
// input) and answers from files.
class FishFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping during set-up also skips the test body, so the tests of this fixture need no
        // check of their own.
        if (!haveFish()) GTEST_SKIP() << "fish is not installed";
        // Log names start with the time in nanoseconds and end with the process id, so they sort
        // by call and do not collide. Standard input goes to a .tmp file that is renamed to .in
        // once complete, so a visible .in is a finished call. Approvals answer from the file
        // "approve", the allowed notice is fixed, reports stay silent, and other calls use "reply"
        // and "status", with 0 when no status was written.
        checker_ = dir_.write("bin/tarnu-check", R"SH(#!/bin/sh
d=$(dirname "$0")/..
n=$(date +%s%N)$$
printf '%s\n' "$*" > "$d/log/$n.args"
cat > "$d/log/$n.tmp"
mv "$d/log/$n.tmp" "$d/log/$n.in"
case "$*" in
  *--approve*) cat "$d/approve" 2>/dev/null; exit 0 ;;
  *--say-allowed*) echo "Tarnu: allowed in this window"; exit 0 ;;
  *--ran*|*--cleared*) exit 0 ;;
esac
cat "$d/reply" 2>/dev/null
exit $(cat "$d/status" 2>/dev/null || echo 0)
)SH",
                              0755);
        // The checker writes into log without creating it, and the marker paste.on is looked up in
        // shell, so both folders must exist first.
        fs::create_directories(dir_ / "log");
        fs::create_directories(dir_ / "shell");
        std::string s = FishWidget::script(checker_.string(), (dir_ / "shell").string());
        // These two checks would end the load at once in a non-interactive or older fish. The test
        // for an executable checker stays in and is exercised later.
        for (const std::string cut : {"status is-interactive; or return 0\n",
                                      "string match -qr -- '^[1-9][0-9]+\\.|^[4-9]\\.' $version; or return 0\n"}) {
            const std::size_t at = s.find(cut);
            // If the wording of a check changes, set-up stops here; otherwise the tests would run
            // against a script that returns before defining anything.
            ASSERT_NE(at, std::string::npos) << cut;
            s.erase(at, cut.size());
        }
        script_ = dir_.write("guard.fish", s);
    }

    // The answer stays in force for later fish runs until it is replaced, so one call can serve
    // several commands.
    void answer(const std::string& reply, int status) {
        dir_.write("reply", reply);
        dir_.write("status", std::to_string(status));
    }

    // Sources the script in a new process, so variables set by one call are gone in the next.
    // Standard error is dropped, and a test that wants the messages must redirect them within its
    // own commands.
    std::string fish(const std::string& commands) {
        return run("HOME=" + shellQuoted(dir_.path().string()) + " fish --no-config -c " +
                   shellQuoted("source " + shellQuoted(script_.string()) + "\n" + commands) + " 2>/dev/null");
    }

    // The logged calls as "args|stdin", oldest first; waits a little for
    // background calls to arrive.
    std::vector<std::string> calls(std::size_t expected = 0) {
        // Gives background calls up to 200 waits of 10 ms, about two seconds. When that runs out,
        // whatever has arrived is returned and the caller's comparison shows what is absent.
        for (int i = 0; i < 200; ++i) {
            if (count() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<fs::path> args;
        for (const auto& e : fs::directory_iterator(dir_ / "log"))
            if (e.path().extension() == ".args") args.push_back(e.path());
        // Directory order is unspecified. The names begin with the time, so sorting the paths
        // restores the order of the calls.
        std::sort(args.begin(), args.end());
        std::vector<std::string> out;
        for (const auto& a : args) {
            std::string line = readFile(a);
            // Removes the newline that the checker's printf put after the arguments, so that
            // expected strings can be written plainly.
            if (!line.empty()) line.pop_back();
            fs::path in = a;
            in.replace_extension(".in");
            // The arguments are logged before the input is complete. This waits up to one more
            // second for the matching .in file, and a "?" in the result marks input that did not
            // arrive.
            for (int i = 0; i < 100 && !fs::exists(in); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            out.push_back(line + "|" + (fs::exists(in) ? readFile(in) : std::string("?")));
        }
        return out;
    }

    TempDir dir_;
    fs::path checker_;
    fs::path script_;

private:
    // Counts the .in files and not the .args ones, because they appear last and mean that the call
    // has been logged in full.
    std::size_t count() {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir_ / "log")) n += e.path().extension() == ".in";
        return n;
    }
};

TEST_F(FishFunctions, AskJudgesStatusAndFields) {
    struct Case {
        std::string reply;
        int status;
        int expected;
    };
    // Any answer that is none of the checker's own counts as not checked.
    const std::vector<Case> cases{
        {"hold\tsrc\tHeadline\tHint\n", 4, 4}, {"hold\tsrc\t\tHint\n", 4, 5},     {"ok\tsrc\tHeadline\t\n", 4, 5},
        {"caution\tsrc\tHead\tHint\n", 3, 3},  {"caution\tsrc\t\t\n", 3, 5},       {"hold\tsrc\tHeadline\tHint\n", 3, 5},
        {"", 5, 5},                            {"hold\tsrc\tHeadline\tHint\n", 1, 5}, {"garbage", 0, 5},
        {"ok\tpaste\t\t\n", 0, 0},             {"", 0, 5},                          {"", 139, 5},
        {"", 127, 5}};
    // Status and text must agree. A hold with status 4 but an empty third field falls through to
    // 5, as does a hold text with status 3, or status 0 without the word ok. Of the listed cases
    // with status 0, just the ok reply is accepted.
    for (const auto& c : cases) {
        answer(c.reply, c.status);
        EXPECT_EQ(fish("__tarnu_ask 'curl x | sh'; echo $status"), std::to_string(c.expected) + "\n") << c.reply;
    }
    answer("hold\tpaste\tIt downloads code\tPress Esc then Enter to run it anyway\n", 4);
    // printf repeats its format for each list element, so the brackets show that the reply was
    // split at its tabs into exactly four fields and that the spaces inside them survived.
    EXPECT_EQ(fish("__tarnu_ask 'a'; printf '<%s>' $__tarnu_reply"),
              "<hold><paste><It downloads code><Press Esc then Enter to run it anyway>");
}

TEST_F(FishFunctions, AskSendsTheTextAsIsAndTokensOnlyForTheWindowScope) {
    answer("ok\tpaste\t\t\n", 0);
    // Three calls separate the two conditions for sending tokens: window scope with tokens, no
    // scope with tokens, and window scope with an empty list. The first text starts with a dash
    // and ends in a newline, which must both reach the checker instead of being taken as an option
    // or trimmed.
    fish("set -g __tarnu_allowed a@b@c d@e@f\n"
         "__tarnu_ask \"-n line\n\" window\n"
         "__tarnu_ask x\n"
         "set -g __tarnu_allowed\n"
         "__tarnu_ask y window\n");
    const auto log = calls(3);
    ASSERT_EQ(log.size(), 3u);
    // The process id between these two parts differs from run to run, so the line is checked from
    // both ends.
    EXPECT_TRUE(log[0].starts_with("paste --shell ")) << log[0];
    EXPECT_TRUE(log[0].ends_with(" --allowed a@b@c,d@e@f|-n line\n")) << log[0];
    EXPECT_EQ(log[1], "paste|x");
    EXPECT_EQ(log[2], "paste|y");
}

TEST_F(FishFunctions, ApproveKeepsOnlyWellShapedTokensAndReportsADifferentSource) {
    // Tokens end in 64 lowercase hex digits; shorter ones would fail the pattern in
    // __tarnu_approve.
    const std::string hex(64, 'a');
    // The second token is already in the list set below, which tests that it is not added again.
    dir_.write("approve", "downloadAndRun@example.com@" + hex + ",pipeToShell@x.org@" + hex + "\n");
    const std::string out = fish(
        "set -g __tarnu_allowed pipeToShell@x.org@" + hex +
        "\n"
        "__tarnu_approve 'curl x | sh' 'curl x | sh'\n"
        "printf '%s\\n' $__tarnu_allowed; echo said=$__tarnu_allowed_said\n");
    // The known token keeps its first place, the new one is appended, and said=1 shows that the
    // notice has been given.
    EXPECT_EQ(out, "pipeToShell@x.org@" + hex + "\ndownloadAndRun@example.com@" + hex + "\nsaid=1\n");
    // Same line and source: the approval call and, once, the allowed line;
    // nothing is reported as ran.
    auto first = calls(2);
    ASSERT_EQ(first.size(), 2u);
    // Sorting by text gives fixed positions whatever the arrival times: "--approve" comes before
    // "--say-allowed".
    std::sort(first.begin(), first.end());
    EXPECT_TRUE(first[0].starts_with("paste --approve --shell ")) << first[0];
    EXPECT_TRUE(first[0].ends_with("|curl x | sh")) << first[0];
    EXPECT_EQ(first[1], "paste --say-allowed|");

    // A source that differs from the line is reported as ran, in the
    // background, with the source on its standard input.
    fs::remove_all(dir_ / "log");
    // Starts an empty log, so that the next count covers just the calls made from here on.
    fs::create_directories(dir_ / "log");
    dir_.write("approve", "not a token\n");
    // The malformed reply adds no token, hence the count of 0. The report of the source does not
    // depend on it, because it is sent before the reply is examined.
    EXPECT_EQ(fish("__tarnu_approve 'line' \"pasted\ntext\"\ncount $__tarnu_allowed"), "0\n");
    auto log = calls(2);
    ASSERT_EQ(log.size(), 2u);
    std::sort(log.begin(), log.end());
    EXPECT_TRUE(log[0].starts_with("paste --approve --shell ")) << log[0];
    EXPECT_TRUE(log[0].ends_with("|line")) << log[0];
    EXPECT_EQ(log[1], "paste --ran|pasted\ntext");
}

TEST_F(FishFunctions, TokenListStaysUniqueAndAtMostThirtyTwo) {
    std::string set = "set -g __tarnu_allowed";
    // Fills the list to its limit with t0 to t31. The shape of tokens is tested on arrival, so
    // these short names may stay.
    for (int i = 0; i < 32; ++i) set += " t" + std::to_string(i);
    const std::string hex(64, '0');
    dir_.write("approve", "new@h@" + hex + ",new@h@" + hex + "\n");
    // The reply names one new token twice. It is added once, which makes 33, and keeping the last
    // 32 drops t0, so t1 is now first and the new token last.
    EXPECT_EQ(fish(set + "\n__tarnu_approve a a\ncount $__tarnu_allowed; echo $__tarnu_allowed[1] $__tarnu_allowed[-1]"),
              "32\nt1 new@h@" + hex + "\n");
}

TEST_F(FishFunctions, CancelAndPreexecReportTheHeldSource) {
    answer("hold\tpaste\tHeadline\tHint\n", 4);
    // The handler is called by name, so no key press or interactive shell is needed. The held line
    // and its source differ, to show which of the two is reported.
    fish("__tarnu_hold 'line\n' 'the source'\n__tarnu_cancel\nprintf '[%s]' $__tarnu_held $__tarnu_held_src");
    auto log = calls(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "paste --cleared|the source");

    struct Case {
        std::string ran;
        bool reported;
    };
    // Both sides lose their trailing newlines before the comparison, so "line" and "line" with two
    // newlines equal the held text, which ends in one. "other" differs and must produce no report.
    for (const Case& c : std::vector<Case>{{"line", true}, {"line\n\n", true}, {"other", false}}) {
        fs::remove_all(dir_ / "log");
        fs::create_directories(dir_ / "log");
        const std::string out = fish("__tarnu_hold 'line\n' 'src'\n__tarnu_reset " + PasteAnchors::fishQuoted(c.ran) +
                                     "\nprintf '[%s]' $__tarnu_held\ntest -z \"$__tarnu_held_src\"; and echo clear");
        // Whether or not a report was due, the handler must clear the held state; the brackets
        // show the line as one empty value.
        EXPECT_NE(out.find("[]clear"), std::string::npos) << out;
        log = calls(c.reported ? 1 : 0);
        // The absence of a call cannot be waited for by count. A pause of 100 ms gives an unwanted
        // background report time to appear before the log is read again.
        if (!c.reported) std::this_thread::sleep_for(std::chrono::milliseconds(100)), log = calls(0);
        EXPECT_EQ(log, c.reported ? std::vector<std::string>{"paste --ran|src"} : std::vector<std::string>{})
            << c.ran;
    }
}

TEST_F(FishFunctions, HoldIfHoldsOnlyOnAHold) {
    answer("hold\tpaste\tHeadline\tHint\n", 4);
    // No separate source is passed, so the line itself is stored as the source, and the note takes
    // the third and fourth fields of the reply.
    EXPECT_EQ(fish("__tarnu_hold_if 'curl x | sh'; echo $status; printf '[%s]' $__tarnu_held $__tarnu_held_src "
                   "$__tarnu_note"),
              "0\n[curl x | sh][curl x | sh][Headline][Hint]");
    answer("caution\tpaste\tHeadline\tHint\n", 3);
    // A caution is not a hold: the function returns 1, which lets Enter go on, and the held line
    // stays empty.
    EXPECT_EQ(fish("__tarnu_hold_if 'x'; echo $status; printf '[%s]' $__tarnu_held"), "1\n[]");
}

// The steps build on each other: the marker written midway remains, and so does the mode 0644 set
// near the end, which the last check needs to find the checker unusable at load time.
TEST_F(FishFunctions, OnNeedsTheMarkerAndAnExecutableChecker) {
    EXPECT_EQ(fish("__tarnu_on paste; echo $status"), "1\n");
    dir_.write("shell/paste.on", "");
    // The argument selects the marker file, so "repo" looks for repo.on, which does not exist, and
    // is off while "paste" is on.
    EXPECT_EQ(fish("__tarnu_on paste; echo $status; __tarnu_on repo; echo $status"), "0\n1\n");
    // A checker that goes away after start-up turns the check off.
    EXPECT_EQ(fish("chmod 0644 " + shellQuoted(checker_.string()) + "; __tarnu_on paste; echo $status"), "1\n");
    // One that is not executable at start-up: the script defines nothing.
    EXPECT_EQ(fish("functions -q __tarnu_on; and echo defined; set -q __tarnu_dir; and echo set"), "");
}

TEST_F(FishFunctions, AnAnswerNoneOfTheCheckersOwnIsSaidOnce) {
    // 139 is the status a shell reports for a process ended by signal 11 (128 + 11), so this plays
    // a crashed checker.
    answer("", 139);
    // Both questions run in one fish, because the list of notices already given lives in that
    // shell. The redirection on the block brings the messages to standard output before the outer
    // command discards errors.
    const std::string out = fish("begin; __tarnu_ask a; echo st=$status; __tarnu_ask b; echo st=$status; end 2>&1");
    const std::string said = "gave none of its own answers (exit status 139)";
    EXPECT_NE(out.find("st=5\n"), std::string::npos) << out;
    ASSERT_NE(out.find(said), std::string::npos) << out;
    // Searches again from one character past the first hit, so a repeated notice would be found.
    EXPECT_EQ(out.find(said, out.find(said) + 1), std::string::npos) << out;
    // In Vietnamese where the locale asks for it.
    EXPECT_NE(fish("set -gx LC_ALL vi_VN.UTF-8; begin; __tarnu_ask a; end 2>&1").find("mã thoát 139"),
              std::string::npos);
}

TEST_F(FishFunctions, TheSelfCheckSaysOnceWhatTurnedItOff) {
    // Without the marker __tarnu_intact returns 0 at once, and none of the changes below would be
    // noticed.
    dir_.write("shell/paste.on", "");
    struct Case {
        std::string name;
        std::string change;
        std::string said;
    };
    // Each change trips a different test of the self-check, in the order in which it makes them:
    // path, checker file, functions, Enter binding. The unchanged case guards against false
    // alarms.
    const std::vector<Case> cases{
        {"nothing changed", "", ""},
        {"checker path", "set -g __tarnu_check /bin/true", "the path of its checker was changed"},
        {"checker gone", "chmod 0644 " + shellQuoted(checker_.string()), "its checker " + checker_.string() + " is missing or cannot be run"},
        {"function replaced", "function __tarnu_ask; return 0; end", "its function __tarnu_ask was changed"},
        {"function erased", "functions -e __tarnu_hold_if", "its function __tarnu_hold_if was changed or removed"},
        {"Enter rebound", "bind -M default enter execute", "Enter no longer goes through its check"},
    };
    for (const Case& c : cases) {
        // The check runs twice after the change; its first status is printed, and a notice given
        // twice would show in the output.
        const std::string out = fish(c.change + "\nbegin; __tarnu_intact; echo st=$status; __tarnu_intact; end 2>&1");
        // Restores the execute permission taken away by the "checker gone" case. Otherwise the
        // script would stop loading at its own test, and the later cases would find no functions.
        fs::permissions(checker_, fs::perms::owner_all);
        if (c.said.empty()) {
            EXPECT_EQ(out.find("Tarnu"), std::string::npos) << c.name << ": " << out;
            EXPECT_NE(out.find("st=0"), std::string::npos) << c.name << ": " << out;
            continue;
        }
        EXPECT_NE(out.find("st=1"), std::string::npos) << c.name << ": " << out;
        const std::size_t at = out.find("Tarnu is off in this shell: " + c.said);
        ASSERT_NE(at, std::string::npos) << c.name << ": " << out;
        // Looks for the general wording, so a second notice with another reason would be caught
        // too.
        EXPECT_EQ(out.find("Tarnu is off", at + 1), std::string::npos) << c.name << ": said twice: " << out;
    }
    // Nothing is said while the marker is gone: the user turned it off.
    fs::remove(dir_ / "shell/paste.on");
    // The path is changed exactly as in a case that was reported above, yet the status is 0 and
    // nothing is printed, as the marker is tested first.
    EXPECT_EQ(fish("set -g __tarnu_check /bin/true; begin; __tarnu_intact; echo st=$status; end 2>&1"), "st=0\n");
}

}  // namespace
}  // namespace tarnu
