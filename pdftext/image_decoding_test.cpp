// The recognition worker's image files: every format's header and decoding
// (alpha, subsampling, the first frame only), orientation tags and turning
// photos upright, the thresholds over every format, and damaged files.
#include "pdftext/image_decoding.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <cstdlib>
#include <functional>
#include <random>

#include "pdftext/ocr_worker.h"
#include "pdftext/test_images.h"

// The HEVC encoder that writes the tests' HEIF files keeps about a kilobyte
// of each encoding to itself; under the leak checker that is its leak, not
// the decoder's. The font library keeps its configuration cache for the
// life of the process in the same way.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:libfontconfig.so\n"; }

namespace tarnu::pdftext {
namespace {

using testimages::Picture;

// Four quadrants: red top left, green top right, blue bottom left, white
// bottom right; opaque unless `alpha` makes the top half half-transparent.
Picture quadrants(int width, int height, bool translucent = false) {
    // The zero fill never shows, since the loops write every pixel. Halves round down, so an odd
    // width gives the right side the extra column: at 33 × 18 the right quadrants start at x = 16
    // and the bottom ones at y = 9.
    Picture p = testimages::filled(width, height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            const std::array<unsigned char, 4> c = !bottom ? (right ? std::array<unsigned char, 4>{0, 255, 0, 255}
                                                                   : std::array<unsigned char, 4>{255, 0, 0, 255})
                                                           : (right ? std::array<unsigned char, 4>{255, 255, 255, 255}
                                                                    : std::array<unsigned char, 4>{0, 0, 255, 255});
            std::memcpy(p.at(x, y), c.data(), 4);
            // The colour stays at full strength beside alpha 128, so the picture is not
            // premultiplied: red is stored as 255, 0, 0, 128 and is expected back from the decoder
            // as 128, 0, 0, 128.
            if (translucent && !bottom) p.at(x, y)[3] = 128;
        }
    }
    return p;
}

// One way of writing a test picture, with what the tests may expect back: `alpha` is the hasAlpha
// expected for quadrants(), and `lossless` picks the colour tolerance. The name only labels
// failures.
struct Encoded {
    const char* name;
    ImageFormat format;
    bool alpha;
    bool lossless;
    std::function<std::string(const Picture&)> encode;
};

// The tests that loop over this list cover a new format or variant as soon as it has a row here.
// GIF is listed without alpha although it can have transparent pixels; that case has its own
// tests.
std::vector<Encoded> encoders() {
    std::vector<Encoded> all{
        {"png rgb", ImageFormat::png, false, true, [](const Picture& p) { return testimages::png(p, false); }},
        {"png rgba", ImageFormat::png, true, true, [](const Picture& p) { return testimages::png(p, true); }},
        {"jpeg", ImageFormat::jpeg, false, false, [](const Picture& p) { return testimages::jpeg(p); }},
        {"gif", ImageFormat::gif, false, true, [](const Picture& p) { return testimages::gif(p); }},
        {"gif interlaced", ImageFormat::gif, false, true, [](const Picture& p) { return testimages::gif(p, true); }},
        {"tiff rgb", ImageFormat::tiff, false, true, [](const Picture& p) { return testimages::tiff(p, false); }},
        {"tiff rgba", ImageFormat::tiff, true, true, [](const Picture& p) { return testimages::tiff(p, true); }},
        {"webp rgb", ImageFormat::webp, false, true, [](const Picture& p) { return testimages::webp(p, false); }},
        {"webp rgba", ImageFormat::webp, true, true, [](const Picture& p) { return testimages::webp(p, true); }},
    };
    // HEIF files can be written only where libheif has an HEVC encoder at run time. Without one
    // both rows are left out, and the tests pass without having covered HEIF.
    if (heif_have_encoder_for_format(heif_compression_HEVC)) {
        all.push_back({"heif", ImageFormat::heif, false, false, [](const Picture& p) { return testimages::heif(p, false); }});
        all.push_back({"heif rgba", ImageFormat::heif, true, false, [](const Picture& p) { return testimages::heif(p, true); }});
    }
    return all;
}

// The premultiplied pixel at (x, y).
std::array<int, 4> pixel(const OCRImage& image, std::int64_t x, std::int64_t y) {
    // Rows are packed with no padding, four bytes a pixel: (4, 12) in a 32-pixel-wide bitmap
    // starts at byte (12 × 32 + 4) × 4 = 1552. Nothing checks the range here, so x and y must lie
    // inside the bitmap.
    const unsigned char* p = image.bitmap.rgba.data() + static_cast<std::size_t>((y * image.bitmap.width + x) * 4);
    return {p[0], p[1], p[2], p[3]};
}

// Alpha is compared like the colours, and a difference equal to the tolerance still passes.
bool near(std::array<int, 4> a, std::array<int, 4> b, int tolerance) {
    for (int c = 0; c < 4; ++c) {
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    }
    return true;
}

TEST(ImageDecoding, EveryFormatsHeaderAndPixels) {
    for (const Encoded& e : encoders()) {
        // Encoders with alpha get the half-transparent top half, the others an opaque picture, so
        // hasAlpha has to follow the file in both directions.
        const std::string file = e.encode(quadrants(32, 16, e.alpha));
        ASSERT_FALSE(file.empty()) << e.name;
        EXPECT_EQ(imageFormat(file), std::optional(e.format)) << e.name;
        const std::optional<ImageHeader> header = readImageHeader(file);
        ASSERT_TRUE(header.has_value()) << e.name;
        EXPECT_EQ(header->width, 32) << e.name;
        EXPECT_EQ(header->height, 16) << e.name;
        EXPECT_EQ(header->orientation, 1u) << e.name;

        const std::optional<OCRImage> image = decodeImage(file, 1);
        ASSERT_TRUE(image.has_value()) << e.name;
        EXPECT_EQ(image->bitmap.width, 32) << e.name;
        EXPECT_EQ(image->bitmap.height, 16) << e.name;
        EXPECT_EQ(image->hasAlpha, e.alpha) << e.name;
        // One step leaves room for rounding when colours are premultiplied; lossy formats may move
        // a channel by up to 24.
        const int tolerance = e.lossless ? 1 : 24;
        // Away from the edges, where lossy formats blur.
        const std::array<int, 4> red = e.alpha ? std::array{128, 0, 0, 128} : std::array{255, 0, 0, 255};
        // Premultiplied expectations for the top half: 255 × 128 / 255 = 128 in the coloured
        // channel, beside alpha 128.
        const std::array<int, 4> green = e.alpha ? std::array{0, 128, 0, 128} : std::array{0, 255, 0, 255};
        // The quadrants meet at x = 16 and y = 8, so the four sample points each lie at least 4
        // rows and 11 columns from a seam.
        EXPECT_TRUE(near(pixel(*image, 4, 4), red, tolerance)) << e.name << " " << ::testing::PrintToString(pixel(*image, 4, 4));
        EXPECT_TRUE(near(pixel(*image, 28, 4), green, tolerance)) << e.name;
        EXPECT_TRUE(near(pixel(*image, 4, 12), (std::array{0, 0, 255, 255}), tolerance)) << e.name;
        EXPECT_TRUE(near(pixel(*image, 28, 12), (std::array{255, 255, 255, 255}), tolerance)) << e.name;
    }
}

TEST(ImageDecoding, SubsamplingRoundsUp) {
    for (const Encoded& e : encoders()) {
        // 33 × 18 makes the rounding visible: factor 2 gives 17 × 9, factor 4 gives 9 × 5 and
        // factor 8 gives 5 × 3. Rounding down would lose the last partial column or row.
        const std::string file = e.encode(quadrants(33, 18));
        for (const int factor : {1, 2, 4, 8}) {
            const std::optional<OCRImage> image = decodeImage(file, factor);
            ASSERT_TRUE(image.has_value()) << e.name << " " << factor;
            EXPECT_EQ(image->bitmap.width, (33 + factor - 1) / factor) << e.name << " " << factor;
            EXPECT_EQ(image->bitmap.height, (18 + factor - 1) / factor) << e.name << " " << factor;
            // The buffer must be exactly width × height × 4 bytes, which is the packing pixel()
            // counts on.
            EXPECT_EQ(image->bitmap.rgba.size(), static_cast<std::size_t>(image->bitmap.width * image->bitmap.height * 4));
        }
        // A factor outside 1, 2, 4 and 8 yields nothing; it is not rounded to a neighbouring one.
        EXPECT_FALSE(decodeImage(file, 3).has_value()) << e.name;
    }
}

// A TIFF is read a row at a time (8 bits) or band by band through the
// library's reader (16 MiB of raster each, here 16 bits): rows across the
// band edges keep their place, at full size and subsampled, whatever the
// orientation tag.
TEST(ImageDecoding, TIFFBandsKeepTheirRows) {
    // Each row has its own grey, 7 steps from the next before wrapping at 251, so a row out by one
    // is noticed. Rows 1024 apart differ too: row 0 is 0 and row 1024 is 140, which exposes a band
    // put in another's place.
    auto grey = [](std::int64_t y) { return static_cast<int>((y * 7) % 251); };
    // At four bytes a pixel a row of 4096 takes 16 KiB, so a 16 MiB band holds 1024 rows. The 2100
    // rows make two full bands and a last one of 52.
    Picture p = testimages::filled(4096, 2100, 0);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            unsigned char* px = p.at(x, y);
            px[0] = px[1] = px[2] = static_cast<unsigned char>(grey(y));
            px[3] = 255;
        }
    }
    // Tag 4 says that the first stored row is the bottom of the picture. The expected rows are the
    // same with and without it, so a reader that flipped the image to obey the tag would fail
    // here.
    for (const auto& [orientation, bits] : {std::pair{0, 8}, {4, 8}, {0, 16}, {4, 16}}) {
        const std::string file = testimages::tiff(p, false, orientation, bits);
        const std::optional<OCRImage> full = decodeImage(file, 1);
        ASSERT_TRUE(full.has_value()) << orientation;
        // These rows lie on both sides of the band edges at 1024 and 2048, plus the first and
        // last. Column 4095 is the last one, so a wrong row length shows as well.
        for (const std::int64_t y : {0, 1, 1023, 1024, 1025, 2047, 2048, 2099}) {
            EXPECT_EQ(pixel(*full, 4095, y), (std::array{grey(y), grey(y), grey(y), 255})) << orientation << " " << bits << " row " << y;
        }
        const std::optional<OCRImage> half = decodeImage(file, 2);
        ASSERT_TRUE(half.has_value()) << orientation;
        ASSERT_EQ(half->bitmap.height, 1050);
        // Output row 511 is made of source rows 1022 and 1023, and row 512 of 1024 and 1025, so
        // these pairs sit directly before and after a band edge.
        for (const std::int64_t r : {0, 511, 512, 1023, 1024, 1049}) {
            // The columns are all alike, so a 2 × 2 box comes down to the mean of two rows, with
            // halves rounded up. For r = 511 that is (126 + 133 + 1) / 2 = 130; plain truncation
            // would give 129.
            const int v = (grey(2 * r) + grey(2 * r + 1) + 1) / 2;
            EXPECT_EQ(pixel(*half, 100, r), (std::array{v, v, v, 255})) << orientation << " " << bits << " row " << r;
        }
    }
}

