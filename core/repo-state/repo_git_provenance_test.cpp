/*
 * Checks the limits of source locations, platform evidence, git selectors, resolved commits and
 * whole provenance records. Many cases sit exactly on a byte limit and one past it, so a change in
 * what is charged, or in which order, shows up here. Running budgets are compared after the call,
 * because a refused copy must not spend anything. JSON failures are caught by `errorOf` and
 * checked by their message, or only for having one.
 */
#include "core/repo-state/repo_git_provenance.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using nlohmann::json;

// Returns the message of a JSON library exception, or an empty string when `read` succeeds, so a
// non-empty result proves a failure. An exception of another type escapes and fails the test.
std::string errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return "";
}

bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RepoSourceLocation, LineAndColumnRules) {
    struct Case {
        std::optional<std::int64_t> line, column, keptLine, keptColumn;
    };
    // A column has no meaning without a line: {0, 5} and {-1, 4} lose both, while {12, 0} and {3,
    // -2} lose only the column.
    const Case cases[] = {{12, 0, 12, {}}, {0, 5, {}, {}}, {{}, 5, {}, {}}, {3, -2, 3, {}}, {3, 4, 3, 4}, {-1, 4, {}, {}}};
    for (const auto& c : cases) {
        const auto location = RepoSourceLocation::make("a.js", c.line, c.column);
        ASSERT_TRUE(location);
        EXPECT_EQ(location->line, c.keptLine);
        EXPECT_EQ(location->column, c.keptColumn);
    }
}

TEST(RepoSourceLocation, RefusedPathsAreRefusedNeverRepaired) {
    const char* refused[] = {"", "/abs", "~/x", "a\\b", "a:b", "a//b", "a/", ".", "./a", "a/./b", "..", "a/..", " a"};
    for (const char* file : refused) {
        EXPECT_FALSE(RepoSourceLocation::make(file, 1, 1)) << file;
        const std::string error = errorOf([&] { RepoSourceLocation::fromJson(json{{"file", file}}); });
        // The message must name the key that was wrong as well as the reason.
        EXPECT_TRUE(mentions(error, "Invalid relative repo path (at \"file\")")) << file << ": " << error;
    }
    // The longest path that fits is 4096 bytes; one more is refused whole.
    EXPECT_TRUE(RepoSourceLocation::make(std::string(4096, 'a'), {}, {}));
    EXPECT_FALSE(RepoSourceLocation::make(std::string(4097, 'a'), {}, {}));
    EXPECT_FALSE(errorOf([] { RepoSourceLocation::fromJson(json{{"file", 3}}); }).empty());
    // The line is a string and does not read as a number, which takes the valid column 2 away with
    // it.
    const auto read = RepoSourceLocation::fromJson(json::parse(R"({"file":"a/b.py","line":"7","column":2})"));
    EXPECT_FALSE(read.line);
    EXPECT_FALSE(read.column);
}

TEST(RepoPlatformEvidence, GuardFileLimitAndBoundedCopy) {
    using Kind = RepoPlatformEvidence::Kind;
    // Fills the struct directly, so an over-long or malformed path can reach
    // `RepoPlatformEvidence::make`, which has to reject it itself.
    const auto at = [](std::size_t bytes) { return RepoSourceLocation{.file = std::string(bytes, 'g'), .line = 1}; };
    // The kind's name "windowsOnly" takes 11 bytes, which leaves 4096 - 11 = 4085 for the guard's
    // file.
    EXPECT_FALSE(RepoPlatformEvidence::make(Kind::windowsOnly, at(4086)).guardLocation);
    EXPECT_TRUE(RepoPlatformEvidence::make(Kind::windowsOnly, at(4085)).guardLocation);
    EXPECT_FALSE(RepoPlatformEvidence::make(Kind::windowsOnly, RepoSourceLocation{.file = "a//b"}).guardLocation);

    const auto evidence = RepoPlatformEvidence::make(Kind::windowsOnly, at(5));
    struct Case {
        std::int64_t budget;
        bool kept, guard;
        std::int64_t left;
    };
    // The kind needs 11 bytes and the file 5. A budget of 15 pays for the kind and leaves 4, too
    // few for the file, so the guard is dropped and the 4 bytes stay unspent; 16 fits both.
    for (const Case& c : {Case{10, false, false, 10}, Case{11, true, false, 0}, Case{15, true, false, 4},
                          Case{16, true, true, 0}}) {
        Bytes budget(c.budget);
        const auto copy = evidence.bounded(budget);
        EXPECT_EQ(copy.has_value(), c.kept) << c.budget;
        if (copy) {
            EXPECT_EQ(copy->guardLocation.has_value(), c.guard) << c.budget;
        }
        EXPECT_EQ(budget, Bytes(c.left)) << c.budget;
    }

    EXPECT_FALSE(errorOf([] { RepoPlatformEvidence::fromJson(json{{"kind", "linuxOnly"}}); }).empty());
    // An absolute guard path costs only the guard; the kind is still read.
    const auto read = RepoPlatformEvidence::fromJson(json::parse(R"({"kind":"windowsOnly","guardLocation":{"file":"/x"}})"));
    EXPECT_FALSE(read.guardLocation);
    EXPECT_EQ(read.toJson().dump(), R"({"kind":"windowsOnly"})");
}

