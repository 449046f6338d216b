/*
 * Exercises the date coding and the strict value readers. Dates are read from numbers in both
 * forms and written back, then the allowed range is probed on either side of its bounds. The
 * integer, double and boolean readers are given values of neighbouring types, which they must
 * refuse instead of converting.
 */
#include "core/findings/json_coding.h"

#include <gtest/gtest.h>

#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

TEST(DateCoding, BothFormsRoundTripTheNumberWritten) {
    const DateCoding host = DateCoding::secondsSince1970();
    const DateCoding standard = DateCoding::standard();
    // The value -1.5 tests the borrow for dates before 1970: it is read as -2 seconds plus 0.5,
    // and written by turning -1 second and -500000000 nanoseconds back into -2 and 0.5.
    for (double seconds : {0.0, 1700000000.0, 1700000000.25, 1234567890.123456, -1.5, 978307200.0}) {
        const auto date = host.date(seconds);
        ASSERT_TRUE(date) << seconds;
        EXPECT_EQ(host.seconds(*date), seconds);
        const double sinceReference = standard.seconds(*date);
        // Only near equality holds here: the coding takes the offset from whole seconds before
        // adding the fraction, while the expected value subtracts it from an already rounded
        // double.
        EXPECT_NEAR(sinceReference, seconds - 978307200.0, 1e-6);
        EXPECT_EQ(standard.seconds(*standard.date(sinceReference)), sinceReference);
    }
    // In this form -978307200 is 1970-01-01 itself, where the offset brings the sum to zero.
    for (double seconds : {721692800.123456789, 0.5, -978307200.0}) {
        EXPECT_EQ(standard.seconds(*standard.date(seconds)), seconds) << seconds;
    }
    EXPECT_EQ(standard.seconds(*host.date(978307200.0)), 0.0);
    // A finite but huge number fails the range test made before the offset; NaN fails the
    // finiteness test.
    EXPECT_FALSE(host.date(1e300));
    EXPECT_FALSE(host.date(std::nan("")));
}

TEST(DateCoding, DatesLieWithinTheBoundOnceTheOffsetIsAdded) {
    const DateCoding host = DateCoding::secondsSince1970();
    const DateCoding standard = DateCoding::standard();
    constexpr double bound = DateCoding::maxSecondsFrom1970;
    constexpr double offset = DateCoding::referenceDateOffset;
    struct Case {
        const char* name;
        DateCoding coding;
        double value;
        bool read;
    };
    // The bound applies after the offset. In the 2001 form 8.3e9 passes the first test against
    // 9.2e9, but becomes 9278307200 since 1970, above 4.6e9, and is refused.
    const Case cases[] = {
        {"1970: the upper bound", host, bound, true},
        {"1970: past the upper bound", host, bound + 1, false},
        {"1970: a fraction past the upper bound", host, bound + 0.5, false},
        {"1970: the lower bound", host, -bound, true},
        {"1970: past the lower bound", host, -bound - 1, false},
        {"2001: the upper bound", standard, bound - offset, true},
        {"2001: past the upper bound", standard, bound - offset + 1, false},
        {"2001: the lower bound", standard, -bound - offset, true},
        {"2001: past the lower bound", standard, -bound - offset - 1, false},
        {"2001: a stored card far in the future", standard, 8.3e9, false},
        {"2001: within what a Date holds only before the offset", standard, 8.9e9, false},
    };
    const Date now = std::chrono::system_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Date> date = c.coding.date(c.value);
        ASSERT_EQ(date.has_value(), c.read);
        if (!date) continue;
        EXPECT_EQ(c.coding.seconds(*date), c.value);
        // A date read can be subtracted from the current instant either way.
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *date).count();
        // The age is truncated to whole seconds while the right side keeps fractions, hence the
        // tolerance.
        EXPECT_NEAR(static_cast<double>(age), host.seconds(now) - host.seconds(*date), 2.0);
    }
}

TEST(JsonCoding, IntegersAreStrict) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> value;
    };
    // An empty value means the reader must throw. 3.0 is accepted as a whole-valued double;
    // 18446744073709551615 exceeds the signed range, and 1e300 is whole but too large.
    const Case cases[] = {
        {"3", 3},        {"-7", -7},      {"3.0", 3},       {"9223372036854775807", INT64_MAX},
        {"3.5", {}},     {"true", {}},    {"\"3\"", {}},    {"18446744073709551615", {}},
        {"1e300", {}},   {"null", {}},    {"[]", {}},
    };
    for (const auto& c : cases) {
        const auto json = OrderedJson::parse(c.json);
        if (c.value) {
            EXPECT_EQ(json_coding::readInt(json), *c.value) << c.json;
        } else {
            EXPECT_THROW(json_coding::readInt(json), nlohmann::json::exception) << c.json;
        }
    }
    EXPECT_THROW(json_coding::readDouble(OrderedJson(true)), nlohmann::json::exception);
    EXPECT_THROW(json_coding::readBool(OrderedJson(1)), nlohmann::json::exception);
}

}  // namespace
}  // namespace tarnu
