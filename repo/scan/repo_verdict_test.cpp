/*
 * Checks how a RepoVerdict is built, identified, compared, written as JSON and read back. Most
 * tests start from fullVerdict(), which sets many fields to fixed values, and alter a copy or send
 * it through JSON. The reading tests also use minimal(), which writes a small JSON object with
 * keys added or taken out. Long outputs are compared with files through golden() and identifiers
 * with digests written in the tests, so changing a field of fullVerdict() can alter both.
 */
#include "repo/scan/repo_verdict.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using nlohmann::json;

// The golden file's text without its final line feed. With
// TARNU_UPDATE_GOLDENS set, the file is written from `actual` first.
std::string golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(TARNU_TESTDATA_DIR) + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened again for reading. An update run therefore compares the text with
    // what it has just written.
    if (std::getenv("TARNU_UPDATE_GOLDENS")) std::ofstream(path, std::ios::binary) << actual << "\n";
    std::ifstream in(path, std::ios::binary);
    // An ASSERT would not compile here, since it leaves the function without returning a value.
    // After a failed open the text stays empty, so the caller's comparison fails as well and shows
    // what was expected.
    EXPECT_TRUE(in.good()) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The space in the path has to be escaped in a file URL, so the encoding tests cover that too.
FileURL rootURL() { return *FileURL::fromPath("/Users/me/my project", true); }