TEST(RepoGitSelector, ValueLimitsByKind) {
    using Kind = RepoGitSelector::Kind;
    struct Case {
        Kind kind;
        std::size_t bytes;
        bool made;
    };
    // The limits differ because the kind's name is charged too: 4096 - 6 = 4090 for a branch, 4096
    // - 3 = 4093 for the other two.
    const Case cases[] = {{Kind::branch, 4090, true}, {Kind::branch, 4091, false}, {Kind::rev, 4093, true},
                          {Kind::rev, 4094, false},   {Kind::tag, 4093, true},     {Kind::tag, 4094, false}};
    for (const auto& c : cases) EXPECT_EQ(RepoGitSelector::make(c.kind, std::string(c.bytes, 'v')).has_value(), c.made);

    EXPECT_FALSE(RepoGitSelector::make(Kind::tag, "  \n\t "));
    EXPECT_TRUE(mentions(errorOf([] { RepoGitSelector::fromJson(json{{"kind", "tag"}, {"value", " \n "}}); }),
                         "Empty repo selector"));
    // An unknown kind and a missing value both fail, since a selector has no optional part.
    EXPECT_FALSE(errorOf([] { RepoGitSelector::fromJson(json{{"kind", "commit"}, {"value", "x"}}); }).empty());
    EXPECT_FALSE(errorOf([] { RepoGitSelector::fromJson(json{{"kind", "tag"}}); }).empty());
    // Outer spaces go, and the run of space, newline and space inside becomes one space.
    EXPECT_EQ(RepoGitSelector::make(Kind::branch, " main\n next ")->value, "main next");

    // A value is refused whole, never shortened to what is left.
    Bytes four(4);
    // After 3 bytes for the kind only 1 is left for a four-byte value.
    EXPECT_FALSE(RepoGitSelector::make(Kind::rev, "abcd")->bounded(four));
}

TEST(RepoGitSelector, BoundedCopyNeedsRoomForKindAndValue) {
    using Kind = RepoGitSelector::Kind;
    const auto one = *RepoGitSelector::make(Kind::rev, "a");
    // Three bytes for the kind and one for the value use up this budget exactly.
    Bytes four(4);
    ASSERT_TRUE(one.bounded(four));
    EXPECT_EQ(four, Bytes(0));
    // Three bytes pay for the kind alone, and a selector without a value is not allowed.
    Bytes three(3);
    EXPECT_FALSE(one.bounded(three));
    EXPECT_EQ(three, Bytes(3));
}

TEST(RepoResolvedCommit, FortyOrSixtyFourLowerHexBytes) {
    const std::string hex40(40, 'a'), hex64(64, '0');
    EXPECT_TRUE(RepoResolvedCommit::make(hex40));
    EXPECT_TRUE(RepoResolvedCommit::make(hex64));
    // The upper-case, "0x", trailing-space and "g" rows are all 40 bytes long, so the digit check
    // has to refuse them; the others fail on length alone.
    for (const std::string& bad : {std::string(40, 'A'), std::string(39, 'a'), std::string(41, 'a'),
                                   std::string(63, 'a'), "0x" + std::string(38, 'a'), std::string(39, 'a') + " ",
                                   std::string(39, 'a') + "g"}) {
        EXPECT_FALSE(RepoResolvedCommit::make(bad)) << bad;
        EXPECT_TRUE(mentions(errorOf([&] { RepoResolvedCommit::fromJson(json(bad)); }),
                             "Expected 40 or 64 lowercase ASCII hex digits"));
    }
    EXPECT_EQ(RepoResolvedCommit::make(hex40)->toJson().dump(), "\"" + hex40 + "\"");
}

