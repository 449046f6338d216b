/*
 * Drives repository mode through whole runs of the checker and judges it by what leaves the
 * process: the exit status, standard output, standard error and the posted notifications. Each run
 * goes over a fake environment whose gate records its questions and gives the answers a test has
 * set beforehand. The first tests cover the arguments and the fixed lines, the next ones the
 * answers of check, allow, trust and hook runs. The watchdog tests move a fake clock from inside a
 * callback, so that a deadline passes at a chosen step of the run, and then check which of the two
 * threads answered. Since the fake exit returns, a run can go on after its first exit, and some
 * tests therefore look at the first status alone.
 */
#include "check/repo_mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "check/checker.h"
#include "check/fake_environment.h"

namespace tarnu {
namespace {

using Level = PasteVerdict::Level;
using testing::FakeChecker;

// The dereference relies on fromPath accepting this path; the result is not tested first.
const FileURL projectRoot = *FileURL::fromPath("/work/proj", true);

// Carries one high-risk finding and no skipped entry. The second part matters too: the known-bad
// table test uses this verdict as the one whose dependencies were compared.
RepoVerdict heldVerdict(const FileURL& root = projectRoot) {
    RepoVerdict::Parts parts{.root = root};
    parts.risk = RiskLevel::high;
    Finding hook;
    hook.kind = FindingKind::repoGitHook;
    hook.risk = RiskLevel::high;
    hook.title = "t";
    parts.findings = {hook};
    return RepoVerdict::make(std::move(parts));
}

// The level is set apart from the verdict, so outcomeOf(Level::ok) still holds a high-risk
// verdict. A test that expects "ok" and status 0 from it therefore shows that the answer follows
// the level. The trigger command "npm" is what turns up in the expected lines as "before you run
// npm".
RepoCheck::Outcome outcomeOf(Level level, std::optional<RepoVerdict> verdict = heldVerdict()) {
    RepoCheck::Outcome out;
    out.level = level;
    out.trigger = RepoTrigger{.kind = RepoTrigger::Kind::install, .command = "npm"};
    out.verdict = std::move(verdict);
    // A hold with this set to false keeps its status 4 but posts no notification, so tests that
    // expect a post need it true.
    out.scanned = true;
    return out;
}

// A gate check that records what it was asked and answers as told.
struct FakeGate : RepoGateCheck {
    // Kept outside the gate because makeCheck gives the gate away in a unique_ptr; the record must
    // still be readable after the run. All three methods add to `cwds`, while `lines` is filled by
    // check and allow, `unread` by check and `shown` by allow, so equal indexes in two vectors
    // need not belong to the same call.
    struct Calls {
        std::vector<std::string> cwds;
        std::vector<std::optional<std::string>> lines;
        std::vector<bool> unread;
        std::vector<std::optional<std::string>> shown;
        int checks = 0;
        int allows = 0;
        int trusts = 0;
    };
    // Not owned and without a default value: each makeCheck, also one that a test puts in place of
    // the usual one, must set it before the gate is asked anything.
    Calls* calls;
    std::function<RepoCheck::Outcome(const WillCheck&, const Extending&)> onCheck;
    bool allowAnswer = false;
    bool trustedAnswer = false;

