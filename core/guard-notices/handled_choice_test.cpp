/*
 * Pins the rules of the handled-choice record: which places survive, how the id is written, which
 * records `lately` keeps and in what order, what JSON is accepted, and how a subject gets its
 * place. All instants are fixed numbers and the home folder is a literal path, so the results
 * don't depend on the clock or the machine's user.
 */
#include "core/guard-notices/handled_choice.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using std::chrono::seconds;
using Choice = HandledChoice::Choice;

const Date kNow = Date(seconds(1'800'000'000));

// The defaults give records that differ only in choice and instant, so the ordering tests vary
// nothing else.
HandledChoice choice(Choice c, Date at, std::optional<std::string> place = std::nullopt,
                     FindingKind kind = FindingKind::other) {
    return HandledChoice(c, kind, std::move(place), at);
}

TEST(HandledChoice, PlacesAreExactMembers) {
    EXPECT_EQ(choice(Choice::kept, kNow, "Downloads").place(), "Downloads");
    // Matching is case-sensitive here, unlike the path comparison that finds the home folder.
    EXPECT_FALSE(choice(Choice::kept, kNow, "downloads").place());
    EXPECT_FALSE(choice(Choice::kept, kNow, "Library").place());
    EXPECT_EQ(HandledChoice::places().size(), 9u);
    EXPECT_TRUE(HandledChoice::places().contains(std::string(HandledChoice::projectPlace)));
}

TEST(HandledChoice, IdWritesTheInstantWithAFraction) {
    EXPECT_EQ(choice(Choice::trashed, Date(seconds(1'700'000'000)), "Music").id(), "trashed|other|Music|1700000000.0");
    // The absent place still keeps its separator, hence the two bars in a row; the fields stay in
    // fixed positions.
    EXPECT_EQ(choice(Choice::kept, Date(std::chrono::milliseconds(1'700'000'000'500))).id(), "kept|other||1700000000.5");
    // Shortest form: the double nearest to 0.1 has many more digits, but "0.1" already reads back
    // to the same value.
    EXPECT_EQ(choice(Choice::kept, Date(std::chrono::milliseconds(100))).id(), "kept|other||0.1");
}

TEST(HandledChoice, LatelyKeepsTheThreeNewestDistinctWithinAWeek) {
    EXPECT_TRUE(HandledChoice::lately({}, kNow).empty());
    const std::vector<HandledChoice> four = {choice(Choice::kept, kNow - seconds(40)),
                                             choice(Choice::kept, kNow - seconds(10)),
                                             choice(Choice::kept, kNow - seconds(30)),
                                             choice(Choice::kept, kNow - seconds(20))};
    // The ages are 40, 10, 30 and 20 seconds; newest first gives 10, 20, 30, and the fourth falls
    // to the limit.
    EXPECT_EQ(HandledChoice::lately(four, kNow), (std::vector<HandledChoice>{four[1], four[3], four[2]}));

    // 604800 seconds is 7 × 86400, exactly seven days. That instant is still within the week, and
    // half a second more is outside it.
    const auto edge = choice(Choice::kept, kNow - seconds(604800));
    const auto old = HandledChoice(Choice::kept, FindingKind::other, std::nullopt,
                                   kNow - seconds(604800) - std::chrono::milliseconds(500));
    // A future instant is kept and sorts ahead of the others, because the order looks at the
    // instant alone.
    const auto future = choice(Choice::dismissed, kNow + seconds(60));
    EXPECT_EQ(HandledChoice::lately({edge, old, future}, kNow), (std::vector<HandledChoice>{future, edge}));

    const auto a = choice(Choice::kept, kNow);
    // Two equal records share an id and become one; a second's difference in the next check
    // changes the id, so both stay.
    EXPECT_EQ(HandledChoice::lately({a, a}, kNow).size(), 1u);
    EXPECT_EQ(HandledChoice::lately({a, choice(Choice::kept, kNow - seconds(1))}, kNow).size(), 2u);
    // Equal instants: the greater id first.
    const auto kept = choice(Choice::kept, kNow);
    const auto trashed = choice(Choice::trashed, kNow);
    // The ids differ first in the choice name, and "trashed" sorts above "kept", so it leads
    // although it came second in the input.
    EXPECT_EQ(HandledChoice::lately({kept, trashed}, kNow), (std::vector<HandledChoice>{trashed, kept}));
}

TEST(HandledChoice, Json) {
    const auto dates = DateCoding::secondsSince1970();
    const auto c = choice(Choice::openedOriginal, Date(seconds(1'700'000'000)), "Desktop", FindingKind::other);
    // Comparing the dumped text also fixes the key order and the fraction on a whole number of
    // seconds.
    EXPECT_EQ(c.toJson(dates).dump(), R"({"choice":"openedOriginal","kind":"other","place":"Desktop","at":1700000000.0})");
    EXPECT_EQ(HandledChoice::fromJson(nlohmann::json::parse(c.toJson(dates).dump()), dates), c);
    // The unlisted place is dropped without failing the read, and writing the record again leaves
    // the key out. The integer 5 is accepted as a date and comes back as 5.0.
    const auto outside = HandledChoice::fromJson(
        nlohmann::json::parse(R"({"choice":"kept","kind":"other","place":"Library","at":5})"), dates);
    EXPECT_FALSE(outside.place());
    EXPECT_EQ(outside.toJson(dates).dump(), R"({"choice":"kept","kind":"other","at":5.0})");
    EXPECT_FALSE(HandledChoice::fromJson(
                     nlohmann::json::parse(R"({"choice":"kept","kind":"other","place":null,"at":5})"), dates)
                     .place());
    // In order: no choice, a choice in the wrong case, an unknown kind, no instant, an instant
    // given as text, and a place that is a number. A wrongly typed place throws, whereas null
    // counts as absent.
    for (const char* bad : {R"({"kind":"other","at":5})", R"({"choice":"Kept","kind":"other","at":5})",
                            R"({"choice":"kept","kind":"nope","at":5})", R"({"choice":"kept","kind":"other"})",
                            R"({"choice":"kept","kind":"other","at":"5"})",
                            R"({"choice":"kept","kind":"other","place":3,"at":5})"})
        EXPECT_THROW(HandledChoice::fromJson(nlohmann::json::parse(bad), dates), nlohmann::json::exception) << bad;
}

TEST(HandledChoice, PlaceOfASubject) {
    const std::string home = "/Users/ann";
    const auto file = [](const char* path) { return NoticeSubject::file(*FileURL::fromPath(path, false)); };
    // The project lies outside the home folder and still gets the fixed word, since its path isn't
    // examined.
    EXPECT_EQ(HandledChoice::place(NoticeSubject::project(*FileURL::fromPath("/anywhere/x", true)), home), "project");
    EXPECT_FALSE(HandledChoice::place(NoticeSubject::clipboard(), home));
    EXPECT_FALSE(HandledChoice::place(NoticeSubject::shell(), home));
    EXPECT_EQ(HandledChoice::place(file("/Users/ann/Downloads/a.zip"), home), "Downloads");
    EXPECT_EQ(HandledChoice::place(file("/Users/ann/documents/a.pdf"), home), "Documents");
    EXPECT_EQ(HandledChoice::place(file("/Users/ann/Downloads/Telegram Desktop/a.zip"), home), "Telegram");
    // Library is not among the home folders, so this result can come only from the delivering-app
    // check.
    EXPECT_EQ(HandledChoice::place(file("/Users/ann/Library/Application Support/discord/a"), home), "Discord");
    // The folder itself, with nothing below it, has no place.
    EXPECT_FALSE(HandledChoice::place(file("/Users/ann/Downloads"), home));
    EXPECT_FALSE(HandledChoice::place(file("/tmp/a"), home));
    EXPECT_EQ(HandledChoice::place(NoticeSubject::agentConfig(*FileURL::fromPath("/Users/ann/Desktop/c.json", false)), home),
              "Desktop");
    // `rememberedPlace` is called directly here, so it gives the project's own name, with the tab
    // turned into a space, instead of the fixed word.
    EXPECT_EQ(rememberedPlace(NoticeSubject::project(*FileURL::fromPath("/src/my\tapp", true)), home), "my app");
    EXPECT_FALSE(rememberedPlace(NoticeSubject::project(*FileURL::fromPath("/", true)), home));
}

}  // namespace
}  // namespace tarnu
