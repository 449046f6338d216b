/*
 * Tests how evidence and findings are read, and how a finding is bounded. The reading tests
 * separate fields whose errors throw from those that are merely left out. The bounding tests
 * choose text lengths that leave a few bytes or none, which makes the order of charging visible in
 * what survives. Several cases also write the result and read it back, to show that a bounded
 * value passes through make unchanged.
 */
#include "core/repo-state/repo_notice_finding.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {


TEST(RepoFindingEvidence, RequiredFieldsFailOtherFieldsReadLeniently) {
    // The first text lacks rulesVersion and the second has a number as ruleID; either one is
    // enough to fail the read.
    EXPECT_THROW(RepoFindingEvidence::fromJson(OrderedJson::parse(R"({"ruleID":"r","reason":"x"})")),
                 nlohmann::json::exception);
    EXPECT_THROW(RepoFindingEvidence::fromJson(OrderedJson::parse(R"({"ruleID":1,"reason":"x","rulesVersion":1})")),
                 nlohmann::json::exception);
    // Line, snippet and context have the wrong type and are left out. Column 4 is a proper number
    // but goes as well, because no line remains for it to belong to. The unknown key is ignored.
    const auto e = RepoFindingEvidence::fromJson(OrderedJson::parse(
        R"({"ruleID":"r","reason":"x","rulesVersion":2,"line":"3","column":4,"snippet":5,"context":"c",)"
        R"("platform":{"kind":"windowsOnly"},"contextWithheldForSecret":false,"extra":1})"));
    EXPECT_FALSE(e.line);
    EXPECT_FALSE(e.column);
    EXPECT_FALSE(e.snippet);
    EXPECT_FALSE(e.context);
    EXPECT_EQ(e.platform, RepoPlatformEvidence::make(RepoPlatformEvidence::Kind::windowsOnly, std::nullopt));
    // A withheld flag of false is treated as absent, so it does not appear in the written JSON
    // either.
    EXPECT_FALSE(e.contextWithheldForSecret);
    EXPECT_EQ(e.toJson().dump(), R"({"ruleID":"r","reason":"x","rulesVersion":2,"platform":{"kind":"windowsOnly"}})");
}

TEST(RepoFindingEvidence, LineColumnSnippetAndWithheldRules) {
    struct Case {
        std::optional<std::int64_t> line, column, keptLine, keptColumn;
    };
    const Case cases[] = {
        {0, 5, {}, {}}, {3, 0, 3, {}}, {{}, 7, {}, {}}, {3, 4, 3, 4},
    };
    for (const auto& c : cases) {
        const auto e = RepoFindingEvidence::make({.ruleID = "r", .reason = "x", .line = c.line, .column = c.column});
        EXPECT_EQ(e.line, c.keptLine);
        EXPECT_EQ(e.column, c.keptColumn);
    }
    std::string snippet;
    // Each character takes two bytes in UTF-8, so 201 of them make 402 bytes. A kept size of 400
    // means that exactly one whole character was cut.
    for (int i = 0; i < 201; ++i) snippet += "\u00e9";
    EXPECT_EQ(RepoFindingEvidence::make({.snippet = snippet}).snippet->size(), 400u);
    EXPECT_FALSE(RepoFindingEvidence::make({.contextWithheldForSecret = false}).contextWithheldForSecret);
}

TEST(RepoNoticeFinding, KindAndRiskAreRequiredTheRestLenient) {
    // In turn: no risk, no kind, an unknown kind, a risk above 3, and a value that is no object.
    const char* failing[] = {
        R"({"kind":"repoGitHook"})",
        R"({"risk":1})",
        R"({"kind":"gitHook","risk":1})",
        R"({"kind":"repoGitHook","risk":4})",
        R"("x")",
    };
    for (const char* json : failing)
        EXPECT_THROW(RepoNoticeFinding::fromJson(OrderedJson::parse(json)), nlohmann::json::exception) << json;

    // Count, file and the flag have wrong types, and the evidence lacks required keys. Each is
    // lost on its own while concept and the analysis record are kept.
    const auto f = RepoNoticeFinding::fromJson(OrderedJson::parse(
        R"({"kind":"repoGitHook","risk":3,"count":"2","file":7,"evidence":{"ruleID":"r"},"versionUnconfirmed":1,)"
        R"("analysisIncomplete":{"scope":"repositoryCommand","reason":"partial"},"concept":"hook"})"));
    EXPECT_EQ(f.kind, FindingKind::repoGitHook);
    EXPECT_EQ(f.risk, RiskLevel::high);
    EXPECT_FALSE(f.count);
    EXPECT_FALSE(f.file);
    EXPECT_FALSE(f.evidence);
    EXPECT_FALSE(f.versionUnconfirmed);
    EXPECT_EQ(f.toJson().dump(),
              R"({"kind":"repoGitHook","risk":3,"concept":"hook","analysisIncomplete":{"scope":"repositoryCommand","reason":"partial"}})");
    EXPECT_EQ(RepoNoticeFinding::fromJson(f.toJson()), f);
}

TEST(RepoNoticeFinding, AnalysisRecordNeedsBothKnownTexts) {
    // The cases are a missing scope, a missing reason, an unknown scope and a reason that is a
    // number. None of them throws; the finding is read without its record.
    for (const char* incomplete : {R"({"reason":"partial"})", R"({"scope":"repositoryCommand"})",
                                   R"({"scope":"elsewhere","reason":"partial"})", R"({"scope":"screenshot","reason":1})"}) {
        const auto f = RepoNoticeFinding::fromJson(nlohmann::json::parse(
            std::string(R"({"kind":"repoGitHook","risk":1,"analysisIncomplete":)") + incomplete + "}"));
        EXPECT_FALSE(f.analysisIncomplete) << incomplete;
    }
}

