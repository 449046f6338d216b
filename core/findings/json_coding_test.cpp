#include "core/findings/json_coding.h"

#include <gtest/gtest.h>

#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

TEST(DateCoding, BothFormsRoundTripTheNumberWritten) {
    const DateCoding host = DateCoding::secondsSince1970();
    const DateCoding standard = DateCoding::standard();
    for (double seconds : {0.0, 1700000000.0, 1700000000.25, 1234567890.123456, -1.5, 978307200.0}) {
        const auto date = host.date(seconds);
        ASSERT_TRUE(date) << seconds;
        EXPECT_EQ(host.seconds(*date), seconds);
        const double sinceReference = standard.seconds(*date);
        EXPECT_NEAR(sinceReference, seconds - 978307200.0, 1e-6);
        EXPECT_EQ(standard.seconds(*standard.date(sinceReference)), sinceReference);
    }
    for (double seconds : {721692800.123456789, 0.5, -978307200.0}) {
        EXPECT_EQ(standard.seconds(*standard.date(seconds)), seconds) << seconds;
    }
    EXPECT_EQ(standard.seconds(*host.date(978307200.0)), 0.0);
    EXPECT_FALSE(host.date(1e300));
    EXPECT_FALSE(host.date(std::nan("")));
}

TEST(JsonCoding, IntegersAreStrict) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> value;
    };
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
