// The structural check of untrusted PNG files: a table of files, each built
// chunk by chunk, and the check's answer.
#include "pdftext/png_check.h"

#include <gtest/gtest.h>

#include "pdftext/test_png.h"

namespace tarnu::pdftext {
namespace {

using namespace testpng;
using F = PreviewPNGFailure;

// A row is one filter byte, here zero for no filter, then w samples, so 3 x 2 gives 8 bytes before
// compression. Widening w first keeps the product out of 32-bit arithmetic.
std::string grey8(std::uint32_t w, std::uint32_t h) {
    return deflate(std::string((1 + std::size_t{w}) * h, '\0'));
}

struct Case {
    const char* name;
    std::string bytes;
    std::optional<F> failure;  // none: valid
};

// The rows share pieces built up front, so a refused file can differ from a passing one by a
// single chunk or value. The check is expected to leave compressed data unread: the same 4 x 4
// IDAT serves headers of other sizes, and "ab" and "cd" pass as image data.
std::vector<Case> cases() {
    const std::string idat = chunk("IDAT", rgbaData(4, 4));
    const std::string head = signature + ihdr(4, 4, 8, 6);
    std::string badCrc = rgba(4, 4);
    // Index 41 is the signature's 8 bytes, the IHDR chunk's 25 (length 4, type 4, data 13,
    // checksum 4) and the IDAT's length and type, 8. The stored checksum is left alone, so it no
    // longer matches the data.
    badCrc[8 + 25 + 8] ^= 1;  // a byte of the first IDAT's data
    std::string badCrcWord = rgba(4, 4);
    badCrcWord[8 + 20] ^= 1;  // the IHDR's checksum
    // Twelve bytes are four entries of three: more than the two colours a 1-bit image can index,
    // and fewer than the five tRNS bytes of the row that exceeds the palette.
    const std::string plte = chunk("PLTE", std::string(12, '\x10'));
    // The rows fix which refusal wins. Input that departs from the signature is unsupported, yet a
    // cut-off start of the right signature is decodeFailed. The pixel limit is tested at its edge:
    // 4000 x 4000 passes with 16,000,000 pixels and 4001 x 4000 does not, while 8193 x 10 fails on
    // its side alone. The 8,388,609 zero bytes match no signature and still give tooLarge, so
    // length has to be tested before content.
    return {
        {"empty", "", F::unsupported},
        {"jpeg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), F::unsupported},
        {"signature start", std::string("\x89\x50\x4e", 3), F::decodeFailed},
        {"signature alone", signature, F::decodeFailed},
        {"seven bytes not the signature", std::string("\x89PNG\r\n\x1b", 7), F::unsupported},
        {"valid rgba", rgba(4, 4), std::nullopt},
        {"valid interlaced", signature + ihdr(4, 4, 8, 6, 1) + idat + iend(), std::nullopt},
        {"valid grey 8", signature + ihdr(3, 2, 8, 0) + chunk("IDAT", grey8(3, 2)) + iend(), std::nullopt},
        {"valid palette", signature + ihdr(2, 2, 8, 3) + plte + chunk("tRNS", "\x01\x02") + idat + iend(),
         std::nullopt},
        {"idat in two chunks", head + chunk("IDAT", "ab") + chunk("IDAT", "cd") + iend(), std::nullopt},
        {"ancillary chunk skipped", head + chunk("teXt", "k") + idat + iend(), std::nullopt},
        {"16-bit", signature + ihdr(4, 4, 16, 6) + idat + iend(), F::unsupported},
        {"1-bit grey", signature + ihdr(4, 4, 1, 0) + idat + iend(), F::unsupported},
        {"apng", head + chunk("acTL", std::string(8, '\0')) + idat + iend(), F::unsupported},
        {"8193 wide", signature + ihdr(8193, 10, 8, 6) + idat + iend(), F::tooLarge},
        {"4001 x 4000", signature + ihdr(4001, 4000, 8, 6) + idat + iend(), F::tooLarge},
        {"4000 x 4000", signature + ihdr(4000, 4000, 8, 6) + idat + iend(), std::nullopt},
        {"over 8 MiB", std::string(8'388'609, '\0'), F::tooLarge},
        {"bad crc in data", badCrc, F::decodeFailed},
        {"bad crc word", badCrcWord, F::decodeFailed},
        {"byte after iend", rgba(4, 4) + "x", F::decodeFailed},
        {"no iend", head + idat, F::decodeFailed},
        {"cut chunk", (head + idat).substr(0, 8 + 25 + 10), F::decodeFailed},
        {"tRNS after idat", signature + ihdr(4, 4, 8, 0) + idat + chunk("tRNS", "\0\0") + iend(), F::decodeFailed},
        {"idat after text after idat", head + idat + chunk("tEXt", "k") + idat + iend(), F::decodeFailed},
        {"plte in grey", signature + ihdr(4, 4, 8, 0) + plte + idat + iend(), F::decodeFailed},
        {"plte in grey alpha", signature + ihdr(4, 4, 8, 4) + plte + idat + iend(), F::decodeFailed},
        {"plte after idat", head + idat + plte + iend(), F::decodeFailed},
        {"two palettes", signature + ihdr(2, 2, 8, 3) + plte + plte + idat + iend(), F::decodeFailed},
        {"palette too long for depth", signature + ihdr(2, 2, 1, 3) + plte + idat + iend(), F::decodeFailed},
        {"palette length not by 3", signature + ihdr(2, 2, 8, 3) + chunk("PLTE", "abcd") + idat + iend(),
         F::decodeFailed},
        {"palette image without palette", signature + ihdr(2, 2, 8, 3) + idat + iend(), F::decodeFailed},
        {"tRNS longer than palette", signature + ihdr(2, 2, 8, 3) + plte + chunk("tRNS", "12345") + idat + iend(),
         F::decodeFailed},
        {"tRNS in rgba", head + chunk("tRNS", "\0\0") + idat + iend(), F::decodeFailed},
        {"tRNS rgb wrong length", signature + ihdr(4, 4, 8, 2) + chunk("tRNS", "\0\0") + idat + iend(),
         F::decodeFailed},
        {"two tRNS", signature + ihdr(4, 4, 8, 0) + chunk("tRNS", "\0\0") + chunk("tRNS", "\0\0") + idat + iend(),
         F::decodeFailed},
        {"unknown critical chunk", head + chunk("QUUX", "") + idat + iend(), F::decodeFailed},
        {"third letter lower case", head + chunk("abcd", "") + idat + iend(), F::decodeFailed},
        {"type not letters", head + chunk("ab1D", "") + idat + iend(), F::decodeFailed},
        {"first chunk not IHDR", signature + idat + iend(), F::decodeFailed},
        {"two headers", head + ihdr(4, 4, 8, 6) + idat + iend(), F::decodeFailed},
        {"header of 14 bytes", signature + chunk("IHDR", std::string(14, '\1')) + idat + iend(), F::decodeFailed},
        {"colour type 5", signature + ihdr(4, 4, 8, 5) + idat + iend(), F::decodeFailed},
        {"depth 4 for rgb", signature + ihdr(4, 4, 4, 2) + idat + iend(), F::decodeFailed},
        {"zero width", signature + ihdr(0, 4, 8, 6) + idat + iend(), F::decodeFailed},
        {"width 2^31", signature + ihdr(0x80000000u, 4, 8, 6) + idat + iend(), F::decodeFailed},
        {"interlace 2", signature + ihdr(4, 4, 8, 6, 2) + idat + iend(), F::decodeFailed},
        {"iend without data", head + iend(), F::decodeFailed},
        {"iend with data", head + idat + chunk("IEND", "x"), F::decodeFailed},
        {"length 2^31", head + word(0x80000000u) + "IDAT" + std::string(4, '\0'), F::decodeFailed},
        {"length past the end", head + word(100) + "IDAT" + std::string(4, '\0') + iend(), F::decodeFailed},
    };
}

TEST(PNGCheckTest, Table) {
    for (const Case& c : cases()) {
        const PNGCheck result = validatePNG(c.bytes);
        if (c.failure) {
            // ASSERT leaves the whole test here, since std::get on the next line would throw on
            // the wrong alternative; later rows then go unchecked. A wrong reason is an EXPECT,
            // and the loop goes on.
            ASSERT_TRUE(std::holds_alternative<F>(result)) << c.name;
            EXPECT_EQ(std::get<F>(result), *c.failure) << c.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<PNGHeader>(result)) << c.name;
        }
    }
}

TEST(PNGCheckTest, ValidGivesTheHeader) {
    const PNGCheck result = validatePNG(signature + ihdr(7, 3, 8, 6, 1) + chunk("IDAT", rgbaData(7, 3)) + iend());
    ASSERT_TRUE(std::holds_alternative<PNGHeader>(result));
    // PNGHeader holds colour type before bit depth while ihdr takes depth first, so 8, 6 above
    // comes back as 6, 8. The outer parentheses keep the braces' commas from splitting the macro's
    // arguments.
    EXPECT_EQ(std::get<PNGHeader>(result), (PNGHeader{7, 3, 6, 8, true}));
}

TEST(PNGCheckTest, ExactlyTheInputLimitIsExamined) {
    // A valid file padded to 8,388,608 bytes by an ancillary chunk.
    const std::string head = signature + ihdr(4, 4, 8, 6) + chunk("IDAT", rgbaData(4, 4));
    // A chunk costs 12 bytes besides its data: length, type and checksum, 4 each. One 12 is for
    // the padding chunk, the other for the empty IEND added after it.
    const std::size_t pad = 8'388'608 - head.size() - 12 - 12;
    const std::string file = head + chunk("zzTz", std::string(pad, 'p'));
    // An ancillary chunk after the data ends the data; IEND must follow.
    EXPECT_TRUE(std::holds_alternative<PNGHeader>(validatePNG(file + iend())));
    // Confirms that the padding lands exactly on the limit; without this, a change in a helper's
    // output size could leave the test passing on a shorter file.
    EXPECT_EQ((file + iend()).size(), 8'388'608u);
}

}  // namespace
}  // namespace tarnu::pdftext