// 2023-11-14 22:13:20.5 UTC.
Date scanDate() { return *DateCoding::secondsSince1970().date(1'700'000'000.5); }

// Describes one git hook three times, as a finding, a display row and a project evidence item,
// with the same kind, file and high risk in each. The last two are attached by calls that return a
// verdict, hence the chain after make().
RepoVerdict fullVerdict() {
    RepoNoticeFinding row = RepoNoticeFinding::make({.kind = FindingKind::repoGitHook,
                                                     .risk = RiskLevel::high,
                                                     .file = ".husky/pre-commit",
                                                     .evidence = RepoFindingEvidence::make({.ruleID = "G1/hook",
                                                                                            .reason = "runs curl",
                                                                                            .line = 2,
                                                                                            .rulesVersion = 44})});
    Finding finding{.kind = FindingKind::repoGitHook, .risk = RiskLevel::high, .title = "A git hook downloads code"};
    finding.facts.file = ".husky/pre-commit";
    return RepoVerdict::make({
                                 .root = rootURL(),
                                 .rulesVersion = 44,
                                 .fingerprint = "0123456789abcdef0123456789abcdef",
                                 .watched = {".husky/pre-commit", "package.json"},
                                 .risk = RiskLevel::high,
                                 .findings = {finding},
                                 .incomplete = true,
                                 .skipped = {"run-input:scripts/a.sh", "required-no-retry:scripts/a.sh"},
                                 .stable = false,
                                 .scannedAt = RepoVerdict::scanTime(scanDate()),
                                 .commandCoverage = RepoCommandCoverage{.isIncomplete = false},
                                 .commandCompleteness = RepoCompleteness::make(
                                     {{FindingKind::repoGitHook, AnalysisIncomplete::Reason::workBudget}}),
                                 .knowledgeEpoch = "epoch-7",
                                 .riskSummary = RepoRiskSummary{.risk = RiskLevel::high, .high = {"repoGitHook/ab"}},
                                 .contentDigest = std::string(64, 'd'),
                                 .uncompared = 2,
                                 .uncounted = 3,
                                 .uncountedIsLowerBound = true,
                             })
        .withHighDisplay(RepoHighDisplay::make({row}))
        .withProjectEvidence(RepoProjectEvidence::make(
            {RepoProjectEvidence::Item::of(FindingKind::repoGitHook, "G1/hook", ".husky/pre-commit", std::nullopt,
                                           RiskLevel::high)}));
}

// Turns a refused text into an "error: " line, so that one report can hold accepted and refused
// inputs side by side. Only the JSON library's exceptions are caught; any other type escapes and
// fails the test.
std::string readBack(const std::string& text) {
    try {
        return RepoVerdict::fromJson(json::parse(text)).toJson().dump();
    } catch (const nlohmann::json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(RepoVerdict, GoldenEncodingAndRoundTrip) {
    const RepoVerdict verdict = fullVerdict();
    const std::string encoded = verdict.toJson().dump();
    // The fresh encoding is passed as `actual` too, so an update run stores exactly the text
    // compared here.
    EXPECT_EQ(encoded, golden("verdict_full.json", encoded));
    const RepoVerdict read = RepoVerdict::fromJson(json::parse(encoded));
    EXPECT_EQ(read, verdict);
    // Encoding a second time also catches a loss in a field that operator== leaves out.
    EXPECT_EQ(read.toJson().dump(), encoded);
    EXPECT_EQ(std::hash<RepoVerdict>{}(read), std::hash<RepoVerdict>{}(verdict));
}

TEST(RepoVerdict, ScanTimeAndApprovalIdentifier) {
    const RepoVerdict verdict = fullVerdict();
    // Unix time 1,700,000,000.5 less 978,307,200, the Unix time of 2001-01-01 00:00 UTC, gives
    // 721,692,800.5. The stored time thus counts seconds from 2001, not from 1970.
    EXPECT_EQ(verdict.scannedAt, 721'692'800.5);
    EXPECT_EQ(verdict.gitApprovalID(), "9ef9828fe106349a8c171ebfd3c9ae69d641c95482377273326540142b07e3f7");

    // With the epoch and the content digest both absent the identifier changes. Setting the epoch
    // to an empty text afterwards gives the same identifier again, so absent and empty epochs
    // count as one.
    RepoVerdict bare = verdict;
    bare.knowledgeEpoch.reset();
    bare.contentDigest.reset();
    EXPECT_EQ(bare.gitApprovalID(), "804039b3a4cd6ded8ce3e0e5ecf15bd7d3d80b387c56ab2c0bbd914d93d6d5d1");
    bare.knowledgeEpoch = "";
    EXPECT_EQ(bare.gitApprovalID(), "804039b3a4cd6ded8ce3e0e5ecf15bd7d3d80b387c56ab2c0bbd914d93d6d5d1");

    RepoVerdict later = verdict;
    // Moves the time up by the smallest step a double has at this size, 2^-23 or about 0.00000012
    // seconds. An identifier made from a rounded time would not change, and a JSON number written
    // with too few digits would lose the step.
    later.scannedAt = std::nextafter(later.scannedAt, 1e12);
    EXPECT_NE(later.gitApprovalID(), verdict.gitApprovalID());
    // The time survives JSON bit for bit, and so does the identifier.
    EXPECT_EQ(RepoVerdict::fromJson(json::parse(later.toJson().dump())).gitApprovalID(), later.gitApprovalID());
}

// Two equal digests join to that same digest, and one missing side leaves no result. Two different
// digests give a new one that depends on their order, so callers have to pass them in a fixed
// order to get a stable value.
TEST(RepoVerdict, JoinedDigests) {
    EXPECT_EQ(RepoVerdict::joined("a", "a"), "a");
    EXPECT_FALSE(RepoVerdict::joined("a", std::nullopt));
    EXPECT_FALSE(RepoVerdict::joined(std::nullopt, "a"));
    EXPECT_EQ(RepoVerdict::joined("a", "b"), "c6625d5f8bbb978ff36fe296ce439d4b696db90639a97757b7bd49c30e5d8214");
    EXPECT_EQ(RepoVerdict::joined("b", "a"), "299411a79cf9070e2dc839aed65eeff5527d4ce88c9b673f2870114aaef20b8e");
}

// Passes values that contradict each other and checks what make() turns them into. Incomplete
// command coverage makes the whole verdict incomplete although false was given, a count of -4
// becomes 0, and a lower bound mark is dropped when the count it belongs to is 0.
TEST(RepoVerdict, ConstructorKeepsItsInvariants) {
    const auto v = RepoVerdict::make({.root = rootURL(),
                                      .incomplete = false,
                                      .commandCoverage = RepoCommandCoverage{.isIncomplete = true},
                                      .uncompared = -4,
                                      .uncounted = 0,
                                      .uncountedIsLowerBound = true});
    EXPECT_TRUE(v.incomplete);
    EXPECT_EQ(v.commandAnalysisVersion, 1);
    EXPECT_EQ(v.uncompared, 0);
    EXPECT_FALSE(v.uncountedIsLowerBound);
    EXPECT_FALSE(v.highDisplay);
    // The analysis version follows from the coverage: given coverage sets it to 1 above, and
    // without coverage it stays absent.
    const auto without = RepoVerdict::make({.root = rootURL()});
    EXPECT_FALSE(without.commandAnalysisVersion);
}

// The own read is a note on one copy in memory. It changes what presentationRead() returns, which
// otherwise falls back to the content digest, but two copies that differ only in it stay equal,
// hash alike and encode alike. Reading the JSON back therefore yields no own read.
TEST(RepoVerdict, OwnReadStaysOutOfEqualityHashAndJson) {
    const RepoVerdict verdict = fullVerdict();
    const RepoVerdict own = verdict.withOwnRead("own");
    EXPECT_EQ(own, verdict);
    EXPECT_EQ(std::hash<RepoVerdict>{}(own), std::hash<RepoVerdict>{}(verdict));
    EXPECT_EQ(own.toJson().dump(), verdict.toJson().dump());
    EXPECT_EQ(own.presentationRead(), "own");
    EXPECT_EQ(verdict.presentationRead(), std::string(64, 'd'));
    EXPECT_FALSE(RepoVerdict::fromJson(json::parse(own.toJson().dump())).ownRead.digest);

    // A given content digest decides alone: it matches despite another fingerprint, and a
    // different one fails despite the same fingerprint. The fingerprint counts only when no digest
    // is given.
    EXPECT_TRUE(verdict.isSameVersion("other", std::string(64, 'd')));
    EXPECT_FALSE(verdict.isSameVersion(verdict.fingerprint, "e"));
    EXPECT_TRUE(verdict.isSameVersion(verdict.fingerprint, std::nullopt));
    EXPECT_FALSE(verdict.isSameVersion("other", std::nullopt));
}

// A small verdict object with `extra` keys merged in and `drop` keys taken
// out.
std::string minimal(const json& extra, std::initializer_list<const char*> drop = {}) {
    // Optional keys such as `skipped` and `stable` are left out, so that each case adds just what
    // it is about.
    json base = {{"root", "file:///p/"}, {"rulesVersion", 44}, {"fingerprint", "f"}, {"watched", json::array()},
                 {"risk", 0},          {"findings", json::array()}, {"incomplete", false}, {"scannedAt", 1.5}};
    // Merging replaces a base value of the same key. Dropping comes second, so a key named in both
    // `extra` and `drop` ends up missing.
    for (const auto& [key, value] : extra.items()) base[key] = value;
    for (const char* key : drop) base.erase(key);
    return base.dump();
}

// Checks the nesting limit from both sides. The verdict object is itself one level, so 64 arrays
// inside it make 65 levels, which are refused, while 62 arrays make 63, which are read. The deep
// value sits under a key the verdict does not use, so the limit holds for ignored parts of the
// text too.
TEST(RepoVerdict, TextReadingRefusesDeepNesting) {
    const std::string encoded = fullVerdict().toJson().dump();
    EXPECT_EQ(RepoVerdict::fromJsonText(encoded), fullVerdict());
    std::string deep = minimal({});
    // Takes off the closing brace of the object so that another key can be appended to the text;
    // the brace is put back at the end.
    deep.pop_back();
    deep += R"(,"future":)" + std::string(64, '[') + std::string(64, ']') + "}";
    EXPECT_THROW(RepoVerdict::fromJsonText(deep), nlohmann::json::exception);
    deep = minimal({});
    deep.pop_back();
    deep += R"(,"future":)" + std::string(62, '[') + std::string(62, ']') + "}";
    EXPECT_NO_THROW(RepoVerdict::fromJsonText(deep));
    // 1,048,576 open brackets have to end in an ordinary JSON exception, not in a stack used up by
    // recursion.
    EXPECT_THROW(RepoVerdict::fromJsonText(std::string(1 << 20, '[')), nlohmann::json::exception);
}

// Runs each input through readBack() and compares all results as one report. The expected outcomes
// stand in the golden file alone, so adding, renaming or moving a case means writing that file
// again and reading the difference.
TEST(RepoVerdict, ReadRulesGolden) {
    const json badDisplay = {{"rows", {{{"kind", "repoGitHook"}, {"risk", 2}}}}, {"clipped", false}};
    // The same empty display is used below with risk 3 and with risk 2, so the report shows
    // whether the verdict's own risk matters when it is read.
    const json emptyDisplay = {{"rows", json::array()}, {"clipped", false}};
    const std::pair<const char*, std::string> cases[] = {
        {"minimal", minimal({})},
        {"incomplete without skipped", minimal({{"incomplete", true}})},
        {"incomplete with null skipped", minimal({{"incomplete", true}, {"skipped", nullptr}})},
        {"complete without skipped", minimal({})},
        {"stable null", minimal({{"stable", nullptr}})},
        {"negative counts", minimal({{"uncompared", -1}, {"uncounted", -3}, {"uncountedIsLowerBound", true}})},
        {"lower bound with a count", minimal({{"uncounted", 2}, {"uncountedIsLowerBound", true}})},
        {"coverage version 2", minimal({{"commandAnalysisVersion", 2}, {"commandCoverage", {{"isIncomplete", false}}}})},
        {"coverage version 1 without coverage", minimal({{"commandAnalysisVersion", 1}})},
        {"coverage without version", minimal({{"commandCoverage", {{"isIncomplete", false}}}})},
        {"coverage version null", minimal({{"commandAnalysisVersion", nullptr}})},
        {"incomplete coverage", minimal({{"commandAnalysisVersion", 1}, {"commandCoverage", {{"isIncomplete", true}}}})},
        {"completeness odd", minimal({{"commandCompleteness", {{"version", 1}, {"byKind", {"repoGitHook"}}}}})},
        {"completeness version 2",
         minimal({{"commandCompleteness", {{"version", 2}, {"byKind", {"repoGitHook", "partial"}}}}})},
        {"malformed risk summary", minimal({{"riskSummary", {{"risk", 1}, {"high", json::array()}, {"bad", json::array()}}}})},
        {"bad high display dropped", minimal({{"highDisplay", badDisplay}})},
        {"empty display of a high verdict", minimal({{"risk", 3}, {"highDisplay", emptyDisplay}})},
        {"empty display of a medium verdict", minimal({{"risk", 2}, {"highDisplay", emptyDisplay}})},
        {"bad project evidence dropped", minimal({{"projectEvidence", {{"items", {{{"id", "ABC"}, {"risk", 1}}}}}}})},
        {"unknown keys ignored", minimal({{"future", {1, 2}}})},
        {"missing root", minimal({}, {"root"})},
        {"root not a file URL", minimal({{"root", "https://example.com/"}})},
        {"root spelled otherwise", minimal({{"root", "file://localhost/Users/me/a%20b/"}})},
        {"missing scannedAt", minimal({}, {"scannedAt"})},
        {"watched not texts", minimal({{"watched", {1}}})},
        {"skipped wrong type", minimal({{"skipped", "x"}})},
        {"knowledge epoch wrong type", minimal({{"knowledgeEpoch", 3}})},
    };
    std::string report;
    // Each case adds two lines, its name and then the JSON or the error.
    for (const auto& [name, input] : cases) report += std::string(name) + "\n" + readBack(input) + "\n";
    // Drops the line feed after the last case, because golden() returns its text without one.
    report.pop_back();
    EXPECT_EQ(report, golden("verdict_read_rules.txt", report));
}

}  // namespace
}  // namespace tarnu
