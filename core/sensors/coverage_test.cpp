/*
 * Checks the reason texts and the way coverages are summarised, narrowed, extended, compared and
 * hashed. The fixture's helpers build gaps and scopes from short root names, so a case reads as
 * lists of roots. Expected coverages are compared whole, which makes the order and the number of
 * gaps part of each expectation.
 */
#include "core/sensors/coverage.h"

#include <gtest/gtest.h>

#include "core/sensors/sensor_test_paths.h"

namespace tarnu {
namespace {

using Reason = CoverageGap::Reason;

class CoverageTest : public ::testing::Test {
protected:
    testing::SensorPaths paths;

    // The reason defaults to folderAccess, so gaps with different roots differ in nothing else
    // unless a test says so.
    CoverageGap gap(std::string_view root, Reason reason = Reason::folderAccess) {
        return CoverageGap::make(paths(root), reason);
    }
    static CoverageGap rootless(Reason reason = Reason::fullDiskAccess) { return CoverageGap::make(std::nullopt, reason); }
    // The captured omission is dereferenced unchecked, so the path must be one that capture yields
    // an omission for; those used here contain a line break.
    static CoverageGap withheld(std::string_view path) {
        return CoverageGap::omitting(*PathColumnOmission::capture(PathOmissionKind::persistencePath, path));
    }
    SensorScope scope(std::initializer_list<std::string_view> roots) {
        SensorScope s;
        for (auto root : roots) s.roots.insert(paths(root));
        return s;
    }
};

TEST_F(CoverageTest, ReasonRawValues) {
    std::vector<std::string_view> texts;
    for (Reason r : CoverageGap::allReasons) {
        texts.push_back(CoverageGap::toString(r));
        EXPECT_EQ(CoverageGap::reasonFromJson(CoverageGap::reasonToJson(r)), r);
    }
    // Spelled out in enum order, so a text moved in the table without its enumerator shows up
    // here, which the round trip above would not notice.
    EXPECT_EQ(texts, (std::vector<std::string_view>{"fullDiskAccess", "folderAccess", "missing", "unreadable",
                                                    "notRunning", "noSource", "tooLarge"}));
    // Differs from "noSource" in the case of one letter, which is enough to be unknown.
    EXPECT_FALSE(CoverageGap::parseReason("NoSource"));
    // Callers can catch an unknown reason as the JSON library's own exception type.
    EXPECT_THROW(CoverageGap::reasonFromJson(nlohmann::json("gone")), nlohmann::json::exception);
}

TEST_F(CoverageTest, Completeness) {
    EXPECT_TRUE(Coverage::full().isComplete());
    // A partial stays incomplete even with no gaps, because isComplete looks at the case held and
    // not at the list.
    EXPECT_FALSE(Coverage::partial({}).isComplete());
    EXPECT_FALSE(Coverage::partial({rootless()}).isComplete());
    EXPECT_FALSE(Coverage::unavailable(Reason::notRunning).isComplete());
}

TEST_F(CoverageTest, OmittingGap) {
    const CoverageGap g = withheld("/a/x\ny");
    EXPECT_FALSE(g.root);
    EXPECT_EQ(g.reason, Reason::unreadable);
    EXPECT_EQ(g, withheld("/a/x\ny"));
    EXPECT_NE(g, withheld("/a/x\nz"));
    // Root and reason agree here, so the omission alone makes the two gaps differ.
    EXPECT_NE(g, rootless(Reason::unreadable));
    CoverageGap rooted = g;
    rooted.root = paths("a");
    EXPECT_NE(g, rooted);
    EXPECT_EQ(std::hash<CoverageGap>{}(g), std::hash<CoverageGap>{}(withheld("/a/x\ny")));
}

TEST_F(CoverageTest, SummaryOnlyDropsPathDetailAndNothingElse) {
    EXPECT_EQ(Coverage::full().summaryOnly(), Coverage::full());
    EXPECT_EQ(Coverage::unavailable(Reason::noSource).summaryOnly(), Coverage::unavailable(Reason::noSource));
    EXPECT_EQ(Coverage::partial({}).summaryOnly(), Coverage::partial({}));
    const Coverage detailed = Coverage::partial({withheld("/a/x\ny"), gap("a"), withheld("/b/x\ny")});
    // The two withheld gaps become equal and stay two.
    EXPECT_EQ(detailed.summaryOnly(),
              Coverage::partial({rootless(Reason::unreadable), gap("a"), rootless(Reason::unreadable)}));
}

TEST_F(CoverageTest, Within) {
    // The roots are picked around "a/b": "a" lies above it, "a/b/c" below it, and "a/bc" merely
    // starts with the same letters. The rootless gap and "x" show what stays without a root and
    // what is unrelated.
    const Coverage mixed = Coverage::partial({gap("a"), gap("a/b/c"), gap("a/bc"), rootless(), gap("x")});
    struct Case {
        const char* name;
        Coverage coverage;
        SensorScope scope;
        Coverage expected;
    };
    // In the two-root case "a" stays because it contains "a/bc", while "a/b/c" overlaps neither
    // root and goes. The result follows the order of the gaps, not that of the scope's roots.
    const Case cases[] = {
        {"empty partial, rooted scope", Coverage::partial({}), scope({"a"}), Coverage::full()},
        {"empty partial, no roots", Coverage::partial({}), scope({}), Coverage::partial({})},
        {"root /a/b keeps /a and /a/b/c, drops /a/bc", mixed, scope({"a/b"}),
         Coverage::partial({gap("a"), gap("a/b/c"), rootless()})},
        {"no roots keeps everything", mixed, scope({}), mixed},
        {"two roots", mixed, scope({"x", "a/bc"}), Coverage::partial({gap("a"), gap("a/bc"), rootless(), gap("x")})},
        {"nothing kept is full", Coverage::partial({gap("a/b"), gap("a/bc")}), scope({"q"}), Coverage::full()},
        {"a rootless gap always stays", Coverage::partial({rootless()}), scope({"q"}), Coverage::partial({rootless()})},
        {"full stays", Coverage::full(), scope({"a"}), Coverage::full()},
        {"unavailable stays", Coverage::unavailable(Reason::noSource), scope({"a"}),
         Coverage::unavailable(Reason::noSource)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.coverage.within(c.scope), c.expected) << c.name;

    // The top folder overlaps every rooted gap and the rootless one stays anyway, so all five come
    // back in order.
    const SensorScope slash{.roots = {*CanonicalPath::make("/")}, .columns = {}};
    EXPECT_EQ(mixed.within(slash), mixed);
}

TEST_F(CoverageTest, Adding) {
    const CoverageGap g = gap("g");
    const CoverageGap h = gap("h", Reason::tooLarge);
    struct Case {
        const char* name;
        Coverage coverage;
        std::vector<CoverageGap> added;
        Coverage expected;
    };
    // Duplicates are judged against the gaps held before the call: [g] plus [g, h] drops the g
    // already there, but [g] plus [h, h] keeps both new ones. Full has no gaps to compare with and
    // takes [g, g] as given. A gap with the same root and another reason counts as new.
    const Case cases[] = {
        {"full plus nothing", Coverage::full(), {}, Coverage::full()},
        {"full plus [g, g]", Coverage::full(), {g, g}, Coverage::partial({g, g})},
        {"[g] plus [g, h]", Coverage::partial({g}), {g, h}, Coverage::partial({g, h})},
        {"[g] plus [h, h]", Coverage::partial({g}), {h, h}, Coverage::partial({g, h, h})},
        {"empty partial plus nothing", Coverage::partial({}), {}, Coverage::partial({})},
        {"same root, other reason", Coverage::partial({g}), {gap("g", Reason::missing)},
         Coverage::partial({g, gap("g", Reason::missing)})},
        {"unavailable", Coverage::unavailable(Reason::noSource), {g, h}, Coverage::unavailable(Reason::noSource)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.coverage.adding(c.added), c.expected) << c.name;
}

TEST_F(CoverageTest, EqualityAndHashing) {
    // Gaps are compared as a list, so the same two in another order make a different coverage.
    EXPECT_NE(Coverage::partial({gap("a"), gap("b")}), Coverage::partial({gap("b"), gap("a")}));
    EXPECT_NE(Coverage::unavailable(Reason::noSource), Coverage::unavailable(Reason::notRunning));
    EXPECT_NE(Coverage::full(), Coverage::partial({}));
    EXPECT_EQ(std::hash<Coverage>{}(Coverage::partial({gap("a")})), std::hash<Coverage>{}(Coverage::partial({gap("a")})));
    // Full feeds just its case index, 0, to the hash; the empty partial feeds index 1 and a gap
    // count of 0.
    EXPECT_NE(std::hash<Coverage>{}(Coverage::full()), std::hash<Coverage>{}(Coverage::partial({})));
}

}  // namespace
}  // namespace tarnu
