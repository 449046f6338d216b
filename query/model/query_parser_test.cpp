/*
 * Exercises the query checker through three entry points: whole queries go to `parse`, raw text
 * goes to `tokenize`, and errors are turned into text by `description`. Small builders generate
 * queries sized exactly at a limit or one past it, and table-driven loops compare each outcome
 * with the expected error, including its byte offset or word. Other tests inspect what an admitted
 * query reports, which fault wins when several are present, and how deeply repeated input is
 * stopped. The tests share only the builders and one constant name, so they can run in any order.
 */
#include "query/model/query_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnu {
namespace {

using E = QueryError;

// One row of the edge table. `declared` has to hold lowercase names, because words are lowercased
// before they are looked up: `Settled_Files` in a query matches the declared `settled_files`.
struct Case {
    std::string sql;
    std::set<std::string> declared;
    std::optional<QueryError> error;  // nothing: the query passes
};

// Puts `glue` between pieces but not before the first, so n pieces carry n - 1 separators. Nine
// selects glued with union therefore make 8 compounds, which is the limit, and ten make 9. Zero
// pieces give an empty string.
std::string repeated(const std::string& piece, int n, const std::string& glue) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? glue : "") + piece;
    return out;
}

// Reaches depth n + 1, since the query itself is level 1 and each parenthesis adds one.
// `nested(15)` lands on the limit of 16 and `nested(16)` goes one past it.
std::string nested(int n) { return "select " + std::string(n, '(') + "1" + std::string(n, ')'); }

// The argument limit is 8, so `call(8)` passes and `call(9)` is refused.
std::string call(int arguments) { return "select max(" + repeated("1", arguments, ",") + ")"; }

// Lists t0 to t(n - 1) with commas, and each comma counts as a join: `joined(5)` has 4 joins, the
// limit, and `joined(6)` has 5. The result needs `names` of at least the same n, or an unknown
// table would be reported instead of the join count.
std::string joined(int tables) {
    std::string sql = "select * from t0";
    for (int i = 1; i < tables; ++i) sql += ", t" + std::to_string(i);
    return sql;
}

// Declares the same t0, t1, ... names that `joined` writes, so both must keep the same prefix and
// numbering from zero.
std::set<std::string> names(int n) {
    std::set<std::string> out;
    for (int i = 0; i < n; ++i) out.insert("t" + std::to_string(i));
    return out;
}

// Every parameter gets its own name, because a repeated name is stored once in the parsed set.
// `params(17)` thus has 17 distinct names, one over the limit.
std::string params(int n) {
    std::string sql = "select ";
    for (int i = 0; i < n; ++i) sql += (i ? ", :p" : ":p") + std::to_string(i);
    return sql;
}

// The names must differ, since a second CTE of the same name in one list is a syntax error and
// would hide the count being tested. The closing select reads c0, so n has to be at least 1.
std::string ctes(int n) {
    std::string sql = "with ";
    for (int i = 0; i < n; ++i) sql += (i ? ", c" : "c") + std::to_string(i) + " as (select 1)";
    return sql + " select * from c0";
}

// The longest identifier accepted. The table uses it as it is, and again with one more letter,
// which becomes a syntax error at the word's first byte.
const std::string name40(40, 'a');

