/*
 * Tests three small foundation types. FirstReadHold is a pair of callables, one that tells whether
 * the hold is on and one that clears it, tried as an inert form, over a defaults store and with
 * custom lambdas. FolderReadability is checked as a plain flag and under several threads.
 * UninstallPart is checked as a value that can be compared and kept in a hash set.
 */
#include "core/foundation/first_read_hold.h"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>
#include <vector>

#include "core/foundation/folder_readability.h"
#include "core/foundation/uninstall_part.h"

namespace tarnu {
namespace {

TEST(FirstReadHoldTest, NoneIsNeverOn) {
    const FirstReadHold hold = FirstReadHold::none();
    EXPECT_FALSE(hold.isOn());
    hold.clear();
    EXPECT_FALSE(hold.isOn());
}

TEST(FirstReadHoldTest, DefaultsFollowTheStore) {
    auto store = std::make_shared<MemoryUserDefaults>();
    store->set("other", true);
    const FirstReadHold hold = FirstReadHold::defaults(store, "hold.firstRead");
    EXPECT_FALSE(hold.isOn());
    store->set("hold.firstRead", true);
    EXPECT_TRUE(hold.isOn());
    hold.clear();
    EXPECT_FALSE(hold.isOn());
    EXPECT_FALSE(store->value("hold.firstRead").has_value());
    // Clearing removes the hold's own key and leaves the rest of the store as it was.
    EXPECT_TRUE(store->boolValue("other"));
    // A value that is not a Boolean is off.
    store->set("hold.firstRead", 1);
    EXPECT_FALSE(hold.isOn());
}

TEST(FirstReadHoldTest, CustomOperations) {
    bool on = true;
    const FirstReadHold hold{.isOn = [&] { return on; }, .clear = [&] { on = false; }};
    EXPECT_TRUE(hold.isOn());
    hold.clear();
    EXPECT_FALSE(hold.isOn());
}

TEST(FolderReadabilityTest, StartsFalseAndRemembers) {
    FolderReadability readability;
    EXPECT_FALSE(readability.granted());
    readability.set(true);
    EXPECT_TRUE(readability.granted());
    readability.set(false);
    EXPECT_FALSE(readability.granted());
    EXPECT_EQ(&FolderReadability::downloads(), &FolderReadability::downloads());

    // The threads write opposite values at the same time, since (k + i) % 2 differs between
    // neighbouring i. No final value is expected, because the order of the threads is open.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&readability, i] {
            for (int k = 0; k < 1000; ++k) {
                readability.set((k + i) % 2 == 0);
                (void)readability.granted();
            }
        });
    // Joined before readability goes out of scope; destroying a joinable std::thread would also
    // end the process.
    for (auto& t : threads) t.join();
}

TEST(UninstallPartTest, EqualityAndHashing) {
    const std::vector<UninstallPart> parts = {
        UninstallPart::bindings(),  UninstallPart::shellBlock(), UninstallPart::cloneCheck(),
        UninstallPart::loginItem(), UninstallPart::savedData(),  UninstallPart::editor("Cursor"),
        UninstallPart::editor("VS Code"),
    };
    std::unordered_set<UninstallPart> set(parts.begin(), parts.end());
    // Equal sizes show that no two parts compare equal, the two editors with different names
    // included.
    EXPECT_EQ(set.size(), parts.size());
    EXPECT_EQ(UninstallPart::editor("Kiro"), UninstallPart::editor("Kiro"));
    EXPECT_NE(UninstallPart::editor("Kiro"), UninstallPart::editor("kiro"));
    EXPECT_TRUE(set.contains(UninstallPart::editor("Cursor")));
}

}  // namespace
}  // namespace tarnu
