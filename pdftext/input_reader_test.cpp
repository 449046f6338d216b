// Reading the input: pieces, the byte limit, interrupted and failed reads.
#include "pdftext/input_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace tarnu::pdftext {
namespace {

// A source of `size` bytes that records what each read asked for, and
// fails once at read number `failAt` with `error`.
struct Source {
    explicit Source(std::size_t size, int failAt = -1, int error = 0) : size(size), failAt(failAt), error(error) {}
    std::size_t size = 0;
    std::size_t given = 0;
    int failAt = -1;
    int error = 0;
    std::vector<std::size_t> asked;
    ReadFunction function() {
        // The lambda holds a pointer to this Source, so the Source must outlive the function.
        return [this](char* into, std::size_t count) -> ssize_t {
            asked.push_back(count);
            // Reads count from 0, so the default -1 matches none. A retry is recorded as a new
            // read and gets past failAt.
            if (static_cast<int>(asked.size()) - 1 == failAt) {
                errno = error;
                return -1;
            }
            // given never exceeds size, so the subtraction cannot wrap; once they are equal the
            // read returns 0.
            const std::size_t n = std::min(count, size - given);
            for (std::size_t i = 0; i < n; ++i) into[i] = 'a';
            given += n;
            return static_cast<ssize_t>(n);
        };
    }
};

TEST(InputReaderTest, ReadsInPiecesUpToTheLimit) {
    Source s(200'000);
    auto bytes = readInput(150'001, s.function());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 150'001u);
    // Two full pieces make 131072 bytes, which leaves 150001 - 131072 = 18929 for the last
    // request.
    EXPECT_EQ(s.asked, (std::vector<std::size_t>{65536, 65536, 18929}));
}

TEST(InputReaderTest, EndsAtTheEndOfInput) {
    Source s(10);
    auto bytes = readInput(100, s.function());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::string(10, 'a'));
}

TEST(InputReaderTest, NothingForALimitOfZeroOrLess) {
    Source s(10);
    EXPECT_EQ(readInput(0, s.function()), "");
    EXPECT_EQ(readInput(-5, s.function()), "");
    // The limit is checked before the first read, so the source is not called.
    EXPECT_TRUE(s.asked.empty());
}

TEST(InputReaderTest, InterruptedReadIsRetried) {
    // Read 0 is interrupted, read 1 gives the 10 bytes and read 2 gives 0.
    Source s(10, 0, EINTR);
    EXPECT_EQ(readInput(100, s.function()), std::string(10, 'a'));
}

TEST(InputReaderTest, FailedReadGivesNothing) {
    // Read 0 delivers 65536 bytes before read 1 fails; those bytes are discarded too.
    Source s(100'000, 1, EIO);
    EXPECT_EQ(readInput(200'000, s.function()), std::nullopt);
}

}  // namespace
}  // namespace tarnu::pdftext
