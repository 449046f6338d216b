/*
 * Checks the building blocks of the pack format: the standard limits, the text and codes of a pack
 * error, and the byte container. The container tests mostly go through one helper that fills a
 * mapping from a string, with a capacity that can exceed the content so that count and mapped size
 * can be told apart. Writes to sealed bytes and positions out of range are expected to kill the
 * process, so those run as death tests.
 */
#include <sys/mman.h>

#include <cstring>
#include <unordered_set>

#include <gtest/gtest.h>

#include "packs/format/pack_bytes.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_limits.h"

namespace tarnu {
namespace {

TEST(PackLimits, StandardValues) {
    const PackLimits fresh;
    EXPECT_EQ(fresh, PackLimits::standard());
    // Both lists must name the fields in the same order, since they are compared by position.
    // Changing a standard limit means changing its number here too.
    const std::int64_t expected[] = {262144, 8,     64, 16777216, 2097152, 1048576, 8388608,
                                     8388608, 65536, 1048576, 65536, 65536, 64, 8, 16, 64, 2048, 65536, 32, 8, 16,
                                     400,     4096,  100000, 256};
    const PackLimits& l = PackLimits::standard();
    const std::int64_t actual[] = {l.manifestBytes, l.manifestDepth, l.files, l.aggregateBytes, l.wasmBytes,
                                   l.sealedWasmBytes, l.tsvBytes, l.lzfseBytes, l.regexFileBytes, l.yarBytes,
                                   l.sqlBytes, l.stringsBytes, l.rules, l.codeNames, l.codeValues, l.regexPatterns,
                                   l.regexPatternBytes, l.regexAggregateBytes, l.regexNesting, l.queries,
                                   l.uiBindings, l.stringLength, l.tsvLineBytes, l.tsvRows, l.yaraRules};
    // Ties both lists to the loop bound, so a value added to only one of them stops the build
    // instead of going unchecked.
    static_assert(std::size(expected) == 25 && std::size(actual) == 25);
    for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(actual[i], expected[i]) << "field " << i + 1;

    PackLimits changed = fresh;
    // One step away from the standard 256 in a single field, which is enough to show that equality
    // looks at this field.
    changed.yaraRules = 255;
    EXPECT_NE(changed, PackLimits::standard());
    std::unordered_set<PackLimits> set{fresh, changed, PackLimits::standard()};
    // Three values go in but fresh and the standard ones are equal, so two remain. This needs the
    // hash to agree with equality.
    EXPECT_EQ(set.size(), 2u);
}

TEST(PackError, DescriptionAndCodes) {
    EXPECT_EQ(PackError(PackError::Code::tooMany, "files", "70 > 64").description(), "files: tooMany (70 > 64)");
    // An empty detail drops the parentheses along with the text.
    EXPECT_EQ(PackError(PackError::Code::missingKey, "rules", "").description(), "rules: missingKey");
    EXPECT_STREQ(PackError(PackError::Code::missingKey, "rules", "").what(), "rules: missingKey");
    EXPECT_EQ(PackError(PackError::Code::resource, "files", "x"), PackError(PackError::Code::resource, "files", "x"));
    EXPECT_NE(PackError(PackError::Code::resource, "files", "x"), PackError(PackError::Code::resource, "files", "y"));

    EXPECT_EQ(parsePackErrorCode("tooMany"), PackError::Code::tooMany);
    EXPECT_EQ(parsePackErrorCode("toomany"), std::nullopt);
    EXPECT_EQ(parsePackErrorCode(""), std::nullopt);
    const auto& codes = allPackErrorCodes();
    EXPECT_EQ(toString(codes.front()), "malformedJSON");
    EXPECT_EQ(toString(codes.back()), "otherSource");
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Position and numeric value must agree because toString uses the value as an index into
        // the name table. The next check then takes each code through its text and back.
        EXPECT_EQ(static_cast<std::size_t>(codes[i]), i);
        EXPECT_EQ(parsePackErrorCode(toString(codes[i])), codes[i]);
    }
}

// Builds bytes whose count is the content length and whose mapped size is the capacity. The
// content must fit in the capacity, as the copy is not bounded by the buffer.
std::shared_ptr<const PackBytes> filled(std::int64_t capacity, std::string_view content) {
    return PackBytes::make(capacity, [&](std::span<std::uint8_t> buffer) {
        std::memcpy(buffer.data(), content.data(), content.size());
        return static_cast<std::int64_t>(content.size());
    });
}

TEST(PackBytes, EmptyAndFilled) {
    const auto empty = PackBytes::copying(std::string_view{});
    EXPECT_EQ(empty->count(), 0);
    EXPECT_EQ(empty->mapped(), 0);
    EXPECT_EQ(empty->base(), nullptr);
    EXPECT_EQ(empty->begin(), empty->end());
    empty->withUnsafeBytes([](std::span<const std::byte> raw) { EXPECT_TRUE(raw.empty()); });

    // Ten bytes in a capacity of eleven, so that a mix-up of count and mapped size shows.
    const auto ten = filled(11, "0123456789");
    EXPECT_EQ(ten->count(), 10);
    EXPECT_EQ(ten->mapped(), 11);
    EXPECT_NE(ten->base(), nullptr);
    EXPECT_EQ(ten->endIndex(), 10);
    EXPECT_EQ((*ten)[9], '9');
    EXPECT_EQ(ten->view(), "0123456789");
    EXPECT_EQ(std::string(ten->begin(), ten->end()), "0123456789");
    // The end is exclusive: positions 2, 3 and 4 give three bytes.
    const auto middle = ten->slice(2, 5);
    EXPECT_EQ(std::string(middle.begin(), middle.end()), "234");
    EXPECT_EQ(ten->toVector().size(), 10u);

    // Same bytes, different capacities: equal.
    const auto copy = PackBytes::copying(std::string_view("0123456789"));
    EXPECT_EQ(copy->mapped(), 10);
    EXPECT_EQ(*copy, *ten);
    // Same length and capacity with only the last byte different, so the comparison has to reach
    // the end.
    EXPECT_NE(*copy, *filled(11, "0123456788"));

    // A one-byte mapping that holds nothing equals an empty collection.
    const auto nothing = filled(1, "");
    EXPECT_EQ(nothing->count(), 0);
    EXPECT_EQ(nothing->mapped(), 1);
    EXPECT_EQ(*nothing, *empty);

    // The fill can never claim more than the capacity.
    const auto clamped = PackBytes::make(4, [](std::span<std::uint8_t> b) {
        std::memset(b.data(), 'x', b.size());
        // Claims 100 bytes from a buffer of 4; the recorded count must come out as 4.
        return std::int64_t{100};
    });
    EXPECT_EQ(clamped->count(), 4);
}

TEST(PackBytes, FillRefusalPassesThroughAndMappingFailureIsResource) {
    try {
        PackBytes::make(64, [](std::span<std::uint8_t>) -> std::int64_t {
            // The very same error must arrive at the caller, not one wrapped or replaced by a
            // resource error.
            throw PackError(PackError::Code::fileMismatch, "rules/a.tsv", "changed");
        });
        FAIL();
    } catch (const PackError& e) {
        EXPECT_EQ(e, PackError(PackError::Code::fileMismatch, "rules/a.tsv", "changed"));
    }
    // 2 to the power 60 bytes fits the signed 64-bit capacity but is more than the system will
    // map, so the request itself fails and the fill is never reached.
    const std::int64_t huge = std::int64_t{1} << 60;
    try {
        PackBytes::make(huge, [](std::span<std::uint8_t>) { return std::int64_t{0}; });
        FAIL();
    } catch (const PackError& e) {
        EXPECT_EQ(e.code(), PackError::Code::resource);
        EXPECT_EQ(e.where(), "files");
        EXPECT_EQ(e.detail(), "mmap of " + std::to_string(huge) + " bytes: errno " + std::to_string(ENOMEM));
    }
}

TEST(PackBytes, SharedWithoutCopies) {
    const auto bytes = filled(8, "abc");
    const std::shared_ptr<const PackBytes> other = bytes;
    // Equal addresses, not just equal content, show that a second owner refers to the same
    // storage.
    EXPECT_EQ(other->data(), bytes->data());
    bytes->withContiguousStorageIfAvailable([&](std::span<const std::uint8_t> span) {
        EXPECT_EQ(span.data(), bytes->data());
        EXPECT_EQ(span.size(), 3u);
    });
}

using PackBytesDeathTest = ::testing::Test;

TEST_F(PackBytesDeathTest, SealedBytesAreReadOnly) {
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork, so the bytes are built afresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto bytes = filled(16, "sealed");
    EXPECT_DEATH(
        {
            auto* writable = const_cast<volatile std::uint8_t*>(bytes->data());
            writable[0] = 'X';
        },
        "");
    // The other way of making bytes must seal its mapping as well.
    const auto copy = PackBytes::copying(std::string_view("sealed copy"));
    EXPECT_DEATH(
        {
            auto* writable = const_cast<volatile std::uint8_t*>(copy->data());
            writable[1] = 'X';
        },
        "");
    // The fatal writes happened in child processes, so this process still reads its own bytes
    // unchanged.
    EXPECT_EQ(bytes->view(), "sealed");
}

TEST_F(PackBytesDeathTest, PositionOutsideIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ten = filled(11, "0123456789");
    // Position 10 lies inside the 11 mapped bytes but equals the count, so the count is the bound
    // that must stop it. The slice ending at 11 fails for the same reason.
    EXPECT_DEATH((void)(*ten)[10], "");
    EXPECT_DEATH((void)ten->slice(5, 11), "");
}

}  // namespace
}  // namespace tarnu