// Offsets are zero-based bytes. A malformed number, string or parameter is reported where it
// starts, so `1abc` after `select ` gives 7, while a bad byte after a word is reported at itself:
// the first non-ASCII byte after `select caf` is at 7 + 3 = 10. A query that ends too early is
// reported at the end token, so the three bytes of blank text give 3.
TEST(QueryParserTest, EdgeTable) {
    const std::set<std::string> t{"t"};
    const std::set<std::string> settled{"settled_files"};
    const std::vector<Case> cases = {
        {"", {}, E{E::Syntax{0}}},
        {"  \n", {}, E{E::Syntax{3}}},
        {"select 1", {}, std::nullopt},
        {"SeLeCt 1", {}, std::nullopt},
        {std::string(8193, ' '), {}, E{E::TooLong{}}},
        {"select 1" + std::string(8184, ' '), {}, std::nullopt},
        {"select 1;", {}, std::nullopt},
        {"select 1; \n", {}, std::nullopt},
        {"select 1;;", {}, E{E::Token{8}}},
        {"select 1; select 2", {}, E{E::Token{8}}},
        {"select 1 -- note", {}, E{E::Token{9}}},
        {"select 1 /* note */", {}, E{E::Token{9}}},
        {"select 'delete'", {}, std::nullopt},
        {"select delete from t", {}, E{E::Forbidden{"delete"}}},
        {"select * from settled_files", settled, std::nullopt},
        {"select * from Settled_Files", settled, std::nullopt},
        {"select * from settled_files", {}, E{E::UnknownTable{"settled_files"}}},
        {"select x from main.t", t, E{E::Forbidden{"main"}}},
        {"select x from t(1)", t, E{E::Forbidden{"t"}}},
        {"select count(*) from t", t, std::nullopt},
        {"select sum(*) from t", t, E{E::Syntax{11}}},
        {"select nosuch(1)", {}, E{E::UnknownFunction{"nosuch"}}},
        {call(8), {}, std::nullopt},
        {call(9), {}, E{E::TooManyArguments{}}},
        {joined(5), names(5), std::nullopt},
        {joined(6), names(6), E{E::TooManyJoins{}}},
        {"select * from t0, t1, t2 where x in (select * from t3, t4, t5, t0)", names(6), E{E::TooManyJoins{}}},
        {repeated("select 1", 9, " union "), {}, std::nullopt},
        {repeated("select 1", 10, " union all "), {}, E{E::TooManyCompounds{}}},
        {ctes(8), {}, std::nullopt},
        {ctes(9), {}, E{E::TooManyCTEs{}}},
        {"with a as (select 1), a as (select 2) select * from a", {}, E{E::Syntax{22}}},
        {"with t as (select 1) select * from t", t, E{E::Syntax{5}}},
        {"with a as (select 1) select * from (with a as (select 2) select * from a)", {}, E{E::Syntax{41}}},
        {"with a as (select * from a) select * from a", {}, E{E::UnknownTable{"a"}}},
        {"with a as (select 1), b as (select * from a) select * from b", {}, std::nullopt},
        {"with recursive r as (select 1) select * from r", {}, E{E::Forbidden{"recursive"}}},
        {nested(15), {}, std::nullopt},
        {nested(16), {}, E{E::TooDeep{}}},
        {"select :a, :a, :b", {}, std::nullopt},
        {params(16), {}, std::nullopt},
        {params(17), {}, E{E::TooManyParams{}}},
        {"select :A", {}, E{E::Token{7}}},
        {"select :", {}, E{E::Token{7}}},
        {"select :aB", {}, E{E::Token{7}}},
        {"select :" + std::string(41, 'a'), {}, E{E::Token{7}}},
        {"select ?", {}, E{E::Token{7}}},
        {"select @a", {}, E{E::Token{7}}},
        {"select $a", {}, E{E::Token{7}}},
        {"select 0x10", {}, E{E::Token{7}}},
        {"select 1e", {}, E{E::Token{7}}},
        {"select 1e+", {}, E{E::Token{7}}},
        {"select 1.", {}, E{E::Token{7}}},
        {"select 1abc", {}, E{E::Token{7}}},
        {"select 1_", {}, E{E::Token{7}}},
        {"select 1.5e-3", {}, std::nullopt},
        {"select 1E5, 2.25", {}, std::nullopt},
        {"select .5", {}, E{E::Syntax{7}}},
        {"select 'a\tb'", {}, E{E::Token{7}}},
        {"select 'a\nb'", {}, E{E::Token{7}}},
        {"select 'caf\xC3\xA9'", {}, E{E::Token{7}}},
        {"select 'open", {}, E{E::Token{7}}},
        {"select caf\xC3\xA9", {}, E{E::Token{10}}},
        {"select \"x\"", {}, E{E::Token{7}}},
        {"select `x`", {}, E{E::Token{7}}},
        {"select [x]", {}, E{E::Token{7}}},
        {"select x'00'", {}, E{E::Syntax{8}}},  // no blob literal: a string is no alias
        {"select 'it''s'", {}, std::nullopt},
        {"select " + name40, {}, std::nullopt},
        {"select " + name40 + "a", {}, E{E::Syntax{7}}},
        {"select x from t order by x nulls", t, E{E::Syntax{32}}},
        {"select x from t order by x desc nulls last limit 10 offset 5", t, std::nullopt},
        {"select x from t limit 5, 10", t, std::nullopt},
        {"select x is not distinct from y", {}, std::nullopt},
        {"select x is distinct y", {}, E{E::Syntax{21}}},
        {"select x not between 1 and 2", {}, std::nullopt},
        {"select x not in ()", {}, std::nullopt},
        {"select x not like 'a%' escape '!', y glob 'b*', x isnull, y notnull, x not null", {}, std::nullopt},
        {"select x collate nocase", {}, std::nullopt},
        {"select x collate latin1", {}, E{E::Syntax{17}}},
        {"select cast(x as numeric)", {}, std::nullopt},
        {"select cast(x as blob)", {}, E{E::Syntax{17}}},
        {"select first from t", t, E{E::Syntax{7}}},
        {"select !x", {}, E{E::Token{7}}},
        {"select 2 ^ 3", {}, E{E::Token{9}}},
        {"select 1 # 2", {}, E{E::Token{9}}},
        {"select {1}", {}, E{E::Token{7}}},
        {"select\x01 1", {}, E{E::Token{6}}},
        {"select 1 from", {}, E{E::Syntax{13}}},
        {"select 1 2", {}, E{E::Syntax{9}}},
        {"select x from t, (t)", t, E{E::Syntax{18}}},
        {"select x from (select 1) as s natural left outer join t using (x, y) cross join t on 1", t, std::nullopt},
        {"select x from t left", t, E{E::Syntax{16}}},
        {"select a.*, b.c, t.* as z from t", t, E{E::Syntax{21}}},
        {"select case when 1 then 2 else 3 end, case x when 1 then 2 end", {}, std::nullopt},
        {"select case else 1 end", {}, E{E::Syntax{12}}},
        {"select exists (select 1), not exists (select 1), -~+1, (1, 2)", {}, std::nullopt},
        {"select like(x, 'a'), glob('a', x)", {}, std::nullopt},
        {"select x from t group by x, y having count(distinct x) > 1", t, std::nullopt},
        {"select 1 having 1", {}, std::nullopt},
        {"select 1 order by 1 union select 2", {}, E{E::Syntax{20}}},
        {"select x as order", {}, E{E::Syntax{12}}},
        {"select x y, z as w", {}, std::nullopt},
        {"select distinct 1 intersect select all 2 except select 3", {}, std::nullopt},
        {"select 1 where x in (select 1) and y in (1, 2) or z = 1 and a <> b and c != d and e == f", {}, std::nullopt},
        {"select 1 | 2 & 3 << 4 >> 5 + 6 - 7 * 8 / 9 % 10 || 'a' <= 1 >= 2 < 3 > 4", {}, std::nullopt},
        {"select replace(x, 'a', 'b') from t", t, std::nullopt},
        {"select x over", {}, E{E::Forbidden{"over"}}},
        {"select rowid from t", t, E{E::Forbidden{"rowid"}}},
    };
    for (const Case& c : cases) {
        auto result = QueryParser::parse(c.sql, c.declared);
        if (c.error) {
            // This has to be an ASSERT: `error()` below may only be read when there is no value. A
            // failure here leaves the whole test, so later rows are not run.
            ASSERT_FALSE(result.has_value()) << c.sql.substr(0, 80);
            // Equality covers both the kind of error and its payload, so a right kind at a wrong
            // offset still fails. The query is cut to 80 bytes because some rows are over 8000
            // bytes long.
            EXPECT_EQ(result.error(), *c.error) << c.sql.substr(0, 80) << " gave " << result.error().description();
        } else {
            // The streamed message is evaluated only when the expectation fails, which is exactly
            // when `error()` exists.
            EXPECT_TRUE(result.has_value()) << c.sql.substr(0, 80) << ": " << result.error().description();
        }
    }
}