TEST(ImageDecoding, OrientationTags) {
    const Picture p = quadrants(8, 4);
    struct Case {
        const char* what;
        std::string file;
        std::uint32_t orientation;
    };
    // Each case pairs a file with the orientation its header must report, which for tags out of
    // range or absent is 1 and not the value written.
    std::vector<Case> cases;
    for (const int o : {1, 2, 3, 4, 5, 6, 7, 8}) {
        cases.push_back({"jpeg", testimages::jpeg(p, o), static_cast<std::uint32_t>(o)});
        // EXIF data may be in either byte order, and both must give the same tag.
        cases.push_back({"jpeg big-endian", testimages::jpeg(p, o, true), static_cast<std::uint32_t>(o)});
        cases.push_back({"tiff", testimages::tiff(p, false, o), static_cast<std::uint32_t>(o)});
        cases.push_back({"webp", testimages::webp(p, false, o), static_cast<std::uint32_t>(o)});
        cases.push_back({"png", testimages::png(p, false, o), static_cast<std::uint32_t>(o)});
    }
    // Out of range or absent: 1.
    cases.push_back({"jpeg 0", testimages::jpeg(p, 0), 1});
    cases.push_back({"jpeg 9", testimages::jpeg(p, 9), 1});
    cases.push_back({"webp 9", testimages::webp(p, false, 9), 1});
    cases.push_back({"gif", testimages::gif(p), 1});
    for (const Case& c : cases) {
        const std::optional<ImageHeader> header = readImageHeader(c.file);
        ASSERT_TRUE(header.has_value()) << c.what << " " << c.orientation;
        EXPECT_EQ(header->orientation, c.orientation) << c.what;
        // Decoding keeps the pixels as stored.
        const std::optional<OCRImage> image = decodeImage(c.file, 1);
        ASSERT_TRUE(image.has_value()) << c.what;
        // Width and corner are needed together to show that no tag was applied. Tag 3 would bring
        // white into the corner, but tag 5 keeps red there and only gives itself away by turning 8
        // × 4 into 4 × 8.
        EXPECT_EQ(image->bitmap.width, 8) << c.what;
        EXPECT_TRUE(near(pixel(*image, 0, 0), (std::array{255, 0, 0, 255}), 40)) << c.what << " " << c.orientation;
    }
    EXPECT_EQ(exifOrientation(""), 1u);
    EXPECT_EQ(exifOrientation("Exif"), 1u);
    EXPECT_EQ(exifOrientation(testimages::exif(6, false, false)), 6u);
    EXPECT_EQ(exifOrientation(testimages::exif(6, true, true)), 6u);
    // A TIFF header of 8 bytes, an entry count of 2 and one entry of 12 need at least 22 bytes, so
    // the first 20 cannot hold a whole orientation entry.
    EXPECT_EQ(exifOrientation(testimages::exif(6).substr(0, 20)), 1u);
}