TEST(RepoGitProvenance, OneBudgetForCommitRepositoryFilesAndSelector) {
    const auto commit = RepoResolvedCommit::make(std::string(64, 'c'));
    // The commit's 64 bytes come off first, so the repository may use 4096 - 64 = 4032 and not one
    // more.
    EXPECT_TRUE(RepoGitProvenance::make(std::string(4032, 'r'), {}, {}, {}, commit));
    EXPECT_FALSE(RepoGitProvenance::make(std::string(4033, 'r'), {}, {}, {}, commit));
    EXPECT_FALSE(RepoGitProvenance::make(" \n", {}, {}, {}, {}));
    // The same overflow through JSON gives the "Empty repo reference" error, although the
    // repository here is too long and not empty.
    const std::string tooLong = json{{"repository", std::string(4033, 'r')}, {"resolvedCommit", std::string(64, 'c')}}.dump();
    EXPECT_TRUE(mentions(errorOf([&] { RepoGitProvenance::fromJson(json::parse(tooLong)); }), "Empty repo reference"));

    // A refused manifest is dropped; the rest stands.
    const auto provenance = RepoGitProvenance::make("git@h:o/r", RepoSourceLocation{.file = "../Cargo.toml"},
                                                    RepoGitSelector::make(RepoGitSelector::Kind::tag, "v1"),
                                                    RepoSourceLocation{.file = "Cargo.lock", .line = 9}, commit);
    ASSERT_TRUE(provenance);
    EXPECT_FALSE(provenance->manifest);
    EXPECT_TRUE(provenance->selector);
    EXPECT_EQ(provenance->lockfile->line, 9);

    // Each refused part fails in its own way: the manifest has no file, the selector's value
    // cleans to nothing and the commit is not hexadecimal. None of them stops the repository or
    // the lockfile from being read.
    const auto read = RepoGitProvenance::fromJson(json::parse(
        R"({"repository":"r","manifest":{"line":1},"selector":{"kind":"tag","value":" "},"lockfile":{"file":"a.lock"},)"
        R"("resolvedCommit":"XYZ"})"));
    EXPECT_FALSE(read.manifest);
    EXPECT_FALSE(read.selector);
    EXPECT_FALSE(read.resolvedCommit);
    EXPECT_EQ(read.toJson().dump(), R"({"repository":"r","lockfile":{"file":"a.lock"}})");
}

TEST(RepoGitProvenance, BoundedCopyDropsAnUnaffordableCommitFirst) {
    // The full record costs 40 bytes for the commit, 4 for the repository and 1 for the manifest,
    // 45 in all.
    const auto provenance = *RepoGitProvenance::make("repo", RepoSourceLocation{.file = "m"}, {}, {},
                                                     RepoResolvedCommit::make(std::string(40, 'a')));
    struct Case {
        std::int64_t budget;
        bool kept, commit, manifest;
        std::int64_t left;
    };
    // At 40 the commit is dropped, so 40 - 4 - 1 = 35 is left. At 44 the commit and repository use
    // everything and the manifest goes. A budget of 3 cannot hold even the repository.
    const Case cases[] = {
        {40, true, false, true, 35},  // the commit needs strictly fewer bytes than the budget
        {41, false, false, false, 41},  // commit kept, then the repository no longer fits: nothing
        {44, true, true, false, 0},
        {45, true, true, true, 0},
        {46, true, true, true, 1},
        {3, false, false, false, 3},
    };
    for (const auto& c : cases) {
        Bytes budget(c.budget);
        const auto copy = provenance.bounded(budget);
        EXPECT_EQ(copy.has_value(), c.kept) << c.budget;
        EXPECT_EQ(budget, Bytes(c.left)) << c.budget;
        if (!copy) continue;
        EXPECT_EQ(copy->resolvedCommit.has_value(), c.commit) << c.budget;
        EXPECT_EQ(copy->manifest.has_value(), c.manifest) << c.budget;
    }
}

TEST(RepoGitProvenance, TextsCompareCanonicallyPathsAsBytes) {
    const auto composed = RepoGitProvenance::make("caf\u00e9", RepoSourceLocation{.file = "caf\u00e9"}, {}, {}, {});
    // Only the repository is decomposed here; the path keeps the same bytes as above, so the
    // records must be equal.
    const auto decomposed = RepoGitProvenance::make("cafe\u0301", RepoSourceLocation{.file = "caf\u00e9"}, {}, {}, {});
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<RepoGitProvenance>{}(*composed), std::hash<RepoGitProvenance>{}(*decomposed));
    // Here the path is decomposed instead. It looks the same but has other bytes, and paths are
    // not normalised before comparing.
    const auto otherPath = RepoGitProvenance::make("caf\u00e9", RepoSourceLocation{.file = "cafe\u0301"}, {}, {}, {});
    EXPECT_NE(composed, otherPath);
}

}  // namespace
}  // namespace tarnu
