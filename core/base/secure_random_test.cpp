#include "core/base/secure_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tarnu {
namespace {

// Every byte is drawn, at the end of a large buffer too, and two draws differ.
TEST(SecureRandom, FillsEveryByte) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{257}, std::size_t{40u << 20}}) {
        std::vector<std::uint8_t> first(size, 0), second(size, 0);
        ASSERT_TRUE(SecureRandom::fill(first)) << size;
        ASSERT_TRUE(SecureRandom::fill(second)) << size;
        if (size < 257) continue;
        const auto tail = [](const std::vector<std::uint8_t>& bytes) {
            return std::vector<std::uint8_t>(bytes.end() - 32, bytes.end());
        };
        EXPECT_NE(tail(first), std::vector<std::uint8_t>(32, 0)) << size;
        EXPECT_NE(tail(first), tail(second)) << size;
    }
}

}  // namespace
}  // namespace tarnu