// Where the drawing transform of each orientation (origin lower left,
// pixel centres at half steps) puts the source pixel (sx, sy) counted from
// the top left of a w × h image.
std::pair<std::int64_t, std::int64_t> transformed(std::uint32_t orientation, std::int64_t sx, std::int64_t sy,
                                                  std::int64_t w, std::int64_t h) {
    // Maps (x, y) to (a·x + c·y + tx, b·x + d·y + ty). `swaps` marks the orientations that
    // exchange width and height.
    struct Affine {
        double a, b, c, d, tx, ty;
        bool swaps;
    };
    const double W = static_cast<double>(w);
    const double H = static_cast<double>(h);
    const Affine table[] = {
        {1, 0, 0, 1, 0, 0, false},   {-1, 0, 0, 1, W, 0, false}, {-1, 0, 0, -1, W, H, false}, {1, 0, 0, -1, 0, H, false},
        {0, -1, -1, 0, H, W, true}, {0, -1, 1, 0, 0, W, true},  {0, 1, 1, 0, 0, 0, true},    {0, 1, -1, 0, H, 0, true},
    };
    // The table is in tag order and is indexed without a check, so the orientation must be 1 to 8.
    const Affine& t = table[orientation - 1];
    const double x = static_cast<double>(sx) + 0.5;
    // Pixel rows count down from the top while the transform counts up from the bottom, so y is
    // turned over here and turned back in the result.
    const double y = H - static_cast<double>(sy) - 0.5;
    const double outX = t.a * x + t.c * y + t.tx;
    const double outY = t.b * x + t.d * y + t.ty;
    const double outH = t.swaps ? W : H;
    // With tag 6 and a 3 × 2 source, pixel (0, 0) has its centre at (0.5, 1.5), goes to (1.5, 2.5)
    // and comes out as (1, 0), the top right of the 2 × 3 result. Half steps are exact in a
    // double, so the casts drop no fraction.
    return {static_cast<std::int64_t>(outX - 0.5), static_cast<std::int64_t>(outH - outY - 0.5)};
}