    RepoCheck::Outcome check(const FileURL& cwd, const std::optional<std::string>& line, bool unread,
                             const WillCheck& willCheck, const Extending& extending) override {
        ++calls->checks;
        calls->cwds.push_back(cwd.path());
        calls->lines.push_back(line);
        calls->unread.push_back(unread);
        // With no onCheck set the gate has nothing to check, which the run prints as a plain "ok"
        // line. Tests that care just about what was asked rely on this.
        return onCheck ? onCheck(willCheck, extending) : RepoCheck::Outcome::nothingToCheck();
    }
    bool allow(const FileURL& cwd, const std::optional<std::string>& line,
               const std::optional<std::string>& shown) override {
        ++calls->allows;
        calls->cwds.push_back(cwd.path());
        calls->lines.push_back(line);
        calls->shown.push_back(shown);
        return allowAnswer;
    }
    bool trusted(const FileURL& top) override {
        ++calls->trusts;
        calls->cwds.push_back(top.path());
        return trustedAnswer;
    }
};

// Must stay where it was built: the service functions capture `this` and the environment holds a
// pointer to `services`, so a copy would still work on the first object.
struct RepoFake {
    RepoFake() {
        services.trustWithheld = [this](const FileURL& folder) {
            peeked.push_back(folder.path());
            return withheld;
        };
        // The answers are copied into the gate when the run asks for one, not when the fake is
        // built. A test can therefore set onCheck, allowAnswer or trustedAnswer after
        // construction, as long as it does so before run().
        services.makeCheck = [this] {
            ++made;
            auto gate = std::make_unique<FakeGate>();
            gate->calls = &calls;
            gate->onCheck = onCheck;
            gate->allowAnswer = allowAnswer;
            gate->trustedAnswer = trustedAnswer;
            return gate;
        };
        // Depends on nothing but its two arguments, so a test can call it again with the recorded
        // root and trigger and get the same answer the watchdog had.
        services.timedOut = [](const FileURL& root, const std::optional<RepoTrigger>& trigger) {
            RepoCheck::Outcome out = outcomeOf(Level::hold, heldVerdict(root));
            out.trigger = trigger;
            out.timedOut = true;
            return out;
        };
        fake.env.repo = &services;
        fake.env.currentDirectory = [] { return std::string("/work/here"); };
        fake.env.home = [this] { return fake.home.path(); };
        // An empty environment keeps variables of the machine running the tests, such as the stall
        // setting, out of the run.
        fake.env.environment = [] { return std::map<std::string, std::string>{}; };
    }

    // Puts "repo" in front, so the tests list just the arguments that follow it.
    void run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "repo");
        runChecker(CheckArguments(std::move(arguments)), fake.env);
    }
    // Skips notifications that carry no flagged root. An empty result does not prove that nothing
    // was posted; tests that mean that look at posted() itself.
    std::vector<std::string> flaggedRoots() {
        std::vector<std::string> roots;
        for (const auto& n : fake.notifications.posted())
            if (const auto root = RepoGateProtocol::flaggedRoot(n)) roots.push_back(*root);
        return roots;
    }
    // Moves the clock to `ms` after start and waits until the watchdog has
    // ended the (fake) process.
    void passDeadline(std::int64_t ms) {
        // The time is counted from the start of the process, not from the clock's present value:
        // passDeadline(2000) after a step to 1999 moves the clock by one millisecond.
        fake.clock.set(fake.env.startTime + milliseconds(ms));
        fake.awaitExit();
    }

    FakeChecker fake;
    RepoServices services;
    FakeGate::Calls calls;
    std::function<RepoCheck::Outcome(const RepoGateCheck::WillCheck&, const RepoGateCheck::Extending&)> onCheck;
    bool allowAnswer = false;
    bool trustedAnswer = false;
    bool withheld = false;
    // The folders whose cache entry was asked for through trustWithheld, in order.
    std::vector<std::string> peeked;
    // Counts calls of the makeCheck set in the constructor; a test that replaces that function
    // leaves this at 0.
    int made = 0;
};

TEST(RepoModeArguments, DirectoryArgument) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> dir;
    };
    // In {"/a", "--lang", "/b"} the "/b" is taken as the language value even though it looks like
    // a folder, so the answer is "/a". In {"--hook", "--", "/p"} the "--" is skipped like an
    // option and "/p" remains.
    for (const auto& c : std::vector<Case>{
             {{"--lang", "vi"}, std::nullopt},
             {{"--hook", "--", "/p"}, "/p"},
             {{"--command", "-weird", "--shown=x"}, std::nullopt},
             {{"/a", "/b"}, "/b"},
             {{"/a", "--lang", "/b"}, "/a"},
             {{"--lang", "en", "--lang", "x", "d"}, "d"},
             {{"rel", "--trusted"}, "rel"},
             {{}, std::nullopt},
         }) {
        EXPECT_EQ(RepoMode::directoryArgument(c.args), c.dir) << ::testing::PrintToString(c.args);
    }
    // The first match decides even when its text is empty, and "--shown" without the equals sign
    // is no match. Empty and absent must stay apart, since the gate receives them as different
    // values.
    EXPECT_EQ(RepoMode::shownText({"--shown=", "--shown=b"}), "");
    EXPECT_EQ(RepoMode::shownText({"x", "--shown=ab\tc"}), "ab\tc");
    EXPECT_EQ(RepoMode::shownText({"--shown"}), std::nullopt);
}

