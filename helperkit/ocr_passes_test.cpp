/*
 * Runs the reading plan and its steps on fixed boxes, and the ink test on drawn bitmaps, without a
 * real recognizer. A fake view answers from prepared lines and can log the level of each call, so
 * the tests check both the resulting text and which passes were asked for. The geometry tests use
 * boxes placed close to the thresholds, so changing a constant in the code under test may well
 * shift their results.
 */
#include "helperkit/ocr_passes.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using OCRPasses::Level;
using OCRPasses::Result;

OCRLine line(std::string text, double x, double y, double w = 0.3, double h = 0.03) {
    return {std::move(text), {x, y, w, h}};
}

// A view with fixed answers per level; the accurate levels answer the lines
// whose centre lies in the region asked about. It records every call.
struct FakeView {
    std::vector<OCRLine> fast = {};
    std::vector<OCRLine> accurate = {};
    std::vector<OCRLine> anyLanguage = {};
    // Not owned: the vector must outlive the views made from this fake.
    std::vector<Level>* calls = nullptr;
    bool fails = false;

    OCRPasses::View view() const {
        // The fake is captured by value, so a view made from a temporary stays usable. The copied
        // pointer still leads to the test's own vector.
        return [*this](Level level, const OCRRect& region) -> std::expected<std::vector<OCRLine>, OCRViewError> {
            // Logged before the failure check, so a failing call is counted too.
            if (calls) calls->push_back(level);
            if (fails) return std::unexpected(OCRViewError{"recognizer failed"});
            // The fast level ignores the region, as the plan asks it about the whole image.
            if (level == Level::fast) return fast;
            std::vector<OCRLine> out;
            for (const auto& l : level == Level::accurate ? accurate : anyLanguage) {
                if (l.box.midX() >= region.minX() && l.box.midX() <= region.maxX() && l.box.midY() >= region.minY() &&
                    l.box.midY() <= region.maxY()) {
                    out.push_back(l);
                }
            }
            return out;
        };
    }
};

// A failure is reported here and turned into a text that no case expects, so the comparison in the
// caller fails too instead of dereferencing an empty result.
Result readViews(const std::vector<FakeView>& fakes, double aspect = 1) {
    std::vector<OCRPasses::View> views;
    for (const auto& f : fakes) views.push_back(f.view());
    const auto result = OCRPasses::read(aspect, views);
    EXPECT_TRUE(result);
    return result ? *result : Result::lines({"<failed>"});
}

// The gap of 0.8 - 0.53 = 0.27 exceeds four line heights, 0.12, so these make two regions. Padded
// by 0.06 they span 0.74 to 0.89 and 0.44 to 0.59 vertically.
const std::vector<OCRLine> twoLines{line("hello world", 0.1, 0.8), line("second line", 0.1, 0.5)};

TEST(OCRPasses, PlanEdges) {
    const std::string br(OCRPasses::readBreak);
    struct Case {
        const char* what;
        std::vector<FakeView> views;
        Result want;
    };
    // With several views the merged rows come first, then each view's own rows that differ from
    // them, after a break. When the second view adds a line, its own rows equal the merged ones
    // and are left out, while the shorter rows of the first view follow the break. In the last
    // case the boxes share 0.28 of their 0.3 width, yet both stay because the words differ.
    const std::vector<Case> cases{
        {"no views", {}, Result::lines({})},
        {"no quick pass finds anything", {FakeView{.fast = {}, .accurate = twoLines, .anyLanguage = twoLines}},
         Result::lines({})},
        {"located but nothing read", {FakeView{.fast = twoLines}, FakeView{.fast = twoLines}}, Result::locatedButUnread()},
        {"one view", {FakeView{.fast = twoLines, .accurate = twoLines}}, Result::lines({"hello world", "second line"})},
        {"language pass when the accurate pass reads nothing",
         {FakeView{.fast = twoLines, .accurate = {}, .anyLanguage = {line("xin chào", 0.1, 0.8)}}},
         Result::lines({"xin chào"})},
        {"two views reading the same rows",
         {FakeView{.fast = twoLines, .accurate = twoLines}, FakeView{.fast = twoLines, .accurate = twoLines}},
         Result::lines({"hello world", "second line"})},
        {"two views reading differently: the second's line on the first's is dropped from the combined rows",
         {FakeView{.fast = twoLines, .accurate = twoLines},
          FakeView{.fast = twoLines, .accurate = {line("HELL0 w0rld", 0.1, 0.8), line("second line", 0.1, 0.5)}}},
         Result::lines({"hello world", "second line", br, "HELL0 w0rld", "second line"})},
        {"a second view adds a line the first missed",
         {FakeView{.fast = twoLines, .accurate = {twoLines[0]}},
          FakeView{.fast = twoLines, .accurate = twoLines}},
         Result::lines({"hello world", "second line", br, "hello world"})},
        {"repeated words in another case and spacing are dropped",
         {FakeView{.fast = twoLines,
                   .accurate = {line("Hello  World", 0.1, 0.8), line("hello world", 0.11, 0.8), twoLines[1]}}},
         Result::lines({"Hello  World", "second line"})},
        {"same place, other words: both kept in one row",
         {FakeView{.fast = twoLines, .accurate = {line("left", 0.1, 0.8), line("right", 0.12, 0.8)}}},
         Result::lines({"left   right"})},
    };
    for (const auto& c : cases) EXPECT_EQ(readViews(c.views), c.want) << c.what;
}

