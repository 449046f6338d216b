/*
 * Holds the contracts of guard ids, namely their text, JSON, equality, hashing and ordering, and
 * of the value types around them: run states, requirements, deferred starts and plugin sources.
 * Written JSON is compared as dumped text, so the order of members and elements counts, not just
 * their content. The tests share no state, so each can run alone.
 */
#include "core/foundation/ordered_document.h"
#include "core/guard/guard_id.h"

#include <map>
#include <unordered_set>

#include "core/async/task.h"
#include "core/guard/guard_id_map.h"
#include "core/guard/guard_requirement.h"
#include "core/guard/guard_start_error.h"
#include "core/guard/plugin_source.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(GuardID, BuiltInsInOrderAndOnlyTheyComeFromText) {
    std::vector<std::string> texts;
    for (const GuardID& id : GuardID::builtIn()) texts.push_back(id.rawValue);
    EXPECT_EQ(texts, (std::vector<std::string>{"downloads", "seeds", "extensions", "clipboard", "paste", "repo",
                                               "posture", "agent", "exposure", "wallet"}));
    EXPECT_EQ(GuardID::seeds().rawValue, "seeds");
    EXPECT_EQ(GuardID::wallet().rawValue, "wallet");
    // Each built-in survives the trip through its own text, so a built-in that make does not know
    // fails here.
    for (const GuardID& id : GuardID::builtIn()) EXPECT_EQ(GuardID::make(id.rawValue), id);
    EXPECT_FALSE(GuardID::make("plugin.public.x"));
    // Case is not folded: "Repo" is no other spelling of "repo", just an unknown text.
    EXPECT_FALSE(GuardID::make("Repo"));
    EXPECT_FALSE(GuardID::make(""));
}

TEST(GuardID, TextEqualityAndHashing) {
    const GuardID pack{"plugin.public.x"};
    EXPECT_EQ(pack.description(), "plugin.public.x");
    EXPECT_EQ(GuardID{"repo"}, GuardID::repo());
    // Nothing is trimmed, so a trailing space makes a different id.
    EXPECT_NE(GuardID{"repo "}, GuardID::repo());
    // repo() and GuardID{"repo"} must hash alike as well as compare equal, or the set would hold
    // three ids instead of two.
    std::unordered_set<GuardID> set{GuardID::repo(), GuardID{"repo"}, pack};
    EXPECT_EQ(set.size(), 2u);
}

TEST(GuardID, JsonIsTheBareStringAndAnyStringReads) {
    EXPECT_EQ(GuardID::repo().toJson().dump(), "\"repo\"");
    EXPECT_EQ(GuardID::fromJson(nlohmann::json::parse("\"plugin.x.y\"")), GuardID{"plugin.x.y"});
    // Reading takes the empty string that make refuses; decoding checks only that the value is a
    // string.
    EXPECT_EQ(GuardID::fromJson(nlohmann::json::parse("\"\"")), GuardID{""});
    EXPECT_THROW(GuardID::fromJson(nlohmann::json::parse("7")), nlohmann::json::type_error);
    EXPECT_THROW(GuardID::fromJson(OrderedJson::parse("{\"rawValue\":\"repo\"}")), nlohmann::json::type_error);
}

// Dereferences each result unchecked, so pass only texts that all three make calls accept.
// "linked" with "x" would not do, as one label is no pack id.
PackKey key(std::string_view catalog, std::string_view pack) {
    return *PackKey::make(*CatalogID::make(catalog), *PackID::make(pack));
}

