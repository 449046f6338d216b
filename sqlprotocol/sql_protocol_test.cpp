/*
 * Pins down the JSON form of the SQL messages, their limits and their equality, all in process and
 * without a database. Exact JSON is compared where the text itself matters, and round trips are
 * used elsewhere. Decoding errors are checked by kind, and in a few places by description, so
 * rewording those messages breaks tests here. The limit cases each change a copy of one valid
 * request, so a refusal points to that change.
 */
#include "sqlprotocol/sql_protocol.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Kind = SQLDecodeError::Kind;

// Passes the policy with all three budgets at their maximum, so raising one by 1 is enough to
// fail. It already holds one parameter and one table, which count in the cases that add 16 more.
SQLRequest validRequest() {
    return {.sql = "select a from t where a = :x",
            .params = {{"x", SQLValue::integer(1)}},
            .tables = {{"t", {"a", "b"}}},
            .maxRows = SQLPolicy::maxRows,
            .maxSteps = SQLPolicy::maxSteps,
            .millis = SQLPolicy::millis};
}

TEST(SQLValue, DecodesOneKnownKey) {
    EXPECT_EQ(decodeSQLValue(R"({"i":5,"other":"x"})"), SQLValue::integer(5));
    EXPECT_EQ(decodeSQLValue(R"({"r":1})"), SQLValue::real(1.0));
    EXPECT_EQ(decodeSQLValue(R"({"t":"abc"})"), SQLValue::text("abc"));
    EXPECT_EQ(decodeSQLValue(R"({"n":true})"), SQLValue::null());
    // The smallest int64 has to come through exactly; its digits without the sign would not fit.
    EXPECT_EQ(decodeSQLValue(R"({"i":-9223372036854775808})"), SQLValue::integer(std::numeric_limits<std::int64_t>::min()));
    struct Case {
        const char* json;
        Kind kind;
        std::string description;
    };
    // These have acceptable JSON types but the wrong content, hence dataCorrupted.
    for (const auto& c : std::vector<Case>{{"{}", Kind::dataCorrupted, "one key per value"},
                                           {R"({"i":1,"t":"x"})", Kind::dataCorrupted, "one key per value"},
                                           {R"({"n":false})", Kind::dataCorrupted, "null is true"}}) {
        const auto got = decodeSQLValue(c.json);
        ASSERT_FALSE(got) << c.json;
        EXPECT_EQ(got.error().kind, c.kind) << c.json;
        EXPECT_EQ(got.error().description, c.description) << c.json;
    }
    // The type is judged before the value, so {"n":1} is a mismatch and not "null is true".
    for (const char* typeError : {R"({"i":"5"})", R"({"t":5})", R"({"r":"1"})", R"({"n":1})", "[1]"}) {
        const auto got = decodeSQLValue(typeError);
        ASSERT_FALSE(got) << typeError;
        EXPECT_EQ(got.error().kind, Kind::typeMismatch) << typeError;
    }
    // 2^63 is one above the largest int64. It must be refused, not wrapped to a negative number.
    EXPECT_FALSE(decodeSQLValue(R"({"i":9223372036854775808})"));
    EXPECT_FALSE(decodeSQLValue(R"({"i":1.5})"));
}

TEST(SQLValue, EncodingKeepsRealsAndIntegersApart) {
    EXPECT_EQ(encodeJSON(SQLValue::integer(1)), R"({"i":1})");
    const auto real = encodeJSON(SQLValue::real(1.0));
    ASSERT_TRUE(real);
    // The real keeps its own key, so the reader gets a real back even for a whole number.
    EXPECT_NE(*real, R"({"i":1})");
    EXPECT_EQ(decodeSQLValue(*real), SQLValue::real(1.0));
    // Different alternatives of the variant are never equal, even with the same number inside.
    EXPECT_NE(SQLValue::real(1.0), SQLValue::integer(1));
    EXPECT_EQ(encodeJSON(SQLValue::null()), R"({"n":true})");
    EXPECT_FALSE(encodeJSON(SQLValue::real(std::nan(""))));
    EXPECT_FALSE(encodeJSON(SQLValue::real(std::numeric_limits<double>::infinity())));
    // The byte 0xff cannot occur in UTF-8.
    EXPECT_FALSE(encodeJSON(SQLValue::text("\xff")));
    // The written digits must lead back to the very same double, from 0.1, which has no exact
    // binary form, to 5e-324, the smallest positive one.
    for (double d : {0.1, -1e300, 5e-324, 123456789.125}) {
        EXPECT_EQ(decodeSQLValue(*encodeJSON(SQLValue::real(d))), SQLValue::real(d));
    }
}

