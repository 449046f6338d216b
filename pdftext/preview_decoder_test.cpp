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

namespace tarnu::pdftext {
namespace {

// Mutated and cut copies of valid files (palette, grey, interlaced RGBA):
// every one is answered with a preview or a refusal, never a crash or a
// read outside the input (run under the address sanitizer).
TEST(PreviewDecoderTest, MutatedFilesAreAnswered) {
    using namespace testpng;
    const std::string plte = chunk("PLTE", std::string(12, '\x40'));
    const std::vector<std::string> seeds{
        rgba(5, 3),
        signature + ihdr(4, 4, 8, 6, 1) + chunk("IDAT", rgbaData(4, 4)) + iend(),
        signature + ihdr(2, 2, 8, 3) + plte + chunk("tRNS", "\x01") + chunk("IDAT", deflate(std::string(6, '\1'))) +
            iend(),
        signature + ihdr(3, 2, 8, 0) + chunk("IDAT", deflate(std::string(8, '\0'))) + iend(),
    };
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    int previews = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string file = seeds[next() % seeds.size()];
        const int kind = static_cast<int>(next() % 3);
        if (kind == 0) {
            file[next() % file.size()] = static_cast<char>(next());
        } else if (kind == 1) {
            file.resize(next() % file.size());
        } else {
            // A flipped byte with its chunk's checksum put right again, so
            // the change reaches the decoder.
            std::size_t at = 8;
            std::vector<std::pair<std::size_t, std::size_t>> chunks;
            while (at + 12 <= file.size()) {
                const std::size_t n = (std::size_t(std::uint8_t(file[at])) << 24) |
                                      (std::size_t(std::uint8_t(file[at + 1])) << 16) |
                                      (std::size_t(std::uint8_t(file[at + 2])) << 8) | std::uint8_t(file[at + 3]);
                chunks.push_back({at, n});
                at += 12 + n;
            }
            const auto [start, n] = chunks[next() % chunks.size()];
            if (n == 0) continue;
            std::string data = file.substr(start + 8, n);
            data[next() % n] = static_cast<char>(next());
            file = file.substr(0, start) + chunk(file.substr(start + 4, 4), data) + file.substr(start + 12 + n);
        }
        const auto result = decodePreview(file);
        if (const auto* reply = std::get_if<std::shared_ptr<const PreviewPNGReply>>(&result)) {
            ++previews;
            (*reply)->withRGBA([&](std::span<const unsigned char> px) {
                EXPECT_EQ(px.size(), static_cast<std::size_t>((*reply)->width() * 4 * (*reply)->height()));
            });
        }
    }
    EXPECT_GT(previews, 0);
}

}  // namespace
}  // namespace tarnu::pdftext