TEST(OCRPasses, PassOrder) {
    std::vector<Level> calls;
    readViews({FakeView{.fast = twoLines, .accurate = {twoLines[0]}, .anyLanguage = twoLines, .calls = &calls}});
    // The two lines lie far enough apart for two regions: one accurate
    // line in either suppresses the language pass.
    EXPECT_EQ(calls, (std::vector<Level>{Level::fast, Level::accurate, Level::accurate}));
    calls.clear();
    readViews({FakeView{.fast = twoLines, .accurate = {}, .anyLanguage = twoLines, .calls = &calls}});
    EXPECT_EQ(calls, (std::vector<Level>{Level::fast, Level::accurate, Level::accurate, Level::accurateAnyLanguage,
                                         Level::accurateAnyLanguage}));
    calls.clear();
    // Without a box from the fast pass there is no region to read, so no slower pass follows.
    readViews({FakeView{.fast = {}, .calls = &calls}});
    EXPECT_EQ(calls, (std::vector<Level>{Level::fast}));
}

TEST(OCRPasses, AViewFailureEndsThePlan) {
    std::vector<Level> calls;
    // The second view fails after the first has succeeded; the third has a log, to prove that it
    // is not asked.
    const std::vector<OCRPasses::View> views{FakeView{.fast = twoLines, .accurate = twoLines}.view(),
                                             FakeView{.fails = true}.view(),
                                             FakeView{.fast = twoLines, .calls = &calls}.view()};
    // The error replaces the lines already read by the first view.
    EXPECT_EQ(OCRPasses::read(1, views), std::unexpected(OCRViewError{"recognizer failed"}));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(OCRPasses::read(1, FakeView{.fails = true}.view()), std::unexpected(OCRViewError{"recognizer failed"}));
}

TEST(OCRPasses, TextRegions) {
    EXPECT_TRUE(OCRPasses::textRegions({}).empty());
    // Two boxes far apart vertically make two regions, each padded and
    // kept inside the image.
    const auto regions = OCRPasses::textRegions({{0.1, 0.9, 0.2, 0.02}, {0.1, 0.1, 0.2, 0.02}});
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_NEAR(regions[0].minX(), 0.0, 1e-12);
    EXPECT_NEAR(regions[0].maxX(), 0.4, 1e-12);
    EXPECT_NEAR(regions[0].minY(), 0.86, 1e-12);
    EXPECT_NEAR(regions[0].maxY(), 0.96, 1e-12);
    EXPECT_NEAR(regions[1].minY(), 0.06, 1e-12);
    // Close boxes join one block; blocks whose padding meets are merged.
    EXPECT_EQ(OCRPasses::textRegions({{0.1, 0.5, 0.2, 0.02}, {0.1, 0.45, 0.2, 0.02}}).size(), 1u);
    // The gap of 0.18 splits the blocks, and the padding of 0.04 on either side does not close it.
    EXPECT_EQ(OCRPasses::textRegions({{0.1, 0.5, 0.2, 0.02}, {0.1, 0.3, 0.2, 0.02}}).size(), 2u);
    // The gap of 0.02 is more than 4 × 0.003, so there are two blocks at first. The minimum
    // padding of 0.02 then makes them overlap, and they are merged.
    EXPECT_EQ(OCRPasses::textRegions({{0.1, 0.5, 0.2, 0.003}, {0.1, 0.477, 0.2, 0.003}}).size(), 1u);
}

TEST(OCRPasses, OverlapOfBoxes) {
    // Shifting by 0.4 leaves 0.6 of the area shared; shifting by 0.5 leaves exactly half, which
    // does not count.
    EXPECT_TRUE(OCRPasses::overlapsMoreThanHalf({0, 0, 1, 1}, {0.4, 0, 1, 1}));
    EXPECT_FALSE(OCRPasses::overlapsMoreThanHalf({0, 0, 1, 1}, {0.5, 0, 1, 1}));
    EXPECT_FALSE(OCRPasses::overlapsMoreThanHalf({0, 0, 1, 1}, {2, 2, 1, 1}));
    EXPECT_FALSE(OCRPasses::overlapsMoreThanHalf({0, 0, 0, 1}, {0, 0, 1, 1}));
    // A small box inside a large one lies on it wholly.
    EXPECT_TRUE(OCRPasses::overlapsMoreThanHalf({0, 0, 1, 1}, {0.1, 0.1, 0.1, 0.1}));
}

