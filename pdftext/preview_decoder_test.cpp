// Decoding a checked PNG into a preview: output sizes, premultiplied
// pixels, the area-averaging scaler, and refusals of what libpng rejects.
#include "pdftext/preview_decoder.h"

#include <gtest/gtest.h>

#include "pdftext/test_png.h"

namespace tarnu::pdftext {
namespace {

using namespace testpng;

TEST(PreviewDecoderTest, Sizes) {
    struct Case {
        std::int64_t w, h;
        PreviewSize out;
    } cases[] = {
        {2000, 1000, {1024, 512}}, {1, 3000, {1, 1024}}, {1024, 1024, {1024, 1024}}, {1025, 1, {1024, 1}},
        {3000, 2, {1024, 1}},      {7, 3, {7, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(previewSize(c.w, c.h), c.out) << c.w << "x" << c.h;
}

TEST(PreviewDecoderTest, LargeImageIsScaledToTheExactLayout) {
    const auto result = decodePreview(rgba(2000, 1000, 0xff000080));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const PreviewPNGReply>>(result));
    const auto& reply = std::get<std::shared_ptr<const PreviewPNGReply>>(result);
    EXPECT_EQ(reply->width(), 1024);
    EXPECT_EQ(reply->height(), 512);
    reply->withRGBA([](std::span<const unsigned char> px) {
        ASSERT_EQ(px.size(), 2'097'152u);
        // Red at half alpha, premultiplied.
        EXPECT_EQ(px[0], 128);
        EXPECT_EQ(px[1], 0);
        EXPECT_EQ(px[3], 128);
    });
}

TEST(PreviewDecoderTest, TallThinImage) {
    const auto result = decodePreview(rgba(1, 3000));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const PreviewPNGReply>>(result));
    const auto& reply = std::get<std::shared_ptr<const PreviewPNGReply>>(result);
    EXPECT_EQ(reply->width(), 1);
    EXPECT_EQ(reply->height(), 1024);
}

TEST(PreviewDecoderTest, ScalerAveragesPremultipliedColour) {
    // Two pixels into one: opaque white and transparent black average to
    // half-transparent white, premultiplied: (128, 128, 128, 128).
    const unsigned char px[] = {255, 255, 255, 255, 0, 0, 0, 0};
    const std::string out = scalePremultiplied(px, 2, 1, {1, 1});
    ASSERT_EQ(out.size(), 4u);
    for (char c : out) EXPECT_EQ(static_cast<unsigned char>(c), 128);
}

TEST(PreviewDecoderTest, CorruptImageDataIsRefusedAsDecodeFailed) {
    // Structurally sound, but the compressed data is not zlib.
    const std::string file = signature + ihdr(4, 4, 8, 6) + chunk("IDAT", "not zlib data") + iend();
    const auto result = decodePreview(file);
    ASSERT_TRUE(std::holds_alternative<PreviewPNGFailure>(result));
    EXPECT_EQ(std::get<PreviewPNGFailure>(result), PreviewPNGFailure::decodeFailed);
}

TEST(PreviewDecoderTest, ShortImageDataIsRefusedAsDecodeFailed) {
    const std::string file = signature + ihdr(40, 40, 8, 6) + chunk("IDAT", rgbaData(40, 2)) + iend();
    const auto result = decodePreview(file);
    ASSERT_TRUE(std::holds_alternative<PreviewPNGFailure>(result));
    EXPECT_EQ(std::get<PreviewPNGFailure>(result), PreviewPNGFailure::decodeFailed);
}

TEST(PreviewDecoderTest, ValidatorRefusalsPassThrough) {
    const auto result = decodePreview("");
    ASSERT_TRUE(std::holds_alternative<PreviewPNGFailure>(result));
    EXPECT_EQ(std::get<PreviewPNGFailure>(result), PreviewPNGFailure::unsupported);
}

}  // namespace
}  // namespace tarnu::pdftext