// This helper runs make. The member function of the same name only copies, so it would not apply
// the rules to a finding filled in directly.
RepoNoticeFinding bounded(RepoNoticeFinding f) { return RepoNoticeFinding::make(std::move(f)); }

TEST(RepoNoticeFinding, CountLabelsAndFileRules) {
    EXPECT_FALSE(bounded({.count = -1}).count);
    // Zero is the lowest count that is kept.
    EXPECT_EQ(bounded({.count = 0}).count, 0);
    // Both characters are invisible, so the label cleans to nothing and is absent rather than
    // empty. The line break in the next case becomes a space instead of being removed.
    EXPECT_FALSE(bounded({.concept_ = "\u200B\u200E"}).concept_);
    EXPECT_EQ(bounded({.host = "a\nb"}).host, "a b");

    // Paths are refused, not repaired: "./a" does not become "a". The list covers parent and empty
    // segments, a trailing slash, absolute, home and drive forms, and a backslash.
    const char* refused[] = {"a/../b", "./a", "a//b", "a/b/", "/etc/hosts", "~/x", "C:x", "a\\b", ""};
    for (const char* file : refused) EXPECT_FALSE(bounded({.file = file}).file) << file;
    EXPECT_EQ(bounded({.file = "src/app/main.js"}).file, "src/app/main.js");
}

TEST(RepoNoticeFinding, OneBudgetServedInOrder) {
    // "repoGitHook" is 11 bytes; the analysis record's raw texts take 17 +
    // 7 more.
    const AnalysisIncomplete partial{.scope = AnalysisIncomplete::Scope::repositoryCommand,
                                     .reason = AnalysisIncomplete::Reason::partial};
    // This leaves 4,061 bytes for the evidence and everything charged after it.
    const std::int64_t start = 4096 - 11 - 17 - 7;

    // Evidence whose core does not fit is left out; labels and file still
    // take what fits.
    const auto noEvidence = bounded({.kind = FindingKind::repoGitHook,
                                     .concept_ = "c",
                                     .file = "f.js",
                                     .evidence = RepoFindingEvidence::make({.ruleID = std::string(start, 'r'), .reason = "x"}),
                                     .analysisIncomplete = partial});
    EXPECT_FALSE(noEvidence.evidence);
    EXPECT_EQ(noEvidence.concept_, "c");
    EXPECT_EQ(noEvidence.file, "f.js");

    // Ten bytes left as the labels begin: a 20-byte concept does not fit, a
    // 5-byte host after it does.
    const auto labels = bounded({.kind = FindingKind::repoGitHook,
                                 .concept_ = std::string(20, 'c'),
                                 .host = "hhhhh",
                                 .evidence = RepoFindingEvidence::make({.ruleID = std::string(start - 10, 'r'), .reason = ""}),
                                 .analysisIncomplete = partial});
    ASSERT_TRUE(labels.evidence);
    EXPECT_FALSE(labels.concept_);
    EXPECT_EQ(labels.host, "hhhhh");

    // The file comes before the labels, the labels before the release.
    const auto release = RepoReleaseSource::make("o", "r", "v", false, false, false);
    // There is no analysis record here, so only the kind's 11 bytes come off first. The rule id
    // then leaves 5; file and reason take 2 each, and the last byte is too little for the
    // release's three texts.
    const auto order = bounded({.kind = FindingKind::repoGitHook,
                                .reason = "rr",
                                .file = "ff",
                                .evidence = RepoFindingEvidence::make(
                                    {.ruleID = std::string(4096 - 11 - 5, 'r'), .reason = "", .release = release})});
    EXPECT_EQ(order.file, "ff");
    EXPECT_EQ(order.reason, "rr");
    ASSERT_TRUE(order.evidence);
    EXPECT_FALSE(order.evidence->release);

    // Evidence line rules survive the bounding.
    const auto lines = bounded({.evidence = RepoFindingEvidence{.ruleID = "r", .reason = "x", .line = 0, .column = 4}});
    EXPECT_FALSE(lines.evidence->line);
    EXPECT_FALSE(lines.evidence->column);
    const auto column = bounded({.evidence = RepoFindingEvidence{.ruleID = "r", .reason = "x", .line = 2, .column = 0}});
    EXPECT_EQ(column.evidence->line, 2);
    EXPECT_FALSE(column.evidence->column);
}

TEST(RepoNoticeFinding, AllTextOfOneValueFitsTheBudget) {
    // The evidence is charged first and takes 3,001 bytes. Fewer than 1,096 remain, so the file
    // and each 3,000-byte label are left out.
    const std::string long_(3000, 'x');
    const auto f = bounded({.kind = FindingKind::repoInstallScript,
                            .concept_ = long_,
                            .host = long_,
                            .reason = long_,
                            .package = long_,
                            .file = long_,
                            .evidence = RepoFindingEvidence::make({.ruleID = "r", .reason = long_})});
    std::size_t total = toString(f.kind).size();
    for (const auto& t : {f.concept_, f.host, f.reason, f.package, f.version, f.advisory, f.file})
        if (t) total += t->size();
    if (f.evidence) total += f.evidence->ruleID.size() + f.evidence->reason.size();
    EXPECT_LE(total, 4096u);
    EXPECT_TRUE(f.evidence);
    EXPECT_FALSE(f.file);
    EXPECT_FALSE(f.reason);
    // Reading bounds the values a second time. Equality shows that text which fitted once fits
    // again, here through the unordered JSON type.
    EXPECT_EQ(RepoNoticeFinding::fromJson(nlohmann::json::parse(f.toJson().dump())), f);
}

}  // namespace
}  // namespace tarnu