TEST(SQLValue, CostNulAndCanonicalEquality) {
    // 6 * 3 + 8; the empty text below leaves just the 8.
    EXPECT_EQ(SQLValue::text("abc").cost(), 26);
    EXPECT_EQ(SQLValue::text("").cost(), 8);
    EXPECT_EQ(SQLValue::null().cost(), 8);
    EXPECT_EQ(SQLValue::integer(-7).cost(), 32);
    EXPECT_EQ(SQLValue::real(2.5).cost(), 32);
    // The length is given because the constructor from a plain literal would stop at the NUL and
    // keep only "a".
    EXPECT_TRUE(SQLValue::text(std::string("a\0b", 3)).hasNUL());
    EXPECT_FALSE(SQLValue::text("ab").hasNUL());
    EXPECT_FALSE(SQLValue::integer(0).hasNUL());
    // The left side has é as one code point, U+00E9; the right side has e followed by the
    // combining U+0301.
    EXPECT_EQ(SQLValue::text("caf\xc3\xa9"), SQLValue::text("cafe\xcc\x81"));
    EXPECT_NE(SQLValue::text("cafe"), SQLValue::text("caf\xc3\xa9"));
}

TEST(SQLPolicy, Names) {
    EXPECT_FALSE(SQLPolicy::isName(""));
    // 40 is the last length allowed, and 41 the first refused.
    EXPECT_TRUE(SQLPolicy::isName(std::string(40, 'a')));
    EXPECT_FALSE(SQLPolicy::isName(std::string(41, 'a')));
    EXPECT_TRUE(SQLPolicy::isName("1st_col"));
    EXPECT_FALSE(SQLPolicy::isName("Name"));
    EXPECT_FALSE(SQLPolicy::isName("caf\xc3\xa9"));
    EXPECT_FALSE(SQLPolicy::isName("a-b"));
    EXPECT_TRUE(SQLPolicy::isInternal("SQLite_master"));
    // The underscore belongs to the prefix, so the bare word is not internal.
    EXPECT_FALSE(SQLPolicy::isInternal("sqlite"));
    // Adding or removing an allowed function has to be repeated here, so the list cannot change
    // unnoticed.
    EXPECT_EQ(SQLPolicy::functions().size(), 31u);
    EXPECT_TRUE(SQLPolicy::functions().contains("string_agg"));
    EXPECT_FALSE(SQLPolicy::functions().contains("load_extension"));
}