TEST(GuardID, PackGuardIds) {
    const GuardID id = GuardID::plugin(key("public", "acme.scan"));
    EXPECT_EQ(id.rawValue, "plugin.public.acme.scan");
    EXPECT_TRUE(id.isPlugin());
    EXPECT_EQ(id.packKey(), key("public", "acme.scan"));
    // The tarnu prefix is fine under the bundled catalog; the table below has the same pack
    // refused under linked.
    EXPECT_EQ(GuardID::plugin(key("bundled", "tarnu.x")).packKey(), key("bundled", "tarnu.x"));

    // The two answers are kept apart because isPlugin looks only at the start of the text, while
    // packKey also needs a valid catalog and pack. "plugin.linked.a.b" gives catalog linked and
    // pack a.b, but "plugin..x" has an empty catalog and so no key.
    struct Case {
        const char* raw;
        bool isPlugin;
        bool hasKey;
    };
    for (const Case& c : std::vector<Case>{
             {"plugin", false, false},
             {"plugin.x", true, false},
             {"plugin.linked", true, false},
             {"plugin..x", true, false},
             {"repo", false, false},
             {"plugin.linked.x", true, false},  // one label is no pack id
             {"plugin.linked.a.b", true, true},
             {"plugin.Linked.a.b", true, false},
             {"plugin.linked.tarnu.x", true, false},  // reserved outside first-party catalogs
             {"plugin.bundled.tarnu.x", true, true},
             {"plugin.tarnu-feeds.com.apple.x", true, true},
         }) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(GuardID{c.raw}.isPlugin(), c.isPlugin);
        EXPECT_EQ(GuardID{c.raw}.packKey().has_value(), c.hasKey);
    }
    // Only decoding makes a pack id from text.
    EXPECT_FALSE(GuardID::make("plugin.linked.x"));
    EXPECT_EQ(GuardID::fromJson(nlohmann::json("plugin.linked.x")), GuardID{"plugin.linked.x"});
}

TEST(GuardID, OrderedPutsBuiltInsFirstThenPacksByText) {
    // Five ids go in and four come out: repo is given twice and kept once.
    const std::vector<GuardID> given = {GuardID::repo(), GuardID{"plugin.b.y"}, GuardID::downloads(),
                                        GuardID{"plugin.a.z"}, GuardID::repo()};
    EXPECT_EQ(GuardID::ordered(given), (std::vector<GuardID>{GuardID::downloads(), GuardID::repo(),
                                                             GuardID{"plugin.a.z"}, GuardID{"plugin.b.y"}}));
    EXPECT_TRUE(GuardID::ordered(std::vector<GuardID>{}).empty());
    EXPECT_EQ(GuardID::ordered(GuardID::builtIn()), GuardID::builtIn());
    // agent before exposure; the map order agrees with ordered().
    std::map<GuardID, int, GuardIDOrder> map{{GuardID{"zz"}, 0}, {GuardID::exposure(), 1}, {GuardID::agent(), 2},
                                             {GuardID{"aa"}, 3}};
    // By text alone "aa" would come first. It follows exposure because ids that are not built in
    // sort after all that are.
    std::vector<std::string> keys;
    for (const auto& [id, v] : map) keys.push_back(id.rawValue);
    EXPECT_EQ(keys, (std::vector<std::string>{"agent", "exposure", "aa", "zz"}));
}

