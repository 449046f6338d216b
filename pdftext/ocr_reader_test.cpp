// Recognition of the probe image, regions and boxes.
#include "pdftext/ocr_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnu::pdftext {
namespace {

// These read the installed models: a model cache that an earlier test of
// this binary opened (and removed) must not stay named in the environment.
class OCRReader : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv("TESSDATA_PREFIX"); }
};

TEST_F(OCRReader, TheProbeImageReadsAsTheProbeWordsAtEveryCorrectionChoice) {
    for (const bool correction : {false, true}) {
        auto words = runProbe(correction);
        ASSERT_TRUE(words.has_value()) << correction;
        EXPECT_EQ(*words, (std::vector<std::string>{"QUIET", "RIVER", "STONE", "LANTERN", "MORNING", "GARDEN"}))
            << correction;
        EXPECT_TRUE(probePasses(correction));
    }
}

TEST_F(OCRReader, ARegionReadsOnlyItsLinesWithBoxesInTheWholeImage) {
    std::optional<OCRImage> image = probeImage();
    ASSERT_TRUE(image.has_value());
    TextReader reader(false);
    // The upper half (origin lower left) holds only the first line.
    auto upper = reader.read(*image, OCRPasses::Level::fast, OCRRect{0, 0.5, 1, 0.5});
    ASSERT_TRUE(upper.has_value());
    ASSERT_EQ(upper->size(), 1u);
    EXPECT_EQ((*upper)[0].text, "QUIET RIVER STONE");
    const OCRRect box = (*upper)[0].box;
    // The first baseline lies at 0.64 of the height, text above it.
    EXPECT_GT(box.minY(), 0.55);
    EXPECT_LT(box.minY(), 0.66);
    EXPECT_GT(box.maxY(), 0.66);
    EXPECT_NEAR(box.minX(), 120.0 / 1600, 0.02);

    auto lower = reader.read(*image, OCRPasses::Level::accurate, OCRRect{0, 0, 1, 0.5});
    ASSERT_TRUE(lower.has_value());
    ASSERT_EQ(lower->size(), 1u);
    EXPECT_EQ((*lower)[0].text, "LANTERN MORNING GARDEN");
    EXPECT_LT((*lower)[0].box.minY(), 0.4);
}

TEST_F(OCRReader, NoViewsAreUnread) { EXPECT_FALSE(readViews({}, false).has_value()); }

}  // namespace
}  // namespace tarnu::pdftext
