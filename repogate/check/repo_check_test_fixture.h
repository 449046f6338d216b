/*
 * Ties every part of a test to one shared FakeProject. The closures built by fakeScanning hold
 * that object by shared pointer and read its fields at call time, so a test that edits a field
 * changes the next answer of a check it has already built. Calls flow back the same way: the
 * closures raise the counters and append the scan arguments that the test then asserts on.
 * RepoCheckTest must run SetUp before its make functions, since they use the paths and the project
 * created there.
 */
#pragma once
// Test support for the gate check: a temporary home with a project folder,
// a real verdict cache under a fixed key, and scanning closures that answer
// from a fake project whose state the test changes, counting every scan.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "repogate/check/repo_check.h"
#include "tests/support/temp_dir.h"

namespace tarnu::testing {

// The result of make is dereferenced unchecked, which relies on the 32-byte string being accepted.
// Equal keys from every call let one cache read what another wrote.
inline SymmetricKey checkTestKey() { return *SymmetricKey::make(std::string(32, 'k')); }

inline Finding makeFinding(FindingKind kind, RiskLevel risk, std::optional<std::string> reason = std::nullopt,
                           std::string title = "t") {
    Finding out;
    out.kind = kind;
    out.risk = risk;
    out.title = std::move(title);
    out.facts.reason = std::move(reason);
    return out;
}

inline FileURL folderURL(const std::filesystem::path& path) { return *FileURL::fromPath(path.string(), true); }

// The cache gate of a checker whose token never changes and whose lock is
// always free.
class OpenGate final : public RepoCacheGateAccess {
public:
    std::optional<std::string> current() const override { return std::string(32, 'a'); }
    // Each call hands out a fresh non-null handle, so no holder ever excludes another and a test
    // cannot block on the gate.
    std::shared_ptr<void> shared() const override { return std::make_shared<int>(0); }
    Task<std::shared_ptr<void>> exclusive(Duration, TaskClock&) const override { co_return std::make_shared<int>(0); }
};

// What the fake scanner sees of the project and what it answers.
struct FakeProject {
    std::string fingerprint = "fp1";
    std::optional<std::string> epoch = std::string("epoch1");
    bool stampsHold = true;
    RepoGitConfigRead gitConfig = RepoGitConfigRead::clear;
    std::vector<Finding> findings{};
    std::vector<std::string> skipped{};
    bool stable = true;
    RiskLevel risk = RiskLevel::clean;
    // Replaces the answer of a scan when set.
    std::function<RepoVerdict(const FileURL&, Duration, RepoScanner::Budget)> answer{};
    // Called at the start of every scan (to move a clock, say).
    std::function<void()> duringScan{};

    // The counters are atomic because they are raised inside scanner closures, which a check may
    // call from other threads.
    std::atomic<int> scans{0};
    std::atomic<int> fingerprints{0};
    std::atomic<int> roots{0};
    std::atomic<int> rereads{0};
    std::vector<RepoScanner::Budget> budgets{};
    std::vector<bool> admissionBound{};

