/*
 * Pins the byte order, bounds and sign handling of the integer reads, then the prefix test and the
 * removal of byte-order marks. Inputs are small literal buffers whose expected values can be
 * worked out by hand. The bounds cases matter most to callers, since a short buffer must give an
 * absent result and not a partial number.
 */
#include "core/foundation/byte_reading.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnu {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

TEST(ByteReading, NamedReadsTakeTheOrderInTheirName) {
    const Bytes8 b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Little-endian reading starts at the highest index: 0x02 first, then 0x02 << 8 | 0x01 =
    // 0x0201.
    EXPECT_EQ(readUInt16LE(b, 0), 0x0201u);
    EXPECT_EQ(readUInt16BE(b, 0), 0x0102u);
    EXPECT_EQ(readUInt32LE(b, 0), 0x04030201u);
    EXPECT_EQ(readUInt32BE(b, 0), 0x01020304u);
    EXPECT_EQ(readUInt64LE(b, 0), 0x0807060504030201ull);
    EXPECT_EQ(readUInt64BE(b, 0), 0x0102030405060708ull);
    // Exactly enough remains: 8 - 4 = 4 bytes for a width of 4.
    EXPECT_EQ(readUInt32BE(b, 4), 0x05060708u);
    EXPECT_EQ(readUInt16LE(b, 6), 0x0807u);  // the last possible offset
}

TEST(ByteReading, OutOfBoundsOffsetsAreAbsent) {
    struct Case {
        Bytes8 bytes;
        std::ptrdiff_t offset;
        int width;
    };
    // Widths are in bits. With two bytes, offset 1 leaves 2 - 1 = 1 byte and offset 2 leaves none,
    // both short of the 2 needed. The PTRDIFF_MAX row is rejected by comparing the offset with the
    // size, before any sum could overflow.
    const std::vector<Case> cases = {
        {{0x01, 0x02}, 1, 16},
        {{0x01, 0x02}, 2, 16},
        {{0x01, 0x02}, -1, 16},
        {{0xCA, 0xFE, 0xBA}, 0, 32},
        {{0xCA, 0xFE, 0xBA, 0xBE}, -1, 32},
        {{0xCA, 0xFE, 0xBA, 0xBE}, 1, 32},
        {{1, 2, 3, 4, 5, 6, 7}, 0, 64},
        {{}, 0, 16},
        {{1, 2}, PTRDIFF_MAX, 16},  // offset + width overflows
    };
    for (const auto& c : cases) {
        // Names the failing row, since all rows share the same assertions.
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " width " << c.width << " size " << c.bytes.size());
        switch (c.width) {
            case 16:
                EXPECT_FALSE(readUInt16LE(c.bytes, c.offset));
                EXPECT_FALSE(readUInt16BE(c.bytes, c.offset));
                break;
            case 32:
                EXPECT_FALSE(readUInt32LE(c.bytes, c.offset));
                EXPECT_FALSE(readUInt32BE(c.bytes, c.offset));
                break;
            // Any width other than 16 or 32 lands here, so a new width needs its own case.
            default:
                EXPECT_FALSE(readUInt64LE(c.bytes, c.offset));
                EXPECT_FALSE(readUInt64BE(c.bytes, c.offset));
        }
    }
}

TEST(ByteReading, SignedTypesReadTwosComplement) {
    const Bytes8 b = {0xFF, 0xFE, 0x80};
    // Big-endian gives 0xFFFE, and 65534 - 65536 = -2; little-endian gives 0xFEFF, and 65279 -
    // 65536 = -257.
    EXPECT_EQ(readInteger<std::int16_t>(b, 0, IntegerByteOrder::big), std::int16_t{-2});
    EXPECT_EQ(readInteger<std::int16_t>(b, 0, IntegerByteOrder::little), std::int16_t{-257});
    // With a single byte the order makes no difference: 0x80 is 128 unsigned and 128 - 256 = -128
    // signed.
    EXPECT_EQ(readInteger<std::int8_t>(b, 2, IntegerByteOrder::big), std::int8_t{-128});
    EXPECT_EQ(readInteger<std::uint8_t>(b, 2, IntegerByteOrder::little), std::uint8_t{0x80});
    EXPECT_FALSE(readInteger<std::int8_t>(b, 3, IntegerByteOrder::big));
}

