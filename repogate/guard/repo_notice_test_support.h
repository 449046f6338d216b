#pragma once
// Verdicts, findings and a guard over a temporary home for the tests of the
// repository notices.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "platform/defaults.h"
#include "repogate/guard/repo_guard.h"
#include "tests/support/temp_dir.h"

namespace tarnu {

// Reaches the guard's state and private steps; the tests run everything on
// one test executor, so nothing else runs meanwhile.
struct RepoNoticeTestAccess {
    static auto& state(RepoGuard& guard) { return guard.state_; }
    static void storeTrustContext(RepoGuard& guard, const Uuid& id, RepoGuard::TrustContext context) {
        guard.storeTrustContext(id, std::move(context));
    }
};

namespace notice_test {

// Without a file; a second form names the file. (Two forms, not a defaulted
// optional argument: g++ 12 warns of an uninitialized string when such a
// default is moved from in an optimised build.)
inline Finding finding(FindingKind kind, RiskLevel risk) {
    Finding f;
    f.kind = kind;
    f.risk = risk;
    f.title = "t";
    return f;
}
inline Finding finding(FindingKind kind, RiskLevel risk, std::string file, std::string title = "t") {
    Finding f = finding(kind, risk);
    f.title = std::move(title);
    f.facts.file = std::move(file);
    return f;
}

inline RepoRiskSummary summary(RiskLevel risk, std::unordered_set<std::string> high = {},
                               std::unordered_set<std::string> bad = {}) {
    return RepoRiskSummary{.risk = risk, .high = std::move(high), .bad = std::move(bad), .legacy = false};
}

// A verdict of `root` whose risk is the highest of its findings.
inline RepoVerdict verdict(std::vector<Finding> findings, std::string root = "/p",
                           std::optional<RepoRiskSummary> riskSummary = std::nullopt,
                           std::optional<std::string> digest = std::nullopt) {
    RiskLevel risk = RiskLevel::clean;
    for (const Finding& f : findings) risk = std::max(risk, f.risk);
    return RepoVerdict::make({
        .root = *FileURL::fromPath(root, true),
        .rulesVersion = 45,
        .fingerprint = "fp",
        .watched = {"package.json"},
        .risk = risk,
        .findings = std::move(findings),
        .scannedAt = 800000000,
        .riskSummary = std::move(riskSummary),
        .contentDigest = std::move(digest),
    });
}

// A guard over a temporary home on a test executor, with a gate check over
// an unsealed cache there.
struct GuardFixture {
    GuardFixture() {
        home = std::filesystem::canonical(dir.path()) / "home";
        std::filesystem::create_directories(home);
    }
    // A guard let go ends its own tasks; their last steps run here.
    ~GuardFixture() { executor->runUntilIdle(); }

    RepoCheck check() const {
        RepoVerdictCache cache(home / "cache" / "repo", [] { return std::optional<SymmetricKey>(); }, nullptr);
        RepoScanning scanning;
        scanning.root = [](const FileURL& url) { return std::optional<FileURL>(url); };
        return RepoCheck(std::move(cache), std::move(scanning), *FileURL::fromPath(home.string(), true),
                         [](std::string_view) { return std::vector<RepoTrigger>{}; });
    }

    std::shared_ptr<RepoGuard> make() {
        return RepoGuard::make(RepoGuard::Init{
            .checkPath = "/bin/tarnu-check",
            .check = check(),
            .changes = std::make_shared<QuietChanges>(),
            .flags = std::make_shared<QuietFlags>(),
            .defaults = std::make_shared<MemoryUserDefaults>(),
            .home = home.string(),
            .downloadsGranted = [] { return false; },
            .lister = [](const std::string&) { return 0; },
            .target = executor,
            .clock = &clock,
        });
    }

    testing::TempDir dir;
    std::filesystem::path home;
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
};

}  // namespace notice_test
}  // namespace tarnu