TEST(SQLRequest, Validity) {
    EXPECT_TRUE(validRequest().isValid());
    struct Case {
        const char* what;
        // A plain function pointer is enough, since none of the lambdas below captures anything.
        void (*change)(SQLRequest&);
        bool valid;
    };
    // The limit on the statement counts bytes: 8,190 plus two for é plus one is 8,193 bytes in
    // 8,192 characters. The final a is written \x61 because a plain a after \xa9 would be read as
    // another hex digit.
    const std::vector<Case> cases{
        {"8192 bytes", [](SQLRequest& r) { r.sql = std::string(8192, 's'); }, true},
        {"8193 bytes in fewer characters",
         [](SQLRequest& r) { r.sql = std::string(8190, 's') + "\xc3\xa9\x61"; }, false},
        {"16 params",
         [](SQLRequest& r) {
             // p0 to p15 join the existing x and make 17; erasing x brings the count down to 16,
             // while the next case leaves it in.
             for (int i = 0; i < 16; ++i) r.params["p" + std::to_string(i)] = SQLValue::null();
             r.params.erase("x");
         },
         true},
        {"17 params", [](SQLRequest& r) { for (int i = 0; i < 16; ++i) r.params["p" + std::to_string(i)] = SQLValue::null(); }, false},
        {"bad param name", [](SQLRequest& r) { r.params["X"] = SQLValue::null(); }, false},
        {"NUL in a text param", [](SQLRequest& r) { r.params["x"] = SQLValue::text(std::string("\0", 1)); }, false},
        {"no tables", [](SQLRequest& r) { r.tables.clear(); }, false},
        {"17 tables", [](SQLRequest& r) { for (int i = 0; i < 16; ++i) r.tables["t" + std::to_string(i)] = {"a"}; }, false},
        {"internal table", [](SQLRequest& r) { r.tables["sqlite_master"] = {"a"}; }, false},
        {"no columns", [](SQLRequest& r) { r.tables["t"] = {}; }, false},
        {"64 columns", [](SQLRequest& r) { r.tables["t"] = std::vector<std::string>(64, "c"); }, true},
        {"65 columns", [](SQLRequest& r) { r.tables["t"] = std::vector<std::string>(65, "c"); }, false},
        {"bad column", [](SQLRequest& r) { r.tables["t"] = {"C"}; }, false},
        {"maxRows 0", [](SQLRequest& r) { r.maxRows = 0; }, false},
        {"maxRows 10001", [](SQLRequest& r) { r.maxRows = 10'001; }, false},
        {"maxSteps 0", [](SQLRequest& r) { r.maxSteps = 0; }, false},
        {"maxSteps over", [](SQLRequest& r) { r.maxSteps = 20'000'001; }, false},
        {"millis 0", [](SQLRequest& r) { r.millis = 0; }, false},
        {"millis 201", [](SQLRequest& r) { r.millis = 201; }, false},
        {"lower bounds", [](SQLRequest& r) { r.maxRows = 1; r.maxSteps = 1; r.millis = 1; }, true},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so no change carries over to the next.
        SQLRequest r = validRequest();
        c.change(r);
        EXPECT_EQ(r.isValid(), c.valid) << c.what;
    }
}

TEST(SQLRequest, JSONRoundTripAndStrictMembers) {
    const SQLRequest r = validRequest();
    const auto json = encodeJSON(r);
    ASSERT_TRUE(json);
    // The members appear in alphabetical order, not in the order of the struct.
    EXPECT_EQ(*json, R"({"maxRows":10000,"maxSteps":20000000,"millis":200,"params":{"x":{"i":1}},)"
                     R"("sql":"select a from t where a = :x","tables":{"t":["a","b"]}})");
    EXPECT_EQ(decodeSQLRequest(*json), r);
    // Reversed order and an unknown member x: neither matters to the decoder.
    EXPECT_EQ(decodeSQLRequest(R"({"millis":1,"maxSteps":2,"maxRows":3,"tables":{"t":["a"]},"params":{},"sql":"s","x":0})"),
              (SQLRequest{.sql = "s", .params = {}, .tables = {{"t", {"a"}}}, .maxRows = 3, .maxSteps = 2, .millis = 1}));
    // Only millis is missing. The empty tables object is no decoding error, since that limit
    // belongs to isValid.
    const auto noMillis = decodeSQLRequest(R"({"sql":"s","params":{},"tables":{},"maxRows":1,"maxSteps":1})");
    ASSERT_FALSE(noMillis);
    EXPECT_EQ(noMillis.error().kind, Kind::keyNotFound);
    EXPECT_FALSE(decodeSQLRequest(R"({"sql":1,"params":{},"tables":{},"maxRows":1,"maxSteps":1,"millis":1})"));
    EXPECT_FALSE(decodeSQLRequest(R"({"sql":"s","params":{},"tables":{"t":[1]},"maxRows":1,"maxSteps":1,"millis":1})"));
    EXPECT_FALSE(decodeSQLRequest("not json"));
}

TEST(SQLResponse, JSON) {
    const SQLResponse ok{.failure = std::nullopt, .columns = {"a", "b"},
                         .rows = {{SQLValue::integer(1), SQLValue::text("x")}, {SQLValue::null(), SQLValue::real(0.5)}}};
    const auto json = encodeJSON(ok);
    ASSERT_TRUE(json);
    // A success carries no failure member at all, not a null one.
    EXPECT_EQ(json->find("failure"), std::string::npos);
    EXPECT_EQ(decodeSQLResponse(*json), ok);
    const SQLResponse refused{.failure = SQLFailure::rows, .columns = {}, .rows = {}};
    EXPECT_EQ(encodeJSON(refused), R"({"columns":[],"failure":"rows","rows":[]})");
    EXPECT_EQ(decodeSQLResponse(R"({"failure":null,"columns":[],"rows":[]})"),
              (SQLResponse{.failure = std::nullopt, .columns = {}, .rows = {}}));
    EXPECT_FALSE(decodeSQLResponse(R"({"failure":"nope","columns":[],"rows":[]})"));
    EXPECT_FALSE(decodeSQLResponse(R"({"columns":[]})"));
    // One bad cell deep inside fails the whole response; no partial rows are returned.
    EXPECT_FALSE(decodeSQLResponse(R"({"columns":[],"rows":[[{"n":true,"i":1}]]})"));
    // Encoding is all or nothing in the same way.
    EXPECT_FALSE(encodeJSON(SQLResponse{.failure = std::nullopt, .columns = {"a"}, .rows = {{SQLValue::real(NAN)}}}));
}

TEST(SQLFailure, RawValues) {
    for (const auto f : {SQLFailure::protocol, SQLFailure::denied, SQLFailure::syntax, SQLFailure::params,
                         SQLFailure::steps, SQLFailure::memory, SQLFailure::rows, SQLFailure::bytes, SQLFailure::failed}) {
        EXPECT_EQ(parseSQLFailure(toString(f)), f);
    }
    // The round trip above uses the same table in both directions, so this literal ties an
    // enumerator to its actual word.
    EXPECT_EQ(toString(SQLFailure::protocol), "protocol");
    EXPECT_FALSE(parseSQLFailure("Protocol"));
}

TEST(SQLResponse, DeepNestingIsRefusedBeforeItIsRead) {
    // About a million open brackets, far past the limit of 8, and balanced, so the text fails on
    // depth and not on syntax.
    const std::string deep = R"({"columns":[],"rows":)" + std::string(1 << 20, '[') + std::string(1 << 20, ']') + "}";
    const auto got = decodeSQLResponse(deep);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().description, "nested too deeply");
    // Brackets inside strings do not count.
    const std::string quoted = R"({"columns":["[[[[[[[[[[\"[[[["],"rows":[[{"t":"{{{{{{{{{{"}]]})";
    // Real nesting is only four: object, rows, row, value. The escaped quote does not end its
    // string, so the brackets after it do not count either.
    EXPECT_TRUE(decodeSQLResponse(quoted));
}

}  // namespace
}  // namespace tarnu
