/*
 * Checks how RepoCheck reaches the scanner through the replaceable closures of its `scanning`
 * record. The tests swap in closures that count their calls or note whether the outside-read
 * admission was bound, then compare that with what the fixture's project recorded. One test calls
 * the static stampsHold() on real folders instead.
 */
#include <gtest/gtest.h>

#include "repo/scan/repo_path_rules.h"
#include "repogate/check/repo_check_test_fixture.h"

namespace tarnu {
namespace {

using namespace tarnu::testing;

class Scanning : public RepoCheckTest {};

TEST_F(Scanning, StampsHoldOnlyWhereChangeTimesAreTrusted) {
    EXPECT_FALSE(RepoCheck::stampsHold(folderURL(homePath / "missing")));
    EXPECT_FALSE(RepoCheck::stampsHold(*FileURL::fromPath("/proc/self", true)));
    // The temporary folder's file system decides; the answer agrees with the
    // snapshot's own test of weak change times.
    EXPECT_EQ(RepoCheck::stampsHold(root()), !RepoPathRules::hasWeakTimes(projectPath.string()));
}

TEST_F(Scanning, TheRootWithoutAProbeClosureAsksTheRootClosure) {
    auto check = makeCheck();
    RootProbe probe(16);
    EXPECT_EQ(check.root(root(), probe), root());
    // The count on the fixture's project shows that its `root` closure answered; it must stay at 1
    // once a probe closure is set.
    EXPECT_EQ(project->roots, 1);

    int probed = 0;
    check.scanning.probedRoot = [&](const FileURL&, RootProbe&) -> std::optional<FileURL> {
        ++probed;
        return std::nullopt;
    };
    // The probe closure's nullopt is final: there is no second try through `root`.
    EXPECT_EQ(check.root(root(), probe), std::nullopt);
    EXPECT_EQ(probed, 1);
    EXPECT_EQ(project->roots, 1);
}

TEST_F(Scanning, ScannerCallsCarryTheOutsideReadAdmission) {
    auto check = makeCheck();
    // Both closures append here, so the order of the entries is the order of the calls.
    std::vector<bool> bound;
    check.scanning.root = [&](const FileURL& url) -> std::optional<FileURL> {
        bound.push_back(RepoOutsideReads::admissionBound());
        return url;
    };
    check.scanning.openTime = [&](const FileURL&) -> std::optional<RepoVerdict> {
        bound.push_back(RepoOutsideReads::admissionBound());
        return std::nullopt;
    };
    check.root(root());
    check.openTimeVerdict(root());
    check.outsideReads = RepoOutsideReads::Admission{};
    check.root(root());
    check.openTimeVerdict(root());
    // The check's own root question for a command goes without it.
    check.check(root(), "npm install", false, {}, {});
    // The first pair ran before an admission was set and the second pair after it; the last entry
    // is the root question that check() asks.
    EXPECT_EQ(bound, (std::vector<bool>{false, false, true, true, false}));
    EXPECT_EQ(project->admissionBound, std::vector<bool>{true});
    // The binding lasts for the scanner call and is gone once it returns.
    EXPECT_FALSE(RepoOutsideReads::admissionBound());
}

}  // namespace
}  // namespace tarnu
