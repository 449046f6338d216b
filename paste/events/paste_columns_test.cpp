/*
 * Checks the snake-case conversion on its own and through the row built for a concept, comparing
 * whole maps so that a surplus column fails as well as a wrong value.
 */
#include "paste/events/paste_columns.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(PasteColumns, RowOfAConcept) {
    struct Case {
        RuleConcept concept_;
        const char* code;
    };
    const Case cases[] = {
        {RuleConcept::downloadAndRun, "download_and_run"},
        {RuleConcept::inlineFetchExec, "inline_fetch_exec"},
        {RuleConcept::background, "background"},  // no capital: unchanged
        {RuleConcept::cacheContentPreparation, "cache_content_preparation"},
    };
    for (const Case& c : cases) {
        const SensorColumnMap expected = {{PasteColumns::concept_(), SensorValue::code(c.code)},
                                          {PasteColumns::authenticated(), SensorValue::boolean(false)}};
        EXPECT_EQ(PasteColumns::columns(c.concept_), expected) << c.code;
    }
}

TEST(PasteColumns, EveryConceptGivesAValidCode) {
    for (RuleConcept c : kAllRuleConcepts) {
        const auto row = PasteColumns::columns(c);
        // The row is passed through a real SensorEvent and compared with what the event reports,
        // so a code that the event dropped or altered would show up for the concept concerned.
        SensorEvent event(SensorID::pasteCommand, std::nullopt, row, {});
        EXPECT_EQ(event.columns(), row) << toString(c);
    }
}

TEST(PasteColumns, SnakeCase) {
    // The accented case takes both branches: the capital É is more than one byte and goes through
    // ICU, then X goes through the ASCII path. The ß is lower case and is copied as it stands.
    const std::pair<const char*, const char*> cases[] = {
        {"downloadAndRun", "download_and_run"},
        {"ipv6Address", "ipv6_address"},      // digits make no break
        {"readURLNow", "read_u_r_l_now"},     // every capital of a run
        {"Start", "_start"},
        {"plain", "plain"},
        {"", ""},
        {"caf\u00C9X", "caf_\u00e9_x"},       // non-ASCII capitals too
        {"a\u00DFb", "a\u00DFb"},             // lower case without an upper form
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(PasteColumns::snakeCase(in), out) << in;
}

TEST(PasteColumns, AllHoldsTheTwoIds) {
    // The expected ids are made directly with ColumnID::make, so the test pins the column names
    // themselves and not just agreement between the accessors.
    EXPECT_EQ(PasteColumns::all(), (std::set<ColumnID>{*ColumnID::make("concept"), *ColumnID::make("authenticated")}));
}

}  // namespace
}  // namespace tarnu
