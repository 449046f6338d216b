/*
 * Tests the hexadecimal text of bytes through both overloads, first with chosen cases and then
 * with each of the 256 byte values compared to what snprintf prints.
 */
#include "core/foundation/hex_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

namespace tarnu::HexText {
namespace {

TEST(HexTextTest, LowercaseTwoDigitsPerByteHighNibbleFirst) {
    // The pairs 0x0F and 0xF0 would come out swapped if the nibble order were wrong, and the empty
    // input must give empty text.
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{0x00}, "00"},
        {{0x0F, 0xF0}, "0ff0"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789abcdef"},
        {{0xFF, 0x80, 0x7F}, "ff807f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lowercase(std::span<const std::uint8_t>(c.bytes)), c.expected);
        // The text overload must read bytes above 0x7F as unsigned.
        const std::string text(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(lowercase(std::string_view(text)), c.expected);
    }
}

TEST(HexTextTest, EveryByteValue) {
    std::array<std::uint8_t, 256> all{};
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const std::string hex = lowercase(std::span<const std::uint8_t>(all));
    // Stops the test on a wrong length, since substr below throws when its start lies past the
    // end.
    ASSERT_EQ(hex.size(), 512u);
    for (int i = 0; i < 256; ++i) {
        // Two digits and the terminating null.
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02x", i);
        EXPECT_EQ(hex.substr(static_cast<std::size_t>(2 * i), 2), expected);
    }
}

}  // namespace
}  // namespace tarnu::HexText
