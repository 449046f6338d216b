/*
 * Checks the encoder and the string decoder against known pairs in both directions, then that
 * malformed text yields no value.
 */
#include "core/base/base64.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
    // The last pair needs its explicit length: without it the string would end before the zero
    // byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(Base64::encode(plain), coded);
        EXPECT_EQ(Base64::decodeToString(coded), plain) << coded;
    }
}

TEST(Base64Test, RejectsAnythingButStrictForm) {
    for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zg=A", "Zm9v\n", "Zm 9", "Zg==Zg==", "====", "Zm9*"})
        EXPECT_FALSE(Base64::decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tarnu
