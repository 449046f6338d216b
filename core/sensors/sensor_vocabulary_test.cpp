/*
 * Pins down the words sensors and their subscribers share: sensor and column ids, events, scopes,
 * subscribers and errors. The tests cover which texts are accepted, how values travel through
 * JSON, and what equality and hashing take into account. Events are checked both when built, where
 * their columns are cleaned, and when projected to fewer columns. Scope tests use real folders,
 * because their subjects and roots are canonical paths.
 */
#include <chrono>
#include <unordered_set>

#include <gtest/gtest.h>

#include "core/sensors/sensor_event.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_scope.h"
#include "core/sensors/sensor_subscription.h"
#include "core/sensors/sensor_test_paths.h"

namespace tarnu {
namespace {

using nlohmann::json;
using std::chrono::system_clock;

// Dereferences without a check, so pass only names that make() accepts.
ColumnID col(std::string_view name) { return *ColumnID::make(name); }

// The message of the JSON error `decode` throws, or "" when none.
template <typename Decode>
std::string decodeError(Decode decode) {
    // Only JSON exceptions become text; another type escapes and fails the calling test.
    try {
        decode();
    } catch (const json::exception& e) {
        return e.what();
    }
    return "";
}

TEST(SensorID, RawValuesInOrderAndJson) {
    // An assertion rather than an expectation, so a wrong size ends the test before the list is
    // indexed.
    ASSERT_EQ(kAllSensorIDs.size(), 21u);
    EXPECT_EQ(toString(kAllSensorIDs.front()), "fileSettled");
    EXPECT_EQ(toString(kAllSensorIDs[3]), "pasteCommand");
    EXPECT_EQ(toString(kAllSensorIDs.back()), "launchdOverride");
    // Collects the texts as a set: two ids sharing one text would leave fewer than 21 entries.
    std::unordered_set<std::string_view> seen;
    for (SensorID id : kAllSensorIDs) {
        EXPECT_EQ(parseSensorID(toString(id)), id);
        EXPECT_EQ(sensorIDFromJson(sensorIDToJson(id)), id);
        seen.insert(toString(id));
    }
    EXPECT_EQ(seen.size(), 21u);
    EXPECT_EQ(sensorIDToJson(SensorID::sshKey).dump(), "\"sshKey\"");
    // Matching is by exact case, and the empty text is no id.
    EXPECT_FALSE(parseSensorID("FileSettled"));
    EXPECT_FALSE(parseSensorID(""));
    EXPECT_THROW(sensorIDFromJson(json("sshkey")), json::exception);
    // A value that is not a string fails as a type error, before its text could matter.
    EXPECT_THROW(sensorIDFromJson(json(3)), json::type_error);
}

TEST(ColumnID, NameRules) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The limit sits between 40 and 41 characters. The last name is built with an explicit length
    // of 3, because a plain literal would end at the NUL and become the valid "a".
    const Case cases[] = {
        {"file_count", true},      {std::string(40, 'a'), true}, {"x", true},         {"_", true},
        {"9lives", true},          {"File_count", false},        {"file-count", false}, {"", false},
        {std::string(41, 'a'), false}, {"a.b", false},           {"a b", false},      {"caf\xc3\xa9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ColumnID::make(c.name).has_value(), c.valid) << c.name;
        // JSON decoding must agree with make() on each name, so one table drives both.
        const std::string error = decodeError([&] { ColumnID::fromJson(json(c.name)); });
        if (c.valid) {
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_NE(error.find("not a column id"), std::string::npos) << c.name << ": " << error;
        }
    }
    EXPECT_THROW(ColumnID::fromJson(json(1)), json::type_error);
}

TEST(ColumnID, JsonTextOrderAndHash) {
    EXPECT_EQ(col("file_count").toJson().dump(), "\"file_count\"");
    EXPECT_EQ(col("file_count").description(), "file_count");
    EXPECT_EQ(ColumnID::fromJson(json("risk")), col("risk"));
    EXPECT_LT(col("a_b"), col("ab"));  // "_" sorts before letters
    // Digits sort before letters.
    EXPECT_LT(col("9"), col("a"));
    EXPECT_EQ(std::hash<ColumnID>{}(col("risk")), std::hash<ColumnID>{}(*ColumnID::make("risk")));
}

TEST(SensorEvent, CodeTest) {
    struct Case {
        std::string text;
        bool code;
    };
    // Codes allow "." and "-", which column ids refuse, and run to 64 characters instead of 40.
    const Case cases[] = {
        {"public.zip-archive", true}, {"developer_id", true}, {std::string(64, 'c'), true},
        {std::string(65, 'c'), false}, {"Developer_id", false}, {"a b", false},
        {"", false},                   {"a/b", false},          {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SensorEvent::isCode(c.text), c.code) << c.text;
}

TEST(SensorEvent, ColumnsAreCleanedWhenTheEventIsMade) {
    std::string longText;
    for (int i = 0; i < 500; ++i) longText += "e\xcc\x81";  // one character of two scalars
    // One column for each kind of treatment: a code that fails the test, one that passes, a text
    // too long, a text with untidy spacing, and two values that need no cleaning.
    const SensorColumnMap given = {
        {col("bad_code"), SensorValue::code("Developer_id")},
        {col("good_code"), SensorValue::code("developer_id")},
        {col("long_text"), SensorValue::text(longText)},
        {col("lines"), SensorValue::text("  one\nTwo\t\xe2\x80\xae" "three  ")},
        {col("flag"), SensorValue::boolean(true)},
        {col("count"), SensorValue::integer(-7)},
    };
    const SensorEvent event(SensorID::pasteCommand, std::nullopt, given, system_clock::time_point{});
    const auto& columns = event.columns();
    // A code that fails is dropped with its column, not lowercased or shortened.
    EXPECT_FALSE(columns.contains(col("bad_code")));
    EXPECT_EQ(columns.at(col("good_code")), SensorValue::code("developer_id"));
    // The expected text is 199 whole characters and an ellipsis, 200 in all. Each character here
    // is two scalars and three bytes, so a cut counted in scalars or bytes would give a different
    // text.
    std::string cut;
    for (int i = 0; i < 199; ++i) cut += "e\xcc\x81";
    cut += "\xe2\x80\xa6";
    EXPECT_EQ(columns.at(col("long_text")), SensorValue::text(cut));
    // Runs of whitespace shrink to one space, the ends are trimmed, and letter case is kept.
    EXPECT_EQ(columns.at(col("lines")), SensorValue::text("one Two three"));
    EXPECT_EQ(columns.at(col("flag")), SensorValue::boolean(true));
    EXPECT_EQ(columns.at(col("count")), SensorValue::integer(-7));
    // Six columns went in and only the bad code is gone.
    EXPECT_EQ(columns.size(), 5u);
}

TEST(SensorEvent, ProjectionKeepsEverythingButTheOtherColumns) {
    testing::SensorPaths paths;
    // A time other than the default, so that a projection losing it would be noticed.
    const auto at = system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const SensorEvent event(SensorID::repoSnapshot, paths("r/f"),
                            {{col("a"), SensorValue::integer(1)}, {col("b"), SensorValue::code("x")}}, at);
    // Asking for no columns still yields an event, with its sensor, subject and time intact.
    const SensorEvent none = event.projected({});
    EXPECT_EQ(none.sensor(), SensorID::repoSnapshot);
    EXPECT_EQ(none.subject(), paths("r/f"));
    EXPECT_EQ(none.at(), at);
    EXPECT_TRUE(none.columns().empty());
    // Column c is not in the event, and asking for it adds no placeholder.
    const SensorEvent b = event.projected({col("b"), col("c")});
    EXPECT_EQ(b.columns(), (SensorColumnMap{{col("b"), SensorValue::code("x")}}));
    EXPECT_EQ(event.projected({col("a"), col("b")}), event);
    EXPECT_NE(b, event);
}

TEST(SensorScope, Admission) {
    testing::SensorPaths paths;
    // Without roots, only rows about no path are admitted.
    const SensorScope none{};
    EXPECT_TRUE(none.admits(std::nullopt));
    EXPECT_FALSE(none.admits(paths("a/b")));

    // The root "/" already ends in a slash, so it takes the case where no further slash is added
    // before comparing.
    const SensorScope everything{.roots = {*CanonicalPath::make("/")}, .columns = {}};
    EXPECT_TRUE(everything.admits(paths("a/b")));

    const SensorScope ab{.roots = {paths("a/b")}, .columns = {}};
    EXPECT_TRUE(ab.admits(std::nullopt));
    EXPECT_TRUE(ab.admits(paths("a/b")));
    EXPECT_TRUE(ab.admits(paths("a/b/c")));
    // Shares the text "a/b" with the root but continues with "c" instead of a slash, so it is a
    // sibling. The parent "a" is outside as well.
    EXPECT_FALSE(ab.admits(paths("a/bc")));
    EXPECT_FALSE(ab.admits(paths("a")));

    // Lying under either root is enough, and neither widens the other.
    const SensorScope two{.roots = {paths("x"), paths("a/b")}, .columns = {}};
    EXPECT_TRUE(two.admits(paths("x/y")));
    EXPECT_TRUE(two.admits(paths("a/b/c")));
    EXPECT_FALSE(two.admits(paths("a/bc")));
}

TEST(SensorScope, SetsCompareAndHashWithoutOrder) {
    testing::SensorPaths paths;
    SensorScope first{.roots = {paths("a"), paths("b")}, .columns = {col("x"), col("y")}};
    SensorScope second;
    // Filled in the opposite order to `first`, to show that insertion order leaves no trace in
    // equality or hash.
    second.columns.insert(col("y"));
    second.columns.insert(col("x"));
    second.roots.insert(paths("b"));
    second.roots.insert(paths("a"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::hash<SensorScope>{}(first), std::hash<SensorScope>{}(second));
    second.columns.erase(col("x"));
    EXPECT_NE(first, second);
}

TEST(Subscriber, DescriptionEqualityAndErrors) {
    const SubscriberID repo7{.guardID = GuardID::repo(), .consentGeneration = 7};
    EXPECT_EQ(repo7.description(), "repo#7");
    // The largest generation prints in full as an unsigned number.
    EXPECT_EQ((SubscriberID{GuardID{"plugin.public.x"}, UINT64_MAX}).description(),
              "plugin.public.x#18446744073709551615");
    // Changing either the generation or the guard alone makes a different subscriber.
    EXPECT_NE(repo7, (SubscriberID{GuardID::repo(), 8}));
    EXPECT_NE(repo7, (SubscriberID{GuardID::paste(), 7}));
    EXPECT_EQ(std::hash<SubscriberID>{}(repo7), std::hash<SubscriberID>{}(SubscriberID{GuardID{"repo"}, 7}));

    EXPECT_EQ(SensorError::noSource(SensorID::sshKey), SensorError::noSource(SensorID::sshKey));
    // Same sensor but a different case: the case itself takes part in equality, not just the id it
    // carries.
    EXPECT_FALSE(SensorError::noSource(SensorID::sshKey) == SensorError::alreadyRegistered(SensorID::sshKey));
    EXPECT_FALSE(SensorError::noSource(SensorID::sshKey) == SensorError::noSource(SensorID::listener));
    EXPECT_EQ(SensorError::revoked(repo7), SensorError::revoked(repo7));
    // The text names the case only and leaves the subscriber out.
    EXPECT_STREQ(SensorError::revoked(repo7).what(), "revoked");
}

}  // namespace
}  // namespace tarnu
