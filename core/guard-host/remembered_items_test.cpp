/*
 * Checks remembered items from three sides: what may be kept of a notice, how an item reads and
 * writes as JSON, and what a guard gets from the Remembering defaults. The rules for places and
 * facts are tables of named cases run by one loop, so a new rule usually needs just one more row.
 * The JSON test writes an item, compares the exact text and reads it back, then feeds in sparse
 * and broken objects. A small guard that implements the pure virtual methods alone shows the
 * default methods at work.
 */
#include "core/guard-host/remembered_items.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/guard-host/host_values_test_support.h"

namespace tarnu {
namespace {

using namespace host_values_test;

TEST(RememberedItem, PlaceOfASubject) {
    const std::string home = "/Users/ann";
    // Leaves out the second argument of url, which other cases set to true for a folder URL.
    const auto file = [](const char* path) { return NoticeSubject::file(url(path)); };
    struct Case {
        const char* name;
        NoticeSubject subject;
        std::optional<std::string> place;
    };
    // The rows pin down where a match ends. "Downloads2" must not count as "Downloads", so whole
    // path components are compared, and "Library/../Music" is resolved before the comparison.
    // Project rows lie outside the home folder and still get a name, because that name comes from
    // the project's own folder. The long one has 70 letters and becomes 63 letters plus an
    // ellipsis, 64 characters in all.
    const std::vector<Case> cases = {
        {"inside Downloads", file("/Users/ann/Downloads/x"), "Downloads"},
        {"deep inside, other case", file("/USERS/ANN/downloads/a/b/c.zip"), "Downloads"},
        {"through the data volume", file("/System/Volumes/Data/Users/ann/Downloads/x"), "Downloads"},
        {"the folder itself", file("/Users/ann/Downloads"), std::nullopt},
        {"the folder as a folder URL", NoticeSubject::file(url("/Users/ann/Downloads", true)), std::nullopt},
        {"directly in the home folder", file("/Users/ann/x"), std::nullopt},
        {"another home folder", file("/Users/ann/Library/x"), std::nullopt},
        {"a name that only begins like one", file("/Users/ann/Downloads2/x"), std::nullopt},
        {"outside the home folder", file("/Users/bob/Desktop/x"), std::nullopt},
        {"dots resolved", file("/Users/ann/Library/../Music/x"), "Music"},
        {"every folder in order", file("/Users/ann/Pictures/x"), "Pictures"},
        {"agent configuration", NoticeSubject::agentConfig(url("/Users/ann/Documents/c.json")), "Documents"},
        {"agent plug-in reveal", NoticeSubject::agentPlugin("m", "p", PluginSource::unverified(),
                                                            url("/Users/ann/Movies/p", true)),
         "Movies"},
        {"project name", NoticeSubject::project(url("/src/my\tapp", true)), "my app"},
        {"project at the root", NoticeSubject::project(url("/", true)), std::nullopt},
        {"project named by control characters", NoticeSubject::project(url("/src/\x01\x02", true)), std::nullopt},
        {"project long name cut", NoticeSubject::project(url(("/src/" + std::string(70, 'a')).c_str(), true)),
         std::string(63, 'a') + "\u2026"},
        {"clipboard", NoticeSubject::clipboard(), std::nullopt},
        {"device check", NoticeSubject::deviceCheck(*CheckID::posture("firewall-off")), std::nullopt},
    };
    // The row's name is added to the message, since a failure inside the loop would otherwise not
    // tell which row it was.
    for (const Case& c : cases) EXPECT_EQ(RememberedItem::placeOf(c.subject, home), c.place) << c.name;
    // The home folder itself may be spelled with trailing slashes, in another case or through the
    // data volume. The place must be the same each time, so home needs the same normalising as the
    // subject's path.
    for (const char* spelling : {"/Users/ann/", "/Users/ann//", "/USERS/Ann", "/System/Volumes/Data/Users/ann"})
        EXPECT_EQ(RememberedItem::placeOf(file("/Users/ann/Desktop/x"), spelling), "Desktop") << spelling;
}

TEST(RememberedItem, WhichSubjectsCanBeRemembered) {
    for (const auto& named : everySubject()) {
        const std::string name = named.name;
        // Every other subject is expected to qualify, so a subject added to everySubject fails
        // here until canBeRemembered accepts it or its name joins this line.
        const bool expected = name != "agentPluginUnverified" && name != "pathColumnOmissionSession";
        EXPECT_EQ(canBeRemembered(named.subject), expected) << name;
    }
}

TEST(RememberedItem, RememberableFacts) {
    struct Case {
        const char* name;
        FindingFactsFields given;
        FindingFactsFields expected;
    };
    const std::string forty(40, 'c');
    // Whole fact sets are compared, so a fact that slips through fails a row just as a lost one
    // does. Limits are tried on both sides where that matters: a concept of 40 and 41, runs of 19
    // and 20, words 48 and 49. The threat "x " plus twenty letters is 22 characters long, well
    // under 48, so the run alone rejects it. The accented rows fail because UTF-8 stores those
    // characters as bytes outside ASCII.
    const std::vector<Case> cases = {
        {"concept of 40 survives", {.concept_ = forty}, {.concept_ = forty}},
        {"concept of 41 dropped", {.concept_ = forty + "c"}, {}},
        {"concept with a slash dropped", {.concept_ = "a/b"}, {}},
        {"concept with a non-ASCII letter dropped", {.concept_ = "caf\u00e9"}, {}},
        {"concept plain word characters", {.concept_ = "wallet.possible-hex_key"},
         {.concept_ = "wallet.possible-hex_key"}},
        {"empty concept dropped", {.concept_ = ""}, {}},
        {"disguisedAs label kept", {.disguisedAs = "PDF (doc) v.1"}, {.disguisedAs = "PDF (doc) v.1"}},
        {"disguisedAs of 17 dropped", {.disguisedAs = std::string(17, 'a')}, {}},
        {"realExtension with a space dropped", {.realExtension = "e xe"}, {}},
        {"threat with a run of 20 dropped", {.threat = "x " + std::string(20, 'a')}, {}},
        {"threat with runs of 19 kept", {.threat = std::string(19, 'a') + "-" + std::string(19, 'b')},
         {.threat = std::string(19, 'a') + "-" + std::string(19, 'b')}},
        {"threat with a combining mark dropped", {.threat = "e\u0301"}, {}},
        {"reason of 48 kept", {.reason = std::string(48, 'r')}, {.reason = std::string(48, 'r')}},
        {"reason with a newline dropped", {.reason = "a\nb"}, {}},
        {"versions", {.fromVersion = "1.2.3+build_4-rc", .toVersion = "1 2"}, {.fromVersion = "1.2.3+build_4-rc"}},
        {"version of 33 dropped", {.toVersion = std::string(33, '1')}, {}},
        {"count -3 becomes 0", {.count = -3}, {.count = 0}},
        {"count above 9999", {.count = 10000}, {.count = 9999}},
        {"words 0 dropped", {.words = 0}, {}},
        {"words 49 dropped", {.words = 49}, {}},
        {"words 48 kept", {.words = 48}, {.words = 48}},
        {"Spanish as wordlist dropped", {.wordlist = "Spanish"}, {}},
        {"spanish kept", {.wordlist = "spanish"}, {.wordlist = "spanish"}},
        {"chineseTraditional kept", {.wordlist = "chineseTraditional"}, {.wordlist = "chineseTraditional"}},
        {"facts outside the table emptied",
         {.host = "h", .addresses = std::vector<std::string>{"a"}, .wallet = "w", .entry = "e", .source = "s"},
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rememberable(FindingFacts(c.given)), FindingFacts(c.expected)) << c.name;
    // The input must hold a real date, here five seconds after the epoch, or the check for an
    // absent one would prove nothing.
    FindingFactsFields dated;
    dated.contentChangedAt = ChangeTime{std::chrono::system_clock::time_point(std::chrono::seconds(5))};
    EXPECT_FALSE(rememberable(FindingFacts(dated)).contentChangedAt.at);
}

TEST(RememberedItem, Json) {
    const DateCoding dates = DateCoding::secondsSince1970();
    // Every optional field is set, so the text below shows the full key order as well as each
    // value's form: risk as a number, instants as fractional seconds since 1970.
    RememberedItem item{.id = "tag",
                        .guardID = GuardID::downloads(),
                        .kind = RememberedItem::Kind::keptFile,
                        .findingKind = FindingKind::other,
                        .risk = RiskLevel::high,
                        .facts = FindingFacts(FindingFactsFields{.count = 2}),
                        .place = "Downloads",
                        .since = at(0),
                        .until = at(10)};
    const OrderedJson json = item.toJson(dates);
    EXPECT_EQ(json.dump(),
              R"({"id":"tag","guardID":"downloads","kind":"keptFile","findingKind":"other","risk":3,)"
              R"("facts":{"count":2},"place":"Downloads","since":1800000000.0,"until":1800000010.0})");
    // This goes through the OrderedJson overload, while the parsed texts below use the
    // nlohmann::json one, so both entry points are covered.
    EXPECT_EQ(RememberedItem::fromJson(json, dates), item);

    // "place" is null and the other optional keys are missing, and both must read as absent.
    // Writing the item again leaves "place" out, so a null does not survive a round trip.
    const auto bare = RememberedItem::fromJson(
        nlohmann::json::parse(R"({"id":"x","guardID":"plugin.a.b","kind":"mutedApp","facts":{},"place":null})"),
        dates);
    EXPECT_EQ(bare, (RememberedItem{.id = "x", .guardID = GuardID{"plugin.a.b"}, .kind = RememberedItem::Kind::mutedApp}));
    EXPECT_EQ(bare.toJson(dates).dump(), R"({"id":"x","guardID":"plugin.a.b","kind":"mutedApp","facts":{}})");

    // Each text has a single fault, so a throw can be put down to it. The first four lack "id",
    // "guardID", "kind" and "facts" in turn; the rest have a kind in the wrong case, a risk out of
    // range and an instant given as text.
    for (const char* bad : {R"({"guardID":"g","kind":"keptFile","facts":{}})",
                            R"({"id":"x","kind":"keptFile","facts":{}})", R"({"id":"x","guardID":"g","facts":{}})",
                            R"({"id":"x","guardID":"g","kind":"keptFile"})",
                            R"({"id":"x","guardID":"g","kind":"KeptFile","facts":{}})",
                            R"({"id":"x","guardID":"g","kind":"keptFile","facts":{},"risk":7})",
                            R"({"id":"x","guardID":"g","kind":"keptFile","facts":{},"since":"now"})"})
        EXPECT_THROW(RememberedItem::fromJson(nlohmann::json::parse(bad), dates), nlohmann::json::exception) << bad;
}

TEST(RememberedItem, KindsAndOlderChoices) {
    // The parser returns the first match, so a name entered twice in the table would fail here at
    // its second position.
    for (std::size_t i = 0; i < RememberedItem::kKindNames.size(); ++i)
        EXPECT_EQ(parseRememberedItemKind(RememberedItem::kKindNames[i]), static_cast<RememberedItem::Kind>(i));
    EXPECT_FALSE(parseRememberedItemKind("handledcheck"));
    // The three items split the condition: both parts hold, then the id matches with another kind,
    // then the kind matches with another id. The id alone must not be enough, because ids are
    // unique only within a guard.
    RememberedItem item{.id = std::string(RememberedItem::olderChoicesID), .kind = RememberedItem::Kind::handledCheck};
    EXPECT_TRUE(item.isOlderChoices());
    item.kind = RememberedItem::Kind::keptFile;
    EXPECT_FALSE(item.isOlderChoices());
    item = RememberedItem{.id = "older", .kind = RememberedItem::Kind::handledCheck};
    EXPECT_FALSE(item.isOlderChoices());
}

// Supplies only the requirements without a default.
class MinimalRemembering final : public Remembering {
public:
    Task<std::vector<RememberedItem>> rememberedItems() override { co_return std::vector<RememberedItem>{}; }
    Task<void> forgetItem(std::string id) override {
        // The id is a by-value parameter, so the coroutine frame owns it and it can be moved from
        // here.
        forgotten.push_back(std::move(id));
        co_return;
    }
    Task<void> forgetAllItems() override { co_return; }
    // The ids passed to forgetItem, in call order, which lets the test see a call made through a
    // default method.
    std::vector<std::string> forgotten;
};

TEST(Remembering, Defaults) {
    MinimalRemembering guard;
    EXPECT_TRUE(blockingWait(guard.rememberedIsComplete()));
    EXPECT_FALSE(blockingWait(guard.rememberedUnread()));
    // An empty optional means that the guard gave no answer, not that forgetting failed. The list
    // checked next shows that the default handed the id on to forgetItem.
    EXPECT_EQ(blockingWait(guard.forgetSaved("a")), std::nullopt);
    EXPECT_EQ(guard.forgotten, std::vector<std::string>{"a"});
}

TEST(RememberedList, EqualityOverItemsInOrder) {
    const RememberedItem a{.id = "a"}, b{.id = "b"};
    EXPECT_EQ(RememberedList({a, b}, {GuardID::agent()}), RememberedList({a, b}, {GuardID::agent()}));
    EXPECT_NE(RememberedList({a, b}), RememberedList({b, a}));
    // The items are equal and just the unread guards differ, so those sets must take part in the
    // comparison too.
    EXPECT_NE(RememberedList({a}), RememberedList({a}, {}, {GuardID::agent()}));
}

}  // namespace
}  // namespace tarnu