TEST(RepoModeArguments, CheckingLinesHaveTheirBytes) {
    EXPECT_EQ(RepoMode::checkingLine(Language::en), "Tarnu: checking this project…\n");
    // Sizes are UTF-8 bytes, not characters: the ellipsis takes three, so 28 bytes of ASCII, 3 for
    // it and 1 for the line feed make 32.
    EXPECT_EQ(RepoMode::checkingLine(Language::en).size(), 32u);  // 31 and the line feed
    EXPECT_EQ(RepoMode::checkingLine(Language::vi), "Tarnu: đang kiểm tra dự án này…\n");
    // Also 32 characters with the line feed, but the accented letters take two or three bytes
    // each, which brings it to 41. Code that writes by character count would cut the line.
    EXPECT_EQ(RepoMode::checkingLine(Language::vi).size(), 41u);
    EXPECT_EQ(RepoMode::notAllowedLine(Language::en),
              "Tarnu: trust in this project was not recorded, so this command will be held again next time.\n");
    EXPECT_EQ(RepoMode::notAllowedLine(Language::vi),
              "Tarnu: chưa ghi nhận được việc tin dự án này, nên lần sau lệnh này sẽ lại bị giữ.\n");
}

// A bare FakeChecker binds no repository services. The usage answer must come before standard
// input is touched, even though "--command" is given.
TEST(RepoMode, WithoutTheGateRepositoryModeIsAUsageAnswer) {
    FakeChecker fake;
    runChecker(CheckArguments({"repo", "--command", "/p"}), fake.env);
    EXPECT_EQ(fake.exits(), std::vector<std::int32_t>{CheckExit::usage});
    EXPECT_EQ(fake.errors(), CheckTexts::usage);
    EXPECT_EQ(fake.reads, 0);
}

TEST(RepoMode, SayCheckingWritesTheLineOnly) {
    struct Case {
        std::vector<std::string> args;
        // A function rather than a text, so one case can be compared in whichever language its
        // arguments choose.
        std::string_view (*line)(Language);
    };
    for (const auto& c : std::vector<Case>{
             {{"--say-checking", "--command", "/p"}, RepoMode::checkingLine},
             {{"--trusted", "--say-checking"}, RepoMode::checkingLine},
             {{"--lang", "vi", "--say-checking"}, RepoMode::checkingLine},
             {{"--say-not-allowed", "--command", "/p"}, RepoMode::notAllowedLine},
             {{"--lang", "vi", "--say-not-allowed", "/p"}, RepoMode::notAllowedLine}}) {
        const auto& args = c.args;
        RepoFake r;
        // There is input waiting and some cases pass "--command", so zero reads shows that the say
        // options are settled before the command line is read. The second case shows the same for
        // "--trusted".
        r.fake.input = "npm install";
        r.run(args);
        EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{0});
        // Works because the Vietnamese cases put "--lang" first; a new case with it further back
        // would be compared with the English line.
        const bool vi = args.front() == "--lang";
        EXPECT_EQ(r.fake.output(), c.line(vi ? Language::vi : Language::en));
        EXPECT_EQ(r.fake.reads, 0);
        EXPECT_EQ(r.made, 0);
        EXPECT_TRUE(r.peeked.empty());
        EXPECT_EQ(r.fake.errors(), "");
    }
}