TEST(QueryParserTest, WhatAQueryReadsTakesAndCalls) {
    auto one = QueryParser::parse("select 1", {});
    ASSERT_TRUE(one);
    // Compares every field at once. The outer parentheses are needed because the preprocessor
    // would otherwise split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(*one, (ParsedQuery{.sql = "select 1", .tables = {}, .params = {}, .functions = {}, .depth = 1, .joins = 0}));

    auto count = QueryParser::parse("select count(*) from t", {"t"});
    ASSERT_TRUE(count);
    EXPECT_EQ(count->functions, (std::set<std::string>{"count"}));
    EXPECT_EQ(count->tables, (std::set<std::string>{"t"}));
    // The call's parentheses add one level to the query's own.
    EXPECT_EQ(count->depth, 2);

    auto deep = QueryParser::parse(nested(15), {});
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->depth, 16);

    auto p = QueryParser::parse("select :a, :a, :b", {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->params, (std::set<std::string>{"a", "b"}));

    // Common table expressions are never among the tables read; joins in
    // subqueries count with the outer ones.
    const std::string sql = "with c as (select * from a join b) select Upper(x) from c, a where y in (select 1 from b, a)";
    // `z` is declared but never read, so the check on `tables` below would fail if the declared
    // set were simply copied.
    auto q = QueryParser::parse(sql, {"a", "b", "z"});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->sql, sql);
    EXPECT_EQ(q->tables, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(q->functions, (std::set<std::string>{"upper"}));
    // One join inside the CTE, one comma in the outer FROM and one in the subquery: 1 + 1 + 1 = 3.
    EXPECT_EQ(q->joins, 3);
}