TEST(OCRPasses, SkewAndRows) {
    // Three rows of two words each along a baseline tilted by 3 degrees.
    const double slope = std::tan(3 * std::numbers::pi / 180);
    std::vector<OCRLine> tilted;
    for (const double base : {0.8, 0.6, 0.4}) {
        for (const double x : {0.1, 0.6}) {
            const double midX = x + 0.15;
            // Subtracting half the height of 0.02 puts the centre of the box on the tilted
            // baseline.
            tilted.push_back(line("w" + std::to_string(tilted.size()), x, base + slope * midX - 0.01, 0.3, 0.02));
        }
    }
    // The coarse scan tries exactly 3 degrees. There the six boxes form three rows of two, against
    // six rows when taken as level, so the tilt is accepted.
    const double theta = OCRPasses::skewDegrees(tilted, 1);
    EXPECT_GT(theta, 2.5);
    EXPECT_LT(theta, 3.5);
    EXPECT_EQ(OCRPasses::rows(tilted, 1), (std::vector<std::string>{"w0   w1", "w2   w3", "w4   w5"}));

    // Fewer than three usable boxes: no deskew.
    EXPECT_EQ(OCRPasses::skewDegrees({tilted[0], tilted[1]}, 1), 0);
    // Without deskewing the centres lie about 0.026 apart, more than half the height of 0.02, so
    // the words fall into separate rows. The right one is higher and comes first.
    EXPECT_EQ(OCRPasses::rows({tilted[0], tilted[1]}, 1), (std::vector<std::string>{"w1", "w0"}));
    // An aspect of 0 would flatten the slope for every angle, so no tilt is reported.
    EXPECT_EQ(OCRPasses::skewDegrees(tilted, 0), 0);
    // Level text is not deskewed.
    const std::vector<OCRLine> level{line("a", 0.1, 0.8), line("b", 0.6, 0.8), line("c", 0.1, 0.5),
                                     line("d", 0.6, 0.5)};
    EXPECT_EQ(OCRPasses::skewDegrees(level, 1), 0);
    EXPECT_EQ(OCRPasses::rows(level, 1), (std::vector<std::string>{"a   b", "c   d"}));
}

TEST(OCRPasses, JoinedAndScale) {
    const std::string br(OCRPasses::readBreak);
    EXPECT_EQ(OCRPasses::joined({"a"}, {"b"}), (std::vector<std::string>{"a", br, "b"}));
    EXPECT_EQ(OCRPasses::joined({}, {"b"}), (std::vector<std::string>{"b"}));
    EXPECT_EQ(OCRPasses::joined({"a"}, {}), (std::vector<std::string>{"a"}));
    // The limit includes 2560 and applies to the longer side, whichever that is.
    EXPECT_EQ(OCRPasses::scale(2560, 100), 1.5);
    EXPECT_EQ(OCRPasses::scale(100, 2561), 1.0);
    EXPECT_EQ(OCRPasses::largerFlag, 0x80000000u);
    EXPECT_EQ(OCRPasses::photoFlag, 0x40000000u);
}

// A transparent image with squares of the given grey levels.
OCRBitmap squares(std::int64_t side, const std::vector<unsigned char>& greys, unsigned char background = 0) {
    OCRBitmap image{.width = side, .height = side, .rgba = std::vector<unsigned char>(side * side * 4, 0)};
    for (std::int64_t i = 0; i < side * side; ++i) image.rgba[i * 4 + 3] = background;
    const std::int64_t size = side / 4;
    for (std::size_t k = 0; k < greys.size(); ++k) {
        // With a side of 200 the squares are 50 wide and cover columns 4 to 53 and 62 to 111,
        // leaving eight background columns between them.
        const std::int64_t x0 = 4 + static_cast<std::int64_t>(k) * (size + 8);
        for (std::int64_t y = 4; y < 4 + size; ++y) {
            for (std::int64_t x = x0; x < x0 + size; ++x) {
                unsigned char* p = &image.rgba[(y * side + x) * 4];
                p[0] = p[1] = p[2] = greys[k];
                p[3] = 255;
            }
        }
    }
    return image;
}

TEST(OCRInk, Mixed) {
    // Each square has 4 × 49 = 196 pixels on its outline, so dark and light are evenly matched.
    EXPECT_TRUE(OCRInk::mixed(squares(200, {0, 255})));
    // With ink of one kind the rarer count is 0, which fails the minimum of 16.
    EXPECT_FALSE(OCRInk::mixed(squares(200, {0})));
    EXPECT_FALSE(OCRInk::mixed(squares(200, {255, 255})));
    EXPECT_FALSE(OCRInk::mixed(squares(200, {0, 255}, 255)));  // fully opaque: no edges
    // A dark square of 2 × 2 pixels has fewer than 16 dark edge pixels.
    EXPECT_FALSE(OCRInk::mixed(squares(8, {0, 255})));
    // Large images are drawn at 512 pixels on the longer side first.
    EXPECT_TRUE(OCRInk::mixed(squares(2048, {0, 255})));
    EXPECT_FALSE(OCRInk::mixed(OCRBitmap{.width = 0, .height = 0, .rgba = {}}));
    // 2 × 2 pixels need 16 bytes; with 15 the bitmap is refused before a pixel is read.
    EXPECT_FALSE(OCRInk::mixed(OCRBitmap{.width = 2, .height = 2, .rgba = std::vector<unsigned char>(15, 0)}));
}

}  // namespace
}  // namespace tarnu