TEST(GuardID, GuardKeyedMapsAreAlternatingArrays) {
    std::map<GuardID, bool, GuardIDOrder> map{{GuardID{"plugin.a.b"}, true}, {GuardID::paste(), false}};
    const auto json = guard_id_map::toJson(map, [](bool b) { return OrderedJson(b); });
    // paste was inserted last but is written first, since the map's order puts built-ins ahead of
    // packs.
    EXPECT_EQ(json.dump(), R"(["paste",false,"plugin.a.b",true])");
    const auto readBool = [](const nlohmann::json& v) { return json_coding::readBool(v); };
    // The value goes through text because readBool takes a plain nlohmann::json, while the writer
    // builds an OrderedJson.
    EXPECT_EQ((guard_id_map::fromJson<bool>(nlohmann::json::parse(json.dump()), readBool)), map);
    // A repeated id is no error: the later pair wins, so "a" ends up false.
    EXPECT_EQ((guard_id_map::fromJson<bool>(nlohmann::json::parse(R"(["a",true,"a",false])"), readBool)),
              (std::map<GuardID, bool, GuardIDOrder>{{GuardID{"a"}, false}}));
    // In turn: an id without a value, an object in place of the array, an id that is not a string,
    // and a value that is not a bool.
    for (const char* bad : {R"(["a"])", R"({"a":true})", R"([1,true])", R"(["a",1])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((guard_id_map::fromJson<bool>(nlohmann::json::parse(bad), readBool)), nlohmann::json::exception);
    }
}

TEST(GuardState, EqualityComparesCaseAndPayload) {
    const auto folder = [](const char* path) { return GuardRequirement::folderAccess(*FileURL::fromPath(path, true)); };
    EXPECT_NE(GuardState::failed("a"), GuardState::failed("b"));
    EXPECT_EQ(GuardState::failed("a"), GuardState::failed("a"));
    EXPECT_EQ(GuardState::needsPermission(folder("/x")), GuardState::needsPermission(folder("/x")));
    EXPECT_NE(GuardState::needsPermission(folder("/x")), GuardState::needsPermission(folder("/y")));
    // Neither requirement has a payload, so only the case held inside the state tells them apart.
    EXPECT_NE(GuardState::needsPermission(GuardRequirement::gitTemplate()),
              GuardState::needsPermission(GuardRequirement::editorHardening()));
    EXPECT_NE(GuardState::off(), GuardState::deferred());
    // Four values go in and three stay, as the second "/x" is equal to the first and hashes the
    // same.
    std::unordered_set<GuardRequirement> set{folder("/x"), folder("/x"), folder("/y"), GuardRequirement::pasteboardRead()};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(GuardStartError::needsPermission(folder("/x")), GuardStartError::needsPermission(folder("/x")));
}

TEST(GuardStartDeferred, JoinCurrentDefaultsToTheReadyCondition) {
    int calls = 0;
    // The capture is by reference, so the copies kept in ready and joinCurrent add to one counter.
    // A lambda coroutine reads its captures through the closure, so the condition must outlive the
    // task it returns.
    const GuardStartDeferred::Condition until = [&calls]() -> Task<bool> {
        ++calls;
        co_return true;
    };
    GuardStartDeferred alone(until);
    EXPECT_TRUE(blockingWait(alone.joinCurrent()));
    EXPECT_EQ(calls, 1);
    GuardStartDeferred both(until, GuardStartDeferred::Condition([]() -> Task<bool> { co_return false; }));
    EXPECT_FALSE(blockingWait(both.joinCurrent()));
    EXPECT_TRUE(blockingWait(both.ready()));
    // joinCurrent ran the second condition and left the count at 1; only ready called until again.
    EXPECT_EQ(calls, 2);
}

TEST(PluginSource, EqualityHashAndJson) {
    EXPECT_EQ(PluginSource::verified("ab"), PluginSource::verified("ab"));
    EXPECT_NE(PluginSource::verified("ab"), PluginSource::verified("cd"));
    EXPECT_NE(PluginSource::verified("ab"), PluginSource::unverified());
    EXPECT_EQ(PluginSource::verified("ab").toJson().dump(), R"({"verified":{"digest":"ab"}})");
    EXPECT_EQ(PluginSource::unverified().toJson().dump(), R"({"unverified":{}})");
    // Members that name no case are skipped and do not count towards the one expected; extra
    // payload members are skipped too.
    EXPECT_EQ(PluginSource::fromJson(nlohmann::json::parse(R"({"unverified":{},"other":1})")), PluginSource::unverified());
    EXPECT_EQ(PluginSource::fromJson(nlohmann::json::parse(R"({"verified":{"digest":"x","y":2}})")),
              PluginSource::verified("x"));
    for (const char* bad : {R"({})", R"({"verified":{"digest":"x"},"unverified":{}})"}) {
        // A plain try is used because the message is checked as well as the type; ADD_FAILURE
        // covers the path where nothing is thrown.
        try {
            PluginSource::fromJson(nlohmann::json::parse(bad));
            ADD_FAILURE() << bad;
        } catch (const nlohmann::json::type_error& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid number of keys found, expected one."), std::string::npos);
        }
    }
    // Each text fails at a different step: no digest, a digest of the wrong type, a payload that
    // is no object, and a top level that is no object. The base exception type covers them all.
    for (const char* bad : {R"({"verified":{}})", R"({"verified":{"digest":1}})", R"({"unverified":true})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(PluginSource::fromJson(nlohmann::json::parse(bad)), nlohmann::json::exception);
    }
}

}  // namespace
}  // namespace tarnu