TEST(ByteReading, OffsetsCountFromTheSlice) {
    Bytes8 whole(16, 0);
    whole[10] = 0xAB;
    whole[11] = 0xCD;
    const ByteView slice = ByteView(whole).subspan(10);
    // Offset 0 of the slice is `whole[10]`, so the result is 0xABCD; counted from `whole` it would
    // be 0.
    EXPECT_EQ(readUInt16BE(slice, 0), 0xABCDu);
    EXPECT_FALSE(readUInt64BE(slice, 0));  // only 6 bytes in the slice
}

TEST(ByteReading, Starts) {
    const Bytes8 empty;
    const Bytes8 script = {'#', '!', '/'};
    EXPECT_TRUE(starts(empty, {}));
    EXPECT_FALSE(starts(empty, {0x23, 0x21}));
    EXPECT_TRUE(starts(script, {0x23, 0x21}));
    EXPECT_TRUE(starts(script, {}));
    EXPECT_FALSE(starts(script, {0x23, 0x22}));
    // The first three bytes match, but the prefix is longer than the buffer (4 > 3), so the size
    // check answers before any byte is compared.
    EXPECT_FALSE(starts(script, {'#', '!', '/', 'b'}));
}

TEST(ByteReading, Utf8ByteOrderMark) {
    const Bytes8 marked = {0xEF, 0xBB, 0xBF, 0x7B};
    // Two of the mark's three bytes, then a different one: a partial match must neither count as a
    // mark nor lose bytes.
    const Bytes8 partial = {0xEF, 0xBB, 0x7B};
    EXPECT_TRUE(hasUTF8BOM(ByteView(marked)));
    EXPECT_FALSE(hasUTF8BOM(ByteView(partial)));
    EXPECT_FALSE(hasUTF8BOM(ByteView()));
    EXPECT_FALSE(hasUTF8BOM(std::string_view()));
    // Both calls return views over the storage of `marked`, so the two iterators form one valid
    // range.
    EXPECT_EQ(Bytes8(droppingUTF8BOM(ByteView(marked)).begin(), droppingUTF8BOM(ByteView(marked)).end()),
              Bytes8{0x7B});
    const ByteView kept = droppingUTF8BOM(ByteView(partial));
    EXPECT_EQ(Bytes8(kept.begin(), kept.end()), partial);
    // The brace is not a hex digit, so it ends the \xBF escape; a following letter from a to f
    // would be absorbed into it.
    EXPECT_EQ(droppingUTF8BOM(std::string_view("\xEF\xBB\xBF{}")), "{}");
    EXPECT_EQ(droppingUTF8BOM(std::string_view("\xEF\xBB\xBF\xEF\xBB\xBF")), "\xEF\xBB\xBF");
    // The comparison uses `bytes` while the removal uses `count`, so a mismatch would cut off the
    // wrong number of bytes.
    EXPECT_EQ(UTF8BOM::count, UTF8BOM::bytes.size());
}

TEST(ByteReading, DroppingLeadingBomDropsOnlyOne) {
    // Only the front scalar is examined, so a second mark, or one after other text, stays as
    // content.
    EXPECT_EQ(droppingLeadingBOM(U"\uFEFF\uFEFFx"), U"\uFEFFx");
    EXPECT_EQ(droppingLeadingBOM(U"x\uFEFF"), U"x\uFEFF");
    EXPECT_EQ(droppingLeadingBOM(U""), U"");
}

}  // namespace
}  // namespace tarnu