TEST(ImageDecoding, UprightPhotoFollowsEveryOrientation) {
    OCRImage image;
    image.hasAlpha = true;
    image.bitmap.width = 3;
    image.bitmap.height = 2;
    // Each pixel's grey is its own index, 0 to 5 in reading order, so one channel of the result
    // tells which source pixel landed there.
    for (unsigned char i = 0; i < 6; ++i) image.bitmap.rgba.insert(image.bitmap.rgba.end(), {i, i, i, 255});
    for (std::uint32_t o = 1; o <= 8; ++o) {
        const OCRImage upright = uprightPhoto(image, o);
        EXPECT_TRUE(upright.hasAlpha);
        // Tags 5 to 8 include a quarter turn, so the 3 × 2 image becomes 2 × 3.
        EXPECT_EQ(upright.bitmap.width, o >= 5 ? 2 : 3) << o;
        EXPECT_EQ(upright.bitmap.height, o >= 5 ? 3 : 2) << o;
        for (std::int64_t sy = 0; sy < 2; ++sy) {
            for (std::int64_t sx = 0; sx < 3; ++sx) {
                const auto [dx, dy] = transformed(o, sx, sy, 3, 2);
                // The expected place comes from the separately written matrices, so uprightPhoto
                // is checked against the drawing transforms and not against its own arithmetic.
                EXPECT_EQ(pixel(upright, dx, dy)[0], sy * 3 + sx) << "orientation " << o << " from " << sx << "," << sy;
            }
        }
    }
    // The values just outside 1 to 8 and the largest possible one must leave the pixels as they
    // are.
    for (const std::uint32_t other : {0u, 9u, 0xFFFFFFFFu}) {
        EXPECT_EQ(uprightPhoto(image, other).bitmap.rgba, image.bitmap.rgba) << other;
    }
}

