// The command line: integers, counts per mode, and what is refused.
#include "pdftext/pdf_text_arguments.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnu::pdftext {
namespace {

// Both ends of the range are tried along with the value just beyond each. The positive one too
// many survives accumulation and fails only at the sign step, while the negative one fails at its
// last digit.
TEST(PDFTextArgumentsTest, Integers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},
        {"+12", 12},
        {"-7", -7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1x", std::nullopt},
        {" 1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
}

// Rows with an "x" pass because the word is dropped and the right number of integers remains. The
// CPU rows sit on either side of the largest allowance, 18446744073 seconds, and the last row
// leaves no room for the extra byte read past the input limit.
TEST(PDFTextArgumentsTest, CommandLines) {
    using V = std::vector<std::string>;
    struct Case {
        V args;
        bool ok;
    } cases[] = {
        {{}, false},
        {{""}, false},
        {{"PDF", "1", "2", "3", "4"}, false},
        {{"pdf", "1", "x", "2", "3", "4"}, true},
        {{"pdf", "1", "2", "3"}, false},
        {{"pdf", "1", "2", "3", "4", "5"}, false},
        {{"pages", "1", "2", "3", "4", "5", "72"}, true},
        {{"pages", "1", "2", "3", "4", "5"}, false},
        {{"ocr", "100", "2", "3", "4", "x", "5", "6"}, true},
        {{"ocr", "100", "2", "3", "4", "5", "6", "7"}, true},
        {{"ocr", "100", "2", "3", "4", "5"}, false},
        {{"ocr", "100", "2", "3", "4", "5", "6", "7", "8"}, false},
        {{"ocr", "100", "-1", "3", "4", "5", "6"}, false},
        {{"pdf", "1", "2", "-1", "4"}, false},
        {{"pdf", "1", "2", "18446744074", "4"}, false},
        {{"pdf", "1", "2", "18446744073", "4"}, true},
        {{"pdf", "9223372036854775807", "2", "3", "4"}, false},
    };
    for (const auto& c : cases) {
        auto r = parseCommand(c.args);
        EXPECT_EQ(r.has_value(), c.ok) << ::testing::PrintToString(c.args);
        if (!r) {
            // The literal pins the status that callers of the program see, even if the constant
            // were changed.
            EXPECT_EQ(r.error(), 64);
        }
    }
}

// Each position gets a different number, so two swapped fields would show. Comparing whole
// structures also proves that limits of other modes stay at zero. A dpi of 6 passes here because
// parsing does not check its range.
TEST(PDFTextArgumentsTest, FieldsInOrder) {
    auto pages = parseCommand({"pages", "1", "2", "3", "4", "5", "6"});
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->mode, PDFTextMode::pages);
    PDFTextLimits expected;
    expected.maxInputBytes = 1;
    expected.maxPages = 2;
    expected.cpuSeconds = 3;
    expected.maxOutputBytes = 4;
    expected.maxRenderedPages = 5;
    expected.dpi = 6;
    EXPECT_EQ(pages->limits, expected);
    auto ocr = parseCommand({"ocr", "1", "2", "3", "4", "5", "6", "0"});
    ASSERT_TRUE(ocr);
    expected = {};
    expected.maxInputBytes = 1;
    expected.maxRequests = 2;
    expected.cpuSeconds = 3;
    expected.maxOutputBytes = 4;
    expected.languageCorrection = 5;
    expected.memoryBudgetMiB = 6;
    EXPECT_EQ(ocr->limits, expected);
    // A seventh integer of 0 reads the same as leaving it out.
    EXPECT_FALSE(ocr->limits.rewarmSandboxed);
    // Any nonzero value turns the flag on, negative ones included.
    EXPECT_TRUE(parseCommand({"ocr", "1", "2", "3", "4", "5", "6", "-3"})->limits.rewarmSandboxed);
    EXPECT_EQ(memoryLimit(PDFTextMode::ocr), 536'870'912u);
    EXPECT_EQ(memoryLimit(PDFTextMode::pdf), 268'435'456u);
    EXPECT_EQ(memoryLimit(PDFTextMode::pages), 268'435'456u);
}

}  // namespace
}  // namespace tarnu::pdftext
