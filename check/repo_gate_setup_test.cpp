/*
 * Tests the test-stall parser on its own, then repository mode from its arguments to its exit
 * status, output and posted notifications. The end-to-end tests go through runChecker with a fake
 * environment and the real services, whose scanning closures read the fixture's project. A test
 * sets up that project, builds the services once and may call run several times, so what carries
 * over between runs is the cache and the project's counters. Those counters show whether a verdict
 * came from a scan or from the cache.
 */
#include "check/repo_gate_setup.h"

#include <gtest/gtest.h>

#include "check/checker.h"
#include "check/fake_environment.h"
#include "repogate/check/repo_check_test_fixture.h"

namespace tarnu {
namespace {

using testing::FakeChecker;

// The refused values cover the separate ways to fail: a negative number, no digits, trailing text,
// a leading space and a number beyond 64 bits. Zero is a valid stall and differs from an absent
// one. Each value is also tried without the debug flag, where the result must be absent whatever
// the text says.
TEST(RepoTestStall, OnlyADebugBuildWithAnIntegerStalls) {
    const std::string seam(RepoCheckNotify::testSeam);
    struct Case {
        std::string value;
        std::optional<std::int64_t> stall;
    };
    for (const auto& c : std::vector<Case>{{"2500", 2500}, {"+7", 7}, {"0", 0}, {"-1", std::nullopt},
                                           {"", std::nullopt}, {"1s", std::nullopt}, {" 5", std::nullopt},
                                           {"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(repoTestStall({{seam, c.value}}, true), c.stall) << "'" << c.value << "'";
        EXPECT_EQ(repoTestStall({{seam, c.value}}, false), std::nullopt) << c.value;
    }
    EXPECT_EQ(repoTestStall({}, true), std::nullopt);
}

// Repository mode over the real gate check, with scanning closures that
// answer from a fake project.
class RepoGate : public testing::RepoCheckTest {
public:
    // The closures capture the fixture, so a change to `project` between two runs is seen by
    // services that were built earlier.
    RepoServices services(std::optional<std::int64_t> stall = std::nullopt,
                          std::optional<std::string> lefthookConfig = std::nullopt) {
        return repoServices({.scanning = [this] { return testing::fakeScanning(project, projectPath); },
                             .home = homePath,
                             .cache = [this] { return makeCache(); },
                             .stallMilliseconds = stall,
                             .lefthookConfig = std::move(lefthookConfig)});
    }
    // One run of `tarnu-check repo ARGS` with `input` on standard input.
    struct Run {
        std::vector<std::int32_t> exits;
        std::string out;
        std::string err;
        std::vector<std::string> flagged{};
    };
    // Each run gets a new FakeChecker, so exits, output and notifications belong to that run
    // alone. `repo` is borrowed by pointer for the length of the call, which is why passing a
    // temporary works. The environment is empty, so no variable of the machine running the tests
    // can switch notifications off or change the result.
    Run run(const RepoServices& repo, std::vector<std::string> args, std::string input = {}) {
        FakeChecker fake;
        fake.env.repo = &repo;
        fake.env.currentDirectory = [this] { return projectPath.string(); };
        fake.env.home = [this] { return homePath; };
        fake.env.environment = [] { return std::map<std::string, std::string>{}; };
        fake.input = std::move(input);
        args.insert(args.begin(), "repo");
        runChecker(CheckArguments(std::move(args)), fake.env);
        Run out{.exits = fake.exits(), .out = fake.output(), .err = fake.errors()};
        for (const auto& n : fake.notifications.posted())
            if (const auto root = RepoGateProtocol::flaggedRoot(n)) out.flagged.push_back(*root);
        return out;
    }
    void makeMalicious() {
        project->findings = {testing::makeFinding(FindingKind::repoRemoteLoader, RiskLevel::high, std::nullopt,
                                                  "postinstall fetches and runs code")};
    }
};

// The project is made malicious first, so an ok here can't come from a scan that found nothing;
// the zero counters then show that the line alone settled it.
TEST_F(RepoGate, ALineWithoutTriggerIsOkWithoutLookingAtTheProject) {
    makeMalicious();
    const RepoServices repo = services();
    const Run r = run(repo, {"--command", projectPath.string()}, "ls");
    EXPECT_EQ(r.exits, std::vector<std::int32_t>{0});
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(project->roots, 0);
    EXPECT_EQ(project->scans, 0);
    EXPECT_EQ(project->fingerprints, 0);
}

TEST_F(RepoGate, AMaliciousInstallIsHeldPostedAndThenAnsweredFromTheCache) {
    makeMalicious();
    const RepoServices repo = services();
    const Run first = run(repo, {"--command", projectPath.string()}, "npm install");
    EXPECT_EQ(first.exits, std::vector<std::int32_t>{4});
    ASSERT_TRUE(first.out.ends_with("\n"));
    const std::string line = first.out.substr(0, first.out.size() - 1);
    // Three tabs split the hold line into four fields, so a tab inside one of the texts would fail
    // here.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
    EXPECT_TRUE(line.starts_with("hold\t")) << line;
    EXPECT_EQ(first.flagged, std::vector<std::string>{projectPath.string()});
    EXPECT_EQ(project->scans, 1);

    // The scanned hold is posted, so the repository guard raises it: the
    // line points at the review list.
    const std::string review = " Details in Tarnu \u25b8 Review.\n";
    ASSERT_TRUE(first.out.ends_with(review)) << first.out;

    // The same line again: the sealed entry answers, nothing is scanned, and
    // a verdict that was not scanned now is not posted again, nor pointed at.
    const Run second = run(repo, {"--command", projectPath.string()}, "npm install");
    EXPECT_EQ(second.exits, std::vector<std::int32_t>{4});
    // The second line must equal the first with the review pointer cut off its end. The cut also
    // removes the newline, so one is added back.
    EXPECT_EQ(second.out, first.out.substr(0, first.out.size() - review.size()) + "\n");
    EXPECT_EQ(project->scans, 1);
    EXPECT_TRUE(second.flagged.empty());

    // A changed project is scanned again.
    project->fingerprint = "fp2";
    // The fingerprint ties a cached verdict to the project's contents: with "fp2" the stored entry
    // no longer matches, and the scan count goes from 1 to 2.
    const Run third = run(repo, {"--command", projectPath.string()}, "npm install");
    EXPECT_EQ(third.exits, std::vector<std::int32_t>{4});
    EXPECT_EQ(project->scans, 2);
}

TEST_F(RepoGate, LefthookConfigTheShellExportedReachesTheTypedCommands) {
    EXPECT_EQ(inheritedLefthookConfig({{"LEFTHOOK_CONFIG", "ci/lh.yml"}}), "ci/lh.yml");
    EXPECT_EQ(inheritedLefthookConfig({{"LEFTHOOK_CONFIG", ""}}), "");
    // The name is matched with its case, and the check above shows that an empty value counts as
    // present, not as absent.
    EXPECT_EQ(inheritedLefthookConfig({{"lefthook_config", "x"}}), std::nullopt);
    // A file outside the project is a configuration the check cannot read.
    const RepoServices outside = services(std::nullopt, "/etc/lh.yml");
    const Run held = run(outside, {"--command", projectPath.string()}, "lefthook run pre-commit");
    EXPECT_EQ(held.exits, std::vector<std::int32_t>{4});
    EXPECT_TRUE(held.out.starts_with("hold\t")) << held.out;
    // The line itself removes the inherited value before lefthook runs, so the outside file no
    // longer matters and the answer is ok, just as with services that inherited nothing.
    EXPECT_EQ(run(outside, {"--command", projectPath.string()}, "unset LEFTHOOK_CONFIG; lefthook run pre-commit").exits,
              std::vector<std::int32_t>{0});
    EXPECT_EQ(run(services(), {"--command", projectPath.string()}, "lefthook run pre-commit").exits,
              std::vector<std::int32_t>{0});
}

TEST_F(RepoGate, AllowTrustsTheShownVersionAndTrustedSaysSo) {
    makeMalicious();
    const RepoServices repo = services();
    const Run held = run(repo, {"--command", projectPath.string()}, "npm install");
    ASSERT_EQ(held.exits, std::vector<std::int32_t>{4});
    // The tag is the field after "hold": "hold" and its tab take 5 characters, so it starts at
    // offset 5 and runs up to the next tab.
    const std::string tag = held.out.substr(5, held.out.find('\t', 5) - 5);
    EXPECT_EQ(run(repo, {"--trusted", projectPath.string()}).exits, std::vector<std::int32_t>{1});
    // A version the user was not shown is not trusted.
    EXPECT_EQ(run(repo, {"--allow", "--command", "--shown=other", projectPath.string()}, "npm install").exits,
              std::vector<std::int32_t>{1});
    // Passing back the tag from the held line is what records the trust. The steps after it show
    // it both to a trust question and to the same install, which now passes although the findings
    // are unchanged.
    EXPECT_EQ(run(repo, {"--allow", "--command", "--shown=" + tag, projectPath.string()}, "npm install").exits,
              std::vector<std::int32_t>{0});
    EXPECT_EQ(run(repo, {"--trusted", projectPath.string()}).exits, std::vector<std::int32_t>{0});
    const Run after = run(repo, {"--command", projectPath.string()}, "npm install");
    EXPECT_EQ(after.exits, std::vector<std::int32_t>{0});
    EXPECT_EQ(after.out, "ok\n");
}

// A hook run reports through standard error and exits 0 even for a malicious project, so standard
// output must stay empty; the project is still posted as flagged.
TEST_F(RepoGate, AHookRunWritesTheCloneNote) {
    makeMalicious();
    const RepoServices repo = services();
    const Run r = run(repo, {"--hook", projectPath.string()});
    EXPECT_EQ(r.exits, std::vector<std::int32_t>{0});
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.err.ends_with("\n"));
    EXPECT_EQ(r.flagged, std::vector<std::string>{projectPath.string()});
}

TEST_F(RepoGate, ScopedLineReadsTheCachedEntry) {
    const RepoServices repo = services();
    const Run r = run(repo, {"--say-scoped", "--filter", projectPath.string()});
    EXPECT_EQ(r.exits, std::vector<std::int32_t>{0});
    // The arguments mirror the flags given: no fsmonitor, filter present. Trust is not withheld,
    // because no check has run yet and the lookup finds no entry that asks for a reread.
    EXPECT_EQ(r.out, RepoGateStrings::scopedLine(root(), false, true, false, Language::en) + "\n");
    EXPECT_EQ(project->scans, 0);
}

TEST_F(RepoGate, AStallDelaysEveryScan) {
    const RepoServices repo = services(40);
    const auto before = std::chrono::steady_clock::now();
    const Run r = run(repo, {"--command", projectPath.string()}, "npm install");
    // Just the lower bound is tested, since a slow machine can make the run longer but not shorter
    // than the 40 ms sleep. The clock must start before the run for this to hold.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(40));
    EXPECT_EQ(r.exits, std::vector<std::int32_t>{0});
    EXPECT_EQ(project->scans, 1);
}

}  // namespace
}  // namespace tarnu