TEST(RepoMode, SayScopedReadsOneEntry) {
    for (const bool withheld : {false, true}) {
        RepoFake r;
        r.withheld = withheld;
        r.run({"--say-scoped", "--fsmonitor", "/work/proj"});
        EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{0});
        EXPECT_EQ(r.peeked, std::vector<std::string>{"/work/proj"});
        // Built by the same function the run uses, so this pins the values handed to it, including
        // the withheld flag from the cache entry, and not the wording.
        EXPECT_EQ(r.fake.output(),
                  RepoGateStrings::scopedLine(projectRoot, true, false, withheld, Language::en) + "\n");
        EXPECT_EQ(r.made, 0);
    }
    // Without a folder argument it is an ordinary check of the current folder.
    RepoFake r;
    r.run({"--say-scoped"});
    EXPECT_TRUE(r.peeked.empty());
    EXPECT_EQ(r.calls.checks, 1);
    EXPECT_EQ(r.calls.cwds, std::vector<std::string>{"/work/here"});
    EXPECT_EQ(r.fake.output(), "ok\n");
}

TEST(RepoMode, CommandLineIsReadOnlyWithCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool failRead;
        std::optional<std::string> line;
        bool unread;
    };
    // Exactly 1 MiB. A line of this length already counts as cut: the gate gets all of its bytes
    // together with the unread mark.
    const std::string huge(1048576, 'a');
    // Three states reach the gate: no line at all without "--command", a line that was read, and a
    // line marked unread. A failed read gives an empty line with the mark, not an absent one. The
    // invalid byte 0xff arrives as EF BF BD, the UTF-8 form of the replacement character U+FFFD.
    for (const auto& c : std::vector<Case>{
             {{"--command", "/p"}, "npm i", false, "npm i", false},
             {{"/p"}, "npm i", false, std::nullopt, false},
             {{"--command", "/p"}, "ls \xff", false, "ls \xEF\xBF\xBD", false},
             {{"--command", "/p"}, huge, false, huge, true},
             {{"--command", "/p"}, "", true, "", true},
         }) {
        RepoFake r;
        r.fake.input = c.input;
        r.fake.failRead = c.failRead;
        r.run(c.args);
        // Stops the test here if there was no check, because front() on an empty vector is
        // undefined.
        ASSERT_EQ(r.calls.checks, 1);
        EXPECT_EQ(r.calls.lines.front(), c.line);
        EXPECT_EQ(r.calls.unread.front(), c.unread);
        EXPECT_EQ(r.calls.cwds.front(), "/p");
        // Picks out the one case without "--command", where standard input must be left alone.
        if (!c.args.front().starts_with("--")) {
            EXPECT_EQ(r.fake.reads, 0);
        }
    }
}

TEST(RepoMode, FoldersComeFromTheArgumentOrTheCurrentDirectory) {
    struct Case {
        std::vector<std::string> args;
        std::string cwd;
    };
    // A relative folder is joined to the current directory, so "sub/dir" becomes
    // "/work/here/sub/dir"; an absolute one replaces it.
    for (const auto& c : std::vector<Case>{{{"--lang", "vi"}, "/work/here"},
                                           {{"sub/dir"}, "/work/here/sub/dir"},
                                           {{"--hook", "--", "/x"}, "/x"},
                                           {{"/a", "/b"}, "/b"}}) {
        RepoFake r;
        r.run(c.args);
        EXPECT_EQ(r.calls.cwds, std::vector<std::string>{c.cwd});
    }
    // No current directory and no folder argument: nothing to ask about.
    RepoFake r;
    // An empty string stands for a current directory that could not be found. The run then ends
    // with 0 and prints nothing, not even "ok".
    r.fake.env.currentDirectory = [] { return std::string(); };
    r.run({"--command"});
    EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{0});
    EXPECT_EQ(r.calls.checks, 0);
    EXPECT_EQ(r.fake.output(), "");
}

