/*
 * Drives the settings store against a memory domain, a domain that refuses writes and a file in a
 * temporary home. The tests cover how load lays the two stored keys over the defaults, how save
 * splits settings between those keys, and how damage is reported. The unreadable flag changes only
 * in load and save, so the tests call one of these before they read it.
 */
#include "core/guard/guard_settings.h"
#include "platform/defaults_document.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

class GuardSettingsStoreTest : public ::testing::Test {
protected:
    // A failed ASSERT_TRUE leaves only this helper; the calling test records the failure and goes
    // on.
    void put(std::string_view key, std::string_view json) { ASSERT_TRUE(defaults.setData(key, json)); }
    std::optional<std::string> stored(std::string_view key) const { return defaults.data(key); }

    // Must stay above the store, which keeps a reference to it: members are built in this order
    // and destroyed in reverse.
    MemoryUserDefaults defaults;
    UserDefaultsGuardSettingsStore store{defaults};
};

TEST_F(GuardSettingsStoreTest, NothingStoredGivesTheDefaults) {
    const GuardSettings settings = store.load();
    EXPECT_EQ(settings.enabled, GuardSettings::defaults());
    EXPECT_EQ(settings.enabled.size(), 10u);
    for (const GuardID& id : GuardID::builtIn()) EXPECT_EQ(settings.isEnabled(id), id == GuardID::downloads()) << id.rawValue;
    // An id found neither in the settings nor in the defaults is off.
    EXPECT_FALSE(settings.isEnabled(GuardID{"plugin.public.a.b"}));
    // Settings made with no map are empty, not the defaults; the ten built-ins appear only when
    // they are passed in.
    EXPECT_EQ(GuardSettings{}.toJson().dump(), R"({"enabled":[]})");
    EXPECT_EQ(GuardSettings{GuardSettings::defaults()}.toJson().dump(),
              R"({"enabled":["downloads",true,"seeds",false,"extensions",false,"clipboard",false,"paste",false,)"
              R"("repo",false,"posture",false,"agent",false,"exposure",false,"wallet",false]})");
}

TEST_F(GuardSettingsStoreTest, OnlyTheLaterKeyLaysItsLaterIdsOverTheDefaults) {
    // agent is a later id and is taken, paste belongs to the first key and is dropped, and custom
    // is kept because every id outside the first six counts as later.
    put(UserDefaultsGuardSettingsStore::laterKey, R"({"enabled":["agent",true,"paste",true,"custom",true]})");
    GuardSettings expected{GuardSettings::defaults()};
    expected.enabled[GuardID::agent()] = true;
    expected.enabled[GuardID{"custom"}] = true;
    EXPECT_EQ(store.load(), expected);
    EXPECT_FALSE(store.load().isEnabled(GuardID::paste()));  // a first-key id under the later key has no effect
}

TEST_F(GuardSettingsStoreTest, TheFirstKeyIsTakenWholeAndTheLaterKeyOverridesLaterIds) {
    // The stored first key replaces the defaults whole, so three entries remain instead of ten.
    // agent goes from false to true through the later key, wallet stays true because the later key
    // does not mention it, and repo under the later key is dropped.
    put(UserDefaultsGuardSettingsStore::key, R"({"enabled":["paste",true,"agent",false,"wallet",true]})");
    put(UserDefaultsGuardSettingsStore::laterKey, R"({"enabled":["agent",true,"repo",true]})");
    const GuardSettings settings = store.load();
    EXPECT_EQ(settings.enabled, (GuardSettings::Map{{GuardID::paste(), true},
                                                    {GuardID::agent(), true},
                                                    {GuardID::wallet(), true}}));
    EXPECT_TRUE(settings.isEnabled(GuardID::downloads()));  // not in the map: its default
}

TEST_F(GuardSettingsStoreTest, DamagedValuesReadAsAbsent) {
    for (const char* bad : {R"({"other":[]})", "not json", R"({"enabled":["a"]})", R"({"enabled":{"a":true}})",
                            R"({"enabled":[1,true]})", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}) {
        SCOPED_TRACE(bad);
        // Both keys get the bad value, so neither can supply entries that hide a failure in the
        // other.
        put(UserDefaultsGuardSettingsStore::key, bad);
        put(UserDefaultsGuardSettingsStore::laterKey, bad);
        EXPECT_EQ(store.load().enabled, GuardSettings::defaults());
        EXPECT_EQ(stored(UserDefaultsGuardSettingsStore::key), bad);  // left until the next save
    }
    // A value that is not data.
    ASSERT_TRUE(defaults.set(UserDefaultsGuardSettingsStore::key, R"({"enabled":["paste",true]})"));
    // The same text stored as data would switch paste on, so the defaults here show that a plain
    // string value is not read as data.
    EXPECT_EQ(store.load().enabled, GuardSettings::defaults());
}

