/*
 * Pins the sensor row of a verdict from three sides: the full key set and defaults of an empty
 * verdict, the ecosystem and lockfile derived from watched names, and the flags and counts derived
 * from findings. Each test builds its verdict in memory through the shared notice helpers, so the
 * watched names need no files on disk.
 */
#include "repogate/guard/repo_sensor_columns.h"

#include <gtest/gtest.h>

#include "repogate/guard/repo_notice_test_support.h"

namespace tarnu {
namespace {

using notice_test::finding;
using notice_test::verdict;

// Sets the watched names after the helper has built the verdict from the findings, so a test can
// vary the two inputs apart from each other.
RepoVerdict watching(std::vector<std::string> watched, std::vector<Finding> findings = {}) {
    RepoVerdict v = verdict(std::move(findings));
    v.watched = std::move(watched);
    return v;
}

TEST(RepoSensorColumns, EmptyVerdict) {
    RepoVerdict v = watching({});
    // Set by hand so that the last flag differs from the false of the others and shows it is
    // carried over from the verdict.
    v.incomplete = true;
    const SensorColumnMap row = RepoColumns::columns(v);
    std::set<ColumnID> keys;
    for (const auto& [id, _] : row) keys.insert(id);
    // Comparing whole sets catches a column missing from the row as well as one missing from
    // all().
    EXPECT_EQ(keys, RepoColumns::all());
    EXPECT_EQ(RepoColumns::all().size(), 9u);
    EXPECT_EQ(row.at(RepoColumns::risk()), SensorValue::code("clean"));
    EXPECT_EQ(row.at(RepoColumns::ecosystem()), SensorValue::code("none"));
    for (const ColumnID& flag : {RepoColumns::lockfilePresent(), RepoColumns::hasInstallScript(),
                                 RepoColumns::runsOnOpen(), RepoColumns::gitHook()})
        EXPECT_EQ(row.at(flag), SensorValue::boolean(false));
    EXPECT_EQ(row.at(RepoColumns::knownBadHits()), SensorValue::integer(0));
    EXPECT_EQ(row.at(RepoColumns::findingCount()), SensorValue::integer(0));
    EXPECT_EQ(row.at(RepoColumns::incomplete()), SensorValue::boolean(true));
    // Pins the text of one id, since subscribers see the name and not the accessor.
    EXPECT_EQ(RepoColumns::lockfilePresent().rawValue(), "lockfile_present");
}

TEST(RepoSensorColumns, EcosystemAndLockfileFromRootNamesOnly) {
    struct Case {
        std::vector<std::string> watched;
        std::string ecosystem;
        bool lockfile;
    };
    // The third case has its files one folder down, so they give nothing. In the fourth the
    // capital P keeps "Package.json" from matching, which leaves go.mod alone and gives "go"
    // rather than "mixed".
    const std::vector<Case> cases{
        {{"package.json", "requirements.txt"}, "mixed", false},
        {{"pyproject.toml", "setup.py"}, "pypi", false},
        {{"web/package.json", "web/yarn.lock"}, "none", false},
        {{"Package.json", "go.mod", "go.sum"}, "go", true},
        {{"package.json", "yarn.lock"}, "npm", true},
    };
    for (const Case& c : cases) {
        const auto row = RepoColumns::columns(watching(c.watched));
        EXPECT_EQ(row.at(RepoColumns::ecosystem()), SensorValue::code(c.ecosystem)) << c.watched.front();
        EXPECT_EQ(row.at(RepoColumns::lockfilePresent()), SensorValue::boolean(c.lockfile)) << c.watched.front();
    }
}

TEST(RepoSensorColumns, KindsAndKnownBadHits) {
    // The pair differs only in the letter case of the reason, which decides whether the hit is
    // counted.
    Finding privatePackage = finding(FindingKind::repoMaliciousPackage, RiskLevel::high);
    privatePackage.facts.reason = "private";
    Finding privateOtherCase = privatePackage;
    privateOtherCase.facts.reason = "Private";
    Finding unconfirmed = finding(FindingKind::repoCompromisedVersion, RiskLevel::high);
    unconfirmed.facts.versionUnconfirmed = true;
    // A reason on this kind has no effect; the unconfirmed version alone keeps it out of the
    // count.
    unconfirmed.facts.reason = "x";
    Finding confirmed = finding(FindingKind::repoMaliciousDependency, RiskLevel::high);
    confirmed.facts.versionUnconfirmed = false;
    const auto row = RepoColumns::columns(watching(
        {"package.json"}, {finding(FindingKind::repoInstallScript, RiskLevel::high),
                           finding(FindingKind::repoInstallScript, RiskLevel::low), privatePackage, privateOtherCase,
                           unconfirmed, confirmed, finding(FindingKind::repoMaliciousPackage, RiskLevel::high)}));
    EXPECT_EQ(row.at(RepoColumns::hasInstallScript()), SensorValue::boolean(true));
    EXPECT_EQ(row.at(RepoColumns::runsOnOpen()), SensorValue::boolean(false));
    // The total takes in the findings that known_bad_hits leaves out: two install scripts, the
    // private package and the unconfirmed version, besides the three hits.
    EXPECT_EQ(row.at(RepoColumns::findingCount()), SensorValue::integer(7));
    // "Private", the confirmed dependency and the package without a reason.
    EXPECT_EQ(row.at(RepoColumns::knownBadHits()), SensorValue::integer(3));
    EXPECT_EQ(row.at(RepoColumns::risk()), SensorValue::code("high"));
}

}  // namespace
}  // namespace tarnu