TEST(RepoMode, TrustedAndAllowAnswerWithTheirStatus) {
    for (const bool yes : {false, true}) {
        RepoFake r;
        r.trustedAnswer = yes;
        r.run({"--trusted", "/work/proj"});
        // The status is the whole answer here: 0 for yes, 1 for no, with nothing printed.
        EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{yes ? 0 : 1});
        EXPECT_EQ(r.calls.trusts, 1);
        EXPECT_EQ(r.fake.output(), "");
    }
    for (const bool yes : {false, true}) {
        RepoFake r;
        r.allowAnswer = yes;
        r.fake.input = "npm install";
        r.run({"--allow", "--command", "--shown=", "/work/proj"});
        EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{yes ? 0 : 1});
        ASSERT_EQ(r.calls.allows, 1);
        EXPECT_EQ(r.calls.lines.front(), "npm install");
        EXPECT_EQ(r.calls.shown.front(), "");  // empty, not absent
        EXPECT_EQ(r.fake.output(), "");
    }
    // A cut line is never allowed, and the gate is not asked.
    RepoFake r;
    // The gate would say yes, so status 1 can come from nothing but the refusal of the cut line
    // before the gate is asked.
    r.allowAnswer = true;
    r.fake.input = std::string(1048576, 'x');
    r.run({"--allow", "--command", "/work/proj"});
    EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{1});
    EXPECT_EQ(r.calls.allows, 0);
    // Without "--shown=" the text is absent.
    RepoFake plain;
    plain.run({"--allow", "/work/proj"});
    ASSERT_EQ(plain.calls.shown.size(), 1u);
    EXPECT_EQ(plain.calls.shown.front(), std::nullopt);
    EXPECT_EQ(plain.calls.lines.front(), std::nullopt);
}

TEST(RepoMode, TheCheckAnswersWithItsLineStatusAndNotification) {
    struct Case {
        Level level;
        bool scanned;
        std::int32_t status;
        bool posted;
    };
    // Status and notification are decided separately. ok gives 0, caution 3 and hold 4, while the
    // last case, a hold that was not scanned, still gives 4 but posts nothing.
    for (const Case c : {Case{Level::ok, true, 0, false}, Case{Level::caution, true, 3, true},
                         Case{Level::hold, true, 4, true}, Case{Level::hold, false, 4, false}}) {
        RepoFake r;
        RepoCheck::Outcome outcome = outcomeOf(c.level);
        outcome.scanned = c.scanned;
        r.onCheck = [outcome](const auto&, const auto&) { return outcome; };
        r.fake.input = "npm install";
        r.run({"--command", "/work/proj"});
        EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{c.status});
        // The expected line comes from the gate's own formatter, so changed wording does not break
        // this test, whereas a wrong outcome or language does.
        EXPECT_EQ(r.fake.output(), RepoGateStrings::line(outcome, Language::en, false) + "\n");
        EXPECT_EQ(r.fake.errors(), "");
        EXPECT_EQ(r.flaggedRoots(), c.posted ? std::vector<std::string>{"/work/proj"} : std::vector<std::string>{});
    }
}

TEST(RepoMode, AHookRunExitsZeroWithItsCloneNoteOnStandardError) {
    for (const Level level : {Level::ok, Level::hold}) {
        RepoFake r;
        const RepoCheck::Outcome outcome = outcomeOf(level);
        r.onCheck = [outcome](const auto&, const auto&) { return outcome; };
        // A hold that would end a typed command with 4 ends with 0 here, and its text moves from
        // standard output to standard error. The notification is still posted.
        r.run({"--hook", "--lang", "vi", "/work/proj"});
        EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{0});
        EXPECT_EQ(r.fake.output(), "");
        if (level == Level::ok) {
            EXPECT_EQ(r.fake.errors(), "");
            EXPECT_TRUE(r.flaggedRoots().empty());
        } else {
            EXPECT_EQ(r.fake.errors(), RepoGateStrings::cloneNote(*outcome.verdict, Language::vi, false) + "\n");
            EXPECT_EQ(r.flaggedRoots(), std::vector<std::string>{"/work/proj"});
        }
    }
}