TEST(QueryParserTest, TokensAndFirstFailureOrder) {
    // The trailing semicolon sits at byte 29 and yields no token, so the end token follows the
    // number directly, at 30, the length of the text. The string token starts at its opening
    // quote, byte 7, and its doubled quote becomes a single one.
    auto tokens = QueryParser::tokenize("SELECT 'it''s', :p_1 <> 1.5e3;");
    ASSERT_TRUE(tokens);
    using K = QueryParser::Token::Kind;
    const std::vector<QueryParser::Token> expected{
        {K::word, "select", 0}, {K::string, "it's", 7}, {K::symbol, ",", 14}, {K::param, "p_1", 16},
        {K::symbol, "<>", 21},  {K::number, "1.5e3", 24}, {K::end, "", 30}};
    EXPECT_EQ(*tokens, expected);

    // 2048 tokens pass; the 2049th fails, before a later bad byte.
    EXPECT_EQ(QueryParser::tokenize(repeated("1", 2048, " "))->size(), 2049u);
    EXPECT_EQ(QueryParser::parse(repeated("1", 2049, " ") + " ?", {}).error(), (E{E::TooManyTokens{}}));
    // A bad byte anywhere comes before a refused word; a refused word before
    // any grammar fault.
    EXPECT_EQ(QueryParser::parse("drop table x ?", {}).error(), (E{E::Token{13}}));
    // The text also breaks the grammar at its first word, so a checker that parsed before looking
    // for refused words would report a syntax error instead.
    EXPECT_EQ(QueryParser::parse("from x delete", {}).error(), (E{E::Forbidden{"delete"}}));
    // Too long comes first, whatever the text holds.
    EXPECT_EQ(QueryParser::parse(std::string(8193, '?'), {}).error(), (E{E::TooLong{}}));
}

