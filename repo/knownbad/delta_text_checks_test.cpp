/*
 * Pins the text checks at their edges: empty input, upper-case hex, one sample for each kind of
 * hidden character, and scalars of several bytes.
 */
#include "repo/knownbad/delta_text_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu {
namespace {

TEST(DeltaTextChecksTest, HexDigits) {
    EXPECT_FALSE(containsNonHexDigit("0123456789abcdef"));
    EXPECT_FALSE(containsNonHexDigit(""));
    for (std::string text : {"ABC", "g", "ab cd", "\u00e9"}) EXPECT_TRUE(containsNonHexDigit(text)) << text;
}

TEST(DeltaTextChecksTest, HiddenScalars) {
    // Among these are a zero-width space (format), U+E000 (private use) and U+0378 (unassigned).
    for (std::string text : {"a\u200bb", "\u0007", "x\u2028", "\ue000", "\u2029", "\U000E0001", "\u0378"})
        EXPECT_TRUE(containsHiddenScalar(text)) << text;
    for (std::string text : {"", "caf\u00e9", "\U0001F600", "plain text"}) EXPECT_FALSE(containsHiddenScalar(text)) << text;
}

TEST(DeltaTextChecksTest, ScalarValues) {
    // The letter and its combining accent stay two values; nothing is composed.
    EXPECT_EQ(scalarValues("e\u0301"), (std::vector<std::uint32_t>{0x65, 0x301}));
    EXPECT_EQ(scalarValues("\U0001F600a"), (std::vector<std::uint32_t>{0x1F600, 0x61}));
    EXPECT_TRUE(scalarValues("").empty());
}

}  // namespace
}  // namespace tarnu