// A verdict whose dependency files could not be compared with the known-bad
// tables is never a plain ok; the missing tables are said on standard error
// in every mode, and a verdict that already warns keeps its own line.
TEST(RepoMode, WithoutTheKnownBadTablesADependencyProjectIsNotAPlainOk) {
    RepoVerdict::Parts clean{.root = projectRoot};
    // The gap entry in `skipped` is what marks the dependencies as not compared. There are no
    // findings, so it alone lifts the answer from ok to caution.
    clean.skipped = {std::string(RepoVerdict::knownBadTableGap)};
    const RepoVerdict unchecked = RepoVerdict::make(std::move(clean));
    RepoVerdict::Parts held{.root = projectRoot};
    held.risk = RiskLevel::high;
    held.findings = heldVerdict().findings;
    held.skipped = {std::string(RepoVerdict::knownBadTableGap)};
    const RepoVerdict heldUnchecked = RepoVerdict::make(std::move(held));
    const std::string note =
        "tarnu-check: known-bad package tables unusable (not found in the app); this project's dependencies were not compared "
        "with them\n";
    struct Case {
        std::string name;
        Level level;
        RepoVerdict verdict;
        std::optional<std::string> unavailable;
        std::vector<std::string> arguments;
        std::int32_t status;
        std::string line;  // empty: the gate's own line
        std::string errors;
    };
    // Four fields divided by tabs: the level, an empty field, the message and the hint. The empty
    // one must stay, or the message would move into its place. "proj" is the last part of the
    // project path.
    const std::string cautionLine =
        "caution\t\tTarnu: look at “proj” before you run npm: its dependencies were not compared with the known-bad "
        "package list (not found in the app).\tPress Enter if you still want to run it.\n";
    // The verdict's gap entry decides, not the state of the tables: heldVerdict() has no gap, so
    // it stays a plain ok with no note although a reason is supplied. With a gap but no reason,
    // the text about the unread update file stands in. A hold keeps status 4 and its line and
    // gains the note, and a hook run keeps status 0 and gives the note alone.
    for (const Case& c : std::vector<Case>{
             {"ok without tables", Level::ok, unchecked, "not found in the app", {"--command", "/work/proj"}, 3,
              cautionLine, note},
             {"ok with an unread update file", Level::ok, unchecked, std::nullopt, {"--command", "/work/proj"}, 3,
              "caution\t\tTarnu: look at “proj” before you run npm: its dependencies were not compared with the "
              "known-bad package list (their update file could not be read).\tPress Enter if you still want to run it.\n",
              "tarnu-check: known-bad package tables unusable (their update file could not be read); this project's "
              "dependencies were not compared with them\n"},
             {"a hold keeps its line", Level::hold, heldUnchecked, "not found in the app", {"--command", "/work/proj"},
              4, "", note},
             {"ok with the tables", Level::ok, heldVerdict(), "not found in the app", {"--command", "/work/proj"}, 0,
              "ok\n", ""},
             {"a hook run says it on standard error", Level::ok, unchecked, "not found in the app",
              {"--hook", "/work/proj"}, 0, "-", note},
         }) {
        RepoFake r;
        RepoCheck::Outcome outcome = outcomeOf(c.level, c.verdict);
        r.onCheck = [outcome](const auto&, const auto&) { return outcome; };
        r.services.knownBadUnavailable = [&c] { return c.unavailable; };
        r.fake.input = "npm install";
        r.run(c.arguments);
        EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{c.status}) << c.name;
        // An empty `line` asks for the gate's own line, "-" for no output at all, and other text
        // is compared as it stands.
        const std::string line = c.line.empty() ? RepoGateStrings::line(outcome, Language::en, false) + "\n"
                                 : c.line == "-" ? std::string()
                                                 : c.line;
        EXPECT_EQ(r.fake.output(), line) << c.name;
        EXPECT_EQ(r.fake.errors(), c.errors) << c.name;
    }
}

TEST(RepoMode, AStalledDebugRunPostsNothing) {
    RepoFake r;
    r.fake.env.debug = true;
    // Set together with the debug flag. The same scanned hold posts a notification in an ordinary
    // run; here the status stays 4 and the post is left out.
    r.fake.env.environment = [] { return std::map<std::string, std::string>{{"TARNU_CHECK_TEST_STALL_MS", "10"}}; };
    const RepoCheck::Outcome outcome = outcomeOf(Level::hold);
    r.onCheck = [outcome](const auto&, const auto&) { return outcome; };
    r.run({"--command", "/work/proj"});
    EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{4});
    EXPECT_TRUE(r.fake.notifications.posted().empty());
}