TEST(ImageDecoding, PhotosAndLargeScreenshotsAreTurnedUpright) {
    // Red on top of a 40 × 20 picture; orientation 6 turns it a quarter
    // clockwise, so red ends on the right of a 20 × 40 image.
    Picture p = testimages::filled(40, 20, 0xffffffff);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 40; ++x) std::memcpy(p.at(x, y), "\xff\x00\x00\xff", 4);
    }
    for (const auto& [name, file] : {std::pair{"jpeg", testimages::jpeg(p, 6)}, {"tiff", testimages::tiff(p, false, 6)},
                                     {"webp", testimages::webp(p, false, 6)}, {"png", testimages::png(p, false, 6)}}) {
        const std::optional<OCRImage> photo = decodeForRecognition(file, true);
        ASSERT_TRUE(photo.has_value()) << name;
        EXPECT_EQ(photo->bitmap.width, 20) << name;
        EXPECT_EQ(photo->bitmap.height, 40) << name;
        // A quarter turn clockwise takes source (sx, sy) to (19 - sy, sx). So (18, 20) comes from
        // (20, 1) in the red half, and (1, 20) from (20, 18) in the white half.
        EXPECT_TRUE(near(pixel(*photo, 18, 20), (std::array{255, 0, 0, 255}), 40)) << name;
        EXPECT_TRUE(near(pixel(*photo, 1, 20), (std::array{255, 255, 255, 255}), 40)) << name;
        // A screenshot up to 5120 pixels is read as stored.
        const std::optional<OCRImage> screenshot = decodeForRecognition(file, false);
        ASSERT_TRUE(screenshot.has_value()) << name;
        EXPECT_EQ(screenshot->bitmap.width, 40) << name;
        EXPECT_EQ(screenshot->bitmap.height, 20) << name;
    }
    // Above 5120 the thumbnail is upright.
    const std::string wide = testimages::tiff(testimages::filled(6000, 30, 0x000000ff), false, 8);
    const std::optional<OCRImage> thumbnail = decodeForRecognition(wide, false);
    ASSERT_TRUE(thumbnail.has_value());
    // Turned upright, the 6000 × 30 picture is 30 × 6000. Scaling the long side to 5120 makes the
    // short one 30 × 5120 / 6000 = 25.6, rounded to 26.
    EXPECT_EQ(thumbnail->bitmap.width, 26);
    EXPECT_EQ(thumbnail->bitmap.height, 5120);
}