    RepoVerdict verdictFor(const FileURL& root) const {
        RepoVerdict::Parts parts{.root = root};
        parts.rulesVersion = RepoScanning::currentRulesVersion;
        parts.fingerprint = fingerprint;
        parts.watched = {"package.json"};
        parts.findings = findings;
        parts.risk = risk;
        // The project's own risk is a floor and the findings can only raise it. With risk left at
        // clean and one finding of a higher level, the verdict takes that finding's level, so it
        // never ranks below what it lists.
        for (const Finding& finding : findings) parts.risk = std::max(parts.risk, finding.risk);
        parts.skipped = skipped;
        // Derived from the skipped list, so a test makes a verdict incomplete by adding a gap
        // token, not by setting a flag.
        parts.incomplete = !skipped.empty();
        parts.stable = stable;
        parts.knowledgeEpoch = epoch;
        // The scan closure raises the counter before it asks for a verdict, so the first scan is
        // stamped 1001 and the second 1002. That tells a fresh verdict from a cached one. A
        // verdict taken before any scan carries 1000.
        parts.scannedAt = 1000 + scans;
        return RepoVerdict::make(std::move(parts));
    }
};

inline RepoScanning fakeScanning(const std::shared_ptr<FakeProject>& project, const std::filesystem::path& root) {
    RepoScanning out;
    out.knowledgeEpoch = [project] { return project->epoch; };
    const FileURL rootURL = folderURL(root);
    out.root = [project, rootURL](const FileURL& url) -> std::optional<FileURL> {
        ++project->roots;
        // A plain text prefix test on the path: the root itself and paths below it all answer with
        // the same root, and a path elsewhere, such as the home folder above it, has none.
        if (!url.path().starts_with(rootURL.path())) return std::nullopt;
        return rootURL;
    };
    out.fingerprint = [project](const FileURL&, const std::vector<std::string>&) {
        ++project->fingerprints;
        return project->fingerprint;
    };
    out.observe = [project](const FileURL&, const std::vector<std::string>&) -> RepoScanning::Observed {
        // The fingerprint is copied when the observation is made, not when it is composed. If it
        // is "fp1" here and duringScan then sets "fp2", the observation still answers "fp1" while
        // the verdict carries "fp2", which is how a test plays a project that changes under a
        // scan. The call is not counted in fingerprints.
        const std::string taken = project->fingerprint;
        return [taken](const std::vector<std::string>&) { return std::optional<std::string>(taken); };
    };
    out.scan = [project](const FileURL& url, Duration duration, RepoScanner::Budget budget) {
        ++project->scans;
        project->budgets.push_back(budget);
        // Read inside the scan call, since the value in force at this moment is what the test
        // wants to see. Entries line up by index with budgets.
        project->admissionBound.push_back(RepoOutsideReads::admissionBound());
        // Runs before the answer is built, so whatever it changes in the project already shows in
        // this scan's verdict. The count and the budget are recorded first, and so are kept even
        // when a replacement answer follows.
        if (project->duringScan) project->duringScan();
        if (project->answer) return project->answer(url, duration, budget);
        return project->verdictFor(url);
    };
    out.rereadGitConfig = [project](const FileURL&) {
        ++project->rereads;
        return project->gitConfig;
    };
    // Builds the verdict without raising the scan counter, so a test can tell an open-time answer
    // from a full scan.
    out.openTime = [project](const FileURL& url) -> std::optional<RepoVerdict> { return project->verdictFor(url); };
    out.stampsHold = [project](const FileURL&) { return project->stampsHold; };
    // The optional entry points stay absent, and rulesVersion keeps its default, the same constant
    // verdictFor puts in its verdicts.
    return out;
}

// A line matcher from a table: exact lines only.
inline RepoCheck::TriggerMatch tableMatch(std::map<std::string, RepoTrigger> table) {
    // The closure owns the table, so it outlives the caller's copy. Any difference in the line,
    // even a trailing space, yields no trigger.
    return [table = std::move(table)](std::string_view line) -> std::vector<RepoTrigger> {
        const auto found = table.find(std::string(line));
        if (found == table.end()) return {};
        return {found->second};
    };
}

// The same for lines of several commands.
inline RepoCheck::TriggerMatch listMatch(std::map<std::string, std::vector<RepoTrigger>> table) {
    return [table = std::move(table)](std::string_view line) -> std::vector<RepoTrigger> {
        const auto found = table.find(std::string(line));
        if (found == table.end()) return {};
        return found->second;
    };
}

inline RepoCheck::TriggerMatch standardMatch() {
    return tableMatch({
        {"npm install", {RepoTrigger::Kind::install, "npm", std::nullopt}},
        {"npm run build", {RepoTrigger::Kind::build, "npm", std::nullopt}},
        {"git commit", {RepoTrigger::Kind::git, "git commit", std::nullopt}},
        {"git config", {RepoTrigger::Kind::gitConfig, "git", std::nullopt}},
        {"code .", {RepoTrigger::Kind::editor, "code", std::nullopt}},
        {"cargo build", {RepoTrigger::Kind::build, "cargo", std::nullopt}},
    });
}

class RepoCheckTest : public ::testing::Test {
public:
    void SetUp() override {
        // canonical resolves symbolic links, which temporary folders often sit behind, so that
        // prefix comparisons of paths are not upset by two spellings. It fails on a path that does
        // not exist, hence "home" is appended afterwards.
        homePath = std::filesystem::canonical(dir.path()) / "home";
        projectPath = homePath / "proj";
        std::filesystem::create_directories(projectPath);
        project = std::make_shared<FakeProject>();
    }

    // Every call builds a new cache object over the same folder and key. The folder lies beside
    // the project, not in it.
    RepoVerdictCache makeCache() const {
        return RepoVerdictCache(homePath / "cache" / "repo", [] { return std::optional(checkTestKey()); }, nullptr,
                                std::make_shared<OpenGate>());
    }
    // Checks made in one test share the project, so their scans add up in the same counters.
    RepoCheck makeCheck(const Clock& clock = Clock::system()) const {
        return RepoCheck(makeCache(), fakeScanning(project, projectPath), folderURL(homePath), standardMatch(), clock);
    }
    FileURL root() const { return folderURL(projectPath); }

    TempDir dir;
    std::filesystem::path homePath;
    std::filesystem::path projectPath;
    std::shared_ptr<FakeProject> project;
};

}  // namespace tarnu::testing