TEST(RepoModeWatchdog, BeforeACheckIsRecordedItEndsQuietly) {
    for (const bool trusted : {false, true}) {
        RepoFake r;
        if (trusted) {
            // The trust question is where a slow --trusted run waits.
            r.services.makeCheck = [&r] {
                auto gate = std::make_unique<FakeGate>();
                gate->calls = &r.calls;
                r.fake.clock.set(r.fake.env.startTime + milliseconds(300));
                r.fake.awaitExit();
                return gate;
            };
            r.run({"--trusted", "/work/proj"});
        } else {
            // Returns a hold without having called willCheck. Nothing is recorded, so the watchdog
            // ends the run with 0 and the late hold is neither printed nor posted.
            r.onCheck = [&r](const auto&, const auto&) {
                r.passDeadline(2000);
                return outcomeOf(Level::hold);
            };
            r.run({"--command", "/work/proj"});
        }
        // Looks at the first status alone, because after the fake exit the main thread may go on
        // and exit again.
        EXPECT_EQ(r.fake.exits().front(), trusted ? 1 : 0);
        EXPECT_EQ(r.fake.output(), "");
        EXPECT_TRUE(r.fake.notifications.posted().empty());
    }
}

TEST(RepoModeWatchdog, ALineThatDoesNotComeInTimeIsNotChecked) {
    // The line is still being read (nothing piped in, a slow writer, a pipe
    // left open) when the deadline passes.
    struct Case {
        std::vector<std::string> args;
        std::int64_t deadline;
        std::int32_t status;
    };
    // The status depends on what a caller could wrongly conclude. A line that was not read must
    // not pass for a checked one, so even a hook run gives notChecked here instead of its usual 0,
    // while the two trust modes answer that there is no trust.
    for (const auto& c : std::vector<Case>{{{"--command", "/work/proj"}, 2000, CheckExit::notChecked},
                                           {{"--hook", "--command", "/work/proj"}, 2000, CheckExit::notChecked},
                                           {{"--allow", "--command", "/work/proj"}, 2000, CheckExit::notTrusted},
                                           {{"--trusted", "--command", "/work/proj"}, 300, CheckExit::notTrusted}}) {
        RepoFake r;
        r.fake.input = "npm install";
        bool stalled = false;
        r.fake.onRead = [&] {
            // The reader may be called again once the deadline has passed; the flag keeps the test
            // from going through the deadline twice.
            if (stalled) return;
            stalled = true;
            r.passDeadline(c.deadline);
        };
        r.run(c.args);
        EXPECT_EQ(r.fake.exits().front(), c.status) << c.args.front();
        EXPECT_EQ(r.fake.output(), "") << c.args.front();
        EXPECT_TRUE(r.fake.notifications.posted().empty());
    }
}

TEST(RepoModeWatchdog, AnAllowThatRunsOutOfTimeRecordedNothing) {
    RepoFake r;
    r.fake.input = "npm install";
    // Time runs out after the line was read and before allow() is asked. The gate is set to say
    // yes, so the test would notice if a late yes came out ahead of the watchdog's answer.
    r.services.makeCheck = [&r] {
        auto gate = std::make_unique<FakeGate>();
        gate->calls = &r.calls;
        gate->allowAnswer = true;
        r.passDeadline(2000);
        return gate;
    };
    r.run({"--allow", "--command", "--shown=ab", "/work/proj"});
    EXPECT_EQ(r.fake.exits().front(), CheckExit::notTrusted);
    EXPECT_EQ(r.fake.output(), "");
}

