/*
 * Checks each way of supplying a key: what it returns, when its loader runs and how often. Call
 * counters and two threads test the single load, and a hand-driven clock holds a derivation open
 * so that the time before its end can be observed.
 */
#include "repogate/cache/repo_cache_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/async/task_clock.h"

namespace tarnu {
namespace {

SymmetricKey keyOf(std::uint8_t b) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(b);
    return SymmetricKey(bytes);
}

TEST(RepoCacheKey, PurposeIsTwentyOnePrintableCharacters) {
    EXPECT_EQ(RepoCacheKey::purpose.size(), 21u);
    // Accepts 0x21 to 0x7e, so a space fails as well.
    for (char c : RepoCacheKey::purpose) EXPECT_TRUE(c > 0x20 && c < 0x7f);
}

TEST(RepoCacheKey, NoneAndFixed) {
    EXPECT_FALSE(RepoCacheKey::none().key());
    const auto fixed = RepoCacheKey::fixed(keyOf(7));
    EXPECT_EQ(fixed.key(), keyOf(7));
    EXPECT_EQ(fixed.key(), keyOf(7));
}

TEST(RepoCacheKey, OnceRunsItsLoaderOnceEvenForNoKey) {
    std::atomic<int> calls = 0;
    const auto key = RepoCacheKey::once([&] {
        ++calls;
        return std::optional<SymmetricKey>();
    });
    // Building the key must not run the loader; only key() may.
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(key.key());
    // A copy shares the stored result, so asking it must not raise the count.
    const auto copy = key;
    EXPECT_FALSE(copy.key());
    EXPECT_EQ(calls, 1);
}

TEST(RepoCacheKey, OnceFromTwoThreads) {
    std::atomic<int> calls = 0;
    const auto key = RepoCacheKey::once([&] {
        ++calls;
        // Keeps the first load running long enough for the second thread to arrive and wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::optional<SymmetricKey>(keyOf(3));
    });
    std::optional<SymmetricKey> a, b;
    std::thread t1([&] { a = key.key(); });
    std::thread t2([&] { b = key.key(); });
    t1.join();
    t2.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(a, keyOf(3));
    EXPECT_EQ(b, keyOf(3));
}

TEST(RepoCacheKey, ArrivingIsAbsentUntilTheDerivationEnds) {
    auto clock = std::make_shared<TestClock>();
    std::atomic<bool> finished = false;
    const auto key = RepoCacheKey::arriving([clock, &finished]() -> Task<std::optional<SymmetricKey>> {
        co_await sleepFor(*clock, std::chrono::seconds(1));
        finished = true;
        co_return keyOf(9);
    });
    // Nobody has advanced the clock yet, so the derivation cannot have ended.
    EXPECT_FALSE(key.key());
    while (clock->pendingTimers() == 0) std::this_thread::yield();
    // Advanced only once the timer is pending; a timer set after the advance would wait for
    // another second.
    clock->advance(std::chrono::seconds(1));
    while (!key.key()) std::this_thread::yield();
    EXPECT_TRUE(finished);
    EXPECT_EQ(key.key(), keyOf(9));
}

TEST(RepoCacheKey, ForCLIWithoutADeviceKeyStaysAbsent) {
    // The lookup must come back empty, without throwing, when the home folder does not exist.
    EXPECT_FALSE(RepoCacheKey::forCLI("/nonexistent-home-for-test").key());
}

}  // namespace
}  // namespace tarnu