TEST(ImageDecoding, ThresholdsHoldForEveryFormat) {
    // In these cases a photo gets the smallest factor that brings its long side to 4096 or less:
    // 8194 / 2 is 4097, still too long, so it takes 4 and becomes 2049 wide. The refused sizes are
    // barely over their limits: 8000 × 5001 is 40,008,000 pixels and 8000 × 8001 is 64,008,000. Of
    // the screenshots, 6000 × 4000 scales to a height of 4000 × 5120 / 6000 = 3413.
    struct Case {
        std::int64_t width, height;
        bool photo;
        std::int64_t expectWidth, expectHeight;  // 0: refused
    } const cases[] = {
        {5120, 2880, false, 5120, 2880},  // at the thumbnail side: full size
        {6000, 4000, false, 5120, 3413},  // above it: a 5120-pixel copy
        {8000, 5001, false, 0, 0},        // over 40 Mpx
        {8000, 5001, true, 4000, 2501},   // a photo: subsampled by 2
        {8194, 100, true, 2049, 25},      // by 4
        {16388, 10, true, 2049, 2},       // by 8
        {8000, 8001, true, 0, 0},         // over 64 Mpx
        {4096, 100, true, 4096, 100},
    };
    const std::vector<std::pair<const char*, std::function<std::string(const Picture&)>>> formats{
        {"jpeg", [](const Picture& p) { return testimages::jpeg(p, 0, false, true); }},
        {"gif", [](const Picture& p) { return testimages::gif(p); }},
        {"tiff", [](const Picture& p) { return testimages::tiff(p, false); }},
        {"webp", [](const Picture& p) { return testimages::webp(p, false); }},
    };
    for (const auto& [name, encode] : formats) {
        // Files are kept by size for one format at a time, because 8000 × 5001 is used both as a
        // screenshot and as a photo, and encoding it is slow work.
        std::map<std::pair<std::int64_t, std::int64_t>, std::string> files;
        for (const Case& c : cases) {
            // WebP has no side above 16383; past 64 Mpx the header alone
            // refuses, which one format shows well enough.
            if (std::string_view(name) == "webp" && std::max(c.width, c.height) > 16383) continue;
            if (std::string_view(name) != "jpeg" && c.width * c.height > 64'000'000) continue;
            std::string& file = files[{c.width, c.height}];
            // Looking up a new size has just added an empty string, which is the sign that the
            // file still has to be encoded.
            if (file.empty()) file = encode(testimages::filled(static_cast<int>(c.width), static_cast<int>(c.height), 0xffffffff));
            const std::optional<OCRImage> image = decodeForRecognition(file, c.photo);
            if (c.expectWidth == 0) {
                EXPECT_FALSE(image.has_value()) << name << " " << c.width << "x" << c.height;
                continue;
            }
            ASSERT_TRUE(image.has_value()) << name << " " << c.width << "x" << c.height;
            EXPECT_EQ(image->bitmap.width, c.expectWidth) << name << " " << c.width << "x" << c.height;
            EXPECT_EQ(image->bitmap.height, c.expectHeight) << name << " " << c.width << "x" << c.height;
        }
    }
}

TEST(ImageDecoding, WhiteAndTransparentFilesOfEveryFormatAreBlank) {
    for (const Encoded& e : encoders()) {
        const std::string white = e.encode(testimages::filled(64, 32, 0xffffffff));
        EXPECT_EQ(recognizeImage(white, false, false, false).kind, OCROutcome::Kind::blank) << e.name;
        // The clear picture needs an encoder that stores alpha. The GIF rows stop here as well, so
        // GIF transparency is tested after the loop.
        if (!e.alpha || !e.lossless) continue;
        const std::string clear = e.encode(testimages::filled(64, 32, 0));
        EXPECT_EQ(recognizeImage(clear, false, false, false).kind, OCROutcome::Kind::blank) << e.name;
    }
    // A GIF whose transparent pixels are the whole screen.
    const std::string clear = testimages::gif(testimages::filled(64, 32, 0));
    const std::optional<OCRImage> image = decodeImage(clear, 1);
    ASSERT_TRUE(image.has_value());
    // For a GIF the flag depends on the picture: the opaque ones from encoders() must report no
    // alpha, this one must.
    EXPECT_TRUE(image->hasAlpha);
    EXPECT_EQ(recognizeImage(clear, false, false, false).kind, OCROutcome::Kind::blank);
}

