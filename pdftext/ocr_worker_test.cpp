// The recognition worker's image rules: decode thresholds, uniformity,
// darkness, flattening, ink views and enlarging, on small images.
#include "pdftext/ocr_worker.h"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace tarnu::pdftext {
namespace {

// width × height of one premultiplied colour; `rows` paints the top rows
// with a second colour.
OCRImage plain(std::int64_t width, std::int64_t height, std::array<unsigned char, 4> rgba, bool alpha,
               std::int64_t rows = 0, std::array<unsigned char, 4> other = {}) {
    OCRImage image;
    image.hasAlpha = alpha;
    image.bitmap.width = width;
    image.bitmap.height = height;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const auto& c = y < rows ? other : rgba;
            image.bitmap.rgba.insert(image.bitmap.rgba.end(), c.begin(), c.end());
        }
    }
    return image;
}

TEST(OCRWorkerImages, PhotoSubsamplingFollowsTheLongerSide) {
    const std::pair<std::int64_t, int> cases[] = {{1, 1},     {4096, 1}, {4097, 2},  {8193, 2},
                                                  {8194, 4},  {16387, 4}, {16388, 8}, {60000, 8}};
    for (const auto& [side, factor] : cases) EXPECT_EQ(photoSubsampling(side), factor) << side;
}

TEST(OCRWorkerImages, DecodeThresholds) {
    struct Case {
        std::int64_t width, height;
        bool photo;
        std::int64_t expectWidth, expectHeight;  // 0: refused
    } const cases[] = {
        {5120, 2880, false, 5120, 2880},  // at the thumbnail side: full size
        {6000, 4000, false, 5120, 3413},  // above it: a 5120-pixel copy
        {8000, 5001, false, 0, 0},        // over 40 Mpx
        {8000, 5001, true, 4000, 2501},   // a photo: subsampled by 2
        {8000, 8001, true, 0, 0},         // over 64 Mpx
        {4096, 100, true, 4096, 100},
    };
    for (const Case& c : cases) {
        const std::string png = *encodePNG(plain(c.width, c.height, {255, 255, 255, 255}, false));
        const std::optional<OCRImage> image = decodeForRecognition(png, c.photo);
        if (c.expectWidth == 0) {
            EXPECT_FALSE(image.has_value()) << c.width << "x" << c.height;
            continue;
        }
        ASSERT_TRUE(image.has_value()) << c.width << "x" << c.height;
        EXPECT_EQ(image->bitmap.width, c.expectWidth) << c.width << "x" << c.height;
        EXPECT_EQ(image->bitmap.height, c.expectHeight) << c.width << "x" << c.height;
    }
    EXPECT_FALSE(decodeForRecognition("not a png", false).has_value());
}

TEST(OCRWorkerImages, UniformityDarknessAndFlattening) {
    const OCRImage transparent = plain(40, 20, {0, 0, 0, 0}, true);
    EXPECT_TRUE(isUniform(transparent));
    EXPECT_FALSE(contentIsDark(transparent).has_value());
    EXPECT_FALSE(flattenReadable(transparent).has_value());

    // Black ink on a transparent ground: uniform as premultiplied gray,
    // dark, and readable once flattened onto white.
    const OCRImage blackInk = plain(40, 20, {0, 0, 0, 0}, true, 5, {0, 0, 0, 255});
    EXPECT_TRUE(isUniform(blackInk));
    EXPECT_EQ(contentIsDark(blackInk), std::optional<bool>(true));
    const std::optional<OCRImage> flat = flattenReadable(blackInk);
    ASSERT_TRUE(flat.has_value());
    EXPECT_FALSE(flat->hasAlpha);
    EXPECT_EQ(flat->bitmap.rgba[0], 0);                       // the ink stays black
    EXPECT_EQ(flat->bitmap.rgba[(10 * 40) * 4], 255);         // the ground is white
    EXPECT_EQ(flat->bitmap.rgba[(10 * 40) * 4 + 3], 255);

    // White ink is light and goes onto black.
    const OCRImage whiteInk = plain(40, 20, {0, 0, 0, 0}, true, 5, {255, 255, 255, 255});
    EXPECT_EQ(contentIsDark(whiteInk), std::optional<bool>(false));
    const std::optional<OCRImage> onBlack = flattenReadable(whiteInk);
    ASSERT_TRUE(onBlack.has_value());
    EXPECT_EQ(onBlack->bitmap.rgba[(10 * 40) * 4], 0);

    // Half-transparent gray over white and black.
    const OCRImage half = plain(2, 2, {64, 64, 64, 128}, true);
    EXPECT_EQ(flatten(half, true).bitmap.rgba[0], 64 + 127);
    EXPECT_EQ(flatten(half, false).bitmap.rgba[0], 64);

    EXPECT_FALSE(isUniform(plain(40, 20, {255, 255, 255, 255}, false, 1, {0, 0, 0, 255})));
}

TEST(OCRWorkerImages, InkViewsAndEnlarging) {
    // Without alpha, or without mixed ink: the image itself.
    EXPECT_EQ(inkViews(plain(64, 64, {255, 255, 255, 255}, false, 8, {0, 0, 0, 255})).size(), 1u);
    EXPECT_EQ(inkViews(plain(64, 64, {0, 0, 0, 0}, true, 8, {0, 0, 0, 255})).size(), 1u);
    // Dark and light ink on transparency: two flattened views.
    OCRImage mixed = plain(64, 64, {0, 0, 0, 0}, true, 8, {0, 0, 0, 255});
    for (std::int64_t y = 40; y < 48; ++y) {
        for (std::int64_t x = 0; x < 64; ++x) {
            for (int c = 0; c < 4; ++c) mixed.bitmap.rgba[static_cast<std::size_t>((y * 64 + x) * 4 + c)] = 255;
        }
    }
    const std::vector<OCRImage> views = inkViews(mixed);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_FALSE(views[0].hasAlpha);
    EXPECT_NE(views[0].bitmap.rgba[(20 * 64) * 4], views[1].bitmap.rgba[(20 * 64) * 4]);

    const std::pair<std::int64_t, std::int64_t> sizes[] = {{3, 1}, {2560, 10}, {2561, 10}};
    for (const auto& [w, h] : sizes) {
        const OCRImage big = enlargedView(plain(w, h, {9, 9, 9, 255}, false));
        const bool grows = std::max(w, h) <= 2560;
        EXPECT_EQ(big.bitmap.width, grows ? std::llround(1.5 * w) : w) << w;
        EXPECT_EQ(big.bitmap.height, grows ? std::llround(1.5 * h) : h) << w;
        EXPECT_EQ(big.bitmap.rgba[0], 9);
    }
}

}  // namespace
}  // namespace tarnu::pdftext
