#include <gtest/gtest.h>

#include "repogate/check/repo_check.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu {
namespace {

// One medium or high place a scan found: its finding, its row of the high
// display when high, and its item of the project evidence.
struct Spot {
    FindingKind kind;
    RiskLevel risk;
    std::string rule;
    std::string file;
    // The hooks the evidence records: those of a hook manager's command.
    std::optional<std::vector<std::string>> hooks = std::nullopt;
};

const Spot prePush{FindingKind::repoGitHook, RiskLevel::high, "T5/T3", ".git/hooks/pre-push"};
const Spot preCommit{FindingKind::repoGitHook, RiskLevel::high, "T5/T3", ".husky/pre-commit"};
const Spot sharedRunner{FindingKind::repoGitHook, RiskLevel::high, "T5/T3", ".husky/_/h"};
const Spot lefthook{FindingKind::repoGitHook, RiskLevel::high, "T5/T3", "lefthook.yml"};
// Commands of a hook manager's configuration, with the hooks that run them.
const Spot lefthookPrePush{FindingKind::repoGitHook, RiskLevel::high, "T5/T3", "lefthook.yml", {{"pre-push"}}};
const Spot lefthookPreCommit{FindingKind::repoGitHook, RiskLevel::high, "T5/T3", "lefthook.yml", {{"pre-commit"}}};
const Spot preCommitStages{FindingKind::repoGitHook, RiskLevel::high, "T5/T3", ".pre-commit-config.yaml",
                           {{"pre-commit", "post-checkout"}}};
const Spot mediumPrePush{FindingKind::repoGitHook, RiskLevel::medium, "T5/T3", "lefthook.yml", {{"pre-push"}}};
// A git settings file that happens to carry a hook's name.
const Spot settingsNamedLikeAHook{FindingKind::repoGitHook, RiskLevel::high, "T5/config", "conf/pre-commit"};
const Spot postinstall{FindingKind::repoInstallScript, RiskLevel::high, "T2/T3", "package.json"};
const Spot memberPostinstall{FindingKind::repoInstallScript, RiskLevel::high, "T2/T3", "web/package.json"};
const Spot reachedScript{FindingKind::repoInstallScript, RiskLevel::high, "T2/T3", "tools/setup.js"};
const Spot badDependency{FindingKind::repoMaliciousDependency, RiskLevel::high, "D1", "package-lock.json"};
const Spot mediumLoader{FindingKind::repoRemoteLoader, RiskLevel::medium, "L2", "src/load.js"};
const Spot mediumScript{FindingKind::repoInstallScript, RiskLevel::medium, "T2/odd-place", "package.json"};

struct Fixture {
    std::vector<Spot> shown;       // findings and display rows
    std::vector<Spot> unnamed{};   // counted by the evidence only
    bool clipped = false;
    bool display = true;
};

RepoVerdict verdictOf(const Fixture& f) {
    RiskLevel risk = RiskLevel::clean;
    std::vector<Finding> findings;
    std::vector<RepoNoticeFinding> rows;
    std::vector<RepoProjectEvidence::Item> items;
    for (const auto* spots : {&f.shown, &f.unnamed}) {
        for (const Spot& s : *spots) {
            risk = std::max(risk, s.risk);
            items.push_back(RepoProjectEvidence::Item::of(s.kind, s.rule, s.file, std::nullopt, s.risk));
            items.back().hooks = s.hooks;
        }
    }
    for (const Spot& s : f.shown) {
        RepoFindingEvidence evidence{.ruleID = s.rule, .reason = "runs a download"};
        FindingFactsFields facts;
        facts.file = s.file;
        facts.repoEvidence = evidence;
        findings.push_back(Finding{.kind = s.kind, .risk = s.risk, .title = "t", .facts = FindingFacts(facts)});
        if (s.risk == RiskLevel::high) {
            RepoNoticeFinding row;
            row.kind = s.kind;
            row.risk = s.risk;
            row.file = s.file;
            row.evidence = evidence;
            rows.push_back(RepoNoticeFinding::make(row));
        }
    }
    RepoVerdict v = RepoVerdict::make({.root = *FileURL::fromPath("/p", true), .risk = risk, .findings = findings});
    if (f.display) v = v.withHighDisplay(RepoHighDisplay::make(rows, f.clipped));
    return v.withProjectEvidence(RepoProjectEvidence::make(items));
}

struct Case {
    std::string line;
    Fixture fixture;
    RiskLevel risk;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.line; }

class RepoCheckScope : public ::testing::TestWithParam<Case> {};

TEST_P(RepoCheckScope, JudgesWhatTheCommandRuns) {
    const Case& c = GetParam();
    const auto trigger = RepoTriggers::match(c.line);
    ASSERT_TRUE(trigger.has_value());
    EXPECT_EQ(RepoCheck::riskFor(verdictOf(c.fixture), trigger), c.risk);
}

constexpr RiskLevel high = RiskLevel::high;
constexpr RiskLevel medium = RiskLevel::medium;
constexpr RiskLevel clean = RiskLevel::clean;

// clang-format off
INSTANTIATE_TEST_SUITE_P(GitHooks, RepoCheckScope, ::testing::Values(
    Case{"git push", {{prePush}}, high},
    Case{"git commit -m x", {{prePush}}, clean},
    Case{"git checkout main", {{prePush}}, clean},
    Case{"git push --no-verify", {{prePush}}, clean},
    Case{"git commit -m x", {{preCommit}}, high},
    Case{"git merge x", {{preCommit}}, high},
    Case{"git commit -n -m x", {{preCommit}}, clean},
    Case{"git commit --no-verify -m x", {{preCommit}}, clean},
    Case{"git push", {{preCommit}}, clean},
    Case{"git commit -n -m x", {{preCommit, prePush}}, clean},
    Case{"git push", {{preCommit, prePush}}, high},
    Case{"git commit -m x", {{prePush}, {mediumLoader}}, medium},
    // What no hook name places runs at every git command.
    Case{"git push", {{sharedRunner}}, high},
    Case{"git push", {{lefthook}}, high},
    Case{"git push", {{settingsNamedLikeAHook}}, high},
    // A hook manager's commands, by the hooks the evidence records for them.
    Case{"git commit -m x", {{lefthookPrePush}}, clean},
    Case{"git push", {{lefthookPrePush}}, high},
    Case{"git commit -m x", {{lefthookPreCommit}}, high},
    Case{"git commit --no-verify -m x", {{lefthookPreCommit}}, clean},
    Case{"git push", {{lefthookPreCommit}}, clean},
    Case{"git commit -n -m x", {{preCommitStages}}, clean},
    Case{"git checkout main", {{preCommitStages}}, high},
    Case{"git commit -m x", {{lefthookPrePush, mediumLoader}}, medium},
    // The evidence joins the hooks of every finding of one identity: a
    // second entry of the same file and rule at another hook still counts.
    Case{"git commit -m x", {.shown = {lefthookPrePush}, .unnamed = {lefthookPreCommit}}, high},
    Case{"git commit -m x", {.shown = {lefthookPrePush}, .unnamed = {lefthook}}, high},
    Case{"git commit -m x", {.shown = {mediumPrePush}, .unnamed = {lefthookPreCommit}}, high},
    // A manager's run command that names its hook.
    Case{"lefthook run pre-push", {{lefthookPrePush}}, high},
    Case{"lefthook run pre-commit", {{lefthookPrePush}}, clean},
    Case{"lefthook run pre-commit", {{prePush}}, clean},
    Case{"lefthook run pre-commit", {{lefthookPrePush, postinstall}}, high},
    Case{"lefthook run lint", {{lefthookPrePush}}, high},
    Case{"pre-commit run", {{preCommitStages}}, high},
    Case{"pre-commit run --hook-stage pre-push", {{preCommitStages}}, high},
    // A display that does not list every high place narrows nothing.
    Case{"git commit -m x", {.shown = {prePush}, .clipped = true}, high},
    Case{"git commit -m x", {.shown = {prePush}, .display = false}, high},
    // A command that writes the index runs no pre-push; one whose hooks
    // the line does not tell (an alias, a command outside the table) may
    // run any, and the whole project answers.
    Case{"git status", {{prePush}}, clean},
    Case{"git gc", {{prePush}}, high},
    Case{"git ci", {{prePush}}, high},
    Case{"git -c core.fsmonitor=x commit -n", {{preCommit}}, high},
    // The hooks folder the line names is judged on its own; the
    // repository's hooks answer only for the hooks the command runs.
    Case{"git -c core.hooksPath=h commit -n", {{preCommit}}, clean},
    Case{"npm install", {{prePush}}, high}));

INSTANTIATE_TEST_SUITE_P(ScriptsOff, RepoCheckScope, ::testing::Values(
    Case{"npm install", {{postinstall}}, high},
    Case{"npm install --ignore-scripts", {{postinstall}}, clean},
    Case{"npm_config_ignore_scripts=true npm ci", {{postinstall}}, clean},
    Case{"pnpm install --ignore-scripts", {{memberPostinstall}}, clean},
    Case{"npm install --ignore-scripts", {{postinstall, mediumLoader}}, medium},
    // Dependencies still install.
    Case{"npm install --ignore-scripts", {{postinstall, badDependency}}, high},
    // A script file reached from somewhere is not told apart.
    Case{"npm install --ignore-scripts", {{reachedScript}}, high},
    // A place the evidence counts but no finding names keeps a caution.
    Case{"npm install --ignore-scripts", {.shown = {postinstall}, .unnamed = {mediumLoader}}, medium},
    Case{"npm install --ignore-scripts", {.shown = {postinstall}, .unnamed = {mediumScript}}, medium},
    Case{"npm install --ignore-scripts", {.shown = {postinstall}, .display = false}, high}));
// clang-format on

}  // namespace
}  // namespace tarnu