TEST(ImageDecoding, AGIFFrameIsDrawnOnItsScreen) {
    // A 4 × 2 black frame at (2, 1) on a 10 × 6 screen: transparent around.
    const std::string file = testimages::gif(testimages::filled(4, 2, 0x000000ff), false, 10, 6, 2, 1);
    const std::optional<OCRImage> image = decodeImage(file, 1);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->bitmap.width, 10);
    EXPECT_EQ(image->bitmap.height, 6);
    EXPECT_TRUE(image->hasAlpha);
    EXPECT_EQ(pixel(*image, 0, 0), (std::array{0, 0, 0, 0}));
    EXPECT_EQ(pixel(*image, 2, 1), (std::array{0, 0, 0, 255}));
    // The frame covers columns 2 to 5 and rows 1 to 2, so (5, 2) is its last pixel and (6, 2) the
    // first one outside. Uncovered pixels have zero colour as well as zero alpha, as premultiplied
    // data requires.
    EXPECT_EQ(pixel(*image, 5, 2), (std::array{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*image, 6, 2), (std::array{0, 0, 0, 0}));
    // A frame reaching past the screen is cut at its edge.
    EXPECT_TRUE(decodeImage(testimages::gif(testimages::filled(4, 2, 0x000000ff), false, 3, 2, 1, 1), 1).has_value());
}

TEST(ImageDecoding, OnlyTheFirstFrameOfAnAnimation) {
    const Picture red = testimages::filled(16, 8, 0xff0000ff);
    const Picture blue = testimages::filled(16, 8, 0x0000ffff);
    const std::string webp = testimages::animatedWebP({red, blue});
    const std::string gif = testimages::gif(red, false, 0, 0, 0, 0, 3);
    for (const auto& [name, file] : {std::pair{"webp", webp}, {"gif", gif}}) {
        const std::optional<ImageHeader> header = readImageHeader(file);
        ASSERT_TRUE(header.has_value()) << name;
        EXPECT_EQ(header->width, 16) << name;
        const std::optional<OCRImage> image = decodeImage(file, 1);
        ASSERT_TRUE(image.has_value()) << name;
        EXPECT_EQ(image->bitmap.width, 16) << name;
        EXPECT_EQ(image->bitmap.height, 8) << name;
        // The comparison is exact: in the WebP the second frame is blue over the full size, so
        // drawing it too would replace this red.
        EXPECT_EQ(pixel(*image, 8, 4), (std::array{255, 0, 0, 255})) << name;
        EXPECT_EQ(decodeImage(file, 2)->bitmap.width, 8) << name;
    }
}

// Huge declared sizes are refused from the header, before anything the size
// would need is allocated.
TEST(ImageDecoding, HugeDeclaredSizesAreRefusedUnread) {
    std::vector<std::pair<const char*, std::string>> files;
    // GIF: a 65535 × 65535 screen.
    std::string gif = testimages::gif(testimages::filled(4, 4, 0x000000ff));
    // Bytes 6 to 9 of a GIF hold the screen's width and height, two bytes each; all ones makes
    // both 65535. The frame itself stays 4 × 4, so only the screen size is huge.
    gif[6] = gif[7] = gif[8] = gif[9] = '\xff';
    files.emplace_back("gif", gif);
    // JPEG: 65000 × 65000 in the frame header.
    std::string jpeg = testimages::jpeg(testimages::filled(8, 8, 0xffffffff));
    const std::size_t sof = jpeg.find("\xff\xc0");
    // Without this stop a missing marker would make the writes below index from npos, outside the
    // string.
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come the length (2) and the precision (1), so the height is at +5
    // and +6 and the width at +7 and +8, high byte first: 0xfde8 is 65000.
    jpeg[sof + 5] = jpeg[sof + 7] = '\xfd';
    jpeg[sof + 6] = jpeg[sof + 8] = '\xe8';
    files.emplace_back("jpeg", jpeg);
    // PNG: 60000 × 60000.
    files.emplace_back("png", testpng::signature + testpng::ihdr(60000, 60000, 8, 6) +
                                  testpng::chunk("IDAT", testpng::deflate(std::string(100, '\0'))) + testpng::iend());
    for (const auto& [name, file] : files) {
        const std::optional<ImageHeader> header = readImageHeader(file);
        // The header must still be readable with such a size; the refusal belongs to the decoding
        // step.
        ASSERT_TRUE(header.has_value()) << name;
        // Each product is over 3 billion, more than a signed 32-bit integer holds, so the check
        // depends on the header's 64-bit sides.
        EXPECT_GT(header->width * header->height, 64'000'000) << name;
        EXPECT_FALSE(decodeForRecognition(file, true).has_value()) << name;
        EXPECT_FALSE(decodeForRecognition(file, false).has_value()) << name;
    }
}

