/*
 * Checks that a pack reads as trusted only while a record of the trusted tier stands, and that
 * another thread can ask. Writes go through PackTrustWriter, a friend of PackTrust, since record
 * and remove are private.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "packs/activation/pack_trust.h"

namespace tarnu {

// Stands in for the orchestrator's two writing steps.
struct PackTrustWriter {
    static void record(PackTrust& trust, const PackKey& key, TrustTier tier) { trust.record(key, tier); }
    static void remove(PackTrust& trust, const PackKey& key) { trust.remove(key); }
};

namespace {

PackKey key(const char* catalog, const char* pack = "com.example.pack") {
    return *PackKey::make(*CatalogID::make(catalog), *PackID::make(pack));
}

TEST(PackTrust, OnlyARunningTrustedPackIsTrusted) {
    struct Case {
        const char* catalog;
        bool coSigned;
        bool trusted;
    };
    // Co-signing alone does not decide it: with the flag set, acme and public become trusted while
    // bundled, local and linked do not.
    const Case cases[] = {
        {"acme", true, true},     {"public", true, true},  {"acme", false, false},
        {"bundled", true, false}, {"local", true, false},  {"linked", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.catalog);
        PackTrust trust;
        // Only the bundled row starts with b, so it alone gets the other pack id.
        const auto k = key(c.catalog, c.catalog[0] == 'b' ? "tarnu.base" : "com.example.pack");
        EXPECT_FALSE(trust.isTrusted(k));
        PackTrustWriter::record(trust, k, Trust::of(k, c.coSigned));
        EXPECT_EQ(trust.isTrusted(k), c.trusted);
        PackTrustWriter::remove(trust, k);
        EXPECT_FALSE(trust.isTrusted(k));
    }
}

TEST(PackTrust, ATierChangeFollowsTheRestart) {
    PackTrust trust;
    const auto k = key("acme");
    PackTrustWriter::record(trust, k, TrustTier::trusted);
    EXPECT_TRUE(trust.isTrusted(k));
    // A record covers one pack, not its whole catalog.
    EXPECT_FALSE(trust.isTrusted(key("acme", "com.example.other")));
    // Stop, then start again under a lower tier: the earlier trust must not survive.
    PackTrustWriter::remove(trust, k);
    PackTrustWriter::record(trust, k, TrustTier::untrusted);
    EXPECT_FALSE(trust.isTrusted(k));
}

TEST(PackTrust, ReadableFromAnyThreadAsTheHostsCallable) {
    PackTrust trust;
    const auto k = key("acme");
    PackTrustWriter::record(trust, k, TrustTier::trusted);
    const std::function<bool(const PackKey&)> communityTrusted = [&trust](const PackKey& p) {
        return trust.isTrusted(p);
    };
    bool seen = false;
    std::thread reader([&] { seen = communityTrusted(k); });
    // Joining first makes the reader's write to seen visible to the check below.
    reader.join();
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tarnu
