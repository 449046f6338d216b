/*
 * Checks how positional query parameters are bound to declared names, how a pack's declared
 * queries become specs, and the small rules of broker requests: kind names, needed capabilities,
 * run equality and the refusing broker set. The helpers build one plain query declaration that the
 * tests vary, and a pack around such declarations. A refusal is expected as no value, which is
 * kept apart from an empty but present result.
 */
#include "packs/runtime/broker_request.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/async/task.h"
#include "packs/runtime/loaded_pack_fixture.h"
#include "packs/runtime/query_binding.h"

namespace tarnu {
namespace {

using Param = BrokerRequest::Param;
using Values = std::map<std::string, SQLValue>;

// Callers vary the parameters and keep the rest. The one declared table matters to the spec tests,
// whose query text has to read from it.
QueryDecl declaring(std::vector<QueryParam> params) {
    return QueryDecl{.id = "q",
                     .file = "queries/q.sql",
                     .tables = {"settled_files"},
                     .columns = {},
                     .schedule = QueryDecl::Interval{.seconds = 60, .differential = false},
                     .meaning = QueryDecl::RowsAreFindings{.rule = "r"},
                     .params = std::move(params)};
}

TEST(QueryBinding, BindsPositionalParametersToTheDeclaredNames) {
    const QueryDecl decl = declaring({{"n", QueryParam::Kind::int_}, {"on", QueryParam::Kind::bool_}});
    struct Case {
        const char* name;
        std::vector<Param> given;
        std::optional<Values> bound;
    };
    // The refused rows break the declared pair (int, bool) by order, count or type. Booleans bind
    // as the integers 1 and 0.
    const std::vector<Case> cases = {
        {"in order", {Param::int_(5), Param::bool_(true)},
         Values{{"n", SQLValue::integer(5)}, {"on", SQLValue::integer(1)}}},
        {"false is 0", {Param::int_(-1), Param::bool_(false)},
         Values{{"n", SQLValue::integer(-1)}, {"on", SQLValue::integer(0)}}},
        {"swapped", {Param::bool_(true), Param::int_(5)}, std::nullopt},
        {"too few", {Param::int_(5)}, std::nullopt},
        {"too many", {Param::int_(5), Param::bool_(true), Param::int_(1)}, std::nullopt},
        {"code for int", {Param::code("r"), Param::bool_(true)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueryDecls::bind(decl, c.given), c.bound);
    }
}

TEST(QueryBinding, CodesMustBeRuleNamesAndLaterNamesWin) {
    const QueryDecl code = declaring({{"kind", QueryParam::Kind::code}});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(QueryDecls::bind(code, {Param::code("recent-file")}), (Values{{"kind", SQLValue::text("recent-file")}}));
    EXPECT_EQ(QueryDecls::bind(code, {Param::code("Not A Rule!")}), std::nullopt);
    EXPECT_EQ(QueryDecls::bind(code, {Param::code("")}), std::nullopt);
    EXPECT_EQ(QueryDecls::bind(code, {Param::int_(1)}), std::nullopt);

    // Both declared parameters are named x: the value 2 replaces the 1 bound before it, so one
    // entry is left.
    const QueryDecl twice = declaring({{"x", QueryParam::Kind::int_}, {"x", QueryParam::Kind::int_}});
    EXPECT_EQ(QueryDecls::bind(twice, {Param::int_(1), Param::int_(2)}), (Values{{"x", SQLValue::integer(2)}}));

    // Nothing declared and nothing given is a success with an empty map, not a refusal.
    EXPECT_EQ(QueryDecls::bind(declaring({}), {}), Values{});
}

LoadedPack loaded(std::vector<QueryDecl> queries, std::map<std::string, std::string> sql) {
    return packtest::loadedPack(std::move(queries), std::move(sql));
}

QueryDecl query(std::string id) {
    QueryDecl decl = declaring({});
    decl.id = std::move(id);
    decl.file = "queries/" + decl.id + ".sql";
    return decl;
}

TEST(QuerySpecs, EveryDeclaredQueryOrNone) {
    const std::string sql = "select risk from settled_files";
    const auto two = QueryDecls::specs(loaded({query("a"), query("b")}, {{"a", sql}, {"b", sql}}));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].name(), "a");
    EXPECT_EQ((*two)[1].name(), "b");
    EXPECT_EQ((*two)[0].owner().rawValue, "plugin.public.com.example.guard");