// A progressive JPEG whose first scan is repeated `extra` times before the
// rest: each repeat is a warning, not an error, yet a whole pass over the
// image.
std::string repeatedFirstScan(int extra) {
    const std::string file = testimages::jpeg(quadrants(64, 64), 0, false, false, true);
    // 0xffda starts a scan. The search begins at the front of the file, so this is the first one.
    const std::size_t start = file.find("\xff\xda");
    // The scan runs to the next marker that is neither a stuffed byte nor a
    // restart marker.
    std::size_t end = start + 2 + ((static_cast<unsigned char>(file[start + 2]) << 8) | static_cast<unsigned char>(file[start + 3]));
    // The walk starts after the scan's own header, whose length field counts itself but not the
    // marker. It ends with `end` on the 0xff of the next marker, so that marker stays with the
    // rest of the file.
    while (end + 1 < file.size()) {
        const auto next = static_cast<unsigned char>(file[end + 1]);
        if (static_cast<unsigned char>(file[end]) == 0xff && next != 0 && (next < 0xd0 || next > 0xd7)) break;
        ++end;
    }
    std::string out = file.substr(0, end);
    // The copies go directly behind the original scan, before anything can redefine the tables it
    // was coded with, so each decodes like the first. With `extra` at 0 the file comes back
    // unchanged.
    for (int i = 0; i < extra; ++i) out += file.substr(start, end - start);
    return out + file.substr(end);
}

TEST(ImageDecoding, AJPEGOfEndlessScansIsRefused) {
    // The unrepeated file is the control: it shows that the progressive picture decodes at all, so
    // that the refusal at 1200 repeats can be put down to their number. 100 repeats must still be
    // accepted.
    EXPECT_TRUE(decodeImage(repeatedFirstScan(0), 1).has_value());
    EXPECT_TRUE(decodeImage(repeatedFirstScan(100), 1).has_value());
    EXPECT_FALSE(decodeImage(repeatedFirstScan(1200), 1).has_value());
}

// Cut short, overwritten or with random bytes flipped, no file of any
// format crashes the decoder or gives a bitmap of the wrong size.
TEST(ImageDecoding, DamagedFilesOfEveryFormat) {
    // A fixed seed gives the same damage in every run, so a failure can be repeated. Adding an
    // encoder or changing the number of draws shifts the damage for all that follows.
    std::mt19937 random(42);
    for (const Encoded& e : encoders()) {
        const std::string file = e.encode(quadrants(48, 24, e.alpha));
        std::vector<std::string> damaged;
        // About forty cuts spread over the file, starting with the empty one. The step is at least
        // 1, or the loop would never advance for a file under 40 bytes.
        for (std::size_t cut = 0; cut < file.size(); cut += std::max<std::size_t>(1, file.size() / 40)) {
            damaged.push_back(file.substr(0, cut));
        }
        for (int round = 0; round < 200; ++round) {
            std::string bad = file;
            const int flips = 1 + static_cast<int>(random() % 8);
            // Two draws may hit the same byte or write the value already there, so a file can come
            // through unharmed. That is why the checks below accept success as well as refusal.
            for (int i = 0; i < flips; ++i) bad[random() % bad.size()] = static_cast<char>(random());
            damaged.push_back(bad);
        }
        for (const std::string& bad : damaged) {
            // Photos and screenshots go by different size and orientation rules, so every damaged
            // file is tried as both.
            for (const bool photo : {false, true}) {
                const std::optional<OCRImage> image = decodeForRecognition(bad, photo);
                if (!image) continue;
                ASSERT_EQ(image->bitmap.rgba.size(), static_cast<std::size_t>(image->bitmap.width * image->bitmap.height * 4))
                    << e.name;
                // A damaged header may announce another size than 48 × 24 and still decode, so
                // only the frame limit and the buffer's agreement with its own size are required.
                ASSERT_LE(image->bitmap.width * image->bitmap.height, 64'000'000) << e.name;
            }
        }
    }
}

}  // namespace
}  // namespace tarnu::pdftext
