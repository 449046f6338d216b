/*
 * Checks the checklists, the link and place tables and the progress record against fixed counts
 * and worked fractions. Loops over the situations, links and places hold the tables to their
 * shared rules, while single steps are picked out where order matters. The progress tests start
 * from empty records and compare whole values, so an unwanted extra mark would show.
 */
#include "core/incident/playbook.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnu {
namespace {

TEST(Playbook, ListsAndIdentifiers) {
    const auto& all = Playbook::all();
    // The parts add up as 9 + 8 + 5 = 22, and the two found steps bring the identifiers to 24.
    // Adding a step means changing these numbers.
    ASSERT_EQ(all.size(), 22u);
    EXPECT_EQ(all.front().id, "crypto.stop");
    EXPECT_EQ(all.back().id, "general.mac");
    EXPECT_EQ(Playbook::crypto().size(), 9u);
    EXPECT_EQ(Playbook::developer().size(), 8u);
    EXPECT_EQ(Playbook::general().size(), 5u);
    EXPECT_EQ(Playbook::registeredIDs().size(), 24u);
    EXPECT_TRUE(Playbook::registeredIDs().contains("found.aiTool"));

    for (auto situation : allIncidentSituations()) {
        const auto& list = Playbook::steps(situation);
        EXPECT_EQ(list.back().place, PlaybookPlace::thisMac);
        for (const auto& s : list) {
            EXPECT_EQ(s.situation, situation);
            EXPECT_TRUE(s.id.starts_with(std::string(toString(situation)) + ".")) << s.id;
        }
    }
    // Index 6 is the seventh step, so moving a step across it breaks this check. The links are
    // compared as a vector, so their order counts too.
    const auto& report = Playbook::crypto()[6];
    EXPECT_EQ(report.id, "crypto.report");
    EXPECT_EQ(report.links,
              (std::vector<PlaybookLink>{PlaybookLink::ic3, PlaybookLink::actionFraud, PlaybookLink::chainabuse}));
    for (const auto& f : Playbook::found()) EXPECT_EQ(f.place, PlaybookPlace::thisMac);
}

TEST(Playbook, LinksAndPlacesByRawValue) {
    std::set<std::string_view> urls;
    for (auto link : allPlaybookLinks()) {
        // This also catches a table row out of enum order: toString finds the row by position, and
        // parsing returns the link written in the row it finds by name.
        EXPECT_EQ(parsePlaybookLink(toString(link)), link);
        const std::string_view url = urlOf(link);
        EXPECT_TRUE(url.starts_with(link == PlaybookLink::seal911Email ? "mailto:" : "https://")) << url;
        urls.insert(url);
    }
    // Ten distinct addresses show that no two links share one.
    EXPECT_EQ(urls.size(), 10u);
    EXPECT_EQ(parsePlaybookLink("IC3"), std::nullopt);
    for (auto place : allPlaybookPlaces()) EXPECT_EQ(parsePlaybookPlace(toString(place)), place);
    EXPECT_EQ(parsePlaybookPlace("thismac"), std::nullopt);
}

TEST(PlaybookProgress, MarkingAndFractions) {
    PlaybookProgress p;
    p.set("crypto.unknown", true);
    EXPECT_EQ(p, PlaybookProgress{});
    // A found step is registered, so the mark is kept, but it moves no situation's fraction.
    p.set("found.aiTool", true);
    EXPECT_EQ(p.done, std::set<std::string>{"found.aiTool"});
    for (auto s : allIncidentSituations()) EXPECT_EQ(p.fraction(s), 0.0);

    PlaybookProgress mac;
    mac.set("general.mac", true);
    mac.set("general.mac", true);
    EXPECT_EQ(mac.done.size(), 1u);
    mac.set("general.mac", false);
    mac.set("general.mac", false);
    EXPECT_EQ(mac, PlaybookProgress{});

    PlaybookProgress g;
    g.set("general.passwords", true);
    g.set("general.report", true);
    g.set("crypto.stop", true);
    // Two of the five general steps are done, 2 / 5 = 0.4; the crypto mark counts only in its own
    // list, as one of nine.
    EXPECT_DOUBLE_EQ(g.fraction(IncidentSituation::general), 0.4);
    EXPECT_DOUBLE_EQ(g.fraction(IncidentSituation::crypto), 1.0 / 9.0);

    PlaybookProgress dev;
    for (const auto& s : Playbook::developer()) dev.set(s.id, true);
    // Eight of eight divides to exactly 1, so no rounding allowance is needed.
    EXPECT_EQ(dev.fraction(IncidentSituation::developer), 1.0);
}

TEST(PlaybookProgress, Json) {
    // The input holds a repeated id and an unregistered one: the first collapses, the second is
    // kept but adds nothing, leaving 1 / 5 = 0.2.
    const auto decoded = PlaybookProgress::fromJson(
        nlohmann::json::parse(R"({"done":["general.mac","not.registered","general.mac"]})"));
    EXPECT_EQ(decoded.done, (std::set<std::string>{"general.mac", "not.registered"}));
    EXPECT_DOUBLE_EQ(decoded.fraction(IncidentSituation::general), 0.2);
    EXPECT_EQ(PlaybookProgress::fromJson(nlohmann::json::parse(decoded.toJson().dump())), decoded);
    EXPECT_EQ(decoded.toJson().dump(), R"({"done":["general.mac","not.registered"]})");
    // In turn: the key is missing, its value is not an array, an element is not a string, and the
    // document is not an object.
    for (const char* bad : {"{}", R"({"done":"x"})", R"({"done":[1]})", "[]"})
        EXPECT_THROW(PlaybookProgress::fromJson(nlohmann::json::parse(bad)), nlohmann::json::exception) << bad;
}

}  // namespace
}  // namespace tarnu