TEST_F(GuardSettingsStoreTest, SaveSplitsByKeyAndNeverKeepsPackIds) {
    GuardSettings settings{GuardSettings::defaults()};
    settings.enabled[GuardID::paste()] = true;
    settings.enabled[GuardID::agent()] = true;
    settings.enabled[GuardID{"plugin.public.a.b"}] = true;
    store.save(settings);
    // The ten built-ins split six and four between the keys, each in built-in order; the pack id
    // is in neither.
    EXPECT_EQ(stored(UserDefaultsGuardSettingsStore::key),
              R"({"enabled":["downloads",true,"seeds",false,"extensions",false,"clipboard",false,"paste",true,"repo",false]})");
    EXPECT_EQ(stored(UserDefaultsGuardSettingsStore::laterKey),
              R"({"enabled":["posture",false,"agent",true,"exposure",false,"wallet",false]})");
    const GuardSettings loaded = store.load();
    EXPECT_TRUE(loaded.isEnabled(GuardID::paste()));
    EXPECT_TRUE(loaded.isEnabled(GuardID::agent()));
    EXPECT_FALSE(loaded.enabled.contains(GuardID{"plugin.public.a.b"}));
    EXPECT_FALSE(loaded.isEnabled(GuardID{"plugin.public.a.b"}));

    // A stored empty list is not the same as nothing stored: it replaces the defaults on the next
    // load, so the map comes back empty.
    store.save(GuardSettings{});  // empty maps are still written
    EXPECT_EQ(stored(UserDefaultsGuardSettingsStore::key), R"({"enabled":[]})");
    EXPECT_EQ(stored(UserDefaultsGuardSettingsStore::laterKey), R"({"enabled":[]})");
    EXPECT_TRUE(store.load().enabled.empty());
}

// A domain that refuses every write, as a full disk or a wedged store does.
class RefusingDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> value(std::string_view) const override { return std::nullopt; }
    // The store writes through setData, which is not overridden here, so the refusal reaches save
    // by way of the base class.
    bool set(std::string_view, const nlohmann::json&) override { return false; }
};

TEST(GuardSettingsStoreSaving, ASaveThatDidNotLandIsReported) {
    RefusingDefaults refusing;
    UserDefaultsGuardSettingsStore store{refusing};
    GuardSettings settings{GuardSettings::defaults()};
    settings.enabled[GuardID::paste()] = true;
    EXPECT_FALSE(store.save(settings));
    // Empty settings still write two records, so there is a write to refuse.
    EXPECT_FALSE(store.save(GuardSettings{}));

    // The same settings land in a working domain, so the failure above comes from the domain and
    // not from the record.
    MemoryUserDefaults memory;
    UserDefaultsGuardSettingsStore working{memory};
    EXPECT_TRUE(working.save(settings));
}

TEST(GuardSettingsStoreSaving, AnUnreadableDocumentIsToldApartFromNothingStored) {
    testing::TempDir home;
    auto defaults = FileUserDefaults::application(home.path());
    UserDefaultsGuardSettingsStore store{defaults};
    // Load comes first because the flag starts false and would otherwise say nothing about the
    // domain.
    EXPECT_EQ(store.load().enabled, GuardSettings::defaults());
    EXPECT_FALSE(store.unreadable());  // nothing stored yet

    GuardSettings settings{GuardSettings::defaults()};
    settings.enabled[GuardID::paste()] = true;
    settings.enabled[GuardID::repo()] = true;
    ASSERT_TRUE(store.save(settings));
    EXPECT_TRUE(store.load().isEnabled(GuardID::paste()));
    EXPECT_FALSE(store.unreadable());

    // One bad byte: the switches read as their defaults, and the store says so.
    std::filesystem::remove(defaults.documentPath());
    home.write("Library/Preferences/com.korvanel.tarnu.json", "{\"tarnu.guards.v1\":");
    EXPECT_FALSE(store.load().isEnabled(GuardID::paste()));
    EXPECT_TRUE(store.unreadable());
    // Saving again lands: the damaged document is set aside, and the store
    // keeps saying that the switches it held were lost, also to the next
    // launch, until that is seen.
    ASSERT_TRUE(store.save(settings));
    // save works out the flag anew after a successful write, and it stays true because the
    // set-aside document has not been marked as seen.
    EXPECT_TRUE(store.unreadable());
    EXPECT_TRUE(store.load().isEnabled(GuardID::repo()));
    EXPECT_TRUE(store.unreadable());
    // A new store starts with its flag false, so a true answer after load comes from the domain
    // and not from the first store's memory.
    UserDefaultsGuardSettingsStore nextLaunch{defaults};
    EXPECT_TRUE(nextLaunch.load().isEnabled(GuardID::repo()));
    EXPECT_TRUE(nextLaunch.unreadable());
    ASSERT_TRUE(DefaultsDocument::markSetAsideSeen(defaults));
    // Marking does not reach into a store; its flag clears only when load asks the domain again.
    EXPECT_TRUE(nextLaunch.load().isEnabled(GuardID::repo()));
    EXPECT_FALSE(nextLaunch.unreadable());

    // A document others may read holds the switches, and is no loss.
    const std::string kept = testing::readFile(defaults.documentPath());
    // The same bytes go back with mode 0644, so the permissions are all that differs from the
    // document just read.
    std::filesystem::remove(defaults.documentPath());
    home.write("Library/Preferences/com.korvanel.tarnu.json", kept, 0644);
    EXPECT_TRUE(store.load().isEnabled(GuardID::paste()));
    EXPECT_FALSE(store.unreadable());
}

}  // namespace
}  // namespace tarnu