    // Query b has no text here, so a is not returned either.
    EXPECT_EQ(QueryDecls::specs(loaded({query("a"), query("b")}, {{"a", sql}})), std::nullopt);
    EXPECT_EQ(QueryDecls::specs(loaded({query("a")}, {})), std::nullopt);
    // A text that does not read its declared table cannot become a spec.
    EXPECT_EQ(QueryDecls::specs(loaded({query("a")}, {{"a", "select 1"}})), std::nullopt);
    // A pack without queries succeeds with an empty list; presence is asserted first because the
    // next check dereferences the result.
    const auto none = QueryDecls::specs(loaded({}, {}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(RefusingBrokers, LetsRunsGoAndAnswersNothing) {
    RefusingBrokers brokers;
    const LoadedPack pack = loaded({}, {});
    const DerivedRun run{Uuid{}, pack.key, pack.digest(), 1};
    EXPECT_TRUE(blockingWait(brokers.begin(run, BrokerSetup{pack, Instant{}, [] { return true; }})));
    // One request of each alternative, so an answer to any kind of request would fail the test.
    for (const BrokerRequest& request :
         {BrokerRequest{BrokerRequest::Query{"a", {}}}, BrokerRequest{BrokerRequest::Mint{"path", BrokerRequest::Kind::table}},
          BrokerRequest{BrokerRequest::Classify{3, {{"f", BrokerRequest::Fact::flag(true)}}}}})
        EXPECT_EQ(blockingWait(brokers.answer(request, run)), std::nullopt);
    EXPECT_FALSE(blockingWait(brokers.finish(run)));
}

TEST(BrokerRequestKind, ReadsTheCaseNamesOnly) {
    EXPECT_EQ(parseBrokerRequestKind("table"), BrokerRequest::Kind::table);
    EXPECT_EQ(parseBrokerRequestKind("codeBlock"), BrokerRequest::Kind::codeBlock);
    EXPECT_EQ(parseBrokerRequestKind("timeline"), BrokerRequest::Kind::timeline);
    // Matching is exact: a capital letter, an unknown word, empty text and a trailing space are
    // each refused.
    for (const char* text : {"Table", "list", "", "table "}) EXPECT_EQ(parseBrokerRequestKind(text), std::nullopt) << text;
    // The fixed count makes a change to the listed kinds show up here; the loop then checks that
    // each one survives being written and read.
    ASSERT_EQ(allBrokerRequestKinds().size(), 3u);
    for (const auto kind : allBrokerRequestKinds()) EXPECT_EQ(parseBrokerRequestKind(toString(kind)), kind);
}

TEST(BrokerRequest, EachCaseNeedsItsCapability) {
    EXPECT_EQ(neededCapability({BrokerRequest::Query{"q", {}}}), Capability::Kind::query);
    EXPECT_EQ(neededCapability({BrokerRequest::Mint{"path", BrokerRequest::Kind::table}}),
              Capability::Kind::evidenceMint);
    EXPECT_EQ(neededCapability({BrokerRequest::Classify{0, {}}}), Capability::Kind::aiClassify);
}

TEST(DerivedRun, EveryFieldCounts) {
    const PackKey key = *PackKey::make(CatalogID::public_(), *PackID::make("a.b"));
    const DerivedRun a{*Uuid::parse("00000000-0000-0000-0000-000000000001"), key, "d", 1};
    std::unordered_set<DerivedRun> runs{a};
    DerivedRun b = a;
    // The copy is found only if equal runs also hash equally.
    EXPECT_TRUE(runs.contains(b));
    b.consentGeneration = 2;
    EXPECT_NE(a, b);
    // Starting again from a leaves id as the sole difference, so the changed generation cannot
    // mask it.
    b = a;
    b.id = Uuid{};
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tarnu