TEST(RepoModeWatchdog, ARecordedCheckIsAnsweredWithTheTimedOutHold) {
    for (const bool hook : {false, true}) {
        RepoFake r;
        const RepoTrigger trigger{.kind = RepoTrigger::Kind::install, .command = "npm"};
        const FileURL root = *FileURL::fromPath("/work/proj/app", true);
        r.onCheck = [&](const RepoGateCheck::WillCheck& willCheck, const auto&) {
            // Without a record the watchdog would end the run silently with 0. The second call
            // replaces this one, and the differing roots and triggers let the checks below tell
            // which of them was used.
            willCheck(projectRoot, std::nullopt);
            willCheck(root, trigger);  // the later record wins
            // One millisecond before the deadline, where no answer may have been given yet.
            r.fake.clock.set(r.fake.env.startTime + milliseconds(1999));
            EXPECT_TRUE(r.fake.exits().empty());
            r.passDeadline(2000);
            // An ok that comes too late. Were it still written, a second exit and an "ok" line
            // would show up in the exact comparisons below.
            return outcomeOf(Level::ok);
        };
        std::vector<std::string> args{"--command", "/work/proj"};
        if (hook) args.push_back("--hook");
        r.fake.input = "npm install";
        r.run(args);
        // The watchdog answers first; the main thread writes nothing after it.
        EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{hook ? 0 : 4});
        // Rebuilds the watchdog's answer from the second record, so an answer made from the first
        // one would differ in root and trigger.
        const RepoCheck::Outcome late = r.services.timedOut(root, trigger);
        if (hook) {
            EXPECT_EQ(r.fake.output(), "");
            EXPECT_EQ(r.fake.errors(), RepoGateStrings::cloneNote(*late.verdict, Language::en, false) + "\n");
        } else {
            EXPECT_EQ(r.fake.output(), RepoGateStrings::line(late, Language::en, false) + "\n");
            EXPECT_EQ(r.fake.errors(), "");
        }
        // The recorded root is posted, without asking whether it should be.
        EXPECT_EQ(r.flaggedRoots(), std::vector<std::string>{"/work/proj/app"});
    }
}

TEST(RepoModeWatchdog, AnExtendedPassMovesTheDeadlineTo3500msAfterStart) {
    RepoFake r;
    r.onCheck = [&r](const RepoGateCheck::WillCheck& willCheck, const RepoGateCheck::Extending& extending) {
        willCheck(projectRoot, std::nullopt);
        // The extension has to come before the first deadline at 2000. The new one also counts
        // from the start of the process and not from this moment: nothing happens at 3499, and the
        // hold comes at 3500.
        r.fake.clock.set(r.fake.env.startTime + milliseconds(1900));
        extending();
        r.fake.clock.set(r.fake.env.startTime + milliseconds(3499));
        EXPECT_TRUE(r.fake.exits().empty());
        r.passDeadline(3500);
        return outcomeOf(Level::ok);
    };
    r.run({"--command", "/work/proj"});
    EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{4});
    EXPECT_TRUE(r.fake.output().starts_with("hold\t"));
}

TEST(RepoModeWatchdog, AFinishedCheckIsNeverAnsweredByALateWatchdog) {
    // The check returns, and the deadline passes while the answer is written:
    // the one answer is the check's own.
    RepoFake r;
    r.onCheck = [](const RepoGateCheck::WillCheck& willCheck, const auto&) {
        // Records the check on purpose: a watchdog that still fired would then have a hold to
        // write, which the output would show.
        willCheck(projectRoot, std::nullopt);
        return outcomeOf(Level::ok);
    };
    // Keeps the original writer, so the wrapper can let time pass first and then really write the
    // text.
    const auto write = r.fake.env.writeOutput;
    r.fake.env.writeOutput = [&r, write](std::string_view text) {
        // Beyond both the usual 2000 ms and the extended 3500 ms. By now finish() has marked the
        // check answered and cancelled the timer under its lock, so neither deadline may add an
        // exit or a line.
        r.fake.clock.set(r.fake.env.startTime + milliseconds(5000));
        // Give a timer thread that could still fire every chance to do so.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        write(text);
    };
    r.run({"--command", "/work/proj"});
    EXPECT_EQ(r.fake.exits(), std::vector<std::int32_t>{0});
    EXPECT_EQ(r.fake.output(), "ok\n");
}

}  // namespace
}  // namespace tarnu