TEST(QueryParserTest, RefusalTexts) {
    // One row for each of the 14 alternatives in the variant. The limits are spelled out in the
    // expected texts, so changing a limit or its wording means updating the row here as well as
    // the boundary cases above.
    const std::vector<std::pair<QueryError, std::string>> cases{
        {E{E::Token{3}}, "a character outside the grammar at byte 3"},
        {E{E::Syntax{7}}, "syntax at byte 7"},
        {E{E::Forbidden{"delete"}}, "delete is not allowed"},
        {E{E::UnknownFunction{"f"}}, "f is not an allowed function"},
        {E{E::UnknownTable{"t"}}, "t is not a declared table"},
        {E{E::TooLong{}}, "longer than 8192 bytes"},
        {E{E::TooManyTokens{}}, "more than 2048 tokens"},
        {E{E::TooDeep{}}, "nested deeper than 16"},
        {E{E::TooManyJoins{}}, "more than 4 joins"},
        {E{E::TooManyCompounds{}}, "more than 8 compound selects"},
        {E{E::TooManyCTEs{}}, "more than 8 CTEs"},
        {E{E::TooManyParams{}}, "more than 16 parameters"},
        {E{E::TooManyArguments{}}, "more than 8 arguments"},
        {E{E::TooManyTables{}}, "more than 16 tables"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

TEST(QueryParserTest, WordLists) {
    EXPECT_EQ(QueryParser::keywords().size(), 53u);
    EXPECT_EQ(QueryParser::forbiddenWords().size(), 45u);
    // The two lists must stay disjoint: a word in both would be refused wherever it stands, so no
    // admitted query could use it as a keyword.
    for (const auto& w : QueryParser::keywords()) EXPECT_FALSE(QueryParser::forbiddenWords().contains(w)) << w;
}

TEST(QueryParserTest, SeventeenTablesAreTooMany) {
    // Side by side in sibling subqueries: no join, no deep nesting.
    const auto reading = [](int n) {
        // The `where 1` gives every appended piece something to follow with `and`. With t0 in the
        // outer FROM and one table per subquery, n tables are read while depth does not grow with
        // n.
        std::string sql = "select 1 from t0 where 1";
        for (int i = 1; i < n; ++i) sql += " and x in (select 1 from t" + std::to_string(i) + ")";
        return sql;
    };
    // 17 names are declared even for 16 reads, so that t16 is known in the larger query and the
    // refusal can only come from the count.
    auto sixteen = QueryParser::parse(reading(16), names(17));
    ASSERT_TRUE(sixteen) << sixteen.error().description();
    EXPECT_EQ(sixteen->tables.size(), 16u);
    EXPECT_EQ(QueryParser::parse(reading(17), names(17)).error(), (E{E::TooManyTables{}}));
    // A table read twice counts once.
    EXPECT_TRUE(QueryParser::parse(reading(16) + " and y in (select 1 from t3)", names(17)));
}

TEST(QueryParserTest, HostileShapesStopAtTheirLimits) {
    // Each just under the token limit, so the nesting is what stops it.
    const auto times = [](const std::string& piece, int n) {
        // Joins pieces with no separator, unlike `repeated`, so a piece must bring any space it
        // needs.
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    // All inputs stay under 8192 bytes, or the length check would answer first: 2000 times `not `
    // makes 8008 bytes with the rest. The nested `with` row expects CTEs to be counted across
    // levels, reaching their limit of 8 before the depth limit of 16. In the last row each added
    // pair reads as an escaped quote, so the string never closes and the error points at its
    // opening quote, byte 7.
    const std::vector<std::pair<std::string, QueryError>> cases{
        {"select " + times("(", 2000), E{E::TooDeep{}}},
        {"select " + times("not ", 2000) + "1", E{E::TooDeep{}}},
        {"select " + times("- ", 2000) + "1", E{E::TooDeep{}}},
        {"select " + times("abs(", 1000), E{E::TooDeep{}}},
        {"select " + times("case when ", 700), E{E::TooDeep{}}},
        {"select " + times("x in (", 600), E{E::TooDeep{}}},
        {"select * from " + times("(select * from ", 500), E{E::TooDeep{}}},
        {times("with a as (", 500), E{E::TooManyCTEs{}}},
        {"select " + times("1,", 2100), E{E::TooManyTokens{}}},
        {"select '" + times("''", 3000), E{E::Token{7}}},
    };
    for (const auto& [sql, error] : cases) {
        auto result = QueryParser::parse(sql, {"t"});
        // Stops before `error()` is read on a result that holds a value.
        ASSERT_FALSE(result.has_value()) << sql.substr(0, 40);
        EXPECT_EQ(result.error(), error) << sql.substr(0, 40) << " gave " << result.error().description();
    }
}

}  // namespace
}  // namespace tarnu
